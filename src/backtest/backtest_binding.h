// Registration of the backtest window (Python BexaBacktest) and of the BacktestFinished exception
// on the module; the module body calls it second, right after the market maker's registration.
#pragma once

#include <pybind11/pybind11.h>

namespace BexaSdk2 {

// Registers, in this order: the Python exception BacktestFinished (a subclass of Exception,
// created once per process), its translator, and the class BexaBacktest with its __init__.
void BindingBacktest(pybind11::module_& module);

}  // namespace BexaSdk2
