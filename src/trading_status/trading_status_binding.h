// The Python class TradingStatus (a live view of one symbol's trading-status record) and the
// docstring of the BexaApi method that hands such objects out.
#pragma once

#include <pybind11/pybind11.h>

// The record type, complete for the BexaApi method that returns it.
#include "trading_status/trading_status.h"

namespace BexaSdk2 {

// Registers TradingStatus: no constructor, the read-only properties `symbol` and `trade_status`.
void BindingTradingStatus(pybind11::module_& m);

// The docstring of the property `trade_status` (the three status texts and their meaning).
extern const char* const kTradeStatusDoc;
// The docstring of BexaApi.get_trading_status.
extern const char* const kGetTradingStatusDoc;

}  // namespace BexaSdk2
