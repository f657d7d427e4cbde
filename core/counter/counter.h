// The engine's simulated trading counter: logins of the local simulated and paper accounts,
// futures and stock books, order matching against the market's quotes, and daily settlement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/engine/engine_parts.h"
#include "marlo/account_history.h"

namespace marlo {
namespace md {
class BackTestService;
}
namespace core {

class Market;
class TradingUnitDb;
struct CounterState;

// Receives every account-history record the counter produces (a trade per fill of a simulated
// account, a daily account snapshot per trading day), in time order.
using HistorySink = std::function<void(future::AccountHisRecord)>;

struct CounterOptions {
  // Funds every newly opened futures account and stock account starts with.
  double initial_balance = 10000000.0;
  // Stock fees: commission as a share of the traded amount with a minimum per fill, and the
  // stamp duty on sells of stocks (exchange-traded funds and bonds pay none).
  double stock_commission_rate = 0.00025;
  double stock_min_commission = 5.0;
  double stock_stamp_duty_rate = 0.0005;
  // Share of a contract's value used as margin per lot when the catalogue gives none.
  double default_margin_ratio = 0.1;
  // When set, the counter settles the last trading day of the window by itself once the service
  // reports the window finished.
  std::shared_ptr<md::BackTestService> backtest_service;
  // When set, the counter records there every trading unit an order is accepted for.
  TradingUnitDb* trading_units = nullptr;
};

class Counter : public EnginePart {
 public:
  Counter(Market& market, HistorySink history, CounterOptions options = CounterOptions());
  ~Counter() override;
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  bool Advance(StepContext& ctx) override;
  CommandOutcome HandleCommand(const std::shared_ptr<UserCommand>& command,
                               StepContext& ctx) override;
  int64_t NextDueTime(int64_t now) const override;
  void Close() override;

  // Settles the current trading day now: expires the day's orders, writes the daily account
  // snapshot of the simulated accounts and rolls the books into the next day. The core calls it
  // when a backtest window ends, so that its last day is in the history too. A day is settled
  // only once.
  void FinishTradingDay(StepContext& ctx);

  // Whether the counter takes orders of `symbol` at `now` (continuous trading or the call
  // auction before it); false for an unknown symbol.
  bool TakesOrders(const std::string& symbol, int64_t now);

 private:
  std::unique_ptr<CounterState> m_state;
};

}  // namespace core
}  // namespace marlo
