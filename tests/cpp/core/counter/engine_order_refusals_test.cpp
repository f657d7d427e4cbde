// The engine's counter refuses what an exchange refuses, live (clock pinned) and in a backtest:
// every refused order ends finished with nothing traded, says why, and leaves the account as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../support/simulated_login.h"
#include "marlo/backtest_service.h"
#include "marlo/bexa_api.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace {

// Each Engine builds its own API, live when given no backtest service and otherwise driven by that
// service. It logs in the futures account BEXASIM through the test helper and the stock account
// STOCKS on backend 1. It also offers helpers to subscribe a quote, send a futures open and read
// orders and the account. ExpectRefused sends a table of inserts and checks each one's result,
// message and finished order record straight after its request. It then runs three steps and
// checks that no trade appeared and that balance, available, frozen margin and frozen commission
// did not move. PriceAndVolumeCases builds its expected texts from the price band of a quote the
// engine itself supplies. Live tests pin the clock before building an Engine; the backtest test
// clears it and moves the service's clock into the session.
constexpr char kAccount[] = "BEXASIM";
constexpr char kStockAccount[] = "STOCKS";
// NaN marks a stock case whose price is taken from the quote's lower limit when the order is sent.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// One futures order (an open) the exchange refuses, with the text the counter gives.
struct FuturesCase {
  const char* name;
  const char* exchange;
  const char* instrument;
  int direction;
  int price_type;
  double price;
  int volume;
  // The exact text expected both in the command's error_msg and in the order's last_msg.
  std::string text;
};

// Creating it logs both accounts in, so the mock clock must already be set when it is constructed;
// every test pins the clock before building one. The destructor closes the API.
class Engine {
 public:
  explicit Engine(std::shared_ptr<marlo::md::BackTestService> service = nullptr) {
    marlo::BexaApiOptions options;
    options.backtest_service = service;
    api = marlo::BexaApi::Create(options, nullptr);
    db = api->GetNodeDb();
    test_support::LoginSimulatedAccount(api, kAccount);
    auto stock = std::make_shared<marlo::security::ReqLogin>();
    stock->user_id = kStockAccount;
    stock->user_name = kStockAccount;
    stock->backend = 1;
    stock->broker_id = "Brook股票模拟";
    marlo::SyncRequest(api, stock);
    // A failed stock login is reported but does not stop construction.
    EXPECT_EQ(stock->result, 0) << stock->error_msg;
  }
  ~Engine() { api->Close(); }

  template <typename T>
  const auto& Records() {
    return db->readers.front()->GetRecords<T>();
  }

  // Subscribes one symbol and runs a single step, which is what lets the quote reach the store
  // before the lookup. Returns null if it has not arrived.
  std::shared_ptr<const marlo::md::Instrument> Quote(const std::string& symbol) {
    auto subscribe = std::make_shared<marlo::md::SubscribeQuote>();
    subscribe->symbols = {symbol};
    marlo::SyncRequest(api, subscribe);
    api->RunOnce(0);
    const auto& quotes = Records<marlo::md::Instrument>();
    auto it = quotes.find(symbol);
    return it == quotes.end() ? nullptr : it->second->record;
  }

  // Every insert is an open for BEXASIM. limit_price is set from price for market orders too.
  std::shared_ptr<marlo::future::InsertOrder> Insert(const char* exchange, const char* instrument,
                                                     int direction, int price_type, double price,
                                                     int volume) {
    auto insert = std::make_shared<marlo::future::InsertOrder>();
    insert->user_id = kAccount;
    insert->exchange_id = exchange;
    insert->instrument_id = instrument;
    insert->direction = direction;
    insert->offset = marlo::future::kOpen;
    insert->volume = volume;
    insert->price_type = price_type;
    insert->limit_price = price;
    // Market (kAny) orders go immediate-or-cancel and all others good-for-day, so a valid limit
    // order could rest.
    insert->time_condition =
        price_type == marlo::future::kAny ? marlo::future::kIOC : marlo::future::kGFD;
    marlo::SyncRequest(api, insert);
    return insert;
  }

  std::shared_ptr<const marlo::future::Order> Order(const std::string& order_id) {
    const auto& orders = Records<marlo::future::Order>();
    auto it = orders.find(std::string(kAccount) + "|" + order_id);
    // Returns the record, or null when no order has that id, which ExpectRefused asserts against.
    return it == orders.end() ? nullptr : it->second->record;
  }

  marlo::future::Account Account() {
    // Copied by value, so a copy taken before the inserts keeps its numbers while the engine goes
    // on publishing. .at throws if the account key is missing.
    return *Records<marlo::future::Account>().at(std::string(kAccount) + "|0|CNY")->record;
  }

  std::shared_ptr<marlo::BexaApi> api;
  std::shared_ptr<marlo::BexaNodeDb> db;
};

std::string Text(double value) {
  char text[64];
  // %g drops trailing zeros, so 3200.5 prints as "3200.5" and 3000 as "3000", the form the
  // expected texts are compared in.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Runs the table against the engine: each case is refused with its text, its order record is
// finished with nothing traded, and the account reads as before.
void ExpectRefused(Engine& engine, std::vector<FuturesCase> cases) {
  const marlo::future::Account before = engine.Account();
  // Taken before the first insert, so the final checks cover the whole table.
  const std::size_t trades = engine.Records<marlo::future::Trade>().size();
  // cases was passed by value, so the loop walks its own copy.
  for (FuturesCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto insert = engine.Insert(c.exchange, c.instrument, c.direction, c.price_type, c.price,
                                c.volume);
    EXPECT_NE(insert->result, 0);
    EXPECT_EQ(insert->error_msg, c.text);
    auto order = engine.Order(insert->order_id);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->status, marlo::future::kFinished);
    EXPECT_EQ(order->last_msg, c.text);
    // volume_left still equals the whole requested volume, so nothing was filled.
    EXPECT_EQ(order->volume_left, c.volume);
  }
  // Three steps after all inserts give any trade or account change time to publish before the
  // final checks.
  for (int i = 0; i < 3; ++i) engine.api->RunOnce(0);
  EXPECT_EQ(engine.Records<marlo::future::Trade>().size(), trades);
  const marlo::future::Account after = engine.Account();
  EXPECT_DOUBLE_EQ(after.balance, before.balance);
  EXPECT_DOUBLE_EQ(after.available, before.available);
  EXPECT_DOUBLE_EQ(after.frozen_margin, before.frozen_margin);
  EXPECT_DOUBLE_EQ(after.frozen_commission, before.frozen_commission);
}

// The cases that hold in both modes on `instrument` of SHFE (tick 1, at most 1000 lots a limit
// order) and DCE.`dce` (at most 500 lots a market order), with the day's band of `quote`.
std::vector<FuturesCase> PriceAndVolumeCases(const marlo::md::Instrument& quote,
                                             const char* instrument, const char* dce) {
  const std::string symbol = std::string("SHFE.") + instrument;
  // The band comes from the quote, so the expected texts follow whatever limits the market gives.
  // For example, a lower limit of 3200 gives an off-grid price of 3200.5.
  const double upper = quote.upper_limit;
  const double lower = quote.lower_limit;
  return {
      {"off the tick grid", "SHFE", instrument, marlo::future::kBuy, marlo::future::kLimit,
       lower + 0.5, 1,
       "委托价格 " + Text(lower + 0.5) + " 不是合约 " + symbol + " 最小变动价位 1 的整数倍."},
      {"zero price", "SHFE", instrument, marlo::future::kBuy, marlo::future::kLimit, 0.0, 1,
       "委托价格错误, 必须大于 0."},
      {"negative price", "SHFE", instrument, marlo::future::kSell, marlo::future::kLimit, -5.0,
       1, "委托价格错误, 必须大于 0."},
      {"above the upper limit", "SHFE", instrument, marlo::future::kBuy, marlo::future::kLimit,
       upper + 1, 1,
       "委托价格 " + Text(upper + 1) + " 高于合约 " + symbol + " 的涨停价 " + Text(upper) + "."},
      {"below the lower limit", "SHFE", instrument, marlo::future::kSell, marlo::future::kLimit,
       lower - 1, 1,
       "委托价格 " + Text(lower - 1) + " 低于合约 " + symbol + " 的跌停价 " + Text(lower) + "."},
      {"more lots than a limit order takes", "SHFE", instrument, marlo::future::kBuy,
       marlo::future::kLimit, lower, 1001,
       "下单手数 1001 超过合约 " + symbol + " 的最大限价单手数 1000."},
      {"more lots than a market order takes", "DCE", dce, marlo::future::kBuy,
       marlo::future::kAny, 0.0, 501,
       "下单手数 501 超过合约 DCE." + std::string(dce) + " 的最大市价单手数 500."},
      {"expired", "DCE", "m2205", marlo::future::kBuy, marlo::future::kAny, 0.0, 1,
       "合约 DCE.m2205 已到期下市."},
  };
}

// Only clears the mock clock; each test pins its own time.
class LiveRefusals : public ::testing::Test {
 protected:
  void TearDown() override { marlo::MockDateTime(0); }
};

TEST_F(LiveRefusals, OrdersAnExchangeRefusesAreRefused) {
  // A Monday morning inside the day session.
  marlo::MockDateTime(marlo::StringToEpochNano("2026-12-14 10:00:00"));
  Engine engine;
  auto quote = engine.Quote("SHFE.rb2701");
  ASSERT_TRUE(quote);
  // The expected texts print these limits, so a NaN band would make every text wrong.
  ASSERT_TRUE(std::isfinite(quote->upper_limit) && std::isfinite(quote->lower_limit));
  auto cases = PriceAndVolumeCases(*quote, "rb2701", "m2701");
  cases.push_back({"not yet listed", "SHFE", "cu2712", marlo::future::kBuy,
                   marlo::future::kLimit, 80000.0, 1, "合约 SHFE.cu2712 尚未上市."});
  ExpectRefused(engine, cases);
}

TEST_F(LiveRefusals, OrdersOutsideTheSessionsAreRefusedAndAuctionOrdersRest) {
  // 07:30 on a Monday, 10:00 on a Saturday, 10:00 on a public holiday (Thursday 2026-10-01),
  // the evening before it and the auction minutes before a night session the holidays remove
  // (Wednesday 2026-10-07): no session.
  for (const char* when : {"2026-12-14 07:30:00", "2026-12-12 10:00:00", "2026-10-01 10:00:00",
                           "2026-09-30 21:30:00", "2026-10-07 20:57:00"}) {
    SCOPED_TRACE(when);
    marlo::MockDateTime(marlo::StringToEpochNano(when));
    // A new engine for each time, because the clock must be pinned before the engine is built.
    Engine engine;
    auto quote = engine.Quote("SHFE.rb2701");
    ASSERT_TRUE(quote);
    ExpectRefused(engine, {{"outside the sessions", "SHFE", "rb2701", marlo::future::kBuy,
                            marlo::future::kLimit, 3000.0, 1,
                            "当前时间不在合约 SHFE.rb2701 的交易时段内."}});
  }

  // 20:57 on a Monday: the call auction before the night session takes the order, which rests
  // although it crosses the book, and trades once continuous trading starts.
  marlo::MockDateTime(marlo::StringToEpochNano("2026-12-14 20:57:00"));
  Engine engine;
  auto quote = engine.Quote("SHFE.rb2701");
  ASSERT_TRUE(quote);
  // Buying at the upper limit is the most aggressive price the band allows.
  auto insert = engine.Insert("SHFE", "rb2701", marlo::future::kBuy, marlo::future::kLimit,
                              quote->upper_limit, 1);
  ASSERT_EQ(insert->result, 0) << insert->error_msg;
  for (int i = 0; i < 3; ++i) engine.api->RunOnce(0);
  // After three steps in the auction the order is still alive and nothing has traded.
  EXPECT_EQ(engine.Order(insert->order_id)->status, marlo::future::kAlive);
  EXPECT_TRUE(engine.Records<marlo::future::Trade>().empty());
  // The clock moves past the open of continuous trading on the same engine, and the next steps
  // fill the resting order.
  marlo::MockDateTime(marlo::StringToEpochNano("2026-12-14 21:00:01"));
  for (int i = 0; i < 3; ++i) engine.api->RunOnce(0);
  EXPECT_EQ(engine.Order(insert->order_id)->status, marlo::future::kFinished);
  EXPECT_EQ(engine.Order(insert->order_id)->volume_left, 0);
}

TEST_F(LiveRefusals, StockOrdersAnExchangeRefusesAreRefused) {
  struct StockCase {
    const char* name;
    const char* when;
    const char* instrument;
    double price;  // NaN: the day's lower limit
    int volume;
    std::string text;
  };
  const std::vector<StockCase> cases = {
      {"before the session", "2026-12-14 07:17:00", "601318", 40.0, 100,
       "当前时间不在证券 SSE.601318 的交易时段内."},
      {"above the upper limit", "2026-12-14 10:00:00", "601318", 9999.0, 100, ""},
      {"off the tick grid", "2026-12-14 10:00:00", "601318", 40.005, 100,
       "委托价格 40.005 不是证券 SSE.601318 最小变动价位 0.01 的整数倍."},
      {"an odd lot", "2026-12-14 10:00:00", "601318", 40.0, 150,
       "买入股数必须是 100 股的整数倍."},
      {"fewer than 200 STAR shares", "2026-12-14 10:00:00", "688981", kNoValue, 100,
       "科创板股票买入股数不能少于 200 股."},
  };
  for (const StockCase& c : cases) {
    SCOPED_TRACE(c.name);
    marlo::MockDateTime(marlo::StringToEpochNano(c.when));
    Engine engine;
    const std::string symbol = std::string("SSE.") + c.instrument;
    auto quote = engine.Quote(symbol);
    ASSERT_TRUE(quote);
    std::string text = c.text;
    if (text.empty()) {
      text = "委托价格 9999 高于证券 " + symbol + " 的涨停价 " + Text(quote->upper_limit) + ".";
    }
    // The first entry of the security account map, read before the insert and compared after it.
    const double cash_before =
        engine.Records<marlo::security::Account>().begin()->second->record->available;
    auto insert = std::make_shared<marlo::security::InsertOrder>();
    insert->user_id = kStockAccount;
    insert->exchange_id = "SSE";
    insert->instrument_id = c.instrument;
    insert->direction = marlo::security::kBuy;
    insert->price_type = marlo::security::kLimit;
    insert->volume = c.volume;
    // A NaN price takes the day's lower limit, so the price is inside the band and on the grid.
    // That leaves the share count as the only reason for the refusal.
    insert->limit_price = std::isnan(c.price) ? quote->lower_limit : c.price;
    marlo::SyncRequest(engine.api, insert);
    EXPECT_NE(insert->result, 0);
    EXPECT_EQ(insert->error_msg, text);
    for (int i = 0; i < 3; ++i) engine.api->RunOnce(0);
    const auto& orders = engine.Records<marlo::security::Order>();
    auto it = orders.find(std::string(kStockAccount) + "|" + insert->order_id);
    ASSERT_NE(it, orders.end());
    EXPECT_EQ(it->second->record->status, marlo::security::kFinished);
    EXPECT_EQ(it->second->record->status_msg, text);
    // The map must be empty, not just unchanged, because every case uses a fresh engine.
    EXPECT_TRUE(engine.Records<marlo::security::Trade>().empty());
    EXPECT_DOUBLE_EQ(engine.Records<marlo::security::Account>().begin()->second->record->available,
                     cash_before);
  }
}

TEST_F(LiveRefusals, StarSharesTradeFrom200SharesInStepsOfOne) {
  marlo::MockDateTime(marlo::StringToEpochNano("2026-12-14 10:00:00"));
  Engine engine;
  auto quote = engine.Quote("SSE.688981");
  ASSERT_TRUE(quote);
  auto insert = std::make_shared<marlo::security::InsertOrder>();
  insert->user_id = kStockAccount;
  insert->exchange_id = "SSE";
  insert->instrument_id = "688981";
  insert->direction = marlo::security::kBuy;
  insert->price_type = marlo::security::kLimit;
  // 201 is no multiple of 100, yet the order is accepted because it reaches 200.
  insert->volume = 201;
  insert->limit_price = quote->lower_limit;
  marlo::SyncRequest(engine.api, insert);
  EXPECT_EQ(insert->result, 0) << insert->error_msg;
}

TEST(BacktestRefusals, OrdersAnExchangeRefusesAreRefused) {
  // Clears any mock, which would otherwise win over the backtest clock.
  marlo::MockDateTime(0);
  auto service =
      marlo::md::BackTestService::Create(marlo::StringToEpochNano("2026-03-02 09:00:00"),
                                         marlo::StringToEpochNano("2026-03-03 15:00:00"));
  Engine engine(service);
  auto quote = engine.Quote("SHFE.rb2605");
  ASSERT_TRUE(quote);
  // Into the continuous session.
  while (service->GetCurrentDateTime() < marlo::StringToEpochNano("2026-03-02 10:00:00")) {
    // When a step reports 0, the service's time is moved on with UpdateDateTime; otherwise the
    // engine keeps working at the current time.
    if (engine.api->RunOnce(0) == 0) service->UpdateDateTime();
  }
  engine.api->RunOnce(0);
  // Quote is called again so that the band behind the texts is the one seen once the clock is
  // inside the session.
  quote = engine.Quote("SHFE.rb2605");
  ASSERT_TRUE(std::isfinite(quote->upper_limit) && std::isfinite(quote->lower_limit));
  auto cases = PriceAndVolumeCases(*quote, "rb2605", "m2605");
  cases.push_back({"not yet listed", "SHFE", "cu2703", marlo::future::kBuy,
                   marlo::future::kLimit, 80000.0, 1, "合约 SHFE.cu2703 尚未上市."});
  ExpectRefused(engine, cases);
}

}  // namespace
