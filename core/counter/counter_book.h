// Inner state of the simulated counter: futures and stock account books, resting orders and the
// quote volume already taken, shared by the counter's source files.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/counter/counter.h"
#include "core/counter/order_rules.h"
#include "marlo/commands.h"
#include "marlo/future_records.h"
#include "marlo/md_records.h"
#include "marlo/security_records.h"

namespace marlo {
namespace core {

inline constexpr char kCurrencyCny[] = "CNY";

// How much of the best quote on each side the counter's fills have used up; reset whenever the
// quote changes, so one quote never fills more than its shown volume.
struct QuoteUse {
  int64_t datetime = -1;
  double ask_price = kNoValue;
  double bid_price = kNoValue;
  int32_t ask_used = 0;
  int32_t bid_used = 0;

  // Starts counting afresh on a side whose best price or quote time changed.
  void Refresh(const md::Instrument& quote);
};

// One side (long or short) of a futures position: today's and earlier lots with their costs.
struct FuturesSide {
  int32_t today = 0;
  int32_t his = 0;
  int32_t yd = 0;  // earlier lots at the start of the trading day
  int32_t frozen_today = 0;
  int32_t frozen_his = 0;
  // Sums of price x lots x multiplier: at the open price, and at the position price (the last
  // settlement price for earlier lots, the open price for today's).
  double open_cost_today = 0.0;
  double open_cost_his = 0.0;
  double pos_cost_today = 0.0;
  double pos_cost_his = 0.0;
  double close_profit = 0.0;
  double commission = 0.0;
  double frozen_margin = 0.0;

  int32_t Volume() const { return today + his; }
};

// The sides of a futures position, as indexes of FuturesPosition::sides.
inline constexpr int kLong = 0;
inline constexpr int kShort = 1;

struct FuturesPosition {
  int32_t unit = 0;
  std::string symbol;
  std::string exchange_id;
  std::string instrument_id;
  double multiplier = 1.0;
  bool option = false;
  double last_price = kNoValue;
  std::array<FuturesSide, 2> sides;  // kLong, kShort
  double premium = 0.0;              // net premium paid today (received counts negative)
  double pre_market_value = 0.0;     // option market value at the last settlement
  std::array<double, 2> margin_per_lot{0.0, 0.0};
  // The instrument's expiry time (0 for none), looked up at the first day-end; -1 until then.
  int64_t expire_at = -1;
  std::shared_ptr<const future::Position> written;
  std::string store_key;  // the record's key (GetKey), kept from its first write
};

// The account's own margin and commission settings of one symbol; NaN = not set.
struct RateSetting {
  double margin = kNoValue;
  std::array<double, 3> commissions{kNoValue, kNoValue, kNoValue};
};

struct FuturesOrder {
  std::string account_key;
  std::shared_ptr<future::Order> record;  // the counter's working copy; published as copies
  int64_t seq = 0;
  int32_t frozen_today = 0;  // lots frozen for a close order
  int32_t frozen_his = 0;
  double frozen_margin_per_lot = 0.0;
  double frozen_commission_per_lot = 0.0;
  double frozen_premium_per_lot = 0.0;
  bool close_today_rules = false;
};

struct FuturesAccount {
  std::string key;
  int32_t backend = 0;
  std::string broker_id;
  bool simulated = false;  // the local simulated account: writes the account history
  bool traded = false;     // an order was accepted since the account opened
  double pre_balance = 0.0;
  double deposit = 0.0;
  double withdraw = 0.0;
  // Positions by unit, "|", symbol.
  std::map<std::string, FuturesPosition> positions;
  std::map<std::string, RateSetting> rates;  // by symbol
  std::map<int32_t, std::shared_ptr<const future::Account>> written;  // by unit
  std::map<int32_t, std::string> store_keys;  // the account records' keys (GetKey), by unit
  std::set<int32_t> units{0};
};

struct StockHolding {
  std::string symbol;
  std::string exchange_id;
  std::string instrument_id;
  std::string create_date;
  int32_t volume = 0;
  int32_t volume_his = 0;
  int32_t frozen_sell = 0;
  double last_price = kNoValue;
  double pre_close = kNoValue;  // price the start-of-day market value uses
  double cost = 0.0;            // buying cost of the shares held, fees included
  double cost_his = 0.0;
  double market_value_his = 0.0;
  int32_t buy_volume_today = 0;
  double buy_balance_today = 0.0;
  double buy_fee_today = 0.0;
  int32_t sell_volume_today = 0;
  double sell_balance_today = 0.0;
  double sell_fee_today = 0.0;
  int32_t buy_volume_his = 0;
  double buy_balance_his = 0.0;
  double buy_fee_his = 0.0;
  int32_t sell_volume_his = 0;
  double sell_balance_his = 0.0;
  double sell_fee_his = 0.0;
  double real_profit_today = 0.0;
  double real_profit_total_his = 0.0;
  std::shared_ptr<const security::Position> written;
};

struct StockOrder {
  std::string account_key;
  std::shared_ptr<security::Order> record;
  int64_t seq = 0;
  // The instrument's class, read when the order is taken: it decides the stamp duty of a sell.
  md::ProductClass ins_class = md::kStock;
  double frozen_balance_per_share = 0.0;
  double frozen_fee = 0.0;  // remaining frozen fee
};

struct StockAccount {
  std::string key;
  std::string broker_id;
  double cash = 0.0;  // money in the account, frozen buys included
  double available_his = 0.0;
  double asset_his = 0.0;
  double frozen_balance = 0.0;
  double frozen_fee = 0.0;
  double buy_balance_today = 0.0;
  double buy_fee_today = 0.0;
  double sell_balance_today = 0.0;
  double sell_fee_today = 0.0;
  std::map<std::string, StockHolding> holdings;  // by symbol
  std::shared_ptr<const security::Account> written;
};

// Figures of a futures account (or one unit of it) summed over its positions and orders.
struct FuturesFigures {
  double close_profit = 0.0;
  double commission = 0.0;
  double premium = 0.0;
  double position_profit = 0.0;
  double float_profit = 0.0;
  double margin = 0.0;
  double long_margin = 0.0;
  double short_margin = 0.0;
  double frozen_margin = 0.0;
  double long_frozen_margin = 0.0;
  double short_frozen_margin = 0.0;
  double frozen_commission = 0.0;
  double frozen_premium = 0.0;
  double market_value = 0.0;
  double pre_market_value = 0.0;
};

struct CounterState {
  CounterState(Market& market_in, HistorySink history_in, CounterOptions options_in)
      : market(market_in), history(std::move(history_in)), options(std::move(options_in)) {}

  Market& market;
  HistorySink history;
  CounterOptions options;
  bool closed = false;

  std::map<std::string, FuturesAccount> futures;  // by account key
  std::map<std::string, StockAccount> stocks;     // by account key
  // Resting orders in arrival order, and their ids by account key, "|", order id.
  std::map<int64_t, std::shared_ptr<FuturesOrder>> futures_alive;
  std::map<std::string, std::shared_ptr<FuturesOrder>> futures_by_key;
  std::map<int64_t, std::shared_ptr<StockOrder>> stock_alive;
  std::map<std::string, std::shared_ptr<StockOrder>> stock_by_key;
  std::map<std::string, QuoteUse> quote_use;  // by symbol

  int64_t order_seq = 0;
  int64_t trade_seq = 0;
  int64_t notice_seq = 0;
  int trading_day = 0;
  bool day_settled = false;
  int64_t last_step_time = 0;
  // The time of Advance's last full pass over the books, and whether anything reached them since
  // (a command, a settlement). A pass at the same time with nothing new would see the same books,
  // the same quotes (kept per time below) and the same clock: it matches and writes nothing.
  int64_t full_pass_time = -1;
  bool touched = true;
  // Quotes fetched at one core time, so one step asks the market once per symbol.
  std::map<std::string, std::shared_ptr<const md::Instrument>> quote_cache;
  int64_t quote_cache_time = -1;

  // The session tables of the instruments orders were entered for, read once per symbol.
  SessionPhases phases;

  std::shared_ptr<const md::Instrument> Quote(const std::string& symbol, int64_t now);
  // The phase in which the counter takes orders of `info` at `now`, live and in a backtest:
  // continuous inside the sessions of the market's calendar, and the call auction of the
  // instrument's session tables before such a session.
  TradingPhase Phase(const md::Instrument& info, int64_t now);
  // What an exchange refuses of an order of `instrument` (with its `quote`, if any) at `now`: an
  // expired or unlisted instrument, a time outside its sessions, a limit price off the tick grid
  // or the day's band, more than the per-order volume. The refusal text, or the empty text;
  // `noun` and `unit` as for the order rules.
  std::string ExchangeRefusal(const md::Instrument& instrument, const md::Instrument* quote,
                              const std::string& symbol, const char* noun, const char* unit,
                              bool market_order, double limit_price, int32_t volume, int64_t now);

  // counter.cpp
  std::string NextOrderId();
  std::string NextTradeId();
  void Notice(StepContext& ctx, const std::string& message);
  void Settle(StepContext& ctx, int64_t settle_time);

  // counter_expiry.cpp
  // Values every held position at the settlement price of the day being settled.
  void MarkToSettlement(StepContext& ctx, bool day_over);
  // Settles for cash every held lot of a contract whose last trading day has closed.
  void SettleExpiries(StepContext& ctx, int64_t settle_time);

  // counter_futures.cpp
  void InsertFutures(future::InsertOrder& command, StepContext& ctx);
  void CancelFutures(future::CancelOrder& command, StepContext& ctx);
  bool MatchFutures(StepContext& ctx);
  // Publishes a trade of `account` and, for the simulated account, adds it to the history at its
  // trade time; returns the trade's node.
  std::shared_ptr<ContentNode<future::Trade>> WriteFuturesTrade(
      const FuturesAccount& account, std::shared_ptr<const future::Trade> trade, StepContext& ctx);
  bool WriteFuturesAccount(FuturesAccount& account, StepContext& ctx);
  void RefreshFuturesPrices(StepContext& ctx);
  FuturesFigures Figures(const FuturesAccount& account, int32_t unit, bool all_units) const;
  double Balance(const FuturesAccount& account, const FuturesFigures& figures) const;
  double Available(const FuturesAccount& account, const FuturesFigures& figures) const;
  future::Account MakeAccountRecord(const FuturesAccount& account, int32_t unit) const;
  double MarginPerLot(const FuturesAccount& account, const md::Instrument& instrument,
                      int side, double price) const;
  double CommissionPerLot(const FuturesAccount& account, const md::Instrument& instrument,
                          int offset_kind) const;
  void ExpireFuturesOrders(StepContext& ctx, const std::string& message);
  void RollFutures(FuturesAccount& account);
  void TransferMoney(future::TransferMoney& command, StepContext& ctx);
  void WriteRate(FuturesAccount& account, const std::string& exchange_id,
                 const std::string& instrument_id, StepContext& ctx);

  // counter_stock.cpp
  void InsertStock(security::InsertOrder& command, StepContext& ctx);
  void CancelStock(security::CancelOrder& command, StepContext& ctx);
  bool MatchStocks(StepContext& ctx);
  bool WriteStockAccount(StockAccount& account, StepContext& ctx);
  void RefreshStockPrices(StepContext& ctx);
  // The fee of trading `amount` of an instrument of `ins_class`: the commission, and on a stock's
  // sell the stamp duty (funds and bonds pay none).
  double StockFee(md::ProductClass ins_class, double amount, bool sell) const;
  void ExpireStockOrders(StepContext& ctx, const std::string& message);
  void RollStocks(StockAccount& account);
};

// The quote's node in the store, for the instrument links of orders and positions.
std::shared_ptr<ContentNode<md::Instrument>> InstrumentNode(StepContext& ctx,
                                                            const std::string& symbol);

// Splits "EX.ins" at the first "."; a text without "." gives itself twice.
std::pair<std::string, std::string> SplitSymbol(const std::string& symbol);

// NaN-aware equality of doubles, for deciding whether a record changed.
inline bool SameNumber(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

inline void QuoteUse::Refresh(const md::Instrument& quote) {
  if (datetime != quote.datetime || !SameNumber(ask_price, quote.ask_price1)) ask_used = 0;
  if (datetime != quote.datetime || !SameNumber(bid_price, quote.bid_price1)) bid_used = 0;
  datetime = quote.datetime;
  ask_price = quote.ask_price1;
  bid_price = quote.bid_price1;
}

// A price as the counter's notices show it: six significant digits (counter_futures.cpp).
std::string NoticePriceText(double value);

// Exchanges that tell closing today's lots from closing earlier ones.
bool HasCloseTodayRule(const std::string& exchange_id);

// The JSON texts of the account history (counter_history.cpp).
std::string TradeHistoryJson(const future::Trade& trade);
std::string SnapshotHistoryJson(int64_t datetime,
                                const std::vector<const future::Account*>& accounts);

}  // namespace core
}  // namespace marlo
