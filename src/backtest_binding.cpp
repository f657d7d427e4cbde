// Python side of the backtest window: BexaBacktest(start_dt, end_dt) takes datetime, date or time
// values through the binding's standard date-time conversion (local time of the process), and
// BacktestFinished reaches Python as an Exception subclass carrying the native message.
#include "backtest_binding.h"

#include <pybind11/chrono.h>

#include "backtest.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

constexpr const char* kBacktestInitDoc =
    " \n"
    "      Bexa2 回测类\n"
    "\n"
    "      将该类传入 BexaApi 的构造函数, 则策略就会进入回测模式。\n"
    "\n"
    "      Args:\n"
    "\n"
    "        start_dt (datetime): 回测起始时间, 如果类型为 date 则指的是交易日, 如果为 datetime "
    "则指的是具体时间点\n"
    "        end_dt (datetime):   回测结束时间, 如果类型为 date 则指的是交易日, 如果为 datetime "
    "则指的是具体时间点\n"
    "\n"
    "     ";

}  // namespace

void BindingBacktest(py::module_& module) {
  // The exception object lives in a function-local static of the binding library (created once
  // per process); the translator turns a native BacktestFinished into it with what() as the text
  // and leaves every other exception to the translators registered before it.
  py::register_exception<BacktestFinished>(module, "BacktestFinished", PyExc_Exception);

  // A datetime counts by its wall-clock fields as local time (a time-zone attribute is not
  // consulted), a date as local midnight, a time as that time on 1 January 1970; anything else
  // matches no constructor and raises TypeError.
  py::class_<BackTest>(module, "BexaBacktest")
      .def(py::init<BacktestTimePoint, BacktestTimePoint>(), py::arg("start_dt"),
           py::arg("end_dt"), kBacktestInitDoc);
}

}  // namespace BexaSdk2
