// Futures side of the simulated counter: order checks and freezing, matching against the best
// quote, fills into today's and earlier lots, margins, commissions, premiums and profits.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/counter/counter_book.h"
#include "core/counter/trading_unit_db.h"
#include "core/market/market.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"

namespace marlo {
namespace core {
namespace {

// Formats an amount with two decimals for the refusal texts; 12015 gives "12015.00".
std::string Money(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Builds the key of FuturesAccount::positions: unit 3 and "EX.ins" give "3|EX.ins". The same key
// is rebuilt from an order's unit, exchange and instrument wherever an order must find its
// position.
std::string PositionKey(int32_t unit, const std::string& symbol) {
  return std::to_string(unit) + "|" + symbol;
}

// Each of the three close offsets counts as a close, both when an order is checked and when it is
// frozen or filled.
bool IsClose(int32_t offset) {
  return offset == future::kClose || offset == future::kCloseToday ||
         offset == future::kCloseYesterday;
}

// Compares every leg field the counter fills except update_date_time. That field is stamped only
// on the record actually written, so a leg whose figures did not move is not rewritten just
// because the clock advanced.
bool SameLeg(const future::SubPosition& a, const future::SubPosition& b) {
  return a.volume_yd == b.volume_yd && a.volume_today == b.volume_today &&
         a.volume_his == b.volume_his && a.volume_closable == b.volume_closable &&
         a.volume_frozen_today == b.volume_frozen_today &&
         a.volume_frozen_his == b.volume_frozen_his && SameNumber(a.open_price, b.open_price) &&
         SameNumber(a.float_profit, b.float_profit) &&
         SameNumber(a.position_price, b.position_price) &&
         SameNumber(a.position_profit, b.position_profit) &&
         SameNumber(a.close_profit, b.close_profit) && SameNumber(a.margin, b.margin) &&
         SameNumber(a.market_value, b.market_value) &&
         SameNumber(a.frozen_margin, b.frozen_margin) && SameNumber(a.commission, b.commission) &&
         SameNumber(a.open_cost, b.open_cost) && SameNumber(a.position_cost, b.position_cost);
}

// Compares only the numeric fields, through two pointer tables that must name the fields in the
// same order; a field added to one table must be added to the other at the same place. The text
// fields and unit id come from the account key and the unit, which are fixed for each entry of
// FuturesAccount::written.
bool SameAccount(const future::Account& a, const future::Account& b) {
  const double* x[] = {&a.pre_balance, &a.deposit, &a.withdraw, &a.close_profit, &a.commission,
                       &a.premium, &a.position_profit, &a.float_profit, &a.client_equity,
                       &a.balance, &a.margin, &a.frozen_margin, &a.frozen_commission,
                       &a.frozen_premium, &a.available, &a.risk_ratio, &a.margin_ratio,
                       &a.market_value, &a.long_margin, &a.short_margin, &a.long_frozen_margin,
                       &a.short_frozen_margin, &a.static_balance};
  const double* y[] = {&b.pre_balance, &b.deposit, &b.withdraw, &b.close_profit, &b.commission,
                       &b.premium, &b.position_profit, &b.float_profit, &b.client_equity,
                       &b.balance, &b.margin, &b.frozen_margin, &b.frozen_commission,
                       &b.frozen_premium, &b.available, &b.risk_ratio, &b.margin_ratio,
                       &b.market_value, &b.long_margin, &b.short_margin, &b.long_frozen_margin,
                       &b.short_frozen_margin, &b.static_balance};
  // Walks both tables by the length of the first, so the two must stay the same length.
  for (size_t i = 0; i < sizeof x / sizeof x[0]; ++i) {
    if (!SameNumber(*x[i], *y[i])) return false;
  }
  return true;
}

// Stamps the working record with the step time, then publishes a fresh const copy of it. Later
// changes to the working record therefore never reach the published one until the next write.
void WriteOrder(const FuturesOrder& order, StepContext& ctx) {
  order.record->update_date_time = ctx.now;
  ctx.db.ReplaceRecord(std::make_shared<const future::Order>(*order.record));
}

// Any direction other than sell is shown with the buy word.
const char* DirectionWord(int32_t direction) { return direction == future::kSell ? "卖" : "买"; }

// Close-yesterday and plain close share one word; only close-today is shown apart.
const char* OffsetWord(int32_t offset) {
  switch (offset) {
    case future::kOpen:
      return "开仓";
    case future::kCloseToday:
      return "平今";
    default:
      return "平仓";
  }
}

// The price an order without a limit is valued at when its funds are frozen.
double ValuationPrice(const future::InsertOrder& command, const md::Instrument* quote) {
  // A limit order is valued at its own limit. Any other order takes the opposite best price (the
  // ask for a buy, the bid for a sell), then the last price when that side is empty. Without a
  // quote the result is kNoValue, and InsertFutures then refuses an open.
  if (command.price_type == future::kLimit) return command.limit_price;
  if (!quote) return kNoValue;
  const double opposite =
      command.direction == future::kBuy ? quote->ask_price1 : quote->bid_price1;
  if (std::isfinite(opposite)) return opposite;
  return quote->last_price;
}

}  // namespace

// Uses the general format with six significant digits and drops trailing zeros: 3456.0 gives
// "3456", 1234567.0 gives "1.23457e+06".
std::string NoticePriceText(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
  return std::string(text, result.ptr);
}

// The cache belongs to one core time. The first call at a new time empties it, so a quote is never
// reused across times.
std::shared_ptr<const md::Instrument> CounterState::Quote(const std::string& symbol, int64_t now) {
  if (now != quote_cache_time) {
    quote_cache.clear();
    quote_cache_time = now;
  }
  auto it = quote_cache.find(symbol);
  if (it != quote_cache.end()) return it->second;
  auto quote = market.CurrentQuote(symbol, now);
  // A null quote is cached too, so a symbol without a quote is asked for only once per time.
  quote_cache.emplace(symbol, quote);
  return quote;
}

// Looks for the margin per lot in this order: zero for a bought option, then the account's own
// setting for the symbol, then the catalogue's margin, then price × multiplier × the default ratio
// (4000 × 10 × 0.1 = 4000). A non-finite result gives zero.
double CounterState::MarginPerLot(const FuturesAccount& account, const md::Instrument& instrument,
                                  int side, double price) const {
  const bool option = instrument.ins_class == md::kOption;
  if (option && side == kLong) return 0.0;  // a bought option pays its premium, no margin
  auto it = account.rates.find(instrument.symbol);
  // The account's setting applies to futures and to sold options alike.
  if (it != account.rates.end() && std::isfinite(it->second.margin)) return it->second.margin;
  if (std::isfinite(instrument.margin)) return instrument.margin;
  const double value = price * instrument.volume_multiple * options.default_margin_ratio;
  return std::isfinite(value) ? value : 0.0;
}

// offset_kind: 0 open, 1 close, 2 close today.
double CounterState::CommissionPerLot(const FuturesAccount& account,
                                      const md::Instrument& instrument, int offset_kind) const {
  // A flat amount per lot, not a share of value. The account's setting for this offset kind wins
  // when it is not NaN, then the catalogue's commission, else zero.
  auto it = account.rates.find(instrument.symbol);
  if (it != account.rates.end() && !std::isnan(it->second.commissions[offset_kind])) {
    return it->second.commissions[offset_kind];
  }
  return std::isfinite(instrument.commission) ? instrument.commission : 0.0;
}

// With all_units the unit argument is ignored and every position and order of the account is
// summed. Otherwise only those of `unit` are summed.
FuturesFigures CounterState::Figures(const FuturesAccount& account, int32_t unit,
                                     bool all_units) const {
  FuturesFigures f;
  for (const auto& entry : account.positions) {
    const FuturesPosition& pos = entry.second;
    if (!all_units && pos.unit != unit) continue;
    f.premium += pos.premium;
    f.pre_market_value += pos.pre_market_value;
    for (int s = 0; s < 2; ++s) {
      const FuturesSide& side = pos.sides[s];
      const int32_t volume = side.Volume();
      const double sign = s == kLong ? 1.0 : -1.0;
      // Close profit, commission and margin count even for a side with no lots left, since a side
      // closed today still carries its day's results.
      f.close_profit += side.close_profit;
      f.commission += side.commission;
      const double margin = pos.margin_per_lot[s] * volume;
      f.margin += margin;
      (s == kLong ? f.long_margin : f.short_margin) += margin;
      f.frozen_margin += side.frozen_margin;
      (s == kLong ? f.long_frozen_margin : f.short_frozen_margin) += side.frozen_margin;
      // Valuation needs lots and a finite last price. An option adds its signed market value. A
      // future adds float profit against its open cost and position profit against its position
      // cost: 2 long lots at 4100 × 10 with open cost 80000 give a float profit of 2000.
      if (volume == 0 || !std::isfinite(pos.last_price)) continue;
      const double value = pos.last_price * volume * pos.multiplier;
      if (pos.option) {
        f.market_value += sign * value;
      } else {
        f.float_profit += sign * (value - side.open_cost_today - side.open_cost_his);
        f.position_profit += sign * (value - side.pos_cost_today - side.pos_cost_his);
      }
    }
  }
  // Frozen commission and premium come from the resting orders' remaining volume. Frozen margin,
  // by contrast, is read from the sides, where RefreshFuturesPrices puts it.
  for (const auto& entry : futures_alive) {
    const FuturesOrder& order = *entry.second;
    if (order.account_key != account.key) continue;
    if (!all_units && order.record->unit_id != unit) continue;
    const int32_t left = order.record->volume_left;
    f.frozen_commission += order.frozen_commission_per_lot * left;
    f.frozen_premium += order.frozen_premium_per_lot * left;
  }
  return f;
}

// Static funds plus the day's results. Premium paid lowers the balance, and the option market
// value gained since the last settlement (market value minus pre_market_value) raises it.
double CounterState::Balance(const FuturesAccount& account, const FuturesFigures& f) const {
  return account.pre_balance + account.deposit - account.withdraw + f.close_profit -
         f.commission - f.premium + f.position_profit + f.market_value - f.pre_market_value;
}

// The option market value is taken out again, because it counts in the balance but cannot be
// spent; margins and frozen amounts are taken out too.
double CounterState::Available(const FuturesAccount& account, const FuturesFigures& f) const {
  return Balance(account, f) - f.margin - f.frozen_margin - f.frozen_commission -
         f.frozen_premium - f.market_value;
}

future::Account CounterState::MakeAccountRecord(const FuturesAccount& account,
                                                int32_t unit) const {
  // The whole-account figures are always computed. A unit's own figures are computed only for a
  // nonzero unit, and unit 0 stands for the whole account.
  const FuturesFigures whole = Figures(account, 0, true);
  const FuturesFigures f = unit == 0 ? whole : Figures(account, unit, false);
  future::Account a;
  a.user_key = account.key;
  a.investor_id = account.key;
  a.user_id = account.key;
  a.currency = kCurrencyCny;
  a.unit_id = unit;
  a.pre_balance = account.pre_balance;
  a.deposit = account.deposit;
  a.withdraw = account.withdraw;
  a.close_profit = f.close_profit;
  a.commission = f.commission;
  a.premium = f.premium;
  a.position_profit = f.position_profit;
  a.float_profit = f.float_profit;
  // Balance and available always come from the whole account, even on a unit's record. Profits,
  // margins and frozen amounts come from the unit's own figures.
  a.balance = Balance(account, whole);
  a.client_equity = a.balance;
  a.margin = f.margin;
  a.frozen_margin = f.frozen_margin;
  a.frozen_commission = f.frozen_commission;
  a.frozen_premium = f.frozen_premium;
  a.available = Available(account, whole);
  // Both ratios are zero when equity or balance is not positive, so the division never has a zero
  // or negative base.
  a.risk_ratio = a.client_equity > 0.0 ? a.margin / a.client_equity : 0.0;
  a.margin_ratio = a.balance > 0.0 ? a.margin / a.balance : 0.0;
  a.market_value = f.market_value;
  a.long_margin = f.long_margin;
  a.short_margin = f.short_margin;
  a.long_frozen_margin = f.long_frozen_margin;
  a.short_frozen_margin = f.short_frozen_margin;
  a.static_balance = account.pre_balance + account.deposit - account.withdraw;
  a.exchange_rate = 1.0;
  return a;
}

// Last prices, per-lot margins and frozen margins of every position that holds lots or has
// orders resting.
void CounterState::RefreshFuturesPrices(StepContext& ctx) {
  // Account key, "|", position key of every resting order; built only when a position without
  // lots or frozen lots asks, since positions that hold lots (or no positions) are the usual case.
  std::set<std::string> with_orders;
  // The set is built at most once per call, and only the first time an idle position is checked
  // against the resting orders.
  bool with_orders_built = false;
  const auto has_orders = [&](const std::string& key) {
    if (!with_orders_built) {
      with_orders_built = true;
      for (const auto& order : futures_alive) {
        const future::Order& rec = *order.second->record;
        with_orders.insert(order.second->account_key + "|" +
                           PositionKey(rec.unit_id, rec.exchange_id + "." + rec.instrument_id));
      }
    }
    return with_orders.count(key) != 0;
  };
  for (auto& entry : futures) {
    FuturesAccount& account = entry.second;
    for (auto& pos_entry : account.positions) {
      FuturesPosition& pos = pos_entry.second;
      // The frozen margins are cleared on every position and rebuilt from the open orders in the
      // last loop; without the clearing they would add up across passes.
      pos.sides[kLong].frozen_margin = 0.0;
      pos.sides[kShort].frozen_margin = 0.0;
      const bool active = pos.sides[kLong].Volume() || pos.sides[kShort].Volume() ||
                          pos.sides[kLong].frozen_today || pos.sides[kLong].frozen_his ||
                          pos.sides[kShort].frozen_today || pos.sides[kShort].frozen_his;
      // Skips a position with no lots, no frozen lots and no resting order. Its price and margins
      // then stay as they were.
      if (!active && (futures_alive.empty() || !has_orders(account.key + "|" + pos_entry.first))) {
        continue;
      }
      auto quote = Quote(pos.symbol, ctx.now);
      if (!quote) continue;
      // Keeps the previous last price when the quote has none, so margins and valuations still
      // have a price.
      if (std::isfinite(quote->last_price)) pos.last_price = quote->last_price;
      for (int s = 0; s < 2; ++s) {
        // Both sides get their margin per lot from the current quote's data, valued at the
        // position's last price.
        pos.margin_per_lot[s] = MarginPerLot(account, *quote, s, pos.last_price);
      }
    }
  }
  // Only open orders freeze margin, at the per-lot rate fixed when they were taken, times their
  // remaining volume. Close orders freeze lots instead.
  for (auto& entry : futures_alive) {
    const FuturesOrder& order = *entry.second;
    if (order.record->offset != future::kOpen) continue;
    auto account = futures.find(order.account_key);
    if (account == futures.end()) continue;
    auto pos = account->second.positions.find(
        PositionKey(order.record->unit_id,
                    order.record->exchange_id + "." + order.record->instrument_id));
    if (pos == account->second.positions.end()) continue;
    const int s = order.record->direction == future::kBuy ? kLong : kShort;
    pos->second.sides[s].frozen_margin += order.frozen_margin_per_lot * order.record->volume_left;
  }
}

bool CounterState::WriteFuturesAccount(FuturesAccount& account, StepContext& ctx) {
  bool wrote = false;
  for (auto& entry : account.positions) {
    FuturesPosition& pos = entry.second;
    // The legs first: the whole record is built only when they or the price moved.
    future::SubPosition legs[2];
    for (int s = 0; s < 2; ++s) {
      const FuturesSide& side = pos.sides[s];
      future::SubPosition& leg = legs[s];
      const int32_t volume = side.Volume();
      const double sign = s == kLong ? 1.0 : -1.0;
      const double open_cost = side.open_cost_today + side.open_cost_his;
      const double pos_cost = side.pos_cost_today + side.pos_cost_his;
      leg.volume_yd = side.yd;
      leg.volume_today = side.today;
      leg.volume_his = side.his;
      // Closable lots exclude those frozen by resting close orders: 5 lots with 2 frozen leave 3.
      leg.volume_closable = volume - side.frozen_today - side.frozen_his;
      leg.volume_frozen_today = side.frozen_today;
      leg.volume_frozen_his = side.frozen_his;
      // A side without lots leaves its prices, profits and market value at the record's defaults.
      if (volume > 0) {
        leg.open_price = open_cost / (volume * pos.multiplier);
        leg.position_price = pos_cost / (volume * pos.multiplier);
        if (std::isfinite(pos.last_price)) {
          const double value = pos.last_price * volume * pos.multiplier;
          if (pos.option) {
            leg.market_value = value;
          } else {
            leg.float_profit = sign * (value - open_cost);
            leg.position_profit = sign * (value - pos_cost);
          }
        }
      }
      leg.close_profit = side.close_profit;
      leg.margin = pos.margin_per_lot[s] * volume;
      leg.frozen_margin = side.frozen_margin;
      leg.commission = side.commission;
      leg.open_cost = open_cost;
      leg.position_cost = pos_cost;
    }
    if (pos.written && SameNumber(pos.written->last_price, pos.last_price) &&
        SameLeg(pos.written->long_leg_1, legs[kLong]) &&
        SameLeg(pos.written->short_leg_1, legs[kShort])) {
      continue;
    }
    auto record = std::make_shared<future::Position>();
    record->user_key = account.key;
    record->investor_id = account.key;
    record->exchange_id = pos.exchange_id;
    record->instrument_id = pos.instrument_id;
    record->last_price = pos.last_price;
    record->unit_id = pos.unit;
    record->instrument = NodePointer<md::Instrument>(pos.symbol, InstrumentNode(ctx, pos.symbol));
    record->long_leg_1 = legs[kLong];
    record->short_leg_1 = legs[kShort];
    record->long_leg_1.update_date_time = ctx.now;
    record->short_leg_1.update_date_time = ctx.now;
    // The new record is kept as the last written one; the next pass compares against it.
    pos.written = record;
    // The key never changes (account, unit and symbol are the position's own): built once.
    if (pos.store_key.empty()) pos.store_key = record->GetKey();
    ctx.db.WriteRecord<future::Position>(pos.store_key,
                                         std::shared_ptr<const future::Position>(record));
    wrote = true;
  }
  // Every unit the account has traded in gets its own account record, and unit 0 (the whole
  // account) is always present. A record is written only when some numeric field changed.
  for (int32_t unit : account.units) {
    future::Account record = MakeAccountRecord(account, unit);
    auto& written = account.written[unit];
    if (written && SameAccount(*written, record)) continue;
    auto stored = std::make_shared<future::Account>(std::move(record));
    written = stored;
    std::string& key = account.store_keys[unit];
    if (key.empty()) key = stored->GetKey();
    ctx.db.WriteRecord<future::Account>(key, std::shared_ptr<const future::Account>(stored));
    wrote = true;
  }
  // True when any position or account record was written on this call.
  return wrote;
}

void CounterState::InsertFutures(future::InsertOrder& command, StepContext& ctx) {
  // The order id is taken before any check. A refused order therefore also uses an id and leaves a
  // finished record in the store.
  const std::string order_id = NextOrderId();
  command.order_id = order_id;
  const std::string symbol = command.exchange_id + "." + command.instrument_id;

  auto record = std::make_shared<future::Order>();
  record->user_key = command.user_id;
  record->investor_id = command.user_id;
  record->user_id = command.user_id;
  record->exchange_id = command.exchange_id;
  record->instrument_id = command.instrument_id;
  record->order_id = order_id;
  record->order_ref = order_id;
  record->direction = static_cast<future::Direction>(command.direction);
  record->offset = static_cast<future::Offset>(command.offset);
  record->price_type = static_cast<future::PriceType>(command.price_type);
  record->limit_price = command.limit_price;
  record->volume_orign = command.volume;
  record->volume_left = command.volume;
  record->volume_condition = static_cast<future::OrderVolumeCondition>(command.volume_condition);
  record->time_condition = static_cast<future::OrderTimeCondition>(command.time_condition);
  record->insert_date_time = ctx.now;
  record->update_date_time = ctx.now;
  record->unit_id = command.unit_id;
  // Falls back to the market's trading day of the step time when no day has been set yet.
  record->trading_day = trading_day ? trading_day : market.TradingDay(ctx.now);
  record->instrument = NodePointer<md::Instrument>(symbol, InstrumentNode(ctx, symbol));

  // A refusal publishes the order as finished with an error and reports failure on the command. It
  // returns nothing, so each check can end the method with `return refuse(...)`.
  auto refuse = [&](const std::string& message) {
    record->status = future::kFinished;
    record->last_msg = message;
    record->error_id = 1;
    ctx.db.ReplaceRecord(std::shared_ptr<const future::Order>(record));
    command.result = 1;
    command.error_msg = message;
  };

  auto account_it = futures.find(command.user_id);
  if (account_it == futures.end()) return refuse("账户 " + command.user_id + " 未登录.");
  FuturesAccount& account = account_it->second;
  // The checks run in order, and the first that fails decides the message: volume, direction,
  // offset, price type, limit price, then the instrument.
  if (command.volume <= 0) return refuse("下单数量错误, 必须大于 0.");
  if (command.direction != future::kBuy && command.direction != future::kSell) {
    return refuse("买卖方向错误.");
  }
  if (command.offset != future::kOpen && !IsClose(command.offset)) {
    return refuse("不支持的开平标志.");
  }
  if (command.price_type != future::kLimit && command.price_type != future::kAny) {
    return refuse("不支持的价格类型, 仅支持限价单和市价单.");
  }
  if (command.price_type == future::kLimit && !std::isfinite(command.limit_price)) {
    return refuse("委托价格非法.");
  }
  auto instrument = market.FindInstrument(symbol);
  if (!instrument) return refuse("合约 " + symbol + " 不存在.");
  if (instrument->ins_class != md::kFuture && instrument->ins_class != md::kOption) {
    return refuse("合约 " + symbol + " 不是期货或期权合约, 不能交易.");
  }
  // The quote may be null; ExchangeRefusal then judges the order without it.
  auto quote = Quote(symbol, ctx.now);
  {
    const std::string text =
        ExchangeRefusal(*instrument, quote.get(), symbol, "合约", "手",
                        command.price_type == future::kAny, command.limit_price, command.volume,
                        ctx.now);
    if (!text.empty()) return refuse(text);
  }

  const std::string pos_key = PositionKey(command.unit_id, symbol);
  auto pos_it = account.positions.find(pos_key);
  auto order = std::make_shared<FuturesOrder>();
  order->account_key = account.key;
  order->record = record;
  order->close_today_rules = HasCloseTodayRule(command.exchange_id);

  if (IsClose(command.offset)) {
    // A buy closes the short side and a sell closes the long side.
    const int s = command.direction == future::kBuy ? kShort : kLong;
    // With no position the placeholder side yields zero closable lots. Any positive volume is then
    // refused, so the placeholder is never frozen.
    FuturesSide empty;
    FuturesSide& side = pos_it == account.positions.end() ? empty : pos_it->second.sides[s];
    const int32_t free_today = side.today - side.frozen_today;
    const int32_t free_his = side.his - side.frozen_his;
    int32_t closable = 0;
    // Under close-today rules a close-today order uses only today's free lots and any other close
    // uses only earlier ones. Elsewhere both kinds are pooled.
    if (order->close_today_rules) {
      closable = command.offset == future::kCloseToday ? free_today : free_his;
    } else {
      closable = free_today + free_his;
    }
    // For example, closing 5 lots when 2 today and 1 earlier lot are free (no close-today rules)
    // is refused, with 3 named as closable.
    if (command.volume > closable) {
      std::string which = !order->close_today_rules         ? "可平"
                          : command.offset == future::kCloseToday ? "可平今"
                                                                  : "可平昨";
      return refuse("平仓手数超过持仓, 需平 " + std::to_string(command.volume) + " 手, " + which +
                    " " + std::to_string(std::max(closable, 0)) + " 手.");
    }
    if (order->close_today_rules) {
      (command.offset == future::kCloseToday ? order->frozen_today : order->frozen_his) =
          command.volume;
    } else {
      // Without close-today rules earlier lots are frozen first: 5 lots with 3 free earlier lots
      // freeze 3 earlier and 2 of today's.
      order->frozen_his = std::min(command.volume, free_his);
      order->frozen_today = command.volume - order->frozen_his;
    }
    side.frozen_today += order->frozen_today;
    side.frozen_his += order->frozen_his;
  } else {
    // A buy opens the long side and a sell the short side.
    const int s = command.direction == future::kBuy ? kLong : kShort;
    const double price = ValuationPrice(command, quote.get());
    if (!std::isfinite(price)) return refuse("合约 " + symbol + " 当前无行情, 无法估算保证金.");
    // Margin and commission rates are read from the quote when there is one, else from the
    // catalogue entry.
    const md::Instrument& info = quote ? *quote : *instrument;
    order->frozen_margin_per_lot = MarginPerLot(account, info, s, price);
    order->frozen_commission_per_lot = CommissionPerLot(account, info, 0);
    // A bought option freezes its premium: the valuation price × the multiplier per lot.
    if (instrument->ins_class == md::kOption && s == kLong) {
      order->frozen_premium_per_lot = price * instrument->volume_multiple;
    }
    // For example, a margin of 4000 and a commission of 5 per lot for 3 lots need 12015.
    const double needed = (order->frozen_margin_per_lot + order->frozen_commission_per_lot +
                           order->frozen_premium_per_lot) *
                          command.volume;
    const double available = Available(account, Figures(account, 0, true));
    // The small tolerance keeps rounding noise from refusing an order that needs exactly the
    // available funds.
    if (needed > available + 1e-6) {
      return refuse("可用资金不足, 下单需要 " + Money(needed) + " 元, 可用 " + Money(available) +
                    " 元.");
    }
    // The position is created when an open is taken, so that matching and the price refresh always
    // find it.
    if (pos_it == account.positions.end()) {
      FuturesPosition pos;
      pos.unit = command.unit_id;
      pos.symbol = symbol;
      pos.exchange_id = command.exchange_id;
      pos.instrument_id = command.instrument_id;
      // A missing or non-positive multiplier is taken as 1, so costs and values stay finite.
      pos.multiplier =
          std::isfinite(instrument->volume_multiple) && instrument->volume_multiple > 0.0
              ? instrument->volume_multiple
              : 1.0;
      pos.option = instrument->ins_class == md::kOption;
      pos.last_price = quote ? quote->last_price : kNoValue;
      account.positions.emplace(pos_key, std::move(pos));
    }
  }

  record->status = future::kAlive;
  record->exchange_order_id = order_id;
  // Sequence numbers only grow, so futures_alive iterates in arrival order and earlier orders
  // match first.
  order->seq = ++order_seq;
  futures_alive.emplace(order->seq, order);
  futures_by_key.emplace(account.key + "|" + order_id, order);
  // Once set, a later transfer counts as a deposit or withdrawal instead of changing the opening
  // funds.
  account.traded = true;
  // Unit 0 is always in the account's units, so only other units are added and recorded.
  if (command.unit_id != 0) {
    account.units.insert(command.unit_id);
    if (options.trading_units) options.trading_units->RecordUnit(account.key, command.unit_id);
  }
  WriteOrder(*order, ctx);
  command.result = 0;
  command.error_msg.clear();
}

namespace {

// Ends a resting order: releases its frozen lots and removes it from the books.
void FinishOrder(CounterState& s, FuturesOrder& order, const std::string& message,
                 StepContext& ctx) {
  // Frozen margin, commission and premium need no release here: they are derived from the resting
  // orders, and this order leaves the books below.
  order.record->status = future::kFinished;
  order.record->last_msg = message;
  auto account = s.futures.find(order.account_key);
  // Only close orders hold frozen lots. They are given back to the side opposite the order's
  // direction, and the order's counts are zeroed so they cannot be released twice.
  if (account != s.futures.end() && (order.frozen_today || order.frozen_his)) {
    auto pos = account->second.positions.find(PositionKey(
        order.record->unit_id, order.record->exchange_id + "." + order.record->instrument_id));
    if (pos != account->second.positions.end()) {
      FuturesSide& side =
          pos->second.sides[order.record->direction == future::kBuy ? kShort : kLong];
      side.frozen_today -= order.frozen_today;
      side.frozen_his -= order.frozen_his;
    }
    order.frozen_today = order.frozen_his = 0;
  }
  // The final state is published before the order leaves both maps. The caller's pointer keeps the
  // order alive after the map entries go.
  WriteOrder(order, ctx);
  s.futures_by_key.erase(order.account_key + "|" + order.record->order_id);
  s.futures_alive.erase(order.seq);
}

// Takes `lots` from one part (today's or earlier) of a side and returns the close profit
// measured against the position price.
double TakeLots(int32_t lots, int32_t& volume, double& open_cost, double& pos_cost, double price,
                double multiplier, int side_index) {
  // Uses average costs per lot. Taking 1 of 4 long lots with an open cost of 160000 and a position
  // cost of 164000, at 4200 × 10, removes 40000 and 41000 and gives a close profit of 42000 −
  // 41000 = 1000.
  if (lots <= 0 || volume <= 0) return 0.0;
  const double open_per_lot = open_cost / volume;
  const double pos_per_lot = pos_cost / volume;
  open_cost -= open_per_lot * lots;
  pos_cost -= pos_per_lot * lots;
  volume -= lots;
  // The last lot out zeroes both costs, so no rounding residue stays on an empty part.
  if (volume == 0) open_cost = pos_cost = 0.0;
  const double sign = side_index == kLong ? 1.0 : -1.0;
  return sign * (price * multiplier * lots - pos_per_lot * lots);
}

}  // namespace

void CounterState::CancelFutures(future::CancelOrder& command, StepContext& ctx) {
  if (!futures.count(command.user_id)) {
    command.result = 1;
    command.error_msg = "账户 " + command.user_id + " 未登录.";
    return;
  }
  // Resting orders are found by account key, "|", order id. A finished order has already left this
  // map, so cancelling it fails.
  auto it = futures_by_key.find(command.user_id + "|" + command.order_id);
  if (it == futures_by_key.end()) {
    command.result = 1;
    command.error_msg = "委托单 " + command.order_id + " 不存在或已经完成, 无法撤单.";
    return;
  }
  // The pointer is copied first, because FinishOrder erases the map entries that own the order.
  auto order = it->second;
  FinishOrder(*this, *order, "已撤单", ctx);
  command.result = 0;
  command.error_msg.clear();
}

void CounterState::ExpireFuturesOrders(StepContext& ctx, const std::string& message) {
  // Always finishes the first order, since FinishOrder removes it from futures_alive and the next
  // one moves to the front.
  while (!futures_alive.empty()) {
    auto order = futures_alive.begin()->second;
    FinishOrder(*this, *order, message, ctx);
  }
}

bool CounterState::MatchFutures(StepContext& ctx) {
  bool wrote = false;
  // Works on a copy of the resting orders, because finishing an order erases it from futures_alive
  // during the loop.
  std::vector<std::shared_ptr<FuturesOrder>> orders;
  for (const auto& entry : futures_alive) orders.push_back(entry.second);
  for (const auto& order_ptr : orders) {
    FuturesOrder& order = *order_ptr;
    future::Order& rec = *order.record;
    const std::string symbol = rec.exchange_id + "." + rec.instrument_id;
    // Orders match in continuous trading only: those taken in the call auction rest until then.
    if (!market.IsTradingTime(symbol, ctx.now)) continue;
    auto quote = Quote(symbol, ctx.now);
    auto account_it = futures.find(order.account_key);
    if (!quote || account_it == futures.end()) continue;
    FuturesAccount& account = account_it->second;

    // The used volume is shared by every order of the symbol in this pass. An earlier order takes
    // from the best quote first, and a later one sees only what is left.
    QuoteUse& use = quote_use[symbol];
    use.Refresh(*quote);

    const bool buy = rec.direction == future::kBuy;
    const bool market_order = rec.price_type == future::kAny;
    const double opposite = buy ? quote->ask_price1 : quote->bid_price1;
    // The volume still shown at the best opposite price after earlier fills on the same quote.
    int32_t shown = buy ? quote->ask_volume1 - use.ask_used : quote->bid_volume1 - use.bid_used;
    // A market order crosses whenever the opposite side has price and volume. A limit order
    // crosses only when that price is at or better than its limit, within a small tolerance.
    const bool crosses = std::isfinite(opposite) && shown > 0 &&
                         (market_order || (buy ? opposite <= rec.limit_price + 1e-9
                                               : opposite >= rec.limit_price - 1e-9));
    // Fills as much as the remaining volume and the shown volume allow, all at one price.
    int32_t lots = crosses ? std::min(rec.volume_left, shown) : 0;
    const bool immediate = rec.time_condition == future::kIOC || market_order;
    // Fill-or-kill takes nothing unless the whole remainder fits in the shown volume.
    if (rec.volume_condition == future::kVolumeAll && lots < rec.volume_left) lots = 0;

    if (lots > 0) {
      (buy ? use.ask_used : use.bid_used) += lots;
      // A fill is always at the opposite best price, never at the limit price.
      const double price = opposite;
      FuturesPosition& pos =
          account.positions.at(PositionKey(rec.unit_id, symbol));
      const bool open = rec.offset == future::kOpen;
      int offset_kind = 0;
      future::Offset trade_offset = rec.offset;
      double close_profit = 0.0;
      if (open) {
        FuturesSide& side = pos.sides[buy ? kLong : kShort];
        side.today += lots;
        side.open_cost_today += price * lots * pos.multiplier;
        side.pos_cost_today += price * lots * pos.multiplier;
        // Premium counts as paid when positive: a buy adds it and a sell takes it off.
        if (pos.option) pos.premium += (buy ? 1.0 : -1.0) * price * lots * pos.multiplier;
      } else {
        const int s = buy ? kShort : kLong;
        FuturesSide& side = pos.sides[s];
        // A close uses the earlier lots it froze first, then today's. Freezing put earlier lots
        // first as well, so the frozen counts are used up in the same order.
        const int32_t from_his = std::min(lots, order.frozen_his);
        const int32_t from_today = lots - from_his;
        order.frozen_his -= from_his;
        order.frozen_today -= from_today;
        side.frozen_his -= from_his;
        side.frozen_today -= from_today;
        close_profit += TakeLots(from_his, side.his, side.open_cost_his, side.pos_cost_his, price,
                                 pos.multiplier, s);
        close_profit += TakeLots(from_today, side.today, side.open_cost_today, side.pos_cost_today,
                                 price, pos.multiplier, s);
        if (pos.option) {
          pos.premium += (buy ? 1.0 : -1.0) * price * lots * pos.multiplier;
          close_profit = 0.0;  // an option's result is in its premium and market value
        } else {
          side.close_profit += close_profit;
        }
        // The close-today commission applies only where the exchange has close-today rules and the
        // order closes today; every other close pays the close rate.
        offset_kind = order.close_today_rules && rec.offset == future::kCloseToday ? 2 : 1;
        // The trade reports a close-yesterday as a plain close; the notice still uses the order's
        // own offset.
        if (rec.offset == future::kCloseYesterday) trade_offset = future::kClose;
      }
      const double commission = CommissionPerLot(account, *quote, offset_kind) * lots;
      // The commission is booked on the side the fill changed: the opened side, or the side being
      // closed.
      pos.sides[open ? (buy ? kLong : kShort) : (buy ? kShort : kLong)].commission += commission;

      // The trade price is the volume-weighted average of all fills: 2 lots at 100, then 3 at 101,
      // give (200 + 303) / 5 = 100.6.
      const int32_t traded_before = rec.volume_orign - rec.volume_left;
      rec.trade_price = traded_before > 0 && std::isfinite(rec.trade_price)
                            ? (rec.trade_price * traded_before + price * lots) /
                                  (traded_before + lots)
                            : price;
      rec.volume_left -= lots;

      auto trade = std::make_shared<future::Trade>();
      trade->user_key = account.key;
      trade->user_id = account.key;
      trade->exchange_trade_id = NextTradeId();
      trade->exchange_id = rec.exchange_id;
      trade->instrument_id = rec.instrument_id;
      trade->order_id = rec.order_id;
      trade->second_order_id = rec.order_id;
      trade->seqno = static_cast<int32_t>(trade_seq);
      trade->direction = rec.direction;
      trade->offset = trade_offset;
      trade->volume = lots;
      trade->price = price;
      trade->trade_date_time = ctx.now;
      trade->commission = commission;
      trade->unit_id = rec.unit_id;
      auto node = WriteFuturesTrade(account, trade, ctx);
      // Links the trade's store node into the order's trades before the order is written.
      rec.trades.insert(NodePointer<future::Trade>(trade->GetKey(), node));
      Notice(ctx, "成交通知: 账户 " + account.key + ", 合约 " + symbol + ", " +
                      DirectionWord(rec.direction) + OffsetWord(rec.offset) + " " +
                      std::to_string(lots) + " 手, 成交价 " + NoticePriceText(price) + ".");
      wrote = true;
      // A fully filled order finishes here and skips the immediate-order handling below.
      if (rec.volume_left == 0) {
        FinishOrder(*this, order, "全部成交", ctx);
        continue;
      }
      rec.last_msg = "部分成交";
    }
    // An IOC, FOK or market order gets one chance at matching; whatever is left is cancelled at
    // once. The message says why: no opposite price for a market order, an unfilled FOK, or a
    // plain remainder.
    if (immediate) {
      std::string message;
      if (market_order && !std::isfinite(opposite)) {
        message = "市价单无对手价, 已撤单";
      } else if (rec.volume_condition == future::kVolumeAll) {
        message = "FOK 委托无法全部成交, 已撤单";
      } else {
        message = "剩余未成交部分已撤单";
      }
      FinishOrder(*this, order, message, ctx);
      wrote = true;
    } else if (lots > 0) {
      WriteOrder(order, ctx);
    }
  }
  return wrote;
}

std::shared_ptr<ContentNode<future::Trade>> CounterState::WriteFuturesTrade(
    const FuturesAccount& account, std::shared_ptr<const future::Trade> trade, StepContext& ctx) {
  auto node = ctx.db.ReplaceRecord(trade);
  // Only the simulated account writes history, and only when a sink was given; kind 3 marks a
  // trade record.
  if (account.simulated && history) {
    future::AccountHisRecord his;
    his.datetime = trade->trade_date_time;
    his.kind = 3;
    his.json = TradeHistoryJson(*trade);
    history(std::move(his));
  }
  return node;
}

void CounterState::RollFutures(FuturesAccount& account) {
  // The balance is taken before the positions roll, because rolling changes the costs and premium
  // it is computed from.
  account.pre_balance = Balance(account, Figures(account, 0, true));
  account.deposit = 0.0;
  account.withdraw = 0.0;
  for (auto& entry : account.positions) {
    FuturesPosition& pos = entry.second;
    double market_value = 0.0;
    for (int s = 0; s < 2; ++s) {
      FuturesSide& side = pos.sides[s];
      // Today's lots and their open cost join the earlier ones.
      side.his += side.today;
      side.today = 0;
      side.open_cost_his += side.open_cost_today;
      side.open_cost_today = 0.0;
      if (std::isfinite(pos.last_price)) {
        // With a settlement price the position cost is reset to it: 3 lots at 4100 × 10 give
        // 123000. The next day's position profit then starts from that price. Without a price the
        // costs are carried over.
        side.pos_cost_his = pos.last_price * side.his * pos.multiplier;
      } else {
        side.pos_cost_his += side.pos_cost_today;
      }
      side.pos_cost_today = 0.0;
      side.yd = side.his;
      // The day's frozen lots, close profit and commission are cleared for the new day.
      side.frozen_today = side.frozen_his = 0;
      side.close_profit = 0.0;
      side.commission = 0.0;
      // Records the option's signed market value at this price as the next day's pre_market_value.
      if (pos.option && std::isfinite(pos.last_price)) {
        market_value += (s == kLong ? 1.0 : -1.0) * pos.last_price * side.his * pos.multiplier;
      }
    }
    pos.premium = 0.0;
    pos.pre_market_value = market_value;
  }
}

void CounterState::TransferMoney(future::TransferMoney& command, StepContext& ctx) {
  auto it = futures.find(command.user_id);
  if (it == futures.end()) {
    command.result = 1;
    command.error_msg = "账户 " + command.user_id + " 未登录.";
    return;
  }
  FuturesAccount& account = it->second;
  const double amount = command.amount;
  // Refuses a non-finite or negative amount; zero passes.
  if (!std::isfinite(amount) || amount < 0.0) {
    command.result = 1;
    command.error_msg = "转账金额非法.";
    return;
  }
  // A withdrawal may not exceed the available funds, within the same small tolerance as orders.
  if (!command.deposit) {
    const double available = Available(account, Figures(account, 0, true));
    if (amount > available + 1e-6) {
      command.result = 1;
      command.error_msg = "可用资金不足, 无法转出 " + Money(amount) + " 元.";
      return;
    }
  }
  const double signed_amount = command.deposit ? amount : -amount;
  if (!account.traded) {
    // Before the account has traded, a transfer sets its opening funds: the day's result and
    // the backtest's daily returns then start from the funds the user asked for.
    account.pre_balance += signed_amount;
  } else if (command.deposit) {
    account.deposit += amount;
  } else {
    account.withdraw += amount;
  }
  // The account records are written at once, so the transfer shows without waiting for the next
  // pass.
  WriteFuturesAccount(account, ctx);
  command.result = 0;
  command.error_msg.clear();
}

}  // namespace core
}  // namespace marlo
