// Registration of the Python class TargetPosTask.
#pragma once

#include <pybind11/pybind11.h>

namespace BexaSdk2 {

void BindingTargetPosTask(pybind11::module_& m);

}  // namespace BexaSdk2
