// The BexaApi methods of stock trading (_insert_stock_order to _get_stock_trade), registered at
// their places in the method order.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "api/api_impl.h"

namespace BexaSdk2 {

// _insert_stock_order, _cancel_stock_order, _get_stock_account, _get_stock_position (by symbol,
// then the map), _get_stock_order (by id, then the map), _get_stock_trade (by key, then the map).
// The maps come out as the live SecurityPositions, SecuritiesOrders and SecuritiesTrades
// containers; this file keeps the generic STL conversions away from them.
void BindStockMethods(pybind11::class_<BexaPythonApi, std::shared_ptr<BexaPythonApi>>& api);

}  // namespace BexaSdk2
