// Python registration of the account classes: BexaBaseAccount and the six kinds with their
// constructors, defaults, docstrings and the simulated account's settings.
#pragma once

#include <pybind11/pybind11.h>

namespace BexaSdk2 {

// Registers BexaBaseAccount, BexaAccount, BexaBrook, BexaSim, BexaCtp, BexaRohon and
// BexaBrookStock, in this order. The module body calls it once, after the backtest classes and
// before TargetPosTask.
void BindingBexaAccount(pybind11::module_& m);

// The same registration under the name the module body may use.
inline void BindAccounts(pybind11::module_& m) { BindingBexaAccount(m); }

}  // namespace BexaSdk2
