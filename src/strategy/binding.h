// Registration of the Python class BexaMarketMaker, the first class the module body registers.
#pragma once

#include <pybind11/pybind11.h>

namespace BexaSdk2 {

void BindingBexaMarketMaker(pybind11::module_& m);

}  // namespace BexaSdk2
