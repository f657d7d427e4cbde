// Direct entry points of the calls a script's main loop makes on every step, wait_update,
// is_changing and set_target_volume, installed over their pybind11 bindings with the same names,
// texts and results.
#pragma once

#include "api/api_queries_binding.h"

namespace BexaSdk2 {

// Replaces `wait_update` and `is_changing` of the bound class by functions that take the common
// argument forms (wait_update() or wait_update(float); is_changing(obj) or is_changing(obj, str),
// on a BexaApi instance, without keywords) straight to the API object: no argument tuple, no
// overload matching and no type-table lookup per call. Every other form, and any call on an
// object that is not a ready BexaApi, goes to the pybind11 binding itself, so its conversions and
// error texts are unchanged; C++ exceptions become the Python errors the binding would raise.
// Each is bound through a method descriptor, so a call on an instance makes no bound method;
// read from the class it is an instance method with the binding's docstring, as before.
// Call after both methods are bound.
void InstallFastCalls(BexaApiClass& api);

// Replaces `set_target_volume` of the bound TargetPosTask class the same way: a call on a
// TargetPosTask instance with one plain int argument goes straight to the task, every other form
// to the binding. Call after the method is bound.
void InstallFastSetTargetVolume(pybind11::handle task_class);

// The pybind11 binding that `attribute` replaced when it is one of the fast methods above, else
// an empty handle.
pybind11::handle ReplacedBinding(pybind11::handle attribute);

}  // namespace BexaSdk2
