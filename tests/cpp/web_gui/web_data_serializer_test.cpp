// Tests of the state document's writer: golden documents of small fixtures (root order, empty
// maps, subscriptions, null nodes, key order) and the key tables of accounts, positions, orders,
// trades and the backtest report (enum texts, NaN left out or kept, float widening).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "web_gui/web_data_serializer.h"
#include "web_gui/web_diff.h"

namespace {

using namespace BexaSdk2;
namespace future = marlo::future;

// Marks fields that the writer either leaves out (position prices and sums) or keeps as a number
// (account, order and report values), depending on the record.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A record with the backtest report's fields, as the report type declares them.
struct ReportFixture {
  // Present in the record but absent from the written keys checked in ReportKeysAndWidenedFloats.
  std::string account_key;
  std::string start_date;
  std::string end_date;
  double start_balance = 0;
  double commission = 0;
  int32_t open_times = 0;
  int32_t close_times = 0;
  bool finished = false;
  double annual_yield = 0;
  double balance = 0;
  double init_balance = 0;
  double loss_value = 0;
  double loss_volumes = 0;
  double max_drawdown = 0;
  double profit_loss_ratio = 0;
  double profit_value = 0;
  double profit_volumes = 0;
  // These three are float. The writer widens them to double, so 0.6f reads back as
  // 0.6000000238418579.
  float ror = 0;
  float sharpe_ratio = 0;
  float winning_rate = 0;
  // Written under the key bexasdk_punchline.
  std::string punchline;
};

// Writes `record` as the root object and returns its compact text (non-finite numbers as null)
// and, through `document`, the object itself.
template <typename Record>
std::string Write(Record& record) {
  WebDataSerializer serializer;
  serializer.SaveStruct(record);
  // Any serializer failure fails the calling test, not just this helper.
  EXPECT_FALSE(serializer.failed);
  return ToString(*serializer.document);
}

template <typename Record>
std::vector<std::string> KeysOf(Record& record, WebDocument* copy = nullptr) {
  WebDataSerializer serializer;
  serializer.SaveStruct(record);
  std::vector<std::string> keys;
  for (auto& member : serializer.document->GetObject()) keys.push_back(member.name.GetString());
  // Deep-copies into the caller's document with the caller's allocator, because the serializer and
  // its document are destroyed when this function returns.
  if (copy != nullptr) copy->CopyFrom(*serializer.document, copy->GetAllocator());
  return keys;
}

template <typename T>
std::shared_ptr<marlo::ContentNode<T>> NodeOf(const T& record) {
  // Wraps a copy of `record` in a content node, the way the trade maps hold their entries.
  auto node = std::make_shared<marlo::ContentNode<T>>();
  node->record = std::make_shared<const T>(record);
  return node;
}

TEST(WebDataSerializerTest, EmptyRecordsGiveTheSkeleton) {
  WebData data;
  // The root keys always come in the order action, trade, subscribed, _bexasdk_backtest,
  // snapshots, with empty maps written as {} and the empty list as [].
  EXPECT_EQ(Write(data),
            R"({"action":{"accounts":{},"mode":"","md_url_status":false,"user_name":"",)"
            R"("file_path":"","file_name":""},"trade":{},"subscribed":[],)"
            R"("_bexasdk_backtest":{"start_dt":0,"end_dt":0,"current_dt":0},"snapshots":{}})");
  WebTrade trade;
  // An empty WebTrade writes only accounts. The orders-only case later shows the other maps appear
  // only when they have entries.
  EXPECT_EQ(Write(trade), R"({"accounts":{}})");
}

TEST(WebDataSerializerTest, GoldenDocumentOfASmallAccount) {
  future::Account account;
  account.currency = "CNY";
  account.balance = 1000.5;
  account.available = 900.0;
  future::Position position;
  position.exchange_id = "SHFE";
  position.instrument_id = "cu2201";
  position.long_leg_1.volume_today = 1;
  position.long_leg_1.open_price = 70000.0;
  position.long_leg_1.position_price = 70000.0;
  future::Order order;
  order.order_id = "7";
  order.exchange_id = "SHFE";
  order.instrument_id = "cu2201";
  order.direction = future::kBuy;
  order.offset = future::kOpen;
  order.status = future::kFinished;
  order.volume_orign = 1;
  order.limit_price = 70000.0;
  order.insert_date_time = 1640995200000000000;
  future::Trade trade;
  trade.order_id = "7";
  trade.exchange_trade_id = "T1";
  trade.exchange_id = "SHFE";
  trade.instrument_id = "cu2201";
  trade.price = 70000.0;
  trade.volume = 1;
  trade.commission = 2.5;

  WebData data;
  data.action.mode = "backtest";
  data.action.md_url_status = true;
  data.action.user_name = "u";
  data.action.file_path = "/s/a.py";
  data.action.file_name = "a.py";
  // Written in field order as md_url_status, account_key, account_name, account_id and
  // account_type.
  data.action.accounts["12"] = ActionAccounts{true, "uid", "u", "u", "FUTURE"};
  WebTrade& state = data.trade["12"];
  state.accounts["CNY"] = NodeOf(account);
  state.positions["SHFE.cu2201"] = NodeOf(position);
  state.orders["7"] = NodeOf(order);
  state.trades["T1|7"] = NodeOf(trade);
  // In the golden text, the first entry writes only a symbol string, the second a one-element
  // symbol array plus dur_nano, and the third a symbol string plus dur_nano 0.
  data.subscribed = {{0, "SHFE.cu2201", -1}, {1, "SHFE.cu2201", 60000000000}, {2, "DCE.m2205", 0}};
  // Written as start_dt 1, end_dt 2, current_dt 3.
  data.backtest = {1, 2, 3};
  WebTrade& snapshot = data.snapshots["3"];
  // The snapshot shares the same node pointers, so it writes the same account and position text.
  // Its empty orders and trades maps are left out.
  snapshot.accounts = state.accounts;
  snapshot.positions = state.positions;

  // All 17 account keys. Whole doubles keep a trailing .0, as in 900.0.
  const std::string account_json =
      R"({"currency":"CNY","pre_balance":0.0,"balance":1000.5,"client_equity":0.0,)"
      R"("available":900.0,"float_profit":0.0,"position_profit":0.0,"close_profit":0.0,)"
      R"("frozen_margin":0.0,"margin":0.0,"frozen_commission":0.0,"commission":0.0,)"
      R"("frozen_premium":0.0,"premium":0.0,"deposit":0.0,"withdraw":0.0,"risk_ratio":0.0})";
  // The short legs have no prices: their NaN open and position prices are left out.
  const std::string position_json =
      R"({"exchange_id":"SHFE","instrument_id":"cu2201","pos_long_his":0,"pos_long_today":1,)"
      R"("pos_short_his":0,"pos_short_today":0,"open_price_long":70000.0,)"
      R"("open_cost_long":0.0,"open_cost_short":0.0,"position_price_long":70000.0,)"
      R"("position_cost_long":0.0,"position_cost_short":0.0,"float_profit_long":0.0,)"
      R"("float_profit_short":0.0,"float_profit":0.0,"position_profit_long":0.0,)"
      R"("position_profit_short":0.0,"position_profit":0.0,"pos_long":1,"pos_short":0,)"
      R"("close_profit":0.0})";
  // The order's enums are written as the texts BUY, OPEN and FINISHED. The trade's trade_id
  // repeats its exchange_trade_id, and the map key T1|7 is written unchanged.
  EXPECT_EQ(
      Write(data),
      R"({"action":{"accounts":{"12":{"md_url_status":true,"account_key":"uid","account_name":"u",)"
      R"("account_id":"u","account_type":"FUTURE"}},"mode":"backtest","md_url_status":true,)"
      R"("user_name":"u","file_path":"/s/a.py","file_name":"a.py"},)"
      R"("trade":{"12":{"accounts":{"CNY":)" + account_json + R"(},)"
      R"("positions":{"SHFE.cu2201":)" + position_json + R"(},)"
      R"("orders":{"7":{"order_id":"7","exchange_order_id":"","exchange_id":"SHFE",)"
      R"("instrument_id":"cu2201","volume_orign":1,"volume_left":0,"limit_price":70000.0,)"
      R"("insert_date_time":1640995200000000000,"last_msg":"","direction":"BUY",)"
      R"("offset":"OPEN","status":"FINISHED"}},)"
      R"("trades":{"T1|7":{"order_id":"7","trade_id":"T1","exchange_trade_id":"T1",)"
      R"("exchange_id":"SHFE","instrument_id":"cu2201","price":70000.0,"volume":1,)"
      R"("commission":2.5,"trade_date_time":0,"direction":"BUY","offset":"OPEN"}}}},)"
      R"("subscribed":[{"symbol":"SHFE.cu2201"},{"symbol":["SHFE.cu2201"],"dur_nano":60000000000},)"
      R"({"symbol":"DCE.m2205","dur_nano":0}],)"
      R"("_bexasdk_backtest":{"start_dt":1,"end_dt":2,"current_dt":3},)"
      R"("snapshots":{"3":{"accounts":{"CNY":)" + account_json + R"(},)"
      R"("positions":{"SHFE.cu2201":)" + position_json + R"(}}}})");
}

TEST(WebDataSerializerTest, MapsAndNodes) {
  future::Position position;
  WebTrade trade;
  trade.accounts["CNY"] = nullptr;                                          // null pointer
  // A node with no record is also written as null, just like the null pointer above.
  trade.positions["SHFE.rb2205"] = std::make_shared<marlo::ContentNode<future::Position>>();  // no record
  trade.positions["SHFE.cu2201"] = NodeOf(position);
  trade.positions["DCE.a"] = NodeOf(position);
  // DCE.a and dce.a are distinct keys. The sorted order puts upper-case letters before lower-case,
  // so dce.a comes last.
  trade.positions["dce.a"] = NodeOf(position);
  WebDocument document;
  // Only accounts and positions are written because the orders and trades maps are empty.
  EXPECT_EQ(KeysOf(trade, &document), (std::vector<std::string>{"accounts", "positions"}));
  EXPECT_TRUE(document["accounts"]["CNY"].IsNull());
  std::vector<std::string> keys;
  for (auto& member : document["positions"].GetObject()) keys.push_back(member.name.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"DCE.a", "SHFE.cu2201", "SHFE.rb2205", "dce.a"}));
  EXPECT_TRUE(document["positions"]["SHFE.rb2205"].IsNull());

  WebTrade orders_only;
  orders_only.orders["1"] = nullptr;
  EXPECT_EQ(Write(orders_only), R"({"accounts":{},"orders":{"1":null}})");
}

TEST(WebDataSerializerTest, AccountHasSeventeenKeysAndKeepsNaN) {
  future::Account account;
  account.risk_ratio = kNaN;
  // Both values stay in the document as numbers. Here a non-finite account value does not remove
  // its key, unlike a NaN position price.
  account.balance = std::numeric_limits<double>::infinity();
  WebDocument document;
  std::vector<std::string> keys = KeysOf(account, &document);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "currency", "pre_balance", "balance", "client_equity", "available",
                      "float_profit", "position_profit", "close_profit", "frozen_margin", "margin",
                      "frozen_commission", "commission", "frozen_premium", "premium", "deposit",
                      "withdraw", "risk_ratio"}));
  EXPECT_TRUE(std::isnan(document["risk_ratio"].GetDouble()));
  EXPECT_TRUE(std::isinf(document["balance"].GetDouble()));
}

TEST(WebDataSerializerTest, PositionKeysAndSums) {
  struct Case {
    const char* name;
    void (*fill)(future::Position&);
    std::vector<std::pair<std::string, double>> present;  // key and expected value
    std::vector<std::string> absent;
  };
  auto all_short_nan = [](future::Position& p) {
    for (auto* leg : {&p.short_leg_1, &p.short_leg_2}) {
      // All seven doubles of both short legs are NaN. Every short double key disappears, and so do
      // the three totals, since each total includes the short legs. The short volume keys stay as
      // 0.
      leg->open_price = leg->open_cost = leg->position_price = leg->position_cost = kNaN;
      leg->float_profit = leg->position_profit = leg->close_profit = kNaN;
    }
  };
  const std::vector<Case> cases = {
      {"short legs all NaN", all_short_nan,
       {{"pos_short_his", 0}, {"pos_short_today", 0}, {"pos_short", 0}},
       {"open_price_short", "open_cost_short", "position_price_short", "position_cost_short",
        "float_profit_short", "position_profit_short", "float_profit", "position_profit",
        "close_profit"}},
      {"first short leg values",
       [](future::Position& p) {
         // Only the first short leg is set. The total float_profit of -120.5 shows the other legs
         // contribute 0 by default.
         p.short_leg_1.float_profit = -120.5;
         p.short_leg_1.position_price = 350.0;
       },
       {{"float_profit_short", -120.5}, {"position_price_short", 350.0}, {"float_profit", -120.5}},
       {}},
      {"NaN in the second long leg drops only the sum",
       [](future::Position& p) {
         p.long_leg_1.float_profit = 5;
         // float_profit_long stays 5 because the per-side key is read from the first leg only. The
         // total float_profit includes the NaN and is left out.
         p.long_leg_2.float_profit = kNaN;
       },
       {{"float_profit_long", 5}}, {"float_profit"}},
      {"volumes of both long legs",
       [](future::Position& p) {
         p.long_leg_1.volume_his = 2;
         p.long_leg_1.volume_today = 1;
         p.long_leg_2.volume_today = 3;
         // pos_long = 2 + 1 + 3 = 6 adds both long legs, while pos_long_his and pos_long_today
         // come from the first leg only. pos_short = 4 from the second short leg, and
         // pos_short_his is 0 from the first.
         p.short_leg_2.volume_his = 4;
       },
       {{"pos_long", 6}, {"pos_long_his", 2}, {"pos_long_today", 1}, {"pos_short", 4},
        {"pos_short_his", 0}},
       {}},
      {"sums over the four legs",
       [](future::Position& p) {
         p.long_leg_1.close_profit = 1;
         p.long_leg_2.close_profit = 2;
         p.short_leg_1.close_profit = 4;
         p.short_leg_2.close_profit = 8;
         p.long_leg_2.position_profit = 16;
         // close_profit = 1 + 2 + 4 + 8 = 15 and position_profit = 16 + 32 = 48 sum all four legs.
         // position_profit_long stays 0 because only the first long leg feeds it.
         p.short_leg_2.position_profit = 32;
       },
       {{"close_profit", 15}, {"position_profit", 48}, {"position_profit_long", 0}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    future::Position position;
    c.fill(position);
    WebDocument document;
    std::vector<std::string> keys = KeysOf(position, &document);
    std::set<std::string> unique(keys.begin(), keys.end());
    // Catches a key written twice, for example by a leg key and a total sharing a name.
    EXPECT_EQ(unique.size(), keys.size()) << "a key is written twice";
    for (const auto& [key, value] : c.present) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(document.HasMember(key.c_str()));
      EXPECT_DOUBLE_EQ(document[key.c_str()].GetDouble(), value);
    }
    for (const auto& key : c.absent) EXPECT_FALSE(document.HasMember(key.c_str())) << key;
  }
  // With every double set, the full key list in order.
  future::Position full;
  // Default prices are NaN and would drop the price keys, so setting them on all four legs lets
  // the full list of 23 keys appear.
  for (auto* leg : {&full.long_leg_1, &full.long_leg_2, &full.short_leg_1, &full.short_leg_2}) {
    leg->open_price = leg->position_price = 1;
  }
  EXPECT_EQ(KeysOf(full),
            (std::vector<std::string>{
                "exchange_id", "instrument_id", "pos_long_his", "pos_long_today", "pos_short_his",
                "pos_short_today", "open_price_long", "open_price_short", "open_cost_long",
                "open_cost_short", "position_price_long", "position_price_short",
                "position_cost_long", "position_cost_short", "float_profit_long",
                "float_profit_short", "float_profit", "position_profit_long",
                "position_profit_short", "position_profit", "pos_long", "pos_short",
                "close_profit"}));
}

TEST(WebDataSerializerTest, OrderAndTradeEnumTexts) {
  struct Case {
    future::Direction direction;
    future::Offset offset;
    future::OrderStatus status;
    const char* direction_text;
    const char* offset_text;
    const char* status_text;
  };
  const std::vector<Case> cases = {
      {future::kBuy, future::kOpen, future::kAlive, "BUY", "OPEN", "ALIVE"},
      {future::kSell, future::kClose, future::kFinished, "SELL", "CLOSE", "FINISHED"},
      {future::kDirectionInvalid, future::kCloseToday, future::kStatusUnset, "UNKNOWN",
       "CLOSETODAY", ""},
      {future::kBuy, future::kCloseYesterday, future::kAlive, "BUY", "", "ALIVE"},
      {future::kBuy, future::kOpenAndClose, future::kAlive, "BUY", "", "ALIVE"},
      {future::kBuy, future::kCloseAndOpen, future::kAlive, "BUY", "", "ALIVE"},
      {future::kBuy, future::kOffsetInvalid, static_cast<future::OrderStatus>(3), "BUY",
       "UNKNOWN", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.direction_text) + "/" + c.offset_text + "/" + c.status_text);
    future::Order order;
    order.direction = c.direction;
    order.offset = c.offset;
    order.status = c.status;
    WebDocument order_doc;
    // Called only for its copy into order_doc; the key list is checked separately below.
    KeysOf(order, &order_doc);
    EXPECT_STREQ(order_doc["direction"].GetString(), c.direction_text);
    EXPECT_STREQ(order_doc["offset"].GetString(), c.offset_text);
    EXPECT_STREQ(order_doc["status"].GetString(), c.status_text);
    future::Trade trade;
    trade.direction = c.direction;
    trade.offset = c.offset;
    WebDocument trade_doc;
    KeysOf(trade, &trade_doc);
    EXPECT_STREQ(trade_doc["direction"].GetString(), c.direction_text);
    EXPECT_STREQ(trade_doc["offset"].GetString(), c.offset_text);
  }
  future::Order order;
  order.limit_price = kNaN;
  WebDocument order_doc;
  // Twelve order keys. Unlike a position price, a NaN limit_price is kept in the document.
  EXPECT_EQ(KeysOf(order, &order_doc),
            (std::vector<std::string>{"order_id", "exchange_order_id", "exchange_id",
                                      "instrument_id", "volume_orign", "volume_left",
                                      "limit_price", "insert_date_time", "last_msg", "direction",
                                      "offset", "status"}));
  EXPECT_TRUE(std::isnan(order_doc["limit_price"].GetDouble()));

  future::Trade trade;
  trade.exchange_trade_id = "E9";
  trade.second_order_id = "S1";
  trade.order_id = "O1";
  WebDocument trade_doc;
  // Eleven trade keys. trade_id is filled from exchange_trade_id (E9), and second_order_id is not
  // written.
  EXPECT_EQ(KeysOf(trade, &trade_doc),
            (std::vector<std::string>{"order_id", "trade_id", "exchange_trade_id", "exchange_id",
                                      "instrument_id", "price", "volume", "commission",
                                      "trade_date_time", "direction", "offset"}));
  EXPECT_STREQ(trade_doc["trade_id"].GetString(), "E9");
  EXPECT_STREQ(trade_doc["order_id"].GetString(), "O1");
}

TEST(WebDataSerializerTest, ReportKeysAndWidenedFloats) {
  ReportFixture report;
  report.account_key = "not written";
  report.start_date = "2022-01-01";
  report.winning_rate = 0.6f;
  report.sharpe_ratio = 1.25f;
  report.ror = 0.1f;
  report.max_drawdown = kNaN;
  report.finished = true;
  report.punchline = "稳";
  WebDocument document;
  // The key order differs from the field order: annual_yield comes first, account_key is not
  // written, and sharpe_ratio1 repeats sharpe_ratio.
  EXPECT_EQ(KeysOf(report, &document),
            (std::vector<std::string>{
                "annual_yield", "start_date", "end_date", "start_balance", "open_times",
                "close_times", "finished", "balance", "commission", "init_balance", "loss_value",
                "loss_volumes", "max_drawdown", "profit_loss_ratio", "profit_value",
                "profit_volumes", "ror", "sharpe_ratio", "sharpe_ratio1", "winning_rate",
                "bexasdk_punchline"}));
  // The float 0.6f widened exactly to double, not rounded to 0.6.
  EXPECT_EQ(document["winning_rate"].GetDouble(), 0.6000000238418579);
  EXPECT_EQ(document["ror"].GetDouble(), 0.10000000149011612);
  EXPECT_EQ(document["sharpe_ratio1"].GetDouble(), document["sharpe_ratio"].GetDouble());
  EXPECT_TRUE(std::isnan(document["max_drawdown"].GetDouble()));
  EXPECT_TRUE(document["finished"].GetBool());
  // The int32 counts are written as JSON integers, not doubles.
  EXPECT_TRUE(document["open_times"].IsInt());
  EXPECT_STREQ(document["bexasdk_punchline"].GetString(), "稳");
}

}  // namespace
