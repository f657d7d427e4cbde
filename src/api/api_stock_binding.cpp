// The BexaApi methods of stock trading: order entry and cancel on the first account, and the
// getters of its stock account, positions, orders and trades (rows 30 to 38 of the method order).
#include "api/api_stock_binding.h"

#include <string>


namespace BexaSdk2 {
namespace py = pybind11;

namespace {

constexpr const char* kInsertStockOrderDoc = R"pbdoc(
        股票委托下单

        Args:
            symbol (str): 证券代码, 格式为 交易所代码.证券代码, 例如 "SSE.600000".

            direction (str): 下单方向, "BUY" 为买入, "SELL" 为卖出; 其他文本一律拒绝.

            volume (int): 委托股数, 买入须为 100 股的整数倍.

            limit_price (float): [可选]委托价格, 默认为 None 即市价单.

        Returns:
            SecuritiesOrder: 返回委托单对象, 其内容随 wait_update 更新.
    )pbdoc";

}  // namespace

void BindStockMethods(py::class_<BexaPythonApi, std::shared_ptr<BexaPythonApi>>& api) {
  // Row 30: _insert_stock_order(symbol, direction, volume, limit_price) -> InsertStockOrder.
  api.def("_insert_stock_order", &BexaPythonApi::InsertStockOrder, py::arg("symbol") = "",
          py::arg("direction") = "", py::arg("volume") = 0, py::arg("limit_price") = py::none(),
          kInsertStockOrderDoc);
  // Row 31: _cancel_stock_order(order_or_order_id=None) -> CancelStockOrder.
  api.def("_cancel_stock_order", &BexaPythonApi::CancelStockOrder,
          py::arg("order_or_order_id") = py::none());
  // Row 32: _get_stock_account() -> GetStockAccount.
  api.def("_get_stock_account", &BexaPythonApi::GetStockAccount,
          py::return_value_policy::reference_internal);
  // Row 33: _get_stock_position(symbol) -> GetStockPosition.
  api.def("_get_stock_position", &BexaPythonApi::GetStockPosition, py::arg("symbol"),
          py::return_value_policy::reference_internal);
  // Row 34: _get_stock_position() -> GetStockPositions.
  api.def("_get_stock_position", &BexaPythonApi::GetStockPositions,
          py::return_value_policy::reference_internal);
  // Row 35: _get_stock_order(order_id) -> GetStockOrder.
  api.def("_get_stock_order", &BexaPythonApi::GetStockOrder, py::arg("order_id"),
          py::return_value_policy::reference_internal);
  // Row 36: _get_stock_order() -> GetStockOrders.
  api.def("_get_stock_order", &BexaPythonApi::GetStockOrders,
          py::return_value_policy::reference_internal);
  // Row 37: _get_stock_trade(trade_id) -> GetStockTrade.
  api.def("_get_stock_trade", &BexaPythonApi::GetStockTrade, py::arg("trade_id"),
          py::return_value_policy::reference_internal);
  // Row 38: _get_stock_trade() -> GetStockTrades.
  api.def("_get_stock_trade", &BexaPythonApi::GetStockTrades,
          py::return_value_policy::reference_internal);
}

}  // namespace BexaSdk2
