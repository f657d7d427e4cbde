// The Python side of the backtest window, run in the embedded interpreter: the conversion of
// datetime, date, time and wrong values to nanoseconds in the pinned local time zone, the
// docstring, and the BacktestFinished exception with its translation.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <time.h>

#include "backtest/backtest.h"
#include "backtest/backtest_binding.h"
#include "marlo/backtest_service.h"

namespace py = pybind11;

// A module of the test binary that holds the backtest classes, as the module body registers them.
PYBIND11_EMBEDDED_MODULE(bexasdk2_backtest_test, module) {
  BexaSdk2::BindingBacktest(module);
  module.def("finish", [] { throw BexaSdk2::BacktestFinished(BexaSdk2::kBacktestFinishedMessage); });
  module.def("fail", [] { throw std::runtime_error("other"); });
}

namespace {

constexpr int64_t kSecond = 1000000000LL;

// Pins the process's time zone for the life of the object and puts the previous one back.
class PinnedTimeZone {
 public:
  explicit PinnedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) m_saved = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~PinnedTimeZone() {
    if (m_saved) {
      setenv("TZ", m_saved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> m_saved;
};

// The module that holds the backtest classes: the test module, unless the classes were
// registered elsewhere in this process first (a type is registered only once per process).
py::module_ BacktestModule() {
  if (auto* info = py::detail::get_type_info(typeid(BexaSdk2::BackTest))) {
    py::handle type(reinterpret_cast<PyObject*>(info->type));
    return py::module_::import(type.attr("__module__").cast<std::string>().c_str());
  }
  return py::module_::import("bexasdk2_backtest_test");
}

// Evaluates `expression` with datetime, date, time, timezone, timedelta and BexaBacktest in
// scope.
py::object Eval(const std::string& expression) {
  py::dict scope;
  scope["BexaBacktest"] = BacktestModule().attr("BexaBacktest");
  py::exec("from datetime import datetime, date, time, timezone, timedelta", scope);
  return py::eval(expression, scope);
}

int64_t StartOf(const py::object& window) {
  return window.cast<BexaSdk2::BackTest&>().GetService()->GetStartDateTime();
}
int64_t EndOf(const py::object& window) {
  return window.cast<BexaSdk2::BackTest&>().GetService()->GetEndDateTime();
}

TEST(BacktestWindow, ConvertsDatesAndTimesAsLocalTime) {
  PinnedTimeZone zone("CST-8");  // UTC+8, no daylight saving
  const int64_t june1_utc = 1622505600LL * kSecond;  // 2021-06-01 00:00:00 UTC
  struct Case {
    const char* expression;
    int64_t start;
    int64_t end;
  };
  const Case cases[] = {
      {"BexaBacktest(date(2021, 6, 1), date(2021, 6, 30))", june1_utc - 8 * 3600 * kSecond,
       june1_utc + (29 * 86400 - 8 * 3600) * kSecond},
      {"BexaBacktest(datetime(2021, 6, 1, 9, 30, 0, 250000), datetime(2021, 6, 1, 15))",
       june1_utc + 5400 * kSecond + 250000000, june1_utc + 7 * 3600 * kSecond},
      // A time-zone attribute is not consulted: the wall-clock fields count as local time.
      {"BexaBacktest(datetime(2021, 6, 1, 9, 30, 0, 250000, tzinfo=timezone.utc), "
       "datetime(2021, 6, 1, 15, tzinfo=timezone(timedelta(hours=-5))))",
       june1_utc + 5400 * kSecond + 250000000, june1_utc + 7 * 3600 * kSecond},
      // A time is that time on 1 January 1970, local time.
      {"BexaBacktest(time(9, 30, 0, 5), time(0, 0))", 5400 * kSecond + 5000, -8 * 3600 * kSecond},
      {"BexaBacktest(start_dt=date(2021, 6, 1), end_dt=datetime(2021, 6, 1, 8))",
       june1_utc - 8 * 3600 * kSecond, june1_utc},
      {"BexaBacktest(end_dt=date(2021, 6, 2), start_dt=date(2021, 6, 1))",
       june1_utc - 8 * 3600 * kSecond, june1_utc + 16 * 3600 * kSecond},
      // A datetime subclass is a datetime, never a date.
      {"BexaBacktest(type('D', (datetime,), {})(2021, 6, 1, 12), date(2021, 6, 1))",
       june1_utc + 4 * 3600 * kSecond, june1_utc - 8 * 3600 * kSecond},
      // The span is not checked.
      {"BexaBacktest(date(2021, 6, 30), date(2021, 6, 1))",
       june1_utc + (29 * 86400 - 8 * 3600) * kSecond, june1_utc - 8 * 3600 * kSecond},
  };
  for (const Case& c : cases) {
    py::object window = Eval(c.expression);
    EXPECT_EQ(StartOf(window), c.start) << c.expression;
    EXPECT_EQ(EndOf(window), c.end) << c.expression;
  }
}

TEST(BacktestWindow, FollowsTheProcessTimeZoneAndItsDaylightSaving) {
  const char* expression = "BexaBacktest(date(2021, 6, 1), datetime(2021, 1, 1, 12))";
  {
    PinnedTimeZone zone("UTC0");
    py::object window = Eval(expression);
    EXPECT_EQ(StartOf(window), 1622505600LL * kSecond);
    EXPECT_EQ(EndOf(window), (1609459200LL + 12 * 3600) * kSecond);
  }
  {
    // Eastern time: daylight saving in June (UTC-4), standard time in January (UTC-5).
    PinnedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    py::object window = Eval(expression);
    EXPECT_EQ(StartOf(window), (1622505600LL + 4 * 3600) * kSecond);
    EXPECT_EQ(EndOf(window), (1609459200LL + 17 * 3600) * kSecond);
  }
}

TEST(BacktestWindow, WrongTypesRaiseTypeError) {
  PinnedTimeZone zone("CST-8");
  const char* expressions[] = {
      "BexaBacktest(None, date(2021, 6, 1))",
      "BexaBacktest(date(2021, 6, 1), None)",
      "BexaBacktest('2021-06-01', date(2021, 6, 30))",
      "BexaBacktest(20210601, date(2021, 6, 30))",
      "BexaBacktest(1622505600.0, date(2021, 6, 30))",
      "BexaBacktest(timedelta(days=1), date(2021, 6, 30))",
      "BexaBacktest(date(2021, 6, 1))",
      "BexaBacktest()",
      "BexaBacktest(date(2021, 6, 1), date(2021, 6, 2), date(2021, 6, 3))",
      "BexaBacktest(start=date(2021, 6, 1), end=date(2021, 6, 2))",
  };
  for (const char* expression : expressions) {
    try {
      Eval(expression);
      ADD_FAILURE() << "no error for " << expression;
    } catch (py::error_already_set& e) {
      EXPECT_TRUE(e.matches(PyExc_TypeError)) << expression << ": " << e.what();
    }
  }
}

TEST(BacktestWindow, ClassShapeAndDocstring) {
  py::module_ module = BacktestModule();
  py::object cls = module.attr("BexaBacktest");
  const std::string name = module.attr("__name__").cast<std::string>();
  EXPECT_TRUE(cls.attr("__doc__").is_none());
  const std::string doc =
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
  EXPECT_EQ(cls.attr("__init__").attr("__doc__").cast<std::string>(),
            "__init__(self: " + name + ".BexaBacktest, start_dt: datetime.datetime, end_dt: "
            "datetime.datetime) -> None\n\n" + doc + "\n");
  // No methods or properties of its own.
  py::dict scope;
  scope["cls"] = cls;
  EXPECT_EQ(py::eval("[a for a in vars(cls) if not a.startswith('_')]", scope).cast<py::list>().size(),
            0u);
}

TEST(BacktestWindow, OwnsTheCoreClockAndSharesIt) {
  PinnedTimeZone zone("CST-8");
  py::object window = Eval("BexaBacktest(date(2021, 6, 1), date(2021, 6, 2))");
  auto& backtest = window.cast<BexaSdk2::BackTest&>();
  auto service = backtest.GetService();
  ASSERT_TRUE(service);
  EXPECT_EQ(service, backtest.GetService());
  EXPECT_EQ(service->GetStatus(), 1);
  // The clock outlives the window once taken.
  window = py::none();
  EXPECT_EQ(service->GetStartDateTime(), (1622505600LL - 8 * 3600) * kSecond);
}

TEST(BacktestFinishedException, IsAnExceptionCarryingTheNativeMessage) {
  py::module_ module = BacktestModule();
  const std::string name = module.attr("__name__").cast<std::string>();
  py::dict scope;
  scope["m"] = module;
  py::exec(R"(
caught = None
try:
    m.finish()
except m.BacktestFinished as e:
    caught = e
is_exception = isinstance(caught, Exception)
is_runtime_error = isinstance(caught, RuntimeError)
text = str(caught)
args = caught.args
qualified = m.BacktestFinished.__module__ + "." + m.BacktestFinished.__name__
try:
    m.fail()
except m.BacktestFinished:
    other = "caught as BacktestFinished"
except RuntimeError as e:
    other = "RuntimeError: " + str(e)
)",
           scope);
  EXPECT_TRUE(scope["is_exception"].cast<bool>());
  EXPECT_FALSE(scope["is_runtime_error"].cast<bool>());
  EXPECT_EQ(scope["text"].cast<std::string>(), "回测结束!");
  EXPECT_EQ(py::len(scope["args"]), 1u);
  EXPECT_EQ(scope["qualified"].cast<std::string>(), name + ".BacktestFinished");
  EXPECT_EQ(scope["other"].cast<std::string>(), "RuntimeError: other");

  BexaSdk2::BacktestFinished native(BexaSdk2::kBacktestFinishedMessage);
  EXPECT_STREQ(native.what(), "回测结束!");
  const std::exception& base = native;
  EXPECT_STREQ(base.what(), "回测结束!");
}

}  // namespace
