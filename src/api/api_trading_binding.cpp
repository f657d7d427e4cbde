// Registration of the futures trading methods of BexaApi with their argument names, defaults,
// overload order, result policies and docstrings.
#include "api/api_trading_binding.h"

#include <string>
#include <vector>

#include "accounts/trading_unit.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

// Docstring handed to api.def as its last argument, which pybind11 takes as the method's __doc__;
// every k...Doc text below is attached the same way, at its own def call.
constexpr const char* kInsertOrderDoc = R"pbdoc(
        发送下单指令, 注意: 与 BexaSdk 不同, BexaSdk2 下单指令会立即发出, 无需等待用户调用 wait_update() 函数

        Args:
            symbol (str): 拟下单的合约代码, 格式为 交易所代码.合约代码, 例如 "SHFE.cu2201".

            direction (str): "BUY" 或 "SELL".

            offset (str): "OPEN", "CLOSE" 或 "CLOSETODAY". 上期所(SHFE)和上海能源中心(INE)
                区分平今和平昨: 平今仓用 "CLOSETODAY", 平昨仓用 "CLOSE"; 其他交易所直接用 "CLOSE".

            volume (int): 下单手数, 必须大于 0.

            limit_price (float): [可选]委托价格, 不填写时为市价单; 上期所、中金所、上海能源中心
                不支持市价单.

            account (BexaAccount/BexaBrook/BexaSim/BexaCtp/BexaRohon): [可选]下单账户实例, 多账户时
                必须指定.

            advanced (str): [可选]"FAK", "FOK" 或 None(默认):
                * None: 限价单当日有效, 市价单立即成交剩余撤销.

                * "FAK": 立即成交, 剩余部分自动撤销.

                * "FOK": 立即全部成交, 否则全部自动撤销; 郑商所不支持.

                股票交易不支持 advanced 参数.

            trading_unit (int): [可选]交易单元, 默认使用账户的默认交易单元.

        Returns:
            Order: 返回一个委托单对象引用, 其内容将在 wait_update 时更新.

        Example::

            from bexasdk2 import BexaApi, BexaAuth

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            order = api.insert_order("DCE.m2205", "BUY", "OPEN", 1, limit_price=3000)
            while order.status != "FINISHED":
                api.wait_update()
            api.close()
    )pbdoc";

// The Args named here must stay in step with the py::arg names order_or_order_id and account given
// in BindTradingMethods, since Python callers may pass them by those keywords.
constexpr const char* kCancelOrderDoc = R"pbdoc(
        发送撤单指令, 注意: 与 BexaSdk 不同, BexaSdk2 撤单指令会立即发出, 无需等待用户调用 wait_update() 函数

        Args:
            order_or_order_id (str/Order): 拟撤单的委托单对象或委托单号.

            account (BexaAccount/BexaBrook/BexaSim/BexaCtp/BexaRohon): [可选]账户实例, 多账户时必须指定.

        Example::

            order = api.insert_order("DCE.m2205", "BUY", "OPEN", 1, limit_price=3000)
            api.cancel_order(order)
    )pbdoc";

constexpr const char* kGetAccountDoc = R"pbdoc(
        获取用户账户资金信息

        Args:
            account (BexaAccount/BexaBrook/BexaSim/BexaCtp/BexaRohon): [可选]账户实例, 多账户时必须指定.

            trading_unit (int): [可选]交易单元, 默认使用账户的默认交易单元.

        Returns:
            Account: 返回一个账户对象引用, 其内容将在 wait_update 时更新.
    )pbdoc";

// Attached only to the by-symbol get_position overload; the map overload is registered without a
// docstring, so pybind11's combined overload help shows this text under the first signature.
// get_order and get_trade follow the same pattern.
constexpr const char* kGetPositionDoc = R"pbdoc(
        获取用户持仓信息

        Args:
            symbol (str): [可选]合约代码, 不填时返回全部持仓.

            account (BexaAccount/BexaBrook/BexaSim/BexaCtp/BexaRohon): [可选]账户实例, 多账户时必须指定.

            trading_unit (int): [可选]交易单元, 默认使用账户的默认交易单元.

        Returns:
            Position/Positions: 指定 symbol 时返回一个持仓对象引用; 不指定时返回一个类似 dict 的容器,
            以合约代码为键包含全部持仓. 其内容都将在 wait_update 时更新.
    )pbdoc";

constexpr const char* kGetOrderDoc = R"pbdoc(
        获取用户委托单信息

        Args:
            order_id (str): [可选]委托单号, 不填时返回全部委托单.

            account (BexaAccount/BexaBrook/BexaSim/BexaCtp/BexaRohon): [可选]账户实例, 多账户时必须指定.

            trading_unit (int): [可选]交易单元, 默认使用账户的默认交易单元.

        Returns:
            Order/Orders: 指定 order_id 时返回一个委托单对象引用(不存在时为 None); 不指定时返回一个
            类似 dict 的容器, 以委托单号为键包含全部委托单. 其内容都将在 wait_update 时更新.
    )pbdoc";

constexpr const char* kGetTradeDoc = R"pbdoc(
        获取用户成交信息

        Args:
            trade_id (str): [可选]成交编号, 不填时返回全部成交.

            account (BexaAccount/BexaBrook/BexaSim/BexaCtp/BexaRohon): [可选]账户实例, 多账户时必须指定.

            trading_unit (int): [可选]交易单元, 默认使用账户的默认交易单元.

        Returns:
            Trade/Trades: 指定 trade_id 时返回一个成交对象引用(不存在时为 None); 不指定时返回一个
            类似 dict 的容器, 以成交编号为键包含本交易日的全部成交. 其内容都将在 wait_update 时更新.
    )pbdoc";

// get_trading_unit's result is built by a lambda through ToList, so Python receives a new list on
// each call.
constexpr const char* kGetTradingUnitDoc = R"pbdoc(
        查询交易单元信息.

        Returns:
            list[int]: 目前已有持仓数据的交易单元列表(只有未成交委托的交易单元不计在内).
    )pbdoc";

// The binding gives trading_unit a default of 0 when the caller omits it.
constexpr const char* kDeleteTradingUnitDoc = R"pbdoc(
        删除本地存储的交易节点数据.

        Args:
            trading_unit (int/str): 交易单元号(1 - 99), 或 "ALL" 删除全部交易单元的数据.
    )pbdoc";

// Bound separately by BindMarginRatesMethod; the list in Returns is the one ToList builds from
// GetMarginRates.
constexpr const char* kGetMarginRatesDoc = R"pbdoc(
        获取指定合约的保证金率

        仅支持直连 CTP 柜台的账户使用; 柜台限制每秒查询一次, 建议在开始交易前查询.

        Args:
            symbol (str): 合约代码.

            account (BexaCtp): [可选]账户实例, 多账户时必须指定.

        Returns:
            list[float]: [多头保证金率, 空头保证金率].

        Example::

            rates = api.get_margin_rates("SHFE.cu2201")
            print(rates)
    )pbdoc";

// A list of numbers. The generic STL conversions are not included here: they would turn the
// record maps into dict copies instead of the live containers.
template <typename Number>
py::list ToList(const std::vector<Number>& values) {
  // Starts empty, so an empty vector yields an empty Python list rather than None.
  py::list list;
  // Each element is copied and appended in vector order, pybind11 casting it to a Python int or
  // float by its C++ type.
  for (const Number value : values) list.append(value);
  return list;
}

}  // namespace

// Each def adds a method to the class in call order; a later def under an existing name becomes
// another overload of that name, which pybind11 tries only after the earlier ones fail to match.
void BindTradingMethods(BexaApiClass& api) {
  // reference_internal gives Python a reference it does not own and keeps the API object alive
  // while the returned object lives; it is used only on the record getters, so they hand out the
  // API's own records rather than copies.
  const auto internal = py::return_value_policy::reference_internal;
  // Row 11.
  api.def("insert_order", &BexaPythonApi::InsertOrder, py::arg("symbol") = "",
          py::arg("direction") = "", py::arg("offset") = "", py::arg("volume") = 0,
          py::arg("limit_price") = py::none(), py::arg("account") = py::none(),
          py::arg("advanced") = py::none(), py::arg("trading_unit") = ktrading_unit_unset,
          kInsertOrderDoc);
  // Row 12.
  api.def("cancel_order", &BexaPythonApi::CancelOrder, py::arg("order_or_order_id") = py::none(),
          py::arg("account") = py::none(), kCancelOrderDoc);
  // Row 13.
  api.def("get_account", &BexaPythonApi::GetAccount, py::arg("account") = py::none(),
          py::arg("trading_unit") = ktrading_unit_unset, kGetAccountDoc);
  // Rows 14 and 15: a symbol first, so a text argument never reaches the map overload.
  api.def("get_position", &BexaPythonApi::GetPosition, py::arg("symbol"),
          py::arg("account") = py::none(), py::arg("trading_unit") = ktrading_unit_unset,
          internal, kGetPositionDoc);
  // Takes no symbol, so a call without one fails the first overload's required symbol and falls
  // through to here; a call that gives a symbol matches the first overload before this one is
  // tried.
  api.def("get_position", &BexaPythonApi::GetPositions, py::arg("account") = py::none(),
          py::arg("trading_unit") = ktrading_unit_unset, internal);
  // Rows 16 and 17.
  api.def("get_order", &BexaPythonApi::GetOrder, py::arg("order_id"),
          py::arg("account") = py::none(), py::arg("trading_unit") = ktrading_unit_unset,
          internal, kGetOrderDoc);
  // Same fallback as get_position: get_order() or get_order(account=...) lands here and returns
  // the container of all orders.
  api.def("get_order", &BexaPythonApi::GetOrders, py::arg("account") = py::none(),
          py::arg("trading_unit") = ktrading_unit_unset, internal);
  // Rows 18 and 19.
  api.def("get_trade", &BexaPythonApi::GetTrade, py::arg("trade_id"),
          py::arg("account") = py::none(), py::arg("trading_unit") = ktrading_unit_unset,
          internal, kGetTradeDoc);
  // Same fallback again: without a trade_id the call reaches this overload and returns the
  // container of all trades.
  api.def("get_trade", &BexaPythonApi::GetTrades, py::arg("account") = py::none(),
          py::arg("trading_unit") = ktrading_unit_unset, internal);
  // Row 20.
  api.def(
      "get_trading_unit",
      [](BexaPythonApi& self) { return ToList(self.GetTradingUnits()); }, kGetTradingUnitDoc);
  // Row 21.
  api.def("_delete_trading_unit", &BexaPythonApi::DeleteTradingUnits,
          py::arg("trading_unit") = 0, kDeleteTradingUnitDoc);
}

// Kept apart from BindTradingMethods so that the caller can register get_margin_rates at its own
// place in the method order.
void BindMarginRatesMethod(BexaApiClass& api) {
  // Row 29.
  api.def(
      "get_margin_rates",
      [](BexaPythonApi& self, const std::string& symbol, const py::object& account) {
        // The account object is passed through unconverted, and the vector result is turned into a
        // new Python list.
        return ToList(self.GetMarginRates(symbol, account));
      },
      py::arg("symbol"), py::arg("account") = py::none(), kGetMarginRatesDoc);
}

}  // namespace BexaSdk2
