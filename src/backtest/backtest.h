// The backtest window a script hands to the API object (the core's backtest clock over a time
// span) and the exception that ends a backtest once the span is used up.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <string>

namespace marlo {
namespace md {
class BackTestService;
}
}  // namespace marlo

namespace BexaSdk2 {

// Time points of the window: nanoseconds since the Unix epoch on the system clock.
using BacktestTimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The backtest window: owns nothing but the core's backtest clock for [start, end]. The clock is
// shared, so it outlives this object once an API object has taken it. The span is not checked:
// a start after the end is the core's to handle.
class BackTest {
 public:
  // Creates the clock with the two counts of nanoseconds since the epoch, start first. Whatever
  // the core throws leaves the constructor.
  BackTest(BacktestTimePoint start, BacktestTimePoint end);

  // A further shared reference to the clock.
  std::shared_ptr<marlo::md::BackTestService> GetService() const;

 private:
  std::shared_ptr<marlo::md::BackTestService> m_service;
};

// Raised by the API object's main loop after the last report of a backtest has been printed.
class BacktestFinished : public std::exception {
 public:
  explicit BacktestFinished(std::string message) : m_message(std::move(message)) {}
  ~BacktestFinished() override = default;
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

// The message the main loop ends a backtest with.
inline constexpr char kBacktestFinishedMessage[] = "回测结束!";

}  // namespace BexaSdk2
