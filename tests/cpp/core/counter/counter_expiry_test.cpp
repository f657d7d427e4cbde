// Tests of the counter's day-end marking and expiry: positions valued at the day's settlement
// price, and a future, options in and out of the money held through their last trading day.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue_market.h"
#include "core/counter/counter.h"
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
namespace md = marlo::md;

constexpr int64_t kSecond = 1000000000LL;
constexpr int64_t kDayOne = 1773363600LL * kSecond;         // 2026-03-13 09:00 at UTC+8
constexpr int64_t kDayTwo = kDayOne + 3 * 86400 * kSecond;  // 2026-03-16 09:00, the last day
constexpr int64_t kExpiry = kDayTwo + 6 * 3600 * kSecond;   // 2026-03-16 15:00
constexpr int64_t kDayThree = kDayTwo + 86400 * kSecond;    // 2026-03-17 09:00
constexpr char kSim[] = "sim";
constexpr char kFuture[] = "SHFE.rb2603";
constexpr char kCallIn[] = "SHFE.rb2603C3400";
constexpr char kCallOut[] = "SHFE.rb2603C3700";
constexpr char kPutIn[] = "SHFE.rb2603P3600";

// A market of one expiring future and three options on it, with settlement prices the test sets.
class ExpiryMarket : public test_support::CatalogueMarket {
 public:
  ExpiryMarket() {
    Add(kFuture, md::kFuture, 3000, 4, 0.0, md::kCall);
    Add(kCallIn, md::kOption, 2000, 1, 3400, md::kCall);
    Add(kCallOut, md::kOption, 2000, 1, 3700, md::kCall);
    Add(kPutIn, md::kOption, 2000, 1, 3600, md::kPut);
  }

  // Trading days start at 18:00 of the day before; the three days of the test.
  int TradingDay(int64_t now) const override {
    if (now < kDayOne + 9 * 3600 * kSecond) return 20260313;
    if (now < kDayTwo + 9 * 3600 * kSecond) return 20260316;
    return 20260317;
  }
  double SettlementPrice(const std::string& symbol, int trading_day) const override {
    auto it = settlements.find({symbol, trading_day});
    return it == settlements.end() ? NAN : it->second;
  }

  // A quote at one price on both sides, deep enough for every order of the test.
  void SetQuote(const std::string& symbol, double price) {
    md::Instrument quote = catalogue.at(symbol);
    quote.datetime = ++serial;
    quote.bid_price1 = quote.ask_price1 = quote.last_price = price;
    quote.bid_volume1 = quote.ask_volume1 = 100;
    quotes[symbol] = quote;
  }

  std::map<std::pair<std::string, int>, double> settlements;
  int64_t serial = 0;

 private:
  void Add(const std::string& symbol, md::ProductClass ins_class, double margin,
           double commission, double strike, md::OptionClass option_class) {
    md::Instrument ins;
    ins.symbol = symbol;
    ins.exchange_id = "SHFE";
    ins.instrument_id = symbol.substr(5);
    ins.ins_class = ins_class;
    ins.volume_multiple = 10;
    ins.margin = margin;
    ins.commission = commission;
    ins.price_tick = 1.0;
    ins.expire_datetime = kExpiry;
    if (ins_class == md::kOption) {
      ins.underlying.key = kFuture;
      ins.strike_price = strike;
      ins.option_class = option_class;
    }
    catalogue[symbol] = ins;
  }
};

class CounterExpiryTest : public ::testing::Test {
 protected:
  CounterExpiryTest()
      : counter(market, [this](future::AccountHisRecord record) { history.push_back(record); }) {}

  StepContext Ctx() { return StepContext{db, now, false}; }

  void StepAt(int64_t time) {
    now = time;
    StepContext ctx = Ctx();
    counter.Advance(ctx);
    db.FinishStep();
  }

  template <typename C>
  void Send(std::shared_ptr<C> command) {
    StepContext ctx = Ctx();
    ASSERT_EQ(counter.HandleCommand(command, ctx), CommandOutcome::kFinished);
    ASSERT_EQ(command->result, 0) << command->error_msg;
  }

  void Login() {
    auto login = std::make_shared<future::ReqLogin>();
    login->user_id = kSim;
    login->backend = 4;
    login->broker_id = "BexaSim";
    Send(login);
  }

  void Insert(const std::string& symbol, int direction, int offset, int volume, double price) {
    auto order = std::make_shared<future::InsertOrder>();
    order->user_id = kSim;
    order->exchange_id = "SHFE";
    order->instrument_id = symbol.substr(5);
    order->direction = direction;
    order->offset = offset;
    order->volume = volume;
    order->price_type = future::kLimit;
    order->limit_price = price;
    order->time_condition = future::kGFD;
    order->volume_condition = future::kVolumeAny;
    Send(order);
  }

  template <typename T>
  std::shared_ptr<const T> Find(const std::string& key) {
    const auto& map = db.readers.front()->GetRecords<T>();
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second->record;
  }
  std::shared_ptr<const future::Account> Account() {
    return Find<future::Account>(std::string(kSim) + "|0|CNY");
  }
  std::shared_ptr<const future::Position> Position(const std::string& symbol) {
    return Find<future::Position>(future::Position::MakeKey(kSim, 0, symbol));
  }
  std::vector<std::string> Notices() {
    std::vector<std::string> texts;
    for (const auto& entry : db.readers.front()->GetRecords<future::Notice>()) {
      texts.push_back(entry.second->record->message);
    }
    return texts;
  }

  // Day one: 2 rb bought at 3500, the 3400 call and the 3700 call bought at 120 and 5, the 3600
  // put sold at 130; settled at 3510, 125, 4 and 128.
  void OpenOnDayOne() {
    StepAt(kDayOne);
    Login();
    market.SetQuote(kFuture, 3500);
    market.SetQuote(kCallIn, 120);
    market.SetQuote(kCallOut, 5);
    market.SetQuote(kPutIn, 130);
    Insert(kFuture, future::kBuy, future::kOpen, 2, 3500);
    Insert(kCallIn, future::kBuy, future::kOpen, 1, 120);
    Insert(kCallOut, future::kBuy, future::kOpen, 1, 5);
    Insert(kPutIn, future::kSell, future::kOpen, 1, 130);
    StepAt(kDayOne + kSecond);
    market.settlements[{kFuture, 20260313}] = 3510;
    market.settlements[{kCallIn, 20260313}] = 125;
    market.settlements[{kCallOut, 20260313}] = 4;
    market.settlements[{kPutIn, 20260313}] = 128;
  }

  std::vector<rapidjson::Document> Parsed(int kind) {
    std::vector<rapidjson::Document> docs;
    for (const auto& record : history) {
      if (record.kind != kind) continue;
      docs.emplace_back();
      docs.back().Parse<rapidjson::kParseNanAndInfFlag>(record.json.c_str());
    }
    return docs;
  }

  BexaNodeDb db;
  ExpiryMarket market;
  std::vector<future::AccountHisRecord> history;
  Counter counter;
  int64_t now = kDayOne;
};

TEST_F(CounterExpiryTest, DayEndValuesPositionsAtTheSettlementPrice) {
  OpenOnDayOne();
  // The last prices of the day differ from the settlement prices.
  market.SetQuote(kFuture, 3530);
  market.SetQuote(kCallIn, 140);
  StepAt(kDayOne + 2 * kSecond);
  StepAt(kDayTwo);  // the next trading day settles the first

  auto account = Account();
  // Commission 2 x 4 + 3 x 1; premium 1200 + 50 - 1300; rb at 3510: +200; options at their
  // settlement: 1250 + 40 - 1280.
  EXPECT_DOUBLE_EQ(account->pre_balance, 10000000.0 - 11.0 + 50.0 + 200.0 + 10.0);
  auto rb = Position(kFuture);
  EXPECT_DOUBLE_EQ(rb->long_leg_1.position_price, 3510.0);
  EXPECT_DOUBLE_EQ(rb->long_leg_1.open_price, 3500.0);
  auto snaps = Parsed(8);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_DOUBLE_EQ(snaps[0]["snaps"][kSim]["account"]["balance"].GetDouble(),
                   10000000.0 - 11.0 + 50.0 + 200.0 + 10.0);
  EXPECT_DOUBLE_EQ(snaps[0]["snaps"][kSim]["account"]["option_market_value"].GetDouble(), 10.0);
}

TEST_F(CounterExpiryTest, LastTradingDaySettlesFuturesAndExercisesOptionsForCash) {
  OpenOnDayOne();
  StepAt(kDayTwo);
  // The last day: rb settles at 3550, so the 3400 call is worth 150, the 3600 put 50 and the
  // 3700 call nothing. A resting order in the contract ends with the day.
  market.SetQuote(kFuture, 3560);
  Insert(kFuture, future::kBuy, future::kOpen, 1, 3000);
  StepAt(kDayTwo + kSecond);
  market.settlements[{kFuture, 20260316}] = 3550;
  const int64_t last_step = kExpiry - 10 * kSecond;
  StepAt(last_step);
  ASSERT_EQ(Parsed(3).size(), 4u);  // the four opening trades only
  StepAt(kDayThree);

  // One closing trade per held side, at the final price, in the history.
  struct Expected {
    const char* instrument_id;
    const char* direction;
    int volume;
    double price;
  };
  const Expected expected[] = {{"rb2603", "kSell", 2, 3550.0},
                               {"rb2603C3400", "kSell", 1, 150.0},
                               {"rb2603C3700", "kSell", 1, 0.0},
                               {"rb2603P3600", "kBuy", 1, 50.0}};
  auto trades = Parsed(3);
  ASSERT_EQ(trades.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& trade = trades[4 + i]["trade"];
    SCOPED_TRACE(expected[i].instrument_id);
    EXPECT_EQ(std::string(trade["instrument_id"].GetString()), expected[i].instrument_id);
    EXPECT_EQ(std::string(trade["direction"].GetString()), expected[i].direction);
    EXPECT_EQ(std::string(trade["offset"].GetString()), "kClose");
    EXPECT_EQ(trade["volume"].GetInt(), expected[i].volume);
    EXPECT_DOUBLE_EQ(trade["price"].GetDouble(), expected[i].price);
    EXPECT_DOUBLE_EQ(trade["commission"].GetDouble(), 0.0);
    EXPECT_EQ(trade["trade_date_time"].GetInt64(), last_step);
    // The same trade in the store.
    auto stored = Find<future::Trade>(std::string(kSim) + "|" +
                                      trade["exchange_trade_id"].GetString());
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->price, expected[i].price);
  }

  // Nothing left: no lots, no margin; the whole result booked.
  for (const char* symbol : {kFuture, kCallIn, kCallOut, kPutIn}) {
    auto position = Position(symbol);
    EXPECT_EQ(position->long_leg_1.volume_his + position->long_leg_1.volume_today +
                  position->short_leg_1.volume_his + position->short_leg_1.volume_today,
              0)
        << symbol;
    EXPECT_EQ(position->long_leg_1.margin + position->short_leg_1.margin, 0.0) << symbol;
  }
  // Day two: rb (3550 - 3510) x 20 = 800 closed; options: 1500 received for the call, 500 paid
  // for the put, against yesterday's value of 10.
  const double day_one = 10000000.0 - 11.0 + 50.0 + 200.0 + 10.0;
  const double day_two = day_one + 800.0 + 1500.0 - 500.0 - 10.0;
  // The same as the round trips: rb 1000 - 8, the calls 300 - 1 and -50 - 1, the put 800 - 1.
  EXPECT_DOUBLE_EQ(day_two, 10000000.0 + 992.0 + 299.0 - 51.0 + 799.0);
  auto snaps = Parsed(8);
  ASSERT_EQ(snaps.size(), 2u);
  const auto& snap = snaps[1]["snaps"][kSim]["account"];
  EXPECT_DOUBLE_EQ(snap["balance"].GetDouble(), day_two);
  EXPECT_DOUBLE_EQ(snap["close_profit"].GetDouble(), 800.0);
  EXPECT_DOUBLE_EQ(snap["premium"].GetDouble(), -1000.0);
  EXPECT_DOUBLE_EQ(snap["margin"].GetDouble(), 0.0);
  EXPECT_DOUBLE_EQ(snap["option_market_value"].GetDouble(), 0.0);
  auto account = Account();
  EXPECT_DOUBLE_EQ(account->balance, day_two);
  EXPECT_DOUBLE_EQ(account->available, day_two);
  EXPECT_DOUBLE_EQ(account->margin, 0.0);

  // The resting order ended with the day; each settlement was announced.
  for (const auto& entry : db.readers.front()->GetRecords<future::Order>()) {
    EXPECT_EQ(entry.second->record->status, future::kFinished);
  }
  const std::vector<std::string> notices = Notices();
  const auto has = [&](const std::string& text) {
    for (const auto& notice : notices) {
      if (notice.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("到期结算通知: 账户 sim, 合约 SHFE.rb2603 最后交易日收盘, 多头 2 手按结算价 3550 平仓."));
  EXPECT_TRUE(has("期权行权通知: 账户 sim, 合约 SHFE.rb2603C3400 到期行权, 多头 1 手按标的结算价 "
                  "3550 与行权价 3400 之差 150 现金了结."));
  EXPECT_TRUE(has("期权行权通知: 账户 sim, 合约 SHFE.rb2603P3600 到期行权, 空头 1 手按标的结算价 "
                  "3550 与行权价 3600 之差 50 现金了结."));
  EXPECT_TRUE(has("期权到期通知: 账户 sim, 合约 SHFE.rb2603C3700 到期为虚值, 多头 1 手作废."));

  // Settled once: later days add nothing for the expired contracts.
  StepAt(kDayThree + 86400 * kSecond);
  EXPECT_EQ(Parsed(3).size(), 8u);
}

TEST_F(CounterExpiryTest, AWindowEndingBeforeTheCloseLeavesThePositionsOpen) {
  OpenOnDayOne();
  StepAt(kDayTwo);
  market.settlements[{kFuture, 20260316}] = 3550;
  StepAt(kExpiry - 3600 * kSecond);
  StepContext ctx = Ctx();
  counter.FinishTradingDay(ctx);
  db.FinishStep();
  EXPECT_EQ(Parsed(3).size(), 4u);
  EXPECT_EQ(Position(kFuture)->long_leg_1.volume_his, 2);
}

}  // namespace
