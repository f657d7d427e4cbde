// Guards of the module's classes against objects that are not constructed instances: an object
// made by cls.__new__(cls) without __init__, and None handed to a method as its `self`.
#pragma once

#include <pybind11/pybind11.h>

namespace BexaSdk2 {

// Guards the class `cls` (a class this module registered with pybind11) and the classes nested
// in it:
// - an instance made without __init__ (cls.__new__(cls)) has no native object; pybind11 would
//   give its members freshly allocated, uninitialised memory. Every member call or read on it,
//   and every call that takes it as an argument, raises TypeError
//   "<module>.<class>.__init__() must be called before the object is used" instead;
// - every method and property function of the class refuses None as its `self` with the
//   binding's TypeError for incompatible arguments, as pybind11 does for the methods it gives
//   named arguments (without them it would hand the method a null object).
// Applying it twice does nothing more. Call with the Python lock held, before the class is used.
void GuardClass(pybind11::handle cls);

// GuardClass for every class that `module` holds as an attribute.
void GuardModuleClasses(pybind11::module_& module);

}  // namespace BexaSdk2
