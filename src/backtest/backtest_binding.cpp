// Python side of the backtest window: BexaBacktest(start_dt, end_dt) takes datetime, date or time
// values through the binding's standard date-time conversion (local time of the process), and
// BacktestFinished reaches Python as an Exception subclass carrying the native message.
#include "backtest/backtest_binding.h"

#include <pybind11/chrono.h>

#include <cstdint>
#include <ctime>

#include "backtest/backtest.h"

namespace BexaSdk2 {

// One end of a backtest window as the constructor takes it: the binding's date-time conversion,
// refused with ValueError when the time lies outside what 64-bit nanoseconds since the epoch
// represent (the conversion itself would wrap around).
struct BacktestInstant {
  BacktestTimePoint value;
};

inline constexpr char kBacktestRangeText[] =
    "回测时间超出可支持的范围 (1677-09-22 至 2262-04-11), 请检查参数是否填写正确.";

namespace {

// Whether the date or datetime `src` lies on the days the error text names and, counted as the
// binding counts it (its fields as local time, a date at midnight), fits 64-bit nanoseconds since
// the epoch.
bool FitsNanoseconds(PyObject* src) {
  const long day = PyDateTime_GET_YEAR(src) * 10000L + PyDateTime_GET_MONTH(src) * 100L +
                   PyDateTime_GET_DAY(src);
  if (day < 16770922L || day > 22620411L) return false;
  std::tm cal{};
  long micros = 0;
  cal.tm_mday = PyDateTime_GET_DAY(src);
  cal.tm_mon = PyDateTime_GET_MONTH(src) - 1;
  cal.tm_year = PyDateTime_GET_YEAR(src) - 1900;
  cal.tm_isdst = -1;
  if (PyDateTime_Check(src)) {
    cal.tm_sec = PyDateTime_DATE_GET_SECOND(src);
    cal.tm_min = PyDateTime_DATE_GET_MINUTE(src);
    cal.tm_hour = PyDateTime_DATE_GET_HOUR(src);
    micros = PyDateTime_DATE_GET_MICROSECOND(src);
  }
  const int64_t seconds = static_cast<int64_t>(std::mktime(&cal));
  int64_t nanos = 0;
  return !__builtin_mul_overflow(seconds, int64_t{1000000000}, &nanos) &&
         !__builtin_add_overflow(nanos, int64_t{micros} * 1000, &nanos);
}

}  // namespace
}  // namespace BexaSdk2

namespace pybind11 {
namespace detail {

template <>
class type_caster<BexaSdk2::BacktestInstant> {
 public:
  // Named as the date-time conversion is, so the constructor's signature text is unchanged.
  PYBIND11_TYPE_CASTER(BexaSdk2::BacktestInstant, const_name("datetime.datetime"));

  bool load(handle src, bool convert) {
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    // A time of day counts on 1 January 1970: always representable.
    if (src && PyDate_Check(src.ptr()) && !BexaSdk2::FitsNanoseconds(src.ptr())) {
      throw value_error(BexaSdk2::kBacktestRangeText);
    }
    type_caster<BexaSdk2::BacktestTimePoint> time;
    if (!time.load(src, convert)) return false;
    value.value = static_cast<BexaSdk2::BacktestTimePoint>(time);
    return true;
  }

  static handle cast(const BexaSdk2::BacktestInstant& src, return_value_policy policy,
                     handle parent) {
    return type_caster<BexaSdk2::BacktestTimePoint>::cast(src.value, policy, parent);
  }
};

}  // namespace detail
}  // namespace pybind11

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
  // matches no constructor and raises TypeError. A time outside 64-bit nanoseconds since the
  // epoch (before 1677-09-22 or after 2262-04-11) raises ValueError.
  py::class_<BackTest>(module, "BexaBacktest")
      .def(py::init([](const BacktestInstant& start, const BacktestInstant& end) {
             return BackTest(start.value, end.value);
           }),
           py::arg("start_dt"), py::arg("end_dt"), kBacktestInitDoc);
}

}  // namespace BexaSdk2
