// Stock side of the simulated counter: cash and holdings, buys and sells in board lots, T+1 sells,
// fees by instrument class, matching against the best quote and the daily roll.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "core/counter/counter_book.h"
#include "core/market/market.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"

namespace marlo {
namespace core {
namespace {

// Formats an amount with two decimals for the refusal texts, e.g. 1234.5 becomes "1234.50".
std::string Money(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Member-pointer tables that list the fields compared when deciding whether a freshly built record
// differs from the last one written. A field missing from these tables never causes a rewrite on
// its own.
constexpr double security::Position::*kPositionDoubles[] = {
    &security::Position::last_price,         &security::Position::buy_balance_today,
    &security::Position::buy_fee_today,      &security::Position::sell_balance_today,
    &security::Position::sell_fee_today,     &security::Position::devidend_balance_today,
    &security::Position::buy_balance_his,    &security::Position::buy_fee_his,
    &security::Position::sell_balance_his,   &security::Position::sell_fee_his,
    &security::Position::cost_his,           &security::Position::cost,
    &security::Position::market_value_his,   &security::Position::market_value,
    &security::Position::float_profit_today, &security::Position::real_profit_today,
    &security::Position::profit_today,       &security::Position::profit_rate_today,
    &security::Position::hold_profit,        &security::Position::real_profit_total,
    &security::Position::real_profit_total_his, &security::Position::profit_total,
    &security::Position::profit_rate_total};
constexpr int32_t security::Position::*kPositionInts[] = {
    &security::Position::volume_his,       &security::Position::volume,
    &security::Position::buy_volume_today, &security::Position::sell_volume_today,
    &security::Position::shared_volume_today, &security::Position::buy_volume_his,
    &security::Position::sell_volume_his};
constexpr double security::Account::*kAccountDoubles[] = {
    &security::Account::available,          &security::Account::available_his,
    &security::Account::buy_frozen_balance, &security::Account::buy_frozen_fee,
    &security::Account::buy_balance_today,  &security::Account::buy_fee_today,
    &security::Account::sell_balance_today, &security::Account::sell_fee_today,
    &security::Account::deposit,            &security::Account::withdraw,
    &security::Account::drawable,           &security::Account::market_value,
    &security::Account::asset,              &security::Account::asset_his,
    &security::Account::dividend_balance_today, &security::Account::cost,
    &security::Account::hold_profit,        &security::Account::float_profit_today,
    &security::Account::real_profit_today,  &security::Account::profit_today,
    &security::Account::profit_rate_today};

// Doubles are compared through SameNumber, integers exactly, and create_date as a string; any
// difference means the position must be written again.
bool SamePosition(const security::Position& a, const security::Position& b) {
  for (auto member : kPositionDoubles) {
    if (!SameNumber(a.*member, b.*member)) return false;
  }
  for (auto member : kPositionInts) {
    if (a.*member != b.*member) return false;
  }
  return a.create_date == b.create_date;
}

bool SameAccount(const security::Account& a, const security::Account& b) {
  for (auto member : kAccountDoubles) {
    if (!SameNumber(a.*member, b.*member)) return false;
  }
  return true;
}

// Builds a const copy of the live order record, so later fills that change the live record do not
// alter the snapshot already handed to the db.
void WriteOrder(const StockOrder& order, StepContext& ctx) {
  ctx.db.ReplaceRecord(std::make_shared<const security::Order>(*order.record));
}

// A holding whose last price is not finite counts as zero market value, so it adds nothing to
// totals or to the next day's market_value_his.
double MarketValue(const StockHolding& holding) {
  return std::isfinite(holding.last_price) ? holding.last_price * holding.volume : 0.0;
}

bool IsTradableStock(const md::Instrument& instrument) {
  return instrument.ins_class == md::kStock || instrument.ins_class == md::kFund ||
         instrument.ins_class == md::kBond;
}

}  // namespace

// Commission is the rate times the amount, raised to the minimum; stamp duty is added only on
// sells of kStock. Example: rate 0.0003, minimum 5 and amount 10000 give max(3, 5) = 5; a stock
// sell with duty rate 0.001 adds 10, for 15. A zero, negative or NaN amount costs nothing.
double CounterState::StockFee(md::ProductClass ins_class, double amount, bool sell) const {
  if (!(amount > 0.0)) return 0.0;
  double fee = std::max(amount * options.stock_commission_rate, options.stock_min_commission);
  if (sell && ins_class == md::kStock) fee += amount * options.stock_stamp_duty_rate;
  return fee;
}

void CounterState::InsertStock(security::InsertOrder& command, StepContext& ctx) {
  // The id is taken before any check, so a refused order still gets an id and a finished record in
  // the db.
  const std::string order_id = NextOrderId();
  command.order_id = order_id;
  const std::string symbol = command.exchange_id + "." + command.instrument_id;
  auto record = std::make_shared<security::Order>();
  record->user_key = command.user_id;
  record->user_id = command.user_id;
  record->exchange_id = command.exchange_id;
  record->instrument_id = command.instrument_id;
  record->order_id = order_id;
  record->direction = static_cast<security::Direction>(command.direction);
  record->volume_orign = command.volume;
  record->volume_left = command.volume;
  record->price_type = static_cast<security::PriceType>(command.price_type);
  record->limit_price = command.limit_price;
  record->insert_date_time = ctx.now;

  // Every refusal writes the record as finished with the message and reports result 1 on the
  // command; nothing is frozen at that point.
  auto refuse = [&](const std::string& message) {
    record->status = security::kFinished;
    record->status_msg = message;
    ctx.db.ReplaceRecord(std::shared_ptr<const security::Order>(record));
    command.result = 1;
    command.error_msg = message;
  };

  auto account_it = stocks.find(command.user_id);
  if (account_it == stocks.end()) return refuse("账户 " + command.user_id + " 未登录.");
  StockAccount& account = account_it->second;
  record->broker_id = account.broker_id;
  if (command.volume <= 0) return refuse("下单股数错误, 必须大于 0.");
  if (command.direction != security::kBuy && command.direction != security::kSell) {
    return refuse("买卖方向错误, 仅支持 BUY 和 SELL.");
  }
  if (command.price_type != security::kLimit && command.price_type != security::kAny) {
    return refuse("不支持的价格类型, 仅支持限价单和市价单.");
  }
  // The limit price must be finite and positive; a NaN fails the isfinite test.
  if (command.price_type == security::kLimit &&
      !(std::isfinite(command.limit_price) && command.limit_price > 0.0)) {
    return refuse("委托价格非法.");
  }
  auto instrument = market.FindInstrument(symbol);
  if (!instrument) return refuse("证券 " + symbol + " 不存在.");
  if (!IsTradableStock(*instrument)) return refuse("证券 " + symbol + " 不是股票, 基金或债券.");
  // The quote may be null; ExchangeRefusal receives the raw pointer and the code below guards each
  // use with a null check.
  auto quote = Quote(symbol, ctx.now);
  {
    const std::string text =
        ExchangeRefusal(*instrument, quote.get(), symbol, "证券", "股",
                        command.price_type == security::kAny, command.limit_price, command.volume,
                        ctx.now);
    if (!text.empty()) return refuse(text);
  }
  auto order = std::make_shared<StockOrder>();
  order->account_key = account.key;
  order->record = record;
  order->ins_class = instrument->ins_class;

  if (command.direction == security::kBuy) {
    const std::string lots =
        StockBuyLotRefusal(command.exchange_id, command.instrument_id, command.volume);
    if (!lots.empty()) return refuse(lots);
    double price = command.limit_price;
    // A market buy has no price of its own, so the amount to freeze is estimated from the first
    // finite value among the upper limit, the best ask and the last price; without any of these
    // the order is refused.
    if (command.price_type == security::kAny) {
      price = quote ? quote->upper_limit : kNoValue;
      if (!std::isfinite(price) && quote) price = quote->ask_price1;
      if (!std::isfinite(price) && quote) price = quote->last_price;
      if (!std::isfinite(price)) return refuse("证券 " + symbol + " 当前无行情, 无法估算买入金额.");
    }
    const double amount = price * command.volume;
    const double fee = StockFee(order->ins_class, amount, false);
    const double available = account.cash - account.frozen_balance - account.frozen_fee;
    // Cash already frozen by other live buys is excluded, and 1e-6 absorbs rounding. Example: cash
    // 10000 with nothing frozen, amount 9990 and fee 5 need 9995, which passes.
    if (amount + fee > available + 1e-6) {
      return refuse("可用资金不足, 买入需要 " + Money(amount + fee) + " 元, 可用 " +
                    Money(available) + " 元.");
    }
    // The freeze price per share is kept so fills and the final release take back exactly price
    // times shares, even when the fill price differs.
    order->frozen_balance_per_share = price;
    order->frozen_fee = fee;
    account.frozen_balance += amount;
    account.frozen_fee += fee;
  } else {
    auto holding = account.holdings.find(symbol);
    // Only yesterday's volume can be sold, less what was sold today and what live sells already
    // hold. Example: volume_his 1000, 300 sold today and 200 frozen leaves 500.
    const int32_t sellable =
        holding == account.holdings.end()
            ? 0
            : holding->second.volume_his - holding->second.sell_volume_today -
                  holding->second.frozen_sell;
    if (command.volume > sellable) {
      return refuse("可卖股数不足, 需卖 " + std::to_string(command.volume) + " 股, 可卖 " +
                    std::to_string(std::max(sellable, 0)) +
                    " 股 (当日买入的股票下一交易日才能卖出).");
    }
    const std::string lots = StockSellLotRefusal(command.exchange_id, command.instrument_id,
                                                 command.volume, sellable);
    if (!lots.empty()) return refuse(lots);
    // The shares stay frozen until a fill takes them off or FinishStockOrder releases volume_left.
    holding->second.frozen_sell += command.volume;
  }
  // A buy of a new symbol gets an empty holding here, so MatchStocks can later use
  // holdings.at(symbol) for it without failing.
  if (!account.holdings.count(symbol)) {
    StockHolding holding;
    holding.symbol = symbol;
    holding.exchange_id = command.exchange_id;
    holding.instrument_id = command.instrument_id;
    holding.last_price = quote ? quote->last_price : kNoValue;
    account.holdings.emplace(symbol, std::move(holding));
  }
  record->status = security::kAlive;
  record->exchange_order_id = order_id;
  order->seq = ++order_seq;
  stock_alive.emplace(order->seq, order);
  // The cancel index key is "<account key>|<order id>", the same format CancelStock builds from
  // the command's user_id.
  stock_by_key.emplace(account.key + "|" + order_id, order);
  WriteOrder(*order, ctx);
  command.result = 0;
  command.error_msg.clear();
}

namespace {

// Releases what the order still holds: for a buy, its freeze price times the unfilled shares plus
// its remaining frozen fee; for a sell, the unfilled shares from frozen_sell. It then writes the
// record and drops the order from both indexes, so callers keep their own shared_ptr while the
// order is used.
void FinishStockOrder(CounterState& s, StockOrder& order, const std::string& message,
                      StepContext& ctx) {
  security::Order& rec = *order.record;
  rec.status = security::kFinished;
  rec.status_msg = message;
  auto account = s.stocks.find(order.account_key);
  if (account != s.stocks.end()) {
    if (rec.direction == security::kBuy) {
      account->second.frozen_balance -= order.frozen_balance_per_share * rec.volume_left;
      account->second.frozen_fee -= order.frozen_fee;
      order.frozen_fee = 0.0;
      // Proportional fee releases leave floating-point dust, so tiny leftovers are set to exactly
      // zero.
      if (std::abs(account->second.frozen_balance) < 1e-6) account->second.frozen_balance = 0.0;
      if (std::abs(account->second.frozen_fee) < 1e-9) account->second.frozen_fee = 0.0;
    } else {
      auto holding = account->second.holdings.find(rec.exchange_id + "." + rec.instrument_id);
      if (holding != account->second.holdings.end()) {
        holding->second.frozen_sell -= rec.volume_left;
      }
    }
  }
  WriteOrder(order, ctx);
  s.stock_by_key.erase(order.account_key + "|" + rec.order_id);
  s.stock_alive.erase(order.seq);
}

}  // namespace

void CounterState::CancelStock(security::CancelOrder& command, StepContext& ctx) {
  if (!stocks.count(command.user_id)) {
    command.result = 1;
    command.error_msg = "账户 " + command.user_id + " 未登录.";
    return;
  }
  auto it = stock_by_key.find(command.user_id + "|" + command.order_id);
  if (it == stock_by_key.end()) {
    command.result = 1;
    command.error_msg = "委托单 " + command.order_id + " 不存在或已经完成, 无法撤单.";
    return;
  }
  // The shared_ptr is copied out of the index before FinishStockOrder erases that entry.
  auto order = it->second;
  FinishStockOrder(*this, *order, "已撤单", ctx);
  command.result = 0;
  command.error_msg.clear();
}

void CounterState::ExpireStockOrders(StepContext& ctx, const std::string& message) {
  // Each FinishStockOrder call erases the order from stock_alive, so taking begin() repeatedly
  // empties the map; the local copy keeps the order alive during the call.
  while (!stock_alive.empty()) {
    auto order = stock_alive.begin()->second;
    FinishStockOrder(*this, *order, message, ctx);
  }
}

bool CounterState::MatchStocks(StepContext& ctx) {
  bool wrote = false;
  std::vector<std::shared_ptr<StockOrder>> orders;
  // The orders are copied first because FinishStockOrder erases from stock_alive while this loop
  // runs.
  for (const auto& entry : stock_alive) orders.push_back(entry.second);
  for (const auto& order_ptr : orders) {
    StockOrder& order = *order_ptr;
    security::Order& rec = *order.record;
    const std::string symbol = rec.exchange_id + "." + rec.instrument_id;
    // Orders match in continuous trading only: those taken in the call auction rest until then.
    if (!market.IsTradingTime(symbol, ctx.now)) continue;
    auto quote = Quote(symbol, ctx.now);
    auto account_it = stocks.find(order.account_key);
    if (!quote || account_it == stocks.end()) continue;
    StockAccount& account = account_it->second;

    // quote_use holds the best-level volume already taken this quote by earlier orders on the
    // symbol, so two orders cannot both fill against the same shown volume.
    QuoteUse& use = quote_use[symbol];
    use.Refresh(*quote);

    const bool buy = rec.direction == security::kBuy;
    const bool market_order = rec.price_type == security::kAny;
    const double opposite = buy ? quote->ask_price1 : quote->bid_price1;
    const int32_t shown =
        buy ? quote->ask_volume1 - use.ask_used : quote->bid_volume1 - use.bid_used;
    // A market order needs only a finite opposite price and shown volume; a limit buy needs the
    // ask at or below its limit, and a limit sell needs the bid at or above it, each within 1e-9.
    const bool crosses = std::isfinite(opposite) && shown > 0 &&
                         (market_order || (buy ? opposite <= rec.limit_price + 1e-9
                                               : opposite >= rec.limit_price - 1e-9));
    // Example: 500 shares left, ask volume 300 with 100 already used gives 200 shown, so 200 fill.
    const int32_t lots = crosses ? std::min(rec.volume_left, shown) : 0;
    if (lots > 0) {
      (buy ? use.ask_used : use.bid_used) += lots;
      StockHolding& holding = account.holdings.at(symbol);
      // Fills are priced at the opposite quote, never at the order's limit.
      const double price = opposite;
      const double amount = price * lots;
      const double fee = StockFee(order.ins_class, amount, !buy);
      if (buy) {
        // The frozen fee is released in proportion to the filled share, while the fee charged is
        // recomputed from the actual amount. Example: frozen fee 5 with 500 left and 200 filled
        // releases 2.
        const double fee_share = rec.volume_left > 0 ? order.frozen_fee * lots / rec.volume_left
                                                     : order.frozen_fee;
        account.frozen_balance -= order.frozen_balance_per_share * lots;
        account.frozen_fee -= fee_share;
        order.frozen_fee -= fee_share;
        account.cash -= amount + fee;
        account.buy_balance_today += amount;
        account.buy_fee_today += fee;
        holding.volume += lots;
        holding.cost += amount + fee;
        holding.buy_volume_today += lots;
        holding.buy_balance_today += amount;
        holding.buy_fee_today += fee;
        if (holding.create_date.empty()) holding.create_date = std::to_string(trading_day);
      } else {
        // Sells take cost at the holding's average. Example: cost 10050 on 1000 shares is 10.05
        // each; selling 200 at 11 adds 2200 minus fee minus 2010 to real_profit_today.
        const double cost_per_share = holding.volume > 0 ? holding.cost / holding.volume : 0.0;
        account.cash += amount - fee;
        account.sell_balance_today += amount;
        account.sell_fee_today += fee;
        holding.real_profit_today += amount - fee - cost_per_share * lots;
        holding.cost -= cost_per_share * lots;
        holding.volume -= lots;
        // Once nothing is left, the cost is set to zero so no rounding residue remains on an empty
        // holding.
        if (holding.volume == 0) holding.cost = 0.0;
        holding.frozen_sell -= lots;
        holding.sell_volume_today += lots;
        holding.sell_balance_today += amount;
        holding.sell_fee_today += fee;
      }
      rec.volume_left -= lots;

      auto trade = std::make_shared<security::Trade>();
      trade->user_key = account.key;
      trade->broker_id = account.broker_id;
      trade->user_id = account.key;
      trade->trade_id = NextTradeId();
      trade->exchange_id = rec.exchange_id;
      trade->instrument_id = rec.instrument_id;
      trade->order_id = rec.order_id;
      trade->exchange_trade_id = trade->trade_id;
      trade->direction = rec.direction;
      trade->volume = lots;
      trade->price = price;
      trade->fee = fee;
      trade->trade_date_time = ctx.now;
      auto node = ctx.db.ReplaceRecord(std::shared_ptr<const security::Trade>(trade));
      rec.trades.insert(NodePointer<security::Trade>(trade->GetKey(), node));
      wrote = true;
      // On a full fill the order is finished and continue skips the market-order branch below.
      if (rec.volume_left == 0) {
        FinishStockOrder(*this, order, "全部成交", ctx);
        continue;
      }
      rec.status_msg = "部分成交";
    }
    // The unfilled remainder of a market order is cancelled on the step it is matched; the message
    // tells whether an opposite price existed at all.
    if (market_order) {
      FinishStockOrder(*this, order,
                       std::isfinite(opposite) ? "剩余未成交部分已撤单" : "市价单无对手价, 已撤单",
                       ctx);
      wrote = true;
    } else if (lots > 0) {
      WriteOrder(order, ctx);
    }
  }
  return wrote;
}

// Only holdings with current, historical or frozen volume are refreshed; a quote without a finite
// last price keeps the previous one.
void CounterState::RefreshStockPrices(StepContext& ctx) {
  for (auto& entry : stocks) {
    for (auto& holding_entry : entry.second.holdings) {
      StockHolding& holding = holding_entry.second;
      if (holding.volume == 0 && holding.frozen_sell == 0 && holding.volume_his == 0) continue;
      auto quote = Quote(holding.symbol, ctx.now);
      if (!quote) continue;
      if (std::isfinite(quote->last_price)) holding.last_price = quote->last_price;
    }
  }
}

// Builds a fresh position for each holding and sums the totals into one account record, writing
// only those that differ from the last write. Unchanged positions still add to the totals, because
// the comparison comes after the sums.
bool CounterState::WriteStockAccount(StockAccount& account, StepContext& ctx) {
  bool wrote = false;
  auto total = std::make_shared<security::Account>();
  for (auto& entry : account.holdings) {
    StockHolding& h = entry.second;
    auto p = std::make_shared<security::Position>();
    p->user_key = account.key;
    p->broker_id = account.broker_id;
    p->user_id = account.key;
    p->exchange_id = h.exchange_id;
    p->instrument_id = h.instrument_id;
    p->create_date = h.create_date;
    p->volume_his = h.volume_his;
    p->volume = h.volume;
    p->last_price = h.last_price;
    p->buy_volume_today = h.buy_volume_today;
    p->buy_balance_today = h.buy_balance_today;
    p->buy_fee_today = h.buy_fee_today;
    p->sell_volume_today = h.sell_volume_today;
    p->sell_balance_today = h.sell_balance_today;
    p->sell_fee_today = h.sell_fee_today;
    p->buy_volume_his = h.buy_volume_his;
    p->buy_balance_his = h.buy_balance_his;
    p->buy_fee_his = h.buy_fee_his;
    p->sell_volume_his = h.sell_volume_his;
    p->sell_balance_his = h.sell_balance_his;
    p->sell_fee_his = h.sell_fee_his;
    p->cost_his = h.cost_his;
    p->cost = h.cost;
    p->market_value_his = h.market_value_his;
    p->market_value = MarketValue(h);
    p->real_profit_today = h.real_profit_today;
    // Today's profit is the value change since yesterday plus net sell proceeds minus buy
    // spending. Example: value_his 10000, value now 10500, and a buy of 1000 with fee 5 give 10500
    // - 10000 - 1005 = -505.
    p->profit_today = p->market_value - h.market_value_his + h.sell_balance_today -
                      h.sell_fee_today - h.buy_balance_today - h.buy_fee_today;
    // The floating part is whatever of today's profit has not been realized by sells.
    p->float_profit_today = p->profit_today - h.real_profit_today;
    // The rate base is yesterday's value plus what was spent buying today, and it is zero when
    // nothing was held or bought.
    const double day_base = h.market_value_his + h.buy_balance_today + h.buy_fee_today;
    p->profit_rate_today = day_base > 0.0 ? p->profit_today / day_base : 0.0;
    p->hold_profit = p->market_value - h.cost;
    p->real_profit_total_his = h.real_profit_total_his;
    p->real_profit_total = h.real_profit_total_his + h.real_profit_today;
    p->profit_total = p->real_profit_total + p->hold_profit;
    const double bought =
        h.buy_balance_his + h.buy_fee_his + h.buy_balance_today + h.buy_fee_today;
    p->profit_rate_total = bought > 0.0 ? p->profit_total / bought : 0.0;

    total->market_value += p->market_value;
    total->cost += p->cost;
    total->hold_profit += p->hold_profit;
    total->float_profit_today += p->float_profit_today;
    total->real_profit_today += p->real_profit_today;
    total->profit_today += p->profit_today;

    if (h.written && SamePosition(*h.written, *p)) continue;
    h.written = p;
    ctx.db.ReplaceRecord(std::shared_ptr<const security::Position>(p));
    wrote = true;
  }
  total->user_key = account.key;
  total->broker_id = account.broker_id;
  total->user_id = account.key;
  total->currency = kCurrencyCny;
  total->available = account.cash - account.frozen_balance - account.frozen_fee;
  total->available_his = account.available_his;
  total->buy_frozen_balance = account.frozen_balance;
  total->buy_frozen_fee = account.frozen_fee;
  total->buy_balance_today = account.buy_balance_today;
  total->buy_fee_today = account.buy_fee_today;
  total->sell_balance_today = account.sell_balance_today;
  total->sell_fee_today = account.sell_fee_today;
  // Money from today's sells can be used for buys but withdrawn only from the next day on.
  total->drawable = std::max(
      0.0, total->available - (account.sell_balance_today - account.sell_fee_today));
  total->asset = account.cash + total->market_value;
  total->asset_his = account.asset_his;
  // Today's rate uses yesterday's total asset as its base, and it is 0 when that asset is zero.
  total->profit_rate_today = account.asset_his > 0.0 ? total->profit_today / account.asset_his
                                                     : 0.0;
  if (!account.written || !SameAccount(*account.written, *total)) {
    account.written = total;
    ctx.db.ReplaceRecord(std::shared_ptr<const security::Account>(total));
    wrote = true;
  }
  return wrote;
}

// Day roll: today's volume becomes the sellable history, so shares bought today can be sold from
// the next day on. Today's counters are added into the history counters and then zeroed. Freezes
// are cleared, and yesterday's available cash and asset are set from cash and finite-priced market
// value.
void CounterState::RollStocks(StockAccount& account) {
  double market_value = 0.0;
  for (auto& entry : account.holdings) {
    StockHolding& h = entry.second;
    h.volume_his = h.volume;
    h.frozen_sell = 0;
    h.cost_his = h.cost;
    h.market_value_his = MarketValue(h);
    market_value += h.market_value_his;
    h.buy_volume_his += h.buy_volume_today;
    h.buy_balance_his += h.buy_balance_today;
    h.buy_fee_his += h.buy_fee_today;
    h.sell_volume_his += h.sell_volume_today;
    h.sell_balance_his += h.sell_balance_today;
    h.sell_fee_his += h.sell_fee_today;
    h.real_profit_total_his += h.real_profit_today;
    h.buy_volume_today = h.sell_volume_today = 0;
    h.buy_balance_today = h.buy_fee_today = 0.0;
    h.sell_balance_today = h.sell_fee_today = 0.0;
    h.real_profit_today = 0.0;
  }
  account.frozen_balance = account.frozen_fee = 0.0;
  account.buy_balance_today = account.buy_fee_today = 0.0;
  account.sell_balance_today = account.sell_fee_today = 0.0;
  account.available_his = account.cash;
  account.asset_his = account.cash + market_value;
}

}  // namespace core
}  // namespace marlo
