// The native object behind the Python class BexaMarketMaker: starts the core's market-making
// strategy on one symbol for the API object's only account, writes the script's configuration
// into it, reports its state and stops it.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "marlo/bexa_api.h"
#include "marlo/extension.h"

namespace BexaSdk2 {

class BexaPythonApi;

// The text of the running strategy's status message that `status` reports as "RUNNING".
inline constexpr char kMarketMakerRunningText[] = "运行中: 做市运行中";
// How long `cancel` steps the core until no futures order is alive, in nanoseconds.
inline constexpr int64_t kMarketMakerCancelWaitNs = 30000000000LL;

class BexaMarketMaker {
 public:
  // Makes the strategy of a new market maker (the core's MarketMakerStrategy::Create unless a
  // test installed another).
  using StrategyFactory = std::function<std::shared_ptr<marlo::extension::MarketMakerStrategy>(
      std::shared_ptr<marlo::BexaApi>)>;
  // A monotonic clock in nanoseconds, read by `cancel` (the steady clock unless a test installed
  // another).
  using Clock = std::function<int64_t()>;

  // Converts `api` to the API object, refuses several accounts, creates the strategy, gives it
  // the symbol's live quote (subscribed and waited for), starts it and registers it with the API
  // object, which steps it in every wait_update from then on.
  BexaMarketMaker(const pybind11::object& api, const std::string& symbol);

  // "NOT_RUNNING", "RUNNING" (exactly the running text) or "PAUSE".
  std::string GetStatus();
  std::string GetStatusMsg() const;
  // Stops the strategy, then steps the core and the strategy until no futures order of the store
  // is alive, at most about 30 s. Raises std::runtime_error "BexaApi 实例已关闭." at once when
  // the API object is closed.
  void Stop(const std::string& reason);
  // Writes the keyword arguments into the strategy's fields in the fixed key order; a value that
  // does not convert raises, leaving the keys before it written.
  void SetMarketMakerConfig(pybind11::kwargs kwargs);
  // True when any futures order of the store (any account) is alive.
  bool HasAliveOrders();

  // Test seams; an empty function restores the default.
  static void SetStrategyFactory(StrategyFactory factory);
  static void SetClock(Clock clock);

  // The API object the maker was made for, not kept alive by it; `cancel` refuses once it is
  // closed.
  std::weak_ptr<BexaPythonApi> m_python_api;
  std::shared_ptr<marlo::BexaApi> m_api;
  std::string m_account_key;
  std::shared_ptr<marlo::extension::MarketMakerStrategy> m_strategy;
};

// Adds the quoting periods of a `time_range` value to `time_range`: a list of pairs of texts,
// each pair marking a start (true) and an end (false) as times of day read as decimal numbers.
// Raises std::invalid_argument "做市时间段格式错误." for a value that is not a list or a pair of
// the wrong length; the pairs before a failing one stay applied.
void ReadTimeRange(const pybind11::handle& value, std::map<int, bool>& time_range);

}  // namespace BexaSdk2
