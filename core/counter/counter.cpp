// The simulated counter's command handling and step: logins of the simulated and paper accounts,
// refusal of live counters, rate settings, and the trading-day settlement.
#include "core/counter/counter.h"

#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/counter/counter_book.h"
#include "core/counter/trading_unit_db.h"
#include "core/market/market.h"
#include "marlo/backtest_service.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"

namespace marlo {
namespace core {
namespace {

// Login backend codes the counter accepts: the stock paper backend, the gateway backend (only
// together with the futures paper broker) and the local simulation.
constexpr int32_t kBackendStockPaper = 1;
constexpr int32_t kBackendGateway = 3;
constexpr int32_t kBackendLocalSim = 4;
// Broker ids matched exactly against the login's broker_id; any other broker on the gateway is
// refused as a live counter.
constexpr char kFuturesPaperBroker[] = "Brook模拟";
constexpr char kStockPaperBroker[] = "Brook股票模拟";
// Given to refused futures logins on backend 0, the gateway or 5, and to every refused stock
// login.
constexpr char kLiveCounterRefused[] =
    "本引擎无法连接实盘交易柜台, 仅支持本地模拟账户 BexaSim 和模拟交易账户.";
constexpr char kDayEndMessage[] = "交易日结束, 未成交部分已撤销";
// Converts kAuctionLeadSeconds to the nanoseconds of the step clock.
constexpr int64_t kSecondNs = 1000000000LL;

// Callers use result 0 for success and 1 for a refusal, then return kFinished themselves.
void Finish(UserCommand& command, int32_t result, std::string message) {
  command.result = result;
  command.error_msg = std::move(message);
}

std::string NotLoggedIn(const std::string& key) { return "账户 " + key + " 未登录."; }

}  // namespace

// Splits at the first dot only: "A.B.C" gives {"A", "B.C"}; a symbol without a dot gives the whole
// text as both halves.
std::pair<std::string, std::string> SplitSymbol(const std::string& symbol) {
  auto dot = symbol.find('.');
  if (dot == std::string::npos) return {symbol, symbol};
  return {symbol.substr(0, dot), symbol.substr(dot + 1)};
}

// Exact, case-sensitive match on these two exchange ids only.
bool HasCloseTodayRule(const std::string& exchange_id) {
  return exchange_id == "SHFE" || exchange_id == "INE";
}

// Looks only in the first reader; null when there are no readers or that reader has no record for
// the symbol.
std::shared_ptr<ContentNode<md::Instrument>> InstrumentNode(StepContext& ctx,
                                                            const std::string& symbol) {
  if (ctx.db.readers.empty()) return nullptr;
  const auto& map = ctx.db.readers.front()->GetRecords<md::Instrument>();
  auto it = map.find(symbol);
  return it == map.end() ? nullptr : it->second;
}

TradingPhase CounterState::Phase(const md::Instrument& info, int64_t now) {
  // The market's calendar knows the holidays and the night sessions they remove; the session
  // tables alone count every weekday.
  if (market.IsTradingTime(info.symbol, now)) return TradingPhase::kContinuous;
  // The call auction only before a session the market holds: every first session lasts longer
  // than the auction's lead, so that session is on at the end of the lead.
  if (phases.At(info, now) == TradingPhase::kAuction &&
      market.IsTradingTime(info.symbol, now + kAuctionLeadSeconds * kSecondNs)) {
    return TradingPhase::kAuction;
  }
  return TradingPhase::kNoTrading;
}

// Checks run in a fixed order and the text of the first failing one is returned: expiry, listing,
// trading phase, then (for limit orders only) the price, then the volume. The price is checked
// against the current quote when one is given, else against the instrument record.
std::string CounterState::ExchangeRefusal(const md::Instrument& instrument,
                                          const md::Instrument* quote, const std::string& symbol,
                                          const char* noun, const char* unit, bool market_order,
                                          double limit_price, int32_t volume, int64_t now) {
  const std::string named = std::string(noun) + " " + symbol;
  if (instrument.expired || (quote && quote->expired)) return named + " 已到期下市.";
  if (!market.IsListed(symbol, now)) return named + " 尚未上市.";
  if (Phase(instrument, now) == TradingPhase::kNoTrading) {
    return "当前时间不在" + named + " 的交易时段内.";
  }
  if (!market_order) {
    const std::string text =
        LimitPriceRefusal(quote ? *quote : instrument, symbol, noun, limit_price);
    if (!text.empty()) return text;
  }
  return OrderVolumeRefusal(instrument, symbol, noun, unit, market_order, volume);
}

// Sequences are incremented before use, so the first id is "1"; ids are unique within one
// CounterState.
std::string CounterState::NextOrderId() { return std::to_string(++order_seq); }

std::string CounterState::NextTradeId() { return std::to_string(++trade_seq); }

// Each notice carries the step's time and the next notice sequence number.
void CounterState::Notice(StepContext& ctx, const std::string& message) {
  auto notice = std::make_shared<future::Notice>();
  notice->seqno = ++notice_seq;
  notice->datetime = ctx.now;
  notice->message = message;
  ctx.db.ReplaceRecord(std::shared_ptr<const future::Notice>(std::move(notice)));
}

// Rate record of one instrument: the amounts the account set (NaN where it set none) and the
// margin ratios of the effective margins at the instrument's reference price.
void CounterState::WriteRate(FuturesAccount& account, const std::string& exchange_id,
                             const std::string& instrument_id, StepContext& ctx) {
  const std::string symbol = exchange_id + "." + instrument_id;
  // An instrument the account never set uses a default RateSetting.
  const RateSetting setting =
      account.rates.count(symbol) ? account.rates.at(symbol) : RateSetting();
  auto rate = std::make_shared<future::Rate>();
  rate->user_key = account.key;
  rate->exchange_id = exchange_id;
  rate->instrument_id = instrument_id;
  auto instrument = market.CurrentQuote(symbol, ctx.now);
  // Two margin entries, one per side, both carrying the account's set amount; the ratio is left as
  // default unless price, contract value and per-lot margin are usable. Example: pre-settlement
  // 4000, multiple 10 gives value 40000, and a per-lot margin of 4000 gives ratio 0.1.
  for (int side = 0; side < 2; ++side) {
    future::RateEntry entry;
    entry.amount = setting.margin;
    if (instrument) {
      double price = instrument->pre_settlement;
      // Falls back to the last price when the pre-settlement price is not finite.
      if (!std::isfinite(price)) price = instrument->last_price;
      const double value = price * instrument->volume_multiple;
      const double per_lot = MarginPerLot(account, *instrument, side, price);
      if (std::isfinite(value) && value > 0.0 && std::isfinite(per_lot)) {
        entry.ratio = per_lot / value;
      }
    }
    rate->margins.push_back(entry);
  }
  // Commission entries carry only the set amounts, one per stored value, with no ratio.
  for (double amount : setting.commissions) {
    future::RateEntry entry;
    entry.amount = amount;
    rate->commissions.push_back(entry);
  }
  ctx.db.ReplaceRecord(std::shared_ptr<const future::Rate>(std::move(rate)));
}

// Ends the trading day: orders of the day expire, futures positions are marked to the day's
// settlement price and those of contracts at their last trading day settled, the simulated
// accounts' snapshot goes into the history, and every book rolls into the next day.
void CounterState::Settle(StepContext& ctx, int64_t settle_time) {
  // Settles at most once per trading day; Advance clears day_settled when the trading day changes.
  if (day_settled) return;
  day_settled = true;
  // Settled on the first step of the next trading day, or earlier when a backtest window ends.
  const bool day_over = market.TradingDay(ctx.now) != trading_day;
  // Orders expire before marking and expiry settlement, so those steps see books with no working
  // orders.
  ExpireFuturesOrders(ctx, kDayEndMessage);
  ExpireStockOrders(ctx, kDayEndMessage);
  RefreshFuturesPrices(ctx);
  RefreshStockPrices(ctx);
  MarkToSettlement(ctx, day_over);
  SettleExpiries(ctx, settle_time);

  // Only simulated futures accounts go into the snapshot; paper accounts and stock accounts do
  // not. The pointers refer into snaps, which outlives the history call.
  std::vector<future::Account> snaps;
  for (auto& entry : futures) {
    if (entry.second.simulated) snaps.push_back(MakeAccountRecord(entry.second, 0));
  }
  if (!snaps.empty() && history) {
    std::vector<const future::Account*> pointers;
    for (const auto& snap : snaps) pointers.push_back(&snap);
    future::AccountHisRecord record;
    record.datetime = settle_time;
    record.kind = 8;
    record.json = SnapshotHistoryJson(settle_time, pointers);
    history(std::move(record));
  }
  // Rolling comes after the snapshot, so the snapshot holds the closing day's figures.
  for (auto& entry : futures) {
    RollFutures(entry.second);
    WriteFuturesAccount(entry.second, ctx);
  }
  for (auto& entry : stocks) {
    RollStocks(entry.second);
    WriteStockAccount(entry.second, ctx);
  }
}

Counter::Counter(Market& market, HistorySink history, CounterOptions options)
    : m_state(std::make_unique<CounterState>(market, std::move(history), std::move(options))) {}

Counter::~Counter() = default;

// After this, Advance returns false at once and does no more work.
void Counter::Close() { m_state->closed = true; }

int64_t Counter::NextDueTime(int64_t now) const {
  // The counter only reacts: to commands, and to quotes the market brings in its own steps.
  return INT64_MAX;
}

// Fills in the trading day when no step has set it yet; does nothing more when the day was already
// settled, because of the guard in Settle.
void Counter::FinishTradingDay(StepContext& ctx) {
  CounterState& s = *m_state;
  s.touched = true;
  if (s.trading_day == 0) s.trading_day = s.market.TradingDay(ctx.now);
  s.Settle(ctx, ctx.now);
}

// Unknown symbols take no orders; the auction phase counts as taking orders.
bool Counter::TakesOrders(const std::string& symbol, int64_t now) {
  auto instrument = m_state->market.FindInstrument(symbol);
  return instrument && m_state->Phase(*instrument, now) != TradingPhase::kNoTrading;
}

// Returns whether this step wrote anything.
bool Counter::Advance(StepContext& ctx) {
  CounterState& s = *m_state;
  if (s.closed) return false;
  bool wrote = false;
  const int day = s.market.TradingDay(ctx.now);
  // The first step only records the trading day.
  if (s.trading_day == 0) {
    s.trading_day = day;
  } else if (day != s.trading_day) {
    if (!s.day_settled) {
      s.Settle(ctx, s.last_step_time ? s.last_step_time : ctx.now);
      wrote = true;
    }
    s.trading_day = day;
    s.day_settled = false;
  }
  // When the backtest service already reports the window finished, the day is settled now.
  if (s.options.backtest_service && ctx.backtest &&
      s.options.backtest_service->GetStatus() == md::BackTestService::kFinished &&
      !s.day_settled) {
    s.Settle(ctx, ctx.now);
    wrote = true;
  }
  s.last_step_time = ctx.now;
  // Once the day is settled, no matching runs until the trading day changes.
  if (s.day_settled) return wrote;
  // A second pass at the same clock time is skipped when no command touched the books and nothing
  // was written in this step.
  if (!wrote && !s.touched && s.full_pass_time == ctx.now) return false;
  s.touched = false;
  s.full_pass_time = ctx.now;
  // Matching comes before the price refresh and the account writes, so the accounts written in
  // this step include this step's trades.
  if (s.MatchFutures(ctx)) wrote = true;
  if (s.MatchStocks(ctx)) wrote = true;
  s.RefreshFuturesPrices(ctx);
  s.RefreshStockPrices(ctx);
  for (auto& entry : s.futures) {
    if (s.WriteFuturesAccount(entry.second, ctx)) wrote = true;
  }
  for (auto& entry : s.stocks) {
    if (s.WriteStockAccount(entry.second, ctx)) wrote = true;
  }
  // The backtest clock visits the window's end last; the report is built right after the service
  // reports the window finished, with no step in between, so the last day is settled here.
  if (s.options.backtest_service && ctx.backtest &&
      ctx.now >= s.options.backtest_service->GetEndDateTime() && !s.day_settled) {
    s.Settle(ctx, ctx.now);
    wrote = true;
  }
  return wrote;
}

// Dispatches on command_id; ids not handled here return kNotMine, leaving the command to other
// handlers.
CommandOutcome Counter::HandleCommand(const std::shared_ptr<UserCommand>& command,
                                      StepContext& ctx) {
  CounterState& s = *m_state;
  s.touched = true;  // whatever the command, the next pass looks at the books again
  switch (command->command_id) {
    case 1: {
      auto& login = static_cast<future::ReqLogin&>(*command);
      // The gateway backend is accepted only with the futures paper broker; every other backend
      // except local simulation is refused.
      const bool paper = login.backend == kBackendGateway && login.broker_id == kFuturesPaperBroker;
      if (login.backend != kBackendLocalSim && !paper) {
        Finish(login, 1,
               login.backend == 0 || login.backend == kBackendGateway || login.backend == 5
                   ? std::string(kLiveCounterRefused)
                   : "不支持的登录方式 (backend " + std::to_string(login.backend) + ").");
        return CommandOutcome::kFinished;
      }
      if (login.user_id.empty()) {
        Finish(login, 1, "账户名不能为空.");
        return CommandOutcome::kFinished;
      }
      // The account is created on the first login with the initial balance as pre_balance; a later
      // login of the same user reuses it with its positions and keeps its first backend and
      // broker.
      auto it = s.futures.find(login.user_id);
      if (it == s.futures.end()) {
        FuturesAccount account;
        account.key = login.user_id;
        account.backend = login.backend;
        account.broker_id = login.broker_id;
        // Only local-simulation accounts are simulated, which decides whether Settle puts them
        // into the history snapshot.
        account.simulated = login.backend == kBackendLocalSim;
        account.pre_balance = s.options.initial_balance;
        it = s.futures.emplace(login.user_id, std::move(account)).first;
      }
      auto content = std::make_shared<future::LoginContent>();
      content->user_key = login.user_id;
      content->broker_id = login.broker_id;
      content->user_name = login.user_name;
      content->login_ready = true;
      content->data_ready = true;
      ctx.db.ReplaceRecord(std::shared_ptr<const future::LoginContent>(std::move(content)));
      it->second.written.clear();  // publish the account record in this step
      s.WriteFuturesAccount(it->second, ctx);
      s.Notice(ctx, "账户 " + login.user_id + " 已登录" +
                        (it->second.simulated ? "本地模拟账户." : "模拟交易账户."));
      Finish(login, 0, "");
      return CommandOutcome::kFinished;
    }
    case 3: {
      s.InsertFutures(static_cast<future::InsertOrder&>(*command), ctx);
      return CommandOutcome::kFinished;
    }
    case 4:
      s.CancelFutures(static_cast<future::CancelOrder&>(*command), ctx);
      return CommandOutcome::kFinished;
    // Finished as a success without any other action.
    case 6:
      Finish(*command, 0, "");
      return CommandOutcome::kFinished;
    case 11:
      s.TransferMoney(static_cast<future::TransferMoney&>(*command), ctx);
      return CommandOutcome::kFinished;
    // Needs a logged-in account and a known instrument; on success the Rate record is written.
    case 13: {
      auto& query = static_cast<future::QueryMarginRate&>(*command);
      auto it = s.futures.find(query.user_id);
      if (it == s.futures.end()) {
        Finish(query, 1, NotLoggedIn(query.user_id));
      } else if (!s.market.FindInstrument(query.exchange_id + "." + query.instrument_id)) {
        Finish(query, 1, "合约 " + query.exchange_id + "." + query.instrument_id + " 不存在.");
      } else {
        s.WriteRate(it->second, query.exchange_id, query.instrument_id, ctx);
        Finish(query, 0, "");
      }
      return CommandOutcome::kFinished;
    }
    case 30:
    case 31: {
      auto& base = static_cast<future::FutureCommand&>(*command);
      auto it = s.futures.find(base.user_id);
      if (it == s.futures.end()) {
        Finish(base, 1, NotLoggedIn(base.user_id));
        return CommandOutcome::kFinished;
      }
      const std::string symbol = command->command_id == 30
                                     ? static_cast<future::SetMarginRate&>(*command).symbol
                                     : static_cast<future::SetCommissionRate&>(*command).symbol;
      if (!s.market.FindInstrument(symbol)) {
        Finish(base, 1, "合约 " + symbol + " 不存在.");
        return CommandOutcome::kFinished;
      }
      // operator[] creates a default setting for a symbol the account has not set before.
      RateSetting& setting = it->second.rates[symbol];
      if (command->command_id == 30) {
        const double margin = static_cast<future::SetMarginRate&>(*command).margin;
        // The isfinite test also refuses NaN, so a margin cannot be left unset through this
        // command.
        if (!std::isfinite(margin) || margin < 0.0) {
          Finish(base, 1, "保证金设置非法, 必须为非负数.");
          return CommandOutcome::kFinished;
        }
        setting.margin = margin;
      } else {
        const auto& values = static_cast<future::SetCommissionRate&>(*command).commissions;
        // Every value is checked before any is stored, so one bad value leaves all commissions
        // unchanged. Values beyond the stored count are ignored. Example: {NaN, 2.5} keeps the
        // first commission and sets the second to 2.5.
        for (size_t i = 0; i < values.size() && i < setting.commissions.size(); ++i) {
          if (std::isnan(values[i])) continue;  // NaN leaves that offset as it was
          if (!std::isfinite(values[i]) || values[i] < 0.0) {
            Finish(base, 1, "手续费设置非法, 必须为非负数.");
            return CommandOutcome::kFinished;
          }
        }
        for (size_t i = 0; i < values.size() && i < setting.commissions.size(); ++i) {
          if (!std::isnan(values[i])) setting.commissions[i] = values[i];
        }
      }
      // The Rate record is keyed by exchange and instrument, so the symbol is split again for
      // WriteRate.
      const auto parts = SplitSymbol(symbol);
      s.WriteRate(it->second, parts.first, parts.second, ctx);
      Finish(base, 0, "");
      return CommandOutcome::kFinished;
    }
    // Stock logins are accepted only with the stock paper backend and broker, and a user id that
    // is not empty.
    case 10001: {
      auto& login = static_cast<security::ReqLogin&>(*command);
      if (login.backend != kBackendStockPaper || login.broker_id != kStockPaperBroker) {
        Finish(login, 1, kLiveCounterRefused);
        return CommandOutcome::kFinished;
      }
      if (login.user_id.empty()) {
        Finish(login, 1, "账户名不能为空.");
        return CommandOutcome::kFinished;
      }
      auto it = s.stocks.find(login.user_id);
      if (it == s.stocks.end()) {
        StockAccount account;
        account.key = login.user_id;
        account.broker_id = login.broker_id;
        // Cash, available_his and asset_his all start at the initial balance.
        account.cash = s.options.initial_balance;
        account.available_his = account.cash;
        account.asset_his = account.cash;
        it = s.stocks.emplace(login.user_id, std::move(account)).first;
      }
      auto content = std::make_shared<security::LoginContent>();
      content->user_key = login.user_id;
      content->broker_id = login.broker_id;
      content->user_name = login.user_name;
      content->login_ready = true;
      content->data_ready = true;
      ctx.db.ReplaceRecord(std::shared_ptr<const security::LoginContent>(std::move(content)));
      // Clearing the written state publishes the stock account record in this step, as for futures
      // logins.
      it->second.written.reset();
      s.WriteStockAccount(it->second, ctx);
      Finish(login, 0, "");
      return CommandOutcome::kFinished;
    }
    case 10002:
      s.InsertStock(static_cast<security::InsertOrder&>(*command), ctx);
      return CommandOutcome::kFinished;
    case 10003:
      s.CancelStock(static_cast<security::CancelOrder&>(*command), ctx);
      return CommandOutcome::kFinished;
    default:
      return CommandOutcome::kNotMine;
  }
}

}  // namespace core
}  // namespace marlo
