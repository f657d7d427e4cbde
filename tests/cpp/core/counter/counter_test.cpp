// Tests of the simulated trading counter against a scripted market: logins, matching, cancels,
// close-today rules, margins and commissions, transfers, settlement with its history, stocks.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue_market.h"
#include "core/counter/counter.h"
#include "core/counter/counter_book.h"
#include "core/counter/trading_unit_db.h"
#include "core/market/market.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"

namespace {

using marlo::BexaNodeDb;
using marlo::core::CommandOutcome;
using marlo::core::Counter;
using marlo::core::StepContext;
namespace future = marlo::future;
namespace security = marlo::security;
namespace md = marlo::md;

// Times are nanoseconds since the epoch. `now` starts here, and each default Step adds one second
// (10^9 ns).
constexpr int64_t kStart = 1704157200LL * 1000000000LL;  // 2024-01-02 09:00 at UTC+8
constexpr char kSim[] = "sim";

// A market whose catalogue, quotes, sessions and trading day the test sets.
class FakeMarket : public test_support::CatalogueMarket {
 public:
  // Ignores the time it is given. A test reaches the next trading day only by changing `day`, and
  // the Step after that change settles the earlier day, as the settlement tests check.
  int TradingDay(int64_t) const override { return day; }

  // Margin and commission are plain amounts per lot, as the tests use them. For DCE.m2405
  // (multiplier 10, margin 3000, commission 1.5), two lots hold 6000 margin and cost 3 in
  // commission. No expiry is set, so these contracts never reach a last trading day.
  void AddFuture(const std::string& symbol, double multiplier, double margin, double commission,
                 md::ProductClass ins_class = md::kFuture) {
    md::Instrument ins;
    ins.symbol = symbol;
    // The symbol is split at its first dot: "SHFE.cu2403" gives "SHFE" and "cu2403". With no dot,
    // find returns npos, so both substr calls return the whole symbol.
    ins.exchange_id = symbol.substr(0, symbol.find('.'));
    ins.instrument_id = symbol.substr(symbol.find('.') + 1);
    ins.ins_class = ins_class;
    ins.volume_multiple = multiplier;
    ins.margin = margin;
    ins.commission = commission;
    ins.price_tick = 1.0;
    catalogue[symbol] = ins;
  }

  // A security of the stock counter (a stock, a fund or a bond).
  void AddSecurity(const std::string& symbol, md::ProductClass ins_class) {
    md::Instrument ins;
    ins.symbol = symbol;
    ins.exchange_id = symbol.substr(0, symbol.find('.'));
    ins.instrument_id = symbol.substr(symbol.find('.') + 1);
    ins.ins_class = ins_class;
    ins.volume_multiple = 1;
    catalogue[symbol] = ins;
  }

  // Sets the best levels and the last price; each call is a new quote.
  void SetQuote(const std::string& symbol, double bid, int bid_volume, double ask, int ask_volume,
                double last = NAN) {
    // at() throws std::out_of_range for a symbol never added, so a quote can only be set for a
    // catalogued instrument.
    md::Instrument quote = catalogue.at(symbol);
    // The serial rises on every call. A repeated quote at the same prices and volumes is therefore
    // still a new quote, and OneQuoteNeverFillsMoreThanItShows relies on that to refill the shown
    // volume.
    quote.datetime = ++quote_serial;
    quote.bid_price1 = bid;
    quote.bid_volume1 = bid_volume;
    quote.ask_price1 = ask;
    quote.ask_volume1 = ask_volume;
    // Without an explicit last price, the last price is the bid, or the ask when the bid is NaN.
    // SetQuote(m2405, 2998, 5, 3000, 4) gives last 2998.
    quote.last_price = std::isnan(last) ? (std::isnan(bid) ? ask : bid) : last;
    // upper_limit is always NaN in a scripted quote, whatever the catalogue record holds.
    quote.upper_limit = NAN;
    quotes[symbol] = quote;
  }

  // The default day is the trading day of kStart. Tests write 20240103 here to force a settlement
  // on the next Step.
  int day = 20240102;
  int64_t quote_serial = 0;
};

// Members are built in declaration order and destroyed in reverse. The counter, created last and
// held in a unique_ptr, is therefore destroyed before the market, the units and the history vector
// it refers to.
class CounterTest : public ::testing::Test {
 protected:
  // The constructor fills the catalogue with three futures and four securities. It then builds the
  // counter with a sink that appends every history record, and with options pointing at `units`.
  CounterTest() {
    market.AddFuture("SHFE.cu2403", 5, 30000, 5);
    market.AddFuture("DCE.m2405", 10, 3000, 1.5);
    market.AddFuture("INE.sc2403", 1000, 80000, 20);
    market.AddSecurity("SSE.600000", md::kStock);
    market.AddSecurity("SSE.688981", md::kStock);  // a STAR market share
    market.AddSecurity("SSE.510300", md::kFund);
    market.AddSecurity("SSE.019547", md::kBond);
    marlo::core::CounterOptions options;
    // A raw pointer to a member declared before `counter`, so it outlives the counter.
    options.trading_units = &units;
    counter = std::make_unique<Counter>(
        market, [this](future::AccountHisRecord record) { history.push_back(record); }, options);
  }

  // Built anew for each command and step, so a change to `now` or `backtest` applies to the next
  // call.
  StepContext Ctx() { return StepContext{db, now, backtest}; }

  // Uses EXPECT, not ASSERT, so a test still gets the command back to check `result` and
  // `error_msg`. Refusals are expected to report kFinished too, with a non-zero result.
  template <typename C>
  std::shared_ptr<C> Send(std::shared_ptr<C> command) {
    StepContext ctx = Ctx();
    EXPECT_EQ(counter->HandleCommand(command, ctx), CommandOutcome::kFinished);
    return command;
  }

  // One core step of the counter: advance, then publish.
  void Step(int64_t advance_ns = 1000000000) {
    now += advance_ns;
    StepContext ctx = Ctx();
    counter->Advance(ctx);
    db.FinishStep();
  }

  // The defaults give the simulated account that SimulatedLoginOpensAccountWithTenMillion checks.
  // The backend and broker together decide whether a login is accepted: backend 3 is refused with
  // "SomeBroker" but accepted with the paper broker.
  std::shared_ptr<future::ReqLogin> LoginFutures(const std::string& key, int backend = 4,
                                                 const std::string& broker = "BexaSim") {
    auto login = std::make_shared<future::ReqLogin>();
    login->user_id = key;
    login->user_name = key;
    login->password = "secret";
    login->backend = backend;
    login->broker_id = broker;
    return Send(login);
  }

  // A NaN price makes a market order and forces IOC, ignoring `time_condition`; limit_price is
  // then left unset. For example, Insert(m2405, kBuy, kOpen, 3, NAN) sends kAny with kIOC.
  std::shared_ptr<future::InsertOrder> Insert(const std::string& symbol, int direction, int offset,
                                              int volume, double price,
                                              int volume_condition = future::kVolumeAny,
                                              int time_condition = future::kGFD,
                                              const std::string& key = kSim, int unit = 0) {
    auto order = std::make_shared<future::InsertOrder>();
    order->user_id = key;
    order->exchange_id = symbol.substr(0, symbol.find('.'));
    order->instrument_id = symbol.substr(symbol.find('.') + 1);
    order->direction = direction;
    order->offset = offset;
    order->volume = volume;
    if (std::isnan(price)) {
      order->price_type = future::kAny;
      order->time_condition = future::kIOC;
    } else {
      order->price_type = future::kLimit;
      order->limit_price = price;
      order->time_condition = time_condition;
    }
    order->volume_condition = volume_condition;
    order->unit_id = unit;
    return Send(order);
  }

  // Always cancels for kSim. Tests on other accounts, such as MatchingTable, build their own
  // CancelOrder.
  std::shared_ptr<future::CancelOrder> Cancel(const std::string& order_id) {
    auto cancel = std::make_shared<future::CancelOrder>();
    cancel->user_id = kSim;
    cancel->order_id = order_id;
    return Send(cancel);
  }

  // An ASSERT failure here returns from this helper only; the calling test goes on.
  void LoginStock(const std::string& key) {
    auto login = std::make_shared<security::ReqLogin>();
    login->user_id = key;
    login->backend = 1;
    login->broker_id = "Brook股票模拟";
    ASSERT_EQ(Send(login)->result, 0);
  }

  std::shared_ptr<security::InsertOrder> InsertSecurity(const std::string& key,
                                                        const std::string& symbol, int direction,
                                                        int volume, double price) {
    auto order = std::make_shared<security::InsertOrder>();
    order->user_id = key;
    order->exchange_id = symbol.substr(0, symbol.find('.'));
    order->instrument_id = symbol.substr(symbol.find('.') + 1);
    order->direction = direction;
    order->volume = volume;
    // limit_price is copied even for a market order, where it is NaN.
    order->price_type = std::isnan(price) ? security::kAny : security::kLimit;
    order->limit_price = price;
    return Send(order);
  }

  // Buys exactly `volume` shares at `price`, any number as partial fills give: a buy of whole
  // lots (200 at least) meets an ask showing only `volume`, and its rest is cancelled.
  void BuyShares(const std::string& key, const std::string& symbol, int volume, double price) {
    // The ask at `price` shows exactly `volume`, and the bid a cent below shows none. Only the buy
    // can trade, and only `volume` shares.
    market.SetQuote(symbol, price - 0.01, 0, price, volume);
    auto buy = InsertSecurity(key, symbol, security::kBuy, std::max(200, (volume + 99) / 100 * 100),
                              price);
    ASSERT_EQ(buy->result, 0) << buy->error_msg;
    Step();
    // The cancel is sent without a Step, and the position is checked right after it. The shares
    // bought in the Step are all this helper needs.
    auto cancel = std::make_shared<security::CancelOrder>();
    cancel->user_id = key;
    cancel->order_id = buy->order_id;
    Send(cancel);
    ASSERT_EQ(Find<security::Position>(key + "|" + symbol)->volume, volume);
  }

  // Reads the first reader's published records. Keys look like "user|order id", "user|unit|CNY" or
  // "user|exchange.instrument". The result is null when a key is absent, so tests can ASSERT_TRUE
  // on it.
  template <typename T>
  std::shared_ptr<const T> Find(const std::string& key) {
    const auto& map = db.readers.front()->GetRecords<T>();
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second->record;
  }
  std::shared_ptr<const future::Order> Order(const std::string& id, const std::string& key = kSim) {
    return Find<future::Order>(key + "|" + id);
  }
  std::shared_ptr<const future::Account> Account(const std::string& key = kSim, int unit = 0) {
    return Find<future::Account>(key + "|" + std::to_string(unit) + "|CNY");
  }
  std::shared_ptr<const future::Position> Position(const std::string& symbol,
                                                   const std::string& key = kSim, int unit = 0) {
    return Find<future::Position>(future::Position::MakeKey(key, unit, symbol));
  }
  // Returns -1 when no order record exists, so an unknown id is not mistaken for an order with
  // nothing filled.
  int Traded(const std::string& id) {
    auto order = Order(id);
    return order ? order->volume_orign - order->volume_left : -1;
  }

  BexaNodeDb db;
  FakeMarket market;
  marlo::core::TradingUnitDb units{""};
  std::vector<future::AccountHisRecord> history;
  std::unique_ptr<Counter> counter;
  int64_t now = kStart;
  // Copied into every StepContext. RefusalsGetOrderIdsOfTheirOwn sets it to true.
  bool backtest = false;
};

TEST_F(CounterTest, SimulatedLoginOpensAccountWithTenMillion) {
  auto login = LoginFutures(kSim);
  EXPECT_EQ(login->result, 0);
  auto content = Find<future::LoginContent>(kSim);
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->login_ready);
  EXPECT_TRUE(content->data_ready);
  auto account = Account();
  ASSERT_TRUE(account);
  // Nothing has traded yet, so balance, available and pre_balance all equal the opening
  // 10,000,000.
  EXPECT_EQ(account->balance, 10000000.0);
  EXPECT_EQ(account->available, 10000000.0);
  EXPECT_EQ(account->pre_balance, 10000000.0);
  EXPECT_EQ(account->currency, "CNY");

  // A step publishes the login record with both flags, as the readiness wait reads it.
  Step();
  // at() throws if no record was published. This checks the published snapshot, not just the
  // stored record.
  const auto& node = db.readers.front()->GetRecords<future::LoginContent>().at(kSim);
  ASSERT_TRUE(node->snapshot);
  EXPECT_TRUE(node->snapshot->login_ready && node->snapshot->data_ready);
}

TEST_F(CounterTest, PaperLoginsOpenFuturesAndStockAccounts) {
  EXPECT_EQ(LoginFutures("paper", 3, "Brook模拟")->result, 0);
  EXPECT_TRUE(Account("paper"));
  auto stock = std::make_shared<security::ReqLogin>();
  stock->user_id = "u-sim-securities";
  stock->backend = 1;
  stock->broker_id = "Brook股票模拟";
  EXPECT_EQ(Send(stock)->result, 0);
  auto content = Find<security::LoginContent>("u-sim-securities");
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->login_ready && content->data_ready);
  // Stock account keys are "user|CNY" with no unit, unlike the futures keys "user|unit|CNY".
  auto account = Find<security::Account>("u-sim-securities|CNY");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->available, 10000000.0);
}

TEST_F(CounterTest, LiveCounterLoginsAreRefused) {
  struct Case {
    int backend;
    const char* broker;
  };
  // Each case uses the same user "live". After every refusal the test checks that no login record
  // was left behind.
  for (const Case& c : {Case{0, "9999"}, Case{3, "SomeBroker"}, Case{5, "4500"}}) {
    SCOPED_TRACE(c.backend);
    auto login = LoginFutures("live", c.backend, c.broker);
    EXPECT_NE(login->result, 0);
    EXPECT_NE(login->error_msg.find("无法连接实盘交易柜台"), std::string::npos);
    EXPECT_FALSE(Find<future::LoginContent>("live"));
  }
  auto stock = std::make_shared<security::ReqLogin>();
  stock->user_id = "live";
  stock->backend = 1;
  stock->broker_id = "RealBroker";
  EXPECT_NE(Send(stock)->result, 0);
  EXPECT_FALSE(Find<security::LoginContent>("live"));
}

// One order against one scripted quote: fills, final status and what is left.
TEST_F(CounterTest, MatchingTable) {
  struct Case {
    const char* name;
    int direction;
    double price;  // NaN = market order
    int volume;
    int volume_condition;
    int time_condition;
    double bid, ask;
    int bid_volume, ask_volume;
    int traded;
    future::OrderStatus status;
    double trade_price;
  };
  const Case cases[] = {
      {"limit below ask rests", future::kBuy, 2999, 2, future::kVolumeAny, future::kGFD, 2998,
       3000, 5, 5, 0, future::kAlive, NAN},
      {"limit above ask fills at ask", future::kBuy, 3005, 2, future::kVolumeAny, future::kGFD,
       2998, 3000, 5, 5, 2, future::kFinished, 3000},
      {"limit sell fills at bid", future::kSell, 2990, 2, future::kVolumeAny, future::kGFD, 2998,
       3000, 5, 5, 2, future::kFinished, 2998},
      {"market buy at ask", future::kBuy, NAN, 3, future::kVolumeAny, future::kIOC, 2998, 3000, 5,
       5, 3, future::kFinished, 3000},
      {"market without ask ends", future::kBuy, NAN, 3, future::kVolumeAny, future::kIOC, 2998,
       NAN, 5, 0, 0, future::kFinished, NAN},
      {"partial GFD rests", future::kBuy, 3000, 5, future::kVolumeAny, future::kGFD, 2998, 3000,
       5, 3, 3, future::kAlive, 3000},
      {"FAK fills part and ends", future::kBuy, 3000, 5, future::kVolumeAny, future::kIOC, 2998,
       3000, 5, 3, 3, future::kFinished, 3000},
      {"FAK without cross ends", future::kBuy, 2999, 5, future::kVolumeAny, future::kIOC, 2998,
       3000, 5, 3, 0, future::kFinished, NAN},
      {"FOK short of volume ends unfilled", future::kBuy, 3000, 5, future::kVolumeAll,
       future::kIOC, 2998, 3000, 5, 3, 0, future::kFinished, NAN},
      {"FOK with volume fills", future::kBuy, 3000, 3, future::kVolumeAll, future::kIOC, 2998,
       3000, 5, 3, 3, future::kFinished, 3000},
  };
  // Worked examples: "limit above ask" buys at 3005 against ask 3000 and fills 2 at 3000, the
  // quote's price. "Partial GFD" wants 5, sees 3, fills 3 and stays alive. "FOK short" needs all 5
  // of the 3 shown, so it fills nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("acc-") + c.name;
    LoginFutures(key);
    market.SetQuote("DCE.m2405", c.bid, c.bid_volume, c.ask, c.ask_volume);
    auto insert = Insert("DCE.m2405", c.direction, future::kOpen, c.volume, c.price,
                         c.volume_condition, c.time_condition, key);
    ASSERT_EQ(insert->result, 0) << insert->error_msg;
    Step();
    auto order = Order(insert->order_id, key);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->volume_orign - order->volume_left, c.traded);
    EXPECT_EQ(order->status, c.status);
    // With nothing traded, trade_price stays NaN and the trade list is empty. Any fill here comes
    // from one quote level, so it is a single trade.
    if (std::isnan(c.trade_price)) {
      EXPECT_TRUE(std::isnan(order->trade_price));
      EXPECT_TRUE(order->trades.empty());
    } else {
      EXPECT_EQ(order->trade_price, c.trade_price);
      EXPECT_EQ(order->trades.size(), 1u);
    }
    // The cancel is refused for orders already finished, but that only sets `result`. It still
    // stops a live GFD order from being matched in a later case's step.
    auto cancel = std::make_shared<future::CancelOrder>();  // leaves no order resting
    cancel->user_id = key;
    cancel->order_id = insert->order_id;
    Send(cancel);
  }
}

// Both orders share the ask's 4 lots in the order they were inserted: the first takes 3 and the
// second 1. A new quote refills 4, so the second takes its last 2 and the position reaches 3 + 3 =
// 6.
TEST_F(CounterTest, OneQuoteNeverFillsMoreThanItShows) {
  LoginFutures(kSim);
  market.SetQuote("DCE.m2405", 2998, 5, 3000, 4);
  auto first = Insert("DCE.m2405", future::kBuy, future::kOpen, 3, 3000);
  auto second = Insert("DCE.m2405", future::kBuy, future::kOpen, 3, 3000);
  Step();
  EXPECT_EQ(Traded(first->order_id), 3);
  EXPECT_EQ(Traded(second->order_id), 1);
  Step();  // the same quote again: nothing more to take
  EXPECT_EQ(Traded(second->order_id), 1);
  market.SetQuote("DCE.m2405", 2998, 5, 3000, 4);  // a new quote at the same price
  Step();
  EXPECT_EQ(Traded(second->order_id), 3);
  EXPECT_EQ(Order(second->order_id)->status, future::kFinished);
  EXPECT_EQ(Position("DCE.m2405")->long_leg_1.volume_today, 6);
}

TEST_F(CounterTest, StepsAtOneTimeRepeatNothingUntilACommandArrives) {
  LoginFutures(kSim);
  market.SetQuote("DCE.m2405", 2998, 5, 3000, 4);
  auto resting = Insert("DCE.m2405", future::kBuy, future::kOpen, 1, 2990);
  Step();
  const auto account = Account();
  const auto order = Order(resting->order_id);
  Step(0);
  Step(0);
  // EXPECT_EQ on shared_ptr compares pointers. Equal pointers mean the record was not rewritten by
  // the two steps at the same time.
  EXPECT_EQ(Account(), account);  // nothing written again
  EXPECT_EQ(Order(resting->order_id), order);
  EXPECT_EQ(Traded(resting->order_id), 0);

  // Orders sent at that time are matched in the next step at that time, from what the quote
  // still shows.
  auto crossing = Insert("DCE.m2405", future::kBuy, future::kOpen, 2, 3000);
  // The crossing order takes 2 of the 4 shown. The next order of 5 gets only the 2 left, and a
  // further Step(0) adds nothing.
  Step(0);
  EXPECT_EQ(Traded(crossing->order_id), 2);
  EXPECT_EQ(Position("DCE.m2405")->long_leg_1.volume_today, 2);
  EXPECT_NE(Account(), account);
  auto more = Insert("DCE.m2405", future::kBuy, future::kOpen, 5, 3000);
  Step(0);
  EXPECT_EQ(Traded(more->order_id), 2);
  Step(0);
  EXPECT_EQ(Traded(more->order_id), 2);
  EXPECT_EQ(Position("DCE.m2405")->long_leg_1.volume_today, 4);
  Cancel(more->order_id);
  Step(0);
  EXPECT_EQ(Order(more->order_id)->status, future::kFinished);
  // The 1-lot order resting at 2990 freezes 3000, m2405's margin per lot. The cancelled order's
  // margin has been released.
  EXPECT_EQ(Account()->frozen_margin, 0.0 + 3000 * 1);  // the resting order's margin only
}

// The ask shows 2, so 2 of 5 fill. The cancel finishes the order at once with 3 left, but the
// frozen margin and commission read zero only after the next Step.
TEST_F(CounterTest, CancelBeforeAndAfterFills) {
  LoginFutures(kSim);
  market.SetQuote("DCE.m2405", 2998, 5, 3000, 2);
  auto resting = Insert("DCE.m2405", future::kBuy, future::kOpen, 5, 3000);
  Step();
  EXPECT_EQ(Traded(resting->order_id), 2);
  EXPECT_GT(Account()->frozen_margin, 0.0);
  auto cancel = Cancel(resting->order_id);
  EXPECT_EQ(cancel->result, 0);
  auto order = Order(resting->order_id);
  EXPECT_EQ(order->status, future::kFinished);
  EXPECT_EQ(order->volume_left, 3);
  EXPECT_EQ(order->last_msg, "已撤单");
  Step();
  EXPECT_EQ(Account()->frozen_margin, 0.0);
  EXPECT_EQ(Account()->frozen_commission, 0.0);
  EXPECT_EQ(Position("DCE.m2405")->long_leg_1.volume_today, 2);

  EXPECT_NE(Cancel(resting->order_id)->result, 0);  // already finished
  auto filled = Insert("DCE.m2405", future::kBuy, future::kOpen, 1, NAN);
  // The quote is set after the market order is inserted. Matching happens in Step, so the order
  // still fills 1.
  market.SetQuote("DCE.m2405", 2998, 5, 3000, 2);
  Step();
  EXPECT_EQ(Traded(filled->order_id), 1);
  EXPECT_NE(Cancel(filled->order_id)->result, 0);
  EXPECT_NE(Cancel("no-such-order")->result, 0);
}

// On SHFE and INE a plain close is refused while only today's lots exist. The refusal text reports
// 0 closable yesterday lots, and the refused order still gets a finished record; a close-today is
// accepted.
TEST_F(CounterTest, CloseTodayRulesOfShfeAndIne) {
  LoginFutures(kSim);
  for (const char* symbol : {"SHFE.cu2403", "INE.sc2403"}) {
    SCOPED_TRACE(symbol);
    market.SetQuote(symbol, 100, 50, 101, 50);
    ASSERT_EQ(Insert(symbol, future::kBuy, future::kOpen, 2, 101)->result, 0);
    Step();
    auto yesterday = Insert(symbol, future::kSell, future::kClose, 1, 100);
    EXPECT_NE(yesterday->result, 0);
    EXPECT_NE(yesterday->error_msg.find("可平昨 0 手"), std::string::npos) << yesterday->error_msg;
    EXPECT_EQ(Order(yesterday->order_id)->status, future::kFinished);
    EXPECT_EQ(Insert(symbol, future::kSell, future::kCloseToday, 1, 100)->result, 0);
    Step();
    EXPECT_EQ(Position(symbol)->long_leg_1.volume_today, 1);
  }
  // After settlement the remaining lots are earlier lots: only CLOSE closes them.
  market.day = 20240103;
  Step();
  for (const char* symbol : {"SHFE.cu2403", "INE.sc2403"}) {
    SCOPED_TRACE(symbol);
    auto position = Position(symbol);
    EXPECT_EQ(position->long_leg_1.volume_his, 1);
    EXPECT_EQ(position->long_leg_1.volume_yd, 1);
    EXPECT_EQ(position->long_leg_1.volume_today, 0);
    market.SetQuote(symbol, 100, 50, 101, 50);
    EXPECT_NE(Insert(symbol, future::kSell, future::kCloseToday, 1, 100)->result, 0);
    // The sell at 102 is above the bid of 100, so it rests and freezes the only historical lot. A
    // second close is then refused until the cancel releases that lot.
    auto resting = Insert(symbol, future::kSell, future::kClose, 1, 102);
    EXPECT_EQ(resting->result, 0);
    Step();
    EXPECT_EQ(Position(symbol)->long_leg_1.volume_frozen_his, 1);
    EXPECT_EQ(Position(symbol)->long_leg_1.volume_closable, 0);
    EXPECT_NE(Insert(symbol, future::kSell, future::kClose, 1, 100)->result, 0);  // all frozen
    EXPECT_EQ(Cancel(resting->order_id)->result, 0);
    Step();
    EXPECT_EQ(Position(symbol)->long_leg_1.volume_frozen_his, 0);
    EXPECT_EQ(Insert(symbol, future::kSell, future::kClose, 1, 100)->result, 0);
    Step();
    EXPECT_EQ(Position(symbol)->long_leg_1.volume_his, 0);
    // The quote's last price defaults to the bid of 100, and the closing sell fills at that bid,
    // 100.
    EXPECT_DOUBLE_EQ(Position(symbol)->long_leg_1.close_profit, 0.0);  // closed at the settled price
  }
}

// The position holds 2 lots from the first day and 1 from the second, 3 in all. Closing 4 is
// refused; closing 3 clears both kinds at once, with no close-today split.
TEST_F(CounterTest, OtherExchangesCloseAnyLotsAndRefuseClosingMoreThanHeld) {
  LoginFutures(kSim);
  market.SetQuote("DCE.m2405", 3000, 50, 3001, 50);
  Insert("DCE.m2405", future::kBuy, future::kOpen, 2, 3001);
  Step();
  market.day = 20240103;
  Step();
  Insert("DCE.m2405", future::kBuy, future::kOpen, 1, 3001);
  market.SetQuote("DCE.m2405", 3000, 50, 3001, 50);
  Step();
  auto too_many = Insert("DCE.m2405", future::kSell, future::kClose, 4, 3000);
  EXPECT_NE(too_many->result, 0);
  EXPECT_NE(too_many->error_msg.find("平仓手数超过持仓"), std::string::npos);
  EXPECT_EQ(Insert("DCE.m2405", future::kSell, future::kClose, 3, 3000)->result, 0);
  Step();
  auto position = Position("DCE.m2405");
  EXPECT_EQ(position->long_leg_1.volume_his + position->long_leg_1.volume_today, 0);
}

// Worked: 2 lots at 3000 cost 2 × 1.5 = 3 and hold 2 × 3000 = 6000 margin. At last 3010 the profit
// is (3010 − 3000) × 2 × 10 = 200, and the risk ratio is 6000 over the balance.
TEST_F(CounterTest, MarginCommissionAndProfits) {
  LoginFutures(kSim);
  market.SetQuote("DCE.m2405", 2999, 10, 3000, 10);
  Insert("DCE.m2405", future::kBuy, future::kOpen, 2, 3000);
  Step();
  market.SetQuote("DCE.m2405", 3009, 10, 3011, 10, 3010);
  Step();
  auto account = Account();
  const double balance = 10000000.0 - 2 * 1.5 + (3010 - 3000) * 2 * 10;
  EXPECT_DOUBLE_EQ(account->commission, 3.0);
  EXPECT_DOUBLE_EQ(account->margin, 6000.0);
  EXPECT_DOUBLE_EQ(account->position_profit, 200.0);
  EXPECT_DOUBLE_EQ(account->float_profit, 200.0);
  EXPECT_DOUBLE_EQ(account->balance, balance);
  EXPECT_DOUBLE_EQ(account->available, balance - 6000.0);
  EXPECT_DOUBLE_EQ(account->risk_ratio, 6000.0 / balance);
  auto position = Position("DCE.m2405");
  EXPECT_DOUBLE_EQ(position->long_leg_1.open_price, 3000.0);
  EXPECT_DOUBLE_EQ(position->long_leg_1.margin, 6000.0);
  EXPECT_EQ(position->instrument.key, "DCE.m2405");

  // A resting open order freezes its margin and commission.
  auto resting = Insert("DCE.m2405", future::kBuy, future::kOpen, 1, 2900);
  Step();
  // The 1-lot order resting at 2900 freezes one lot's margin, 3000, and its commission, 1.5, both
  // taken out of available.
  EXPECT_DOUBLE_EQ(Account()->frozen_margin, 3000.0);
  EXPECT_DOUBLE_EQ(Account()->frozen_commission, 1.5);
  EXPECT_DOUBLE_EQ(Account()->available, balance - 6000.0 - 3000.0 - 1.5);
  Cancel(resting->order_id);

  // The account's own rates replace the catalogue's and show in its rate record.
  auto margin = std::make_shared<future::SetMarginRate>();
  margin->user_id = kSim;
  margin->symbol = "DCE.m2405";
  margin->margin = 5000;
  EXPECT_EQ(Send(margin)->result, 0);
  auto commission = std::make_shared<future::SetCommissionRate>();
  commission->user_id = kSim;
  commission->symbol = "DCE.m2405";
  // Only the middle entry is set. The later close of 2 lots costs 8, so this entry, 4 per lot, is
  // what closes pay here; the earlier open still cost 1.5 a lot.
  commission->commissions = {NAN, 4.0, NAN};
  EXPECT_EQ(Send(commission)->result, 0);
  // The rate record is keyed by user and instrument id, with no exchange. Per lot, the new margin
  // of 5000 gives 2 × 5000 = 10000 after the next Step.
  auto rate = Find<future::Rate>("sim|m2405");
  ASSERT_TRUE(rate);
  ASSERT_EQ(rate->margins.size(), 2u);
  EXPECT_EQ(rate->margins[0].amount, 5000.0);
  ASSERT_EQ(rate->commissions.size(), 3u);
  EXPECT_TRUE(std::isnan(rate->commissions[0].amount));
  EXPECT_EQ(rate->commissions[1].amount, 4.0);
  Step();
  EXPECT_DOUBLE_EQ(Account()->margin, 10000.0);

  // Closing at 3010: profit against the open price, the set close commission.
  market.SetQuote("DCE.m2405", 3010, 10, 3011, 10, 3010);
  Insert("DCE.m2405", future::kSell, future::kClose, 2, 3010);
  Step();
  account = Account();
  EXPECT_DOUBLE_EQ(account->close_profit, 200.0);
  EXPECT_DOUBLE_EQ(account->commission, 3.0 + 8.0);
  EXPECT_DOUBLE_EQ(account->margin, 0.0);
  EXPECT_DOUBLE_EQ(account->position_profit, 0.0);
  EXPECT_DOUBLE_EQ(account->balance, 10000000.0 + 200.0 - 11.0);

  auto query = std::make_shared<future::QueryMarginRate>();
  query->user_id = kSim;
  query->exchange_id = "DCE";
  query->instrument_id = "m2405";
  EXPECT_EQ(Send(query)->result, 0);
  // After the query, the second margin entry holds a ratio: the per-lot amount over the notional
  // at the last price, 5000 / (3010 × 10).
  EXPECT_NEAR(Find<future::Rate>("sim|m2405")->margins[1].ratio, 5000.0 / (3010 * 10), 1e-12);
}

// `trading` is set back to true inside the loop, so the first three refusals come from funds,
// volume and the symbol. Only the last insert, with trading cleared, is refused for the session.
TEST_F(CounterTest, RefusalsGetOrderIdsOfTheirOwn) {
  LoginFutures(kSim);
  market.SetQuote("DCE.m2405", 2999, 10, 3000, 10);
  backtest = true;
  market.trading = false;
  struct Case {
    const char* symbol;
    int volume;
    const char* text;
  };
  const Case cases[] = {
      {"DCE.m2405", 100000, "可用资金不足"},
      {"DCE.m2405", 0, "下单数量错误"},
      {"DCE.nothing", 1, "不存在"},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    market.trading = true;
    auto insert = Insert(c.symbol, future::kBuy, future::kOpen, c.volume, 3000);
    EXPECT_NE(insert->result, 0);
    EXPECT_NE(insert->error_msg.find(c.text), std::string::npos) << insert->error_msg;
    ids.push_back(insert->order_id);
  }
  market.trading = false;
  auto closed = Insert("DCE.m2405", future::kBuy, future::kOpen, 1, 3000);
  EXPECT_NE(closed->error_msg.find("交易时段"), std::string::npos);
  ids.push_back(closed->order_id);
  // Every refusal must leave a finished order with a message and no exchange order id. The inner
  // loop checks that each id differs from every earlier one.
  for (size_t i = 0; i < ids.size(); ++i) {
    auto order = Order(ids[i]);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->status, future::kFinished);
    EXPECT_FALSE(order->last_msg.empty());
    EXPECT_TRUE(order->exchange_order_id.empty());
    for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
  }
}

// The first transfer, before any order, leaves pre_balance and balance at 5,000,000 with withdraw
// still 0, so it is not booked as a withdrawal.
TEST_F(CounterTest, TransfersSetOpeningFundsThenDepositAndWithdraw) {
  LoginFutures(kSim);
  auto transfer = std::make_shared<future::TransferMoney>();
  transfer->user_id = kSim;
  transfer->amount = 5000000;
  transfer->deposit = false;
  EXPECT_EQ(Send(transfer)->result, 0);
  EXPECT_EQ(Account()->pre_balance, 5000000.0);
  EXPECT_EQ(Account()->withdraw, 0.0);
  EXPECT_EQ(Account()->balance, 5000000.0);

  market.SetQuote("DCE.m2405", 2999, 10, 3000, 10);
  // A resting order makes the account one that has traded. The next deposit then shows in
  // `deposit` and raises the balance to 5,001,000.
  Insert("DCE.m2405", future::kBuy, future::kOpen, 1, 2000);  // rests: the account has traded
  auto deposit = std::make_shared<future::TransferMoney>();
  deposit->user_id = kSim;
  deposit->amount = 1000;
  deposit->deposit = true;
  EXPECT_EQ(Send(deposit)->result, 0);
  EXPECT_EQ(Account()->deposit, 1000.0);
  EXPECT_EQ(Account()->balance, 5001000.0);

  auto bad = std::make_shared<future::TransferMoney>();
  bad->user_id = kSim;
  bad->amount = NAN;
  // A NaN amount and an amount of 1e12 are both refused.
  EXPECT_NE(Send(bad)->result, 0);
  bad->amount = 1e12;
  EXPECT_NE(Send(bad)->result, 0);
}

// On day one: 2 cu lots bought at 70010, one buy resting at 60000, one lot closed today at the bid
// of 70000, and the last price moved to 70100. The day change then settles the account.
TEST_F(CounterTest, SettlementRollsBooksAndWritesHistory) {
  LoginFutures(kSim);
  LoginFutures("paper", 3, "Brook模拟");
  market.SetQuote("SHFE.cu2403", 70000, 10, 70010, 10);
  Insert("SHFE.cu2403", future::kBuy, future::kOpen, 2, 70010);
  auto resting = Insert("SHFE.cu2403", future::kBuy, future::kOpen, 1, 60000);
  Step();
  Insert("SHFE.cu2403", future::kSell, future::kCloseToday, 1, 70000);
  Step();
  market.SetQuote("SHFE.cu2403", 70100, 10, 70110, 10, 70100);
  Insert("paper", future::kBuy, future::kOpen, 1, NAN);  // a paper account writes no history
  Step();
  // The snapshot of the settled day carries the time of this step, the last of the old day, not
  // the time of the step that saw the new day.
  const int64_t last_day_step = now;
  auto before = Account();
  market.day = 20240103;
  Step();

  EXPECT_EQ(Order(resting->order_id)->status, future::kFinished);
  EXPECT_NE(Order(resting->order_id)->last_msg.find("交易日结束"), std::string::npos);
  auto after = Account();
  // After settlement the new day starts from the old balance, with commission and both profits
  // back at zero. The remaining lot is valued at 70100 and keeps its open price of 70010.
  EXPECT_DOUBLE_EQ(after->pre_balance, before->balance);
  EXPECT_DOUBLE_EQ(after->balance, before->balance);
  EXPECT_EQ(after->commission, 0.0);
  EXPECT_EQ(after->close_profit, 0.0);
  EXPECT_EQ(after->position_profit, 0.0);
  auto position = Position("SHFE.cu2403");
  EXPECT_EQ(position->long_leg_1.volume_his, 1);
  EXPECT_DOUBLE_EQ(position->long_leg_1.position_price, 70100.0);
  EXPECT_DOUBLE_EQ(position->long_leg_1.open_price, 70010.0);

  // Two trades of the simulated account and one snapshot, read as the report reads them.
  ASSERT_EQ(history.size(), 3u);
  std::vector<std::string> offsets;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(history[i].kind, 3);
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseNanAndInfFlag>(history[i].json.c_str());
    ASSERT_FALSE(doc.HasParseError()) << history[i].json;
    const auto& trade = doc["trade"];
    EXPECT_EQ(std::string(trade["user_id"].GetString()), kSim);
    EXPECT_EQ(std::string(trade["exchange_id"].GetString()), "SHFE");
    EXPECT_EQ(std::string(trade["instrument_id"].GetString()), "cu2403");
    EXPECT_TRUE(trade["price"].IsDouble()) << history[i].json;
    EXPECT_TRUE(trade["commission"].IsDouble()) << history[i].json;
    // Times must read back as 64-bit integers, never as doubles, and must equal the record's own
    // datetime.
    EXPECT_TRUE(trade["trade_date_time"].IsInt64());
    EXPECT_FALSE(trade["trade_date_time"].IsDouble());
    EXPECT_EQ(trade["trade_date_time"].GetInt64(), history[i].datetime);
    EXPECT_TRUE(trade["volume"].IsInt());
    EXPECT_TRUE(trade["seqno"].IsInt());
    offsets.push_back(trade["offset"].GetString());
  }
  EXPECT_EQ(offsets, (std::vector<std::string>{"kOpen", "kCloseToday"}));
  EXPECT_NE(history[0].json.find("\"direction\":\"kBuy\""), std::string::npos);
  EXPECT_NE(history[1].json.find("\"direction\":\"kSell\""), std::string::npos);
  // Money is written with a decimal point even when it is a whole number, as the last test checks
  // for every value.
  EXPECT_NE(history[0].json.find("\"price\":70010.0"), std::string::npos) << history[0].json;

  const auto& snap = history[2];
  EXPECT_EQ(snap.kind, 8);
  EXPECT_EQ(snap.datetime, last_day_step);
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseNanAndInfFlag>(snap.json.c_str());
  ASSERT_FALSE(doc.HasParseError()) << snap.json;
  EXPECT_TRUE(doc["datetime"].IsInt64());
  EXPECT_EQ(doc["datetime"].GetInt64(), last_day_step);
  EXPECT_FALSE(doc["snaps"].HasMember("paper"));
  const auto& account = doc["snaps"][kSim]["account"];
  // Every money field of the snapshot must parse as a double.
  for (const char* key : {"pre_balance", "deposit", "withdraw", "close_profit", "commission",
                          "premium", "position_profit", "float_profit", "balance", "margin",
                          "frozen_margin", "frozen_commission", "frozen_premium", "available",
                          "risk_ratio", "option_market_value"}) {
    ASSERT_TRUE(account.HasMember(key)) << key;
    EXPECT_TRUE(account[key].IsDouble()) << key << " in " << snap.json;
  }
  EXPECT_EQ(account["pre_balance"].GetDouble(), 10000000.0);
  EXPECT_DOUBLE_EQ(account["balance"].GetDouble(), before->balance);
  EXPECT_NE(snap.json.find("\"pre_balance\":10000000.0"), std::string::npos);

  // The last day is settled on request, once.
  StepContext ctx = Ctx();
  // Both calls use the same context. Only the first writes a snapshot, for the new day, bringing
  // the history from 3 to 4 records.
  counter->FinishTradingDay(ctx);
  counter->FinishTradingDay(ctx);
  EXPECT_EQ(history.size(), 4u);
  EXPECT_EQ(history.back().kind, 8);
}

// After settlement the lot is a yesterday lot. Its close-yesterday trade is written to the history
// with offset kClose.
TEST_F(CounterTest, CloseYesterdayIsAPlainCloseInTheHistory) {
  LoginFutures(kSim);
  market.SetQuote("SHFE.cu2403", 70000, 10, 70010, 10);
  Insert("SHFE.cu2403", future::kBuy, future::kOpen, 1, 70010);
  Step();
  market.day = 20240103;
  Step();
  market.SetQuote("SHFE.cu2403", 70000, 10, 70010, 10);
  auto close = Insert("SHFE.cu2403", future::kSell, future::kCloseYesterday, 1, 70000);
  ASSERT_EQ(close->result, 0) << close->error_msg;
  Step();
  ASSERT_EQ(history.back().kind, 3);
  EXPECT_NE(history.back().json.find("\"offset\":\"kClose\""), std::string::npos);
}

TEST_F(CounterTest, TradingUnitsKeepTheirOwnPositionsAndAccountRecords) {
  LoginFutures("paper", 3, "Brook模拟");
  market.SetQuote("DCE.m2405", 2999, 10, 3000, 10);
  // The order goes to unit 3 of the paper account, and the unit's own account record is created
  // for it.
  auto insert = Insert("DCE.m2405", future::kBuy, future::kOpen, 1, 3000, future::kVolumeAny,
                       future::kGFD, "paper", 3);
  ASSERT_EQ(insert->result, 0);
  Step();
  EXPECT_EQ(Order(insert->order_id, "paper")->unit_id, 3);
  EXPECT_EQ(Position("DCE.m2405", "paper", 3)->long_leg_1.volume_today, 1);
  EXPECT_FALSE(Position("DCE.m2405", "paper", 0));
  ASSERT_TRUE(Account("paper", 3));
  EXPECT_DOUBLE_EQ(Account("paper", 3)->margin, 3000.0);
  // The unit-0 account of "paper" shows the same 3000 margin as unit 3, while the position exists
  // under unit 3 only.
  EXPECT_DOUBLE_EQ(Account("paper", 0)->margin, 3000.0);
  // The counter recorded the new unit in the TradingUnitDb passed in through the options.
  EXPECT_EQ(units.ListUnits("paper"), std::vector<int>{3});
}

// Stock accounts: buys in board lots, T+1 sells, fees and cash.
TEST_F(CounterTest, StockBuyAndSellNextDay) {
  auto login = std::make_shared<security::ReqLogin>();
  login->user_id = "stock";
  login->backend = 1;
  login->broker_id = "Brook股票模拟";
  Send(login);
  auto insert = [&](int direction, int volume, double price) {
    auto order = std::make_shared<security::InsertOrder>();
    order->user_id = "stock";
    order->exchange_id = "SSE";
    order->instrument_id = "600000";
    order->direction = direction;
    order->volume = volume;
    order->price_type = std::isnan(price) ? security::kAny : security::kLimit;
    order->limit_price = price;
    return Send(order);
  };
  market.SetQuote("SSE.600000", 9.99, 100000, 10.0, 100000);
  // 150 is not a multiple of 100. The refusal still leaves a finished order record under
  // "stock|id".
  auto odd = insert(security::kBuy, 150, 10.0);
  EXPECT_NE(odd->result, 0);
  EXPECT_NE(odd->error_msg.find("100 股"), std::string::npos);
  auto refused = Find<security::Order>("stock|" + odd->order_id);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, security::kFinished);

  auto buy = insert(security::kBuy, 1000, 10.0);
  ASSERT_EQ(buy->result, 0) << buy->error_msg;
  Step();
  auto order = Find<security::Order>("stock|" + buy->order_id);
  EXPECT_EQ(order->status, security::kFinished);
  EXPECT_EQ(order->volume_left, 0);
  auto position = Find<security::Position>("stock|SSE.600000");
  ASSERT_TRUE(position);
  EXPECT_EQ(position->volume, 1000);
  EXPECT_EQ(position->volume_his, 0);
  // The buy costs 1000 × 10.0 = 10000; the test expects the commission to be raised to its 5 yuan
  // minimum.
  const double buy_fee = 5.0;  // 10000 x 0.00025 = 2.5 is below the minimum
  EXPECT_DOUBLE_EQ(position->cost, 10000.0 + buy_fee);
  auto account = Find<security::Account>("stock|CNY");
  EXPECT_DOUBLE_EQ(account->available, 10000000.0 - 10000.0 - buy_fee);
  EXPECT_DOUBLE_EQ(account->buy_fee_today, buy_fee);

  // Shares bought today cannot be sold until the next trading day, so this sell is refused.
  auto same_day = insert(security::kSell, 500, 9.9);
  EXPECT_NE(same_day->result, 0);
  EXPECT_NE(same_day->error_msg.find("可卖股数不足"), std::string::npos);

  market.day = 20240103;
  Step();
  EXPECT_EQ(Find<security::Position>("stock|SSE.600000")->volume_his, 1000);
  market.SetQuote("SSE.600000", 11.0, 100000, 11.01, 100000);
  // A market sell of 500 fills at the bid of 11.0, an amount of 5500.
  auto sell = insert(security::kSell, 500, NAN);
  ASSERT_EQ(sell->result, 0) << sell->error_msg;
  Step();
  position = Find<security::Position>("stock|SSE.600000");
  EXPECT_EQ(position->volume, 500);
  // The commission, 5500 × 0.00025 = 1.375, is raised to 5, and the stamp duty is 5500 × 0.0005 =
  // 2.75, 7.75 in all. The profit is 5500 − 7.75 − 10005 / 2 = 489.75.
  const double sell_fee = 5.0 + 5500.0 * 0.0005;
  EXPECT_DOUBLE_EQ(position->sell_fee_today, sell_fee);
  EXPECT_DOUBLE_EQ(position->real_profit_today, 5500.0 - sell_fee - (10000.0 + buy_fee) / 2);
  account = Find<security::Account>("stock|CNY");
  EXPECT_DOUBLE_EQ(account->available, 10000000.0 - 10000.0 - buy_fee + 5500.0 - sell_fee);
  EXPECT_DOUBLE_EQ(account->market_value, 500 * 11.0);
  // Only 500 shares are left, so a sell of 600 is refused.
  EXPECT_EQ(insert(security::kSell, 600, 11.0)->result != 0, true);  // only 500 left
}

// The stamp duty is paid on sells of stocks only: funds and bonds pay the commission alone.
TEST_F(CounterTest, StockSellFeesByInstrumentClass) {
  struct Case {
    const char* symbol;
    double stamp_duty;
  };
  // Worked: 30900 × 3.985 = 123136.5. Its commission is 30.784125, and a stock sell adds 61.56825
  // of stamp duty.
  const double amount = 30900 * 3.985;
  const double commission = amount * 0.00025;  // above the 5 yuan minimum
  const Case cases[] = {
      {"SSE.600000", amount * 0.0005},
      {"SSE.510300", 0.0},
      {"SSE.019547", 0.0},
  };
  for (const Case& c : cases) {
    const std::string key = std::string("fees ") + c.symbol;
    LoginStock(key);
    // 30900 is a whole number of lots, so BuyShares orders exactly 30900 and cancels nothing.
    BuyShares(key, c.symbol, 30900, 3.985);
    EXPECT_DOUBLE_EQ(Find<security::Position>(key + "|" + c.symbol)->cost, amount + commission);
  }
  market.day = 20240103;
  Step();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    const std::string key = std::string("fees ") + c.symbol;
    const double available = Find<security::Account>(key + "|CNY")->available;
    // The bid shows all 30900 at the buy price, and the ask shows none. The sell fills in one
    // trade at the bid, with no price gain.
    market.SetQuote(c.symbol, 3.985, 30900, 3.986, 0);
    auto sell = InsertSecurity(key, c.symbol, security::kSell, 30900, 3.985);
    ASSERT_EQ(sell->result, 0) << sell->error_msg;
    Step();
    auto order = Find<security::Order>(key + "|" + sell->order_id);
    ASSERT_EQ(order->trades.size(), 1u);
    const double fee = commission + c.stamp_duty;
    EXPECT_DOUBLE_EQ(Find<security::Trade>(order->trades.begin()->key)->fee, fee);
    EXPECT_DOUBLE_EQ(Find<security::Position>(key + "|" + c.symbol)->sell_fee_today, fee);
    auto account = Find<security::Account>(key + "|CNY");
    EXPECT_DOUBLE_EQ(account->sell_fee_today, fee);
    // A near comparison, because the cash sum of these fractional amounts need not round exactly
    // to the expected double.
    EXPECT_NEAR(account->available, available + amount - fee, 1e-6);
  }
}

// Sells take whole board lots, or the odd remainder of the sellable shares all at once (STAR
// shares: 200 at least, or all sellable shares when fewer). Shares held by an open sell are not
// sellable. A refused sell ends at once with its text and leaves the account as it was.
TEST_F(CounterTest, StockSellsOfOddLots) {
  struct Case {
    const char* name;
    const char* symbol;
    int held;
    int open_sell;  // shares an earlier sell still holds (0: none)
    int volume;
    const char* refusal;  // nullptr: taken
  };
  const char* const kMain300 =
      "卖出股数必须是 100 股的整数倍, 不足 100 股的零股须一次性卖出 (可卖 300 股).";
  const char* const kMain450 =
      "卖出股数必须是 100 股的整数倍, 不足 100 股的零股须一次性卖出 (可卖 450 股).";
  const char* const kStar451 =
      "科创板股票卖出股数不能少于 200 股, 不足 200 股的余额须一次性卖出 (可卖 451 股).";
  const char* const kStar150 =
      "科创板股票卖出股数不能少于 200 股, 不足 200 股的余额须一次性卖出 (可卖 150 股).";
  const Case cases[] = {
      {"whole lots", "SSE.600000", 450, 0, 400, nullptr},
      {"everything held", "SSE.600000", 450, 0, 450, nullptr},
      {"the odd remainder alone", "SSE.600000", 450, 0, 50, nullptr},
      {"a lot with the odd remainder", "SSE.600000", 450, 0, 150, nullptr},
      {"part of the odd remainder", "SSE.600000", 450, 0, 30, kMain450},
      {"a lot with part of the odd remainder", "SSE.600000", 450, 0, 120, kMain450},
      {"an odd volume of whole lots", "SSE.600000", 300, 0, 150, kMain300},
      {"the remainder an open sell left", "SSE.600000", 450, 400, 50, nullptr},
      {"the remainder an open sell holds", "SSE.600000", 450, 150, 50, kMain300},
      {"a fund's odd volume of whole lots", "SSE.510300", 300, 0, 150, kMain300},
      {"STAR: 200 or more", "SSE.688981", 451, 0, 201, nullptr},
      {"STAR: everything held", "SSE.688981", 451, 0, 451, nullptr},
      {"STAR: the 51 above 400", "SSE.688981", 451, 0, 51, kStar451},
      {"STAR: 100 of 451", "SSE.688981", 451, 0, 100, kStar451},
      {"STAR: all of fewer than 200 sellable", "SSE.688981", 350, 200, 150, nullptr},
      {"STAR: part of fewer than 200 sellable", "SSE.688981", 350, 200, 100, kStar150},
  };
  // Each case buys its holding into its own account, named after the case. BuyShares orders whole
  // lots and cancels the unfilled rest, so 451 STAR shares come from an order of 500.
  for (const Case& c : cases) {
    LoginStock(c.name);
    BuyShares(c.name, c.symbol, c.held, 10.0);
  }
  market.day = 20240103;
  Step();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = c.name;
    // Sells rest at 20 above the bid of 10, so whatever is taken stays open.
    market.SetQuote(c.symbol, 10.0, 100000, 10.01, 100000);
    // An open sell resting at 20 holds its shares. With 450 held and 150 held back, 300 are
    // sellable, and the refusal text reports that 300.
    if (c.open_sell > 0) {
      ASSERT_EQ(InsertSecurity(key, c.symbol, security::kSell, c.open_sell, 20.0)->result, 0);
    }
    // The Step publishes the open sell before the position and account are saved for the later
    // comparison.
    Step();
    const auto position = Find<security::Position>(key + "|" + c.symbol);
    const auto account = Find<security::Account>(key + "|CNY");
    auto sell = InsertSecurity(key, c.symbol, security::kSell, c.volume, 20.0);
    Step();
    auto order = Find<security::Order>(key + "|" + sell->order_id);
    ASSERT_TRUE(order);
    EXPECT_TRUE(order->trades.empty());
    // The sell at 20 is far above the bid of 10, so nothing fills whether the sell is taken or
    // refused.
    EXPECT_EQ(order->volume_left, c.volume);
    if (!c.refusal) {
      EXPECT_EQ(sell->result, 0) << sell->error_msg;
      EXPECT_EQ(order->status, security::kAlive);
      continue;
    }
    EXPECT_NE(sell->result, 0);
    EXPECT_EQ(sell->error_msg, c.refusal);
    EXPECT_EQ(order->status, security::kFinished);
    EXPECT_EQ(order->status_msg, c.refusal);
    // The account as it was, and every sellable share still sells at once.
    EXPECT_EQ(Find<security::Position>(key + "|" + c.symbol)->volume, position->volume);
    EXPECT_EQ(Find<security::Position>(key + "|" + c.symbol)->sell_volume_today, 0);
    EXPECT_DOUBLE_EQ(Find<security::Account>(key + "|CNY")->available, account->available);
    // Selling everything still sellable is always accepted: 450 − 150 = 300 whole lots, or all 150
    // STAR shares when fewer than 200 are left.
    auto rest = InsertSecurity(key, c.symbol, security::kSell, c.held - c.open_sell, 20.0);
    EXPECT_EQ(rest->result, 0) << rest->error_msg;
  }
}

// The two history texts as the report parses them: keys in the report's order, every money field
// a floating-point number whatever its value (an integer text outside int32 would read as NaN),
// times as integers.
TEST(CounterHistoryJson, KeysInOrderAndEveryDoubleWrittenAsAFloatingPointNumber) {
  struct Case {
    double value;
    const char* text;
  };
  // Each value must come back with a decimal point or exponent: 3.0 as "3.0", 3e9 as
  // "3000000000.0", NaN as "NaN". The parser reads NaN only because of kParseNanAndInfFlag.
  const Case cases[] = {
      {3.0, "3.0"},         {3000000000.0, "3000000000.0"}, {-70010.5, "-70010.5"},
      {0.1, "0.1"},         {1e21, "1e21"},                 {-2.5e-7, "-2.5e-7"},
      {0.0, "0.0"},         {NAN, "NaN"},
  };
  const std::vector<std::string> trade_keys = {
      "seqno",     "user_id", "exchange_id", "instrument_id", "order_id",         "exchange_trade_id",
      "direction", "offset",  "volume",      "price",         "trade_date_time", "commission"};
  const std::vector<std::string> account_keys = {
      "user_id",         "currency",     "pre_balance",  "deposit",       "withdraw",
      "close_profit",    "commission",   "premium",      "position_profit", "float_profit",
      "balance",         "margin",       "frozen_margin", "frozen_commission", "frozen_premium",
      "available",       "risk_ratio",   "option_market_value"};
  // This value is above 2^53, so a double cannot hold it exactly. It reads back unchanged only if
  // written as an integer.
  constexpr int64_t kTime = 1704157200123456789LL;
  // Collects member names in document order, so comparing the vectors checks the key order as well
  // as the set of keys.
  auto keys_of = [](const rapidjson::Value& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.GetObject()) keys.push_back(member.name.GetString());
    return keys;
  };
  // NaN never equals itself, so two NaNs are counted as the same value here.
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    future::Trade trade;
    trade.seqno = 7;
    trade.user_id = "sim";
    trade.exchange_id = "SHFE";
    trade.instrument_id = "cu2403";
    trade.order_id = "12";
    trade.exchange_trade_id = "5";
    trade.direction = future::kSell;
    trade.offset = future::kCloseToday;
    trade.volume = 3;
    trade.price = c.value;
    trade.trade_date_time = kTime;
    trade.commission = c.value;
    const std::string trade_json = marlo::core::TradeHistoryJson(trade);
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseNanAndInfFlag>(trade_json.c_str());
    ASSERT_FALSE(doc.HasParseError()) << trade_json;
    ASSERT_EQ(keys_of(doc), std::vector<std::string>{"trade"});
    const auto& t = doc["trade"];
    EXPECT_EQ(keys_of(t), trade_keys);
    EXPECT_EQ(std::string(t["direction"].GetString()), "kSell");
    EXPECT_EQ(std::string(t["offset"].GetString()), "kCloseToday");
    EXPECT_TRUE(t["trade_date_time"].IsInt64() && !t["trade_date_time"].IsDouble());
    EXPECT_EQ(t["trade_date_time"].GetInt64(), kTime);
    for (const char* key : {"price", "commission"}) {
      EXPECT_TRUE(t[key].IsDouble()) << key << " in " << trade_json;
      EXPECT_TRUE(same(t[key].GetDouble(), c.value)) << key;
      EXPECT_NE(trade_json.find("\"" + std::string(key) + "\":" + c.text), std::string::npos)
          << trade_json;
    }

    future::Account account;
    account.user_key = "sim";
    account.user_id = "sim";
    account.currency = "CNY";
    // Sets all 16 money fields of the account, through pointers to members, to the case's value.
    for (double future::AccountBase::*field :
         {&future::AccountBase::pre_balance, &future::AccountBase::deposit,
          &future::AccountBase::withdraw, &future::AccountBase::close_profit,
          &future::AccountBase::commission, &future::AccountBase::premium,
          &future::AccountBase::position_profit, &future::AccountBase::float_profit,
          &future::AccountBase::balance, &future::AccountBase::margin,
          &future::AccountBase::frozen_margin, &future::AccountBase::frozen_commission,
          &future::AccountBase::frozen_premium, &future::AccountBase::available,
          &future::AccountBase::risk_ratio, &future::AccountBase::market_value}) {
      account.*field = c.value;
    }
    // Snapshot entries are keyed by user_id, "sim", each holding an "account" object.
    const std::string snap_json = marlo::core::SnapshotHistoryJson(kTime, {&account});
    rapidjson::Document snap;
    snap.Parse<rapidjson::kParseNanAndInfFlag>(snap_json.c_str());
    ASSERT_FALSE(snap.HasParseError()) << snap_json;
    EXPECT_EQ(keys_of(snap), (std::vector<std::string>{"datetime", "snaps"}));
    EXPECT_TRUE(snap["datetime"].IsInt64() && !snap["datetime"].IsDouble());
    EXPECT_EQ(snap["datetime"].GetInt64(), kTime);
    EXPECT_EQ(keys_of(snap["snaps"]), std::vector<std::string>{"sim"});
    EXPECT_EQ(keys_of(snap["snaps"]["sim"]), std::vector<std::string>{"account"});
    const auto& a = snap["snaps"]["sim"]["account"];
    EXPECT_EQ(keys_of(a), account_keys);
    // Starts at 2 to skip user_id and currency, the two string keys. The remaining 16 keys must
    // all carry the case's value in its exact text.
    for (std::size_t i = 2; i < account_keys.size(); ++i) {
      const char* key = account_keys[i].c_str();
      EXPECT_TRUE(a[key].IsDouble()) << key << " in " << snap_json;
      EXPECT_TRUE(same(a[key].GetDouble(), c.value)) << key;
      EXPECT_NE(snap_json.find("\"" + account_keys[i] + "\":" + c.text), std::string::npos)
          << key;
    }
  }
}

}  // namespace
