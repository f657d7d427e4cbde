// The BexaApi methods of futures order entry and trading records (insert_order to
// _delete_trading_unit, and get_margin_rates), registered at their places in the method order.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "api/api_impl.h"

namespace BexaSdk2 {

using BexaApiClass = pybind11::class_<BexaPythonApi, std::shared_ptr<BexaPythonApi>>;

// insert_order, cancel_order, get_account, get_position (by symbol, then the map), get_order
// (by id, then the map), get_trade (by id, then the map), get_trading_unit, _delete_trading_unit.
void BindTradingMethods(BexaApiClass& api);
// get_margin_rates.
void BindMarginRatesMethod(BexaApiClass& api);

}  // namespace BexaSdk2
