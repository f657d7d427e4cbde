// The Python class BexaMarketMaker over the native market maker: constructor, the two status
// properties, cancel and set_market_maker, with their docstrings.
#include "strategy/binding.h"

#include <string>

#include "strategy/market_maker.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

// The constructor's docstring: two required arguments, api and symbol, matching the py::arg names
// the binding declares, so keyword calls use these names.
constexpr const char* kMarketMakerInitDoc =
    " \n"
    "      Bexa期货做市商策略模板.\n"
    "\n"
    "      创建做市商策略实例.\n"
    "\n"
    "      Args:\n"
    "        api (BexaApi):      [必选] BexaApi实例，该做市商策略依托于指定api实例\n"
    "        symbol (str):     [必选] 做市标的合约\n"
    "     ";

// Lists the three strings GetStatus can return; PAUSE covers every running state whose status_msg
// differs from the running text, so the reasons listed here reach the script only through
// status_msg.
constexpr const char* kMarketMakerStatusDoc =
    " \n"
    "      当前做市策略的运行状态. \n"
    "\n"
    "      Values:\n"
    "        **NOT_RUNNING**:  策略未运行;\n"
    "\n"
    "        **RUNNING**: 策略运行中;\n"
    "\n"
    "        **PAUSE**:  策略暂停, 当策略暂停条件不满足时，策略会继续运行, 执行挂单操作. 导致策略暂停的原因包括但不局限以下原因:\n"
    "\n"
    "            * 挂单成交, 暂停N秒\n"
    "            * 单边市不报价\n"
    "            * 盘口价宽超过指定阈值\n"
    "            * 市场价格接近涨跌停\n"
    "            * 净持仓超过阈值\n"
    "            * 平仓亏损超过阈值\n"
    "            * 超出做市时间范围\n"
    "\n"
    "        具体原因可以通过 status_msg 获取.\n"
    "\n"
    "     ";

// Docstring of the read-only status_msg property, which returns the strategy's message as it
// stands at the moment of reading.
constexpr const char* kMarketMakerStatusMsgDoc =
    " \n"
    "      获取当前做市策略的运行状态信息.\n"
    "     ";

// Docstring of cancel; the binding gives reason the default empty string, and the call returns
// once no order is alive or the wait limit passes, raising RuntimeError when the API object is
// closed.
constexpr const char* kMarketMakerCancelDoc =
    " \n"
    "      停止做市商策略的运行.\n"
    "\n"
    "      停止做市商策略并对挂单进行撤单. \n"
    "\n"
    "      Args:\n"
    "        reason (str):     [可选] 做市商策略停止原因\n"
    "\n"
    "     ";

// Docstring of set_market_maker. The binding takes keyword arguments only and writes just the keys
// passed, so those marked required are not enforced and an absent key keeps the strategy's current
// value; the defaults of 0 for the second group and of 100 and 10000 for the position and loss
// limits are the values the constructor leaves in place. time_range strings are read as decimal
// integers, so '091000' becomes 91000.
constexpr const char* kMarketMakerSetDoc =
    " \n"
    "      设置做市报价参数.\n"
    "\n"
    "      动态设置做市商参数, 设置完成后的策略将在下一次的 wait_update() 中被执行. \n"
    "      \n"
    "      Args:\n"
    "        **quote_spread (int):**   [必填] 报价价差. 单位 \"跳\", 即合约的最小价格变动单位.\n"
    "\n"
    "        **quote_volume (int):**   [必填] 报价挂单手数. 在场上买卖双方均维持此手数的挂单.\n"
    "\n"
    "        **time_range(list)**     [必填] 做市时间段, 格式为 [('091000', '101000'), ('103500', '112500'), ('210000', '250000')...], 每两个数字定义一个可以做市的时间段.\n"
    "\n"
    "        **quote_spread_2 (int):** [可选] 第二组报价价差. 默认值 0.\n"
    "\n"
    "        **quote_volume_2 (int):** [可选] 第二组报价手数. 默认值 0.\n"
    "\n"
    "        **min_position_volume (int):** [可选] 最小持仓数量限制. 默认值 0 .\n"
    "\n"
    "        **bid_min_volume (int):** [可选] 最小买一量. 买一量小于此值时, 买单价格后退一个价位, 设为 0 则不使用此机制, 默认值 0. \n"
    "\n"
    "        **ask_min_volume (int):** [可选] 最小卖一量. 卖一量小于此值时, 卖单价格后退一个价位, 设为 0 则不使用此机制, 默认值 0.\n"
    "\n"
    "        **use_quote_command (boolean):**   [可选] 是否使用交易所做市报价指令. 默认值 False.\n"
    "\n"
    "        **spread_limit (int):**  [可选] 价差阙值. 单位为\"跳\", 即合约的最小价格变动单位. 当市场买卖价差超过此值时, 暂停做市报价. 默认值为 100.\n"
    "\n"
    "        **price_limit (int):**   [可选] 停板阙值. 单位为\"跳\", 即合约的最小价格变动单位. 当买卖价距离涨跌停小于此值时, 暂停做市报价. 默认值为1.\n"
    "\n"
    "        **net_position_limit (int):**    [可选] 净持仓限制, 做市合约净持仓手数超过此值时, 暂停做市报价. 默认值 100 手.\n"
    "\n"
    "        **close_profit_limit (float):**  [可选] 平仓亏损限制, 做市合约当日累积平仓盈亏超过此值时, 暂停做市报价. 例如,设置为 10000, 表示亏损超过10000时暂停做市.默认值为 10000 .\n"
    "\n"
    "        **pause_seconds_when_trade (float):**  [可选] 做市挂单成交暂停时长(秒).当做市挂单有任意成交时, 撤销所有做市挂单, 等待 N 秒后再重新挂单. 若N==0, 则做市挂单一直维持在场上.默认值为 0.\n"
    "\n"
    "        **run_hedge (boolean):**  [可选] 用户是否要求执行对冲流程, 做市挂单成交时发出对冲报单. 默认值为 False.\n"
    "\n"
    "        **hedge_instrument_id (str):**  [可选] 对冲合约. 若未设定, 则使用报价合约.\n"
    "\n"
    "        **hedge_order_max_price_adjust(int):**     [可选] 对冲单最大报单价格调整. hedge_price_adjust 的单位为\"跳\", 即合约的最小价格变动单位.\n"
    "\n"
    "                                                     - 当 hedge_price_adjust == 0 时, 对冲单的报单价格等于做市挂单的成交价.\n"
    "\n"
    "                                                     - 当 hedge_price_adjust > 0 时, 对冲单的报单价格向有利于成交的方向调整.\n"
    "\n"
    "                                                     - 当 hedge_price_adjust < 0 时, 对冲单的报单价格向不利于成交的方向调整.\n"
    "\n"
    "                                                     * example:\n"
    "                                                     * CFFEX.IF2101 合约的最小价格变动单位为 0.2. 假定它的一个做市买单在 3020.0 的价格成交了1手, 则:\n"
    "                                                     * 若 hedge_price_adjust == 0, 则对冲单为 3020.0 卖出 1 手\n"
    "                                                     * 若 hedge_price_adjust == 1, 则对冲单为 3019.8 卖出 1 手 （向利于成交的方向移动1个价位)\n"
    "                                                     * 若 hedge_price_adjust == -3, 则对冲单为 3020.6 卖出 1 手 （向不利于成交的方向移动3个价位)\n"
    "     ";

}  // namespace

// Each method is bound to a member of BexaMarketMaker; the constructor takes api as a plain object
// so that ApiArgument, not the binding, refuses None with its own TypeError.
void BindingBexaMarketMaker(py::module_& m) {
  // No holder type is named, so the Python object owns the native one through pybind11's default
  // std::unique_ptr; the strategy itself is shared with the API object's list.
  py::class_<BexaMarketMaker>(m, "BexaMarketMaker")
      .def(py::init<const py::object&, const std::string&>(), py::arg("api"), py::arg("symbol"),
           kMarketMakerInitDoc)
      .def_property_readonly("status", &BexaMarketMaker::GetStatus, kMarketMakerStatusDoc)
      .def_property_readonly("status_msg", &BexaMarketMaker::GetStatusMsg,
                             kMarketMakerStatusMsgDoc)
      .def("cancel", &BexaMarketMaker::Stop, py::arg("reason") = "", kMarketMakerCancelDoc)
      .def("set_market_maker", &BexaMarketMaker::SetMarketMakerConfig, kMarketMakerSetDoc);
}

}  // namespace BexaSdk2
