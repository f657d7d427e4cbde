// The market maker's native side: construction in its fixed order, the keyword configuration
// with its conversions, the status derived from the strategy and the draining cancel.
#include "strategy/market_maker.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "accounts/bexa_base_account.h"
#include "api/api_impl.h"
#include "common/python_cast.h"
#include "marlo/enums.h"
#include "marlo/future_records.h"
#include "marlo/node_db.h"
#include "strategy/api_argument.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

// Raised as Python ValueError when the API object has more than one account.
constexpr char kMultiAccountText[] = "做市模块暂不支持多账户模式";
constexpr char kTimeRangeFormatText[] = "做市时间段格式错误.";
// Raised as RuntimeError for an API object without core or account at construction, and by Stop
// once it is gone or its core is null.
constexpr char kApiClosedText[] = "BexaApi 实例已关闭.";

// Shared by every instance; while empty, the constructor uses MarketMakerStrategy::Create, and a
// factory set later affects only later constructions.
BexaMarketMaker::StrategyFactory& StrategyFactorySlot() {
  static BexaMarketMaker::StrategyFactory factory;
  return factory;
}

BexaMarketMaker::Clock& ClockSlot() {
  static BexaMarketMaker::Clock clock;
  return clock;
}

// Nanoseconds from the installed clock, else the steady clock; an installed clock must use the
// same unit, as Stop compares the difference with kMarketMakerCancelWaitNs.
int64_t SteadyNow() {
  if (ClockSlot()) return ClockSlot()();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Converts the value of `key` when the dictionary has it; the binding's implicit conversions
// apply and a failure raises its cast error.
template <typename T>
void WriteIfPresent(const py::dict& kwargs, const char* key, T& field) {
  // Writes go straight into the strategy, so when a later key fails to convert, the earlier keys
  // of the same call stay written.
  if (kwargs.contains(key)) field = CastPython<T>(kwargs[key]);
}

}  // namespace

void BexaMarketMaker::SetStrategyFactory(StrategyFactory factory) {
  StrategyFactorySlot() = std::move(factory);
}

void BexaMarketMaker::SetClock(Clock clock) { ClockSlot() = std::move(clock); }

BexaMarketMaker::BexaMarketMaker(const py::object& api, const std::string& symbol) {
  auto python_api = ApiArgument(api);
  m_python_api = python_api;
  m_api = python_api->m_api;
  if (!m_api) throw std::runtime_error(kApiClosedText);
  // More than one account is checked before none, so two accounts give ValueError and zero give
  // RuntimeError.
  if (python_api->m_accounts.size() > 1) throw std::invalid_argument(kMultiAccountText);
  if (python_api->m_accounts.empty()) throw std::runtime_error(kApiClosedText);
  m_account_key = python_api->m_accounts.begin()->second->m_account_key;
  m_strategy = StrategyFactorySlot() ? StrategyFactorySlot()(m_api)
                                     : marlo::extension::MarketMakerStrategy::Create(m_api);
  m_strategy->quote = python_api->GetQuote(symbol);
  // These values precede Start, which thus runs with the second quote group at 1 and 1; right
  // after it both return to 0, so a later set_market_maker that omits them leaves the second group
  // at 0.
  m_strategy->net_position_limit = 100;
  m_strategy->close_profit_limit = 10000.0;
  m_strategy->quote_spread_2 = 1;
  m_strategy->quote_volume_2 = 1;
  m_strategy->Start(m_account_key);
  m_strategy->quote_spread_2 = 0;
  m_strategy->quote_volume_2 = 0;
  // The API object's list holds the strategy as well and ignores a strategy already in it.
  python_api->AddMarketMakerStrategy(m_strategy);
}

// RUNNING needs both the running flag and the exact running text; any other message while running
// reads as PAUSE.
std::string BexaMarketMaker::GetStatus() {
  if (!m_strategy->running) return "NOT_RUNNING";
  if (m_strategy->status_msg == kMarketMakerRunningText) return "RUNNING";
  return "PAUSE";
}

std::string BexaMarketMaker::GetStatusMsg() const { return m_strategy->status_msg; }

void BexaMarketMaker::Stop(const std::string& reason) {
  // Once the API object is closed (or gone) nothing can finish the orders any more.
  const auto python_api = m_python_api.lock();
  if (!python_api || !python_api->m_api) throw std::runtime_error(kApiClosedText);
  m_strategy->Stop(reason);
  const int64_t started = SteadyNow();
  // The strategy's Stop comes first; then each round steps the core and the strategy until no
  // order is alive. When the wait exceeds kMarketMakerCancelWaitNs the loop ends silently with
  // orders still alive, and with none alive at the start nothing is stepped.
  while (HasAliveOrders()) {
    if (SteadyNow() - started > kMarketMakerCancelWaitNs) break;
    m_api->RunOnce(0);
    m_strategy->RunOnce();
  }
}

bool BexaMarketMaker::HasAliveOrders() {
  auto db = m_api->GetNodeDb();
  // No database or no reader counts as no alive order, which ends Stop's wait at once; the orders
  // looked at are all those of the first reader, not only this strategy's.
  if (!db || db->readers.empty()) return false;
  // A copy: the step below may add or remove orders while the loop looks at them.
  const auto orders = db->readers.front()->GetRecords<marlo::future::Order>();
  for (const auto& entry : orders) {
    const auto& node = entry.second;
    if (node && node->record && node->record->status == marlo::future::kAlive) return true;
  }
  return false;
}

void BexaMarketMaker::SetMarketMakerConfig(py::kwargs kwargs) {
  auto& s = *m_strategy;
  WriteIfPresent(kwargs, "quote_spread", s.quote_spread);
  WriteIfPresent(kwargs, "quote_volume", s.quote_volume);
  WriteIfPresent(kwargs, "quote_spread_2", s.quote_spread_2);
  WriteIfPresent(kwargs, "quote_volume_2", s.quote_volume_2);
  WriteIfPresent(kwargs, "min_position_volume", s.min_position_volume);
  WriteIfPresent(kwargs, "bid_min_volume", s.bid_min_volume);
  WriteIfPresent(kwargs, "ask_min_volume", s.ask_min_volume);
  WriteIfPresent(kwargs, "use_quote_command", s.use_quote_command);
  WriteIfPresent(kwargs, "spread_limit", s.spread_limit);
  WriteIfPresent(kwargs, "price_limit", s.price_limit);
  // ReadTimeRange adds to the map already held and removes no entry.
  if (kwargs.contains("time_range")) ReadTimeRange(kwargs["time_range"], s.time_range);
  WriteIfPresent(kwargs, "net_position_limit", s.net_position_limit);
  WriteIfPresent(kwargs, "close_profit_limit", s.close_profit_limit);
  WriteIfPresent(kwargs, "move_speed_limit", s.move_speed_limit);
  WriteIfPresent(kwargs, "pause_seconds_when_trade", s.pause_seconds_when_trade);
  WriteIfPresent(kwargs, "run_hedge", s.run_hedge);
  WriteIfPresent(kwargs, "hedge_instrument_id", s.hedge_instrument_id);
  WriteIfPresent(kwargs, "hedge_order_max_price_adjust", s.hedge_order_max_price_adjust);
}

// Each pair sets its start time to true and its end to false: ('091000', '101000') gives 91000 →
// true and 101000 → false. Pairs are written in list order, so with ('091000', '101000') and
// ('101000', '113000') key 101000 ends true.
void ReadTimeRange(const py::handle& value, std::map<int, bool>& time_range) {
  if (!py::isinstance<py::list>(value)) throw std::invalid_argument(kTimeRangeFormatText);
  for (const py::handle item : py::reinterpret_borrow<py::list>(value)) {
    // A tuple is taken as it is; any other iterable is made one (a non-iterable raises
    // Python's TypeError here).
    const py::tuple pair = py::isinstance<py::tuple>(item)
                               ? py::reinterpret_borrow<py::tuple>(item)
                               : py::tuple(py::reinterpret_borrow<py::object>(item));
    if (pair.size() != 2) throw std::invalid_argument(kTimeRangeFormatText);
    const std::string start = CastPython<std::string>(pair[0]);
    const std::string end = CastPython<std::string>(pair[1]);
    // strtol in base 10 reads the leading digits only; a string with none gives 0.
    time_range[static_cast<int>(std::strtol(start.c_str(), nullptr, 10))] = true;
    time_range[static_cast<int>(std::strtol(end.c_str(), nullptr, 10))] = false;
  }
}

}  // namespace BexaSdk2
