// The Python class TargetPosTask over the native task: the constructor with its defaults and
// set_target_volume, whose target is positional only, with their docstrings.
#include "strategy/target_pos_task_binding.h"

#include <string>

#include "accounts/trading_unit.h"
#include "api/api_fast_calls.h"
#include "strategy/target_pos_task.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

// Shown to Python users as the constructor's docstring. It explains the price texts and the
// offset_priority syntax, whose comma separates steps that wait for the earlier ones to finish.
constexpr const char* kTargetPosTaskInitDoc =
    " \n"
    "      Bexa2 目标持仓 task, 该 task 可以将指定合约调整到目标头寸.\n"
    "      创建目标持仓task实例，负责调整归属于该task的持仓 (默认为整个账户的该合约净持仓).\n"
    "      \n"
    "      Args:\n"
    "      api (BexaApi):      BexaApi实例，该task依托于指定api下单/撤单\n"
    "      symbol (str):     负责调整的合约代码\n"
    "      price (str):      [可选]下单方式, 默认为 \"ACTIVE\"。\n"
    "        \"ACTIVE\"：对价下单，在持仓调整过程中，若下单方向为买，对价为卖一价；若下单方向为卖，对价为买一价。\n"
    "        \"PASSIVE\"：对价下单，在持仓调整过程中，若下单方向为买，对价为买一价；若下单方向为卖，对价为卖一价。\n"
    "      offset_priority (str): [可选]开平仓顺序，昨=平昨仓，今=平今仓，开=开仓，逗号=等待之前操作完成\n"
    "      trading_unit(int): [可选] 交易单元编号\n"
    "\n"
    "      Example::\n"
    "\n"
    "        from bexasdk2 import BexaApi, BexaAuth, TargetPosTask\n"
    "\n"
    "        api = BexaApi(auth=BexaAuth(\"Velmor账户\",\"账户密码\"))\n"
    "        quote = api.get_quote(\"SHFE.cu2201\")\n"
    "\n"
    "        def get_price(direction):\n"
    "            # 在 BUY 时使用买一价加一档价格，SELL 时使用卖一价减一档价格\n"
    "            if direction == \"BUY\":\n"
    "                price = quote.bid_price1 + quote.price_tick\n"
    "            else:\n"
    "                price = quote.ask_price1 - quote.price_tick\n"
    "            # 如果 price 价格是 nan，使用最新价报单\n"
    "            if price != price:\n"
    "                price = quote.last_price\n"
    "            return price\n"
    "\n"
    "        target_pos = TargetPosTask(api = api, symbol = \"SHFE.cu2201\", price=get_price)\n"
    "\n"
    "        while True:\n"
    "            api.wait_update()\n"
    "            target_pos.set_target_volume(5)\n"
    "\n"
    "        api.close()\n"
    "        \n"
    "     ";

// Shown to Python users as the docstring of set_target_volume.
constexpr const char* kTargetPosTaskSetDoc =
    " \n"
    "      设置目标持仓手数.\n"
    "      创建Bexa实盘实例。\n"
    "      \n"
    "      Args:\n"
    "      volume (int): 目标持仓手数，正数表示多头，负数表示空头，0表示空仓 ";

}  // namespace

// Registers TargetPosTask on module m. Its constructor and set_target_volume forward straight to
// the native task.
void BindingTargetPosTask(py::module_& m) {
  // The class object is kept in a variable so that it can be handed on after its definitions are
  // done.
  auto task = py::class_<BexaTargetPosTask>(m, "TargetPosTask");
  // The default price "ACTIVE" is a str, so the native constructor treats it as price text with no
  // callable. A Python function passed as price becomes the callable, with "ACTIVE" as its text.
  // For example, TargetPosTask(api, "SHFE.cu2201") gets "ACTIVE", offset priority "今昨,开", account
  // None and the unset trading unit.
  task
      .def(py::init<const py::object&, const std::string&, const py::object&, const std::string&,
                    const py::object&, int>(),
           py::arg("api"), py::arg("symbol"), py::arg("price") = "ACTIVE",
           py::arg("offset_priority") = "今昨,开", py::arg("account") = py::none(),
           py::arg("trading_unit") = ktrading_unit_unset, kTargetPosTaskInitDoc)
      .def("set_target_volume", &BexaTargetPosTask::SetTargetVolume, kTargetPosTaskSetDoc);
  // Called last, once set_target_volume has been defined on the class.
  InstallFastSetTargetVolume(task);
}

}  // namespace BexaSdk2
