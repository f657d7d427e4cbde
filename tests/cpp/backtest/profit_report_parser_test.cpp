// Reading the account history's trade and snapshot texts: the loading rules per value kind, the
// two error texts, texts that do not parse, and the texts the engine's counter writes.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "backtest/profit_report_parser.h"
#include "core/counter/counter_book.h"

namespace {

using BexaSdk2::ParseHistorySnapshot;
using BexaSdk2::ParseHistoryTrade;
using marlo::future::Trade;

std::string TradeText(const std::string& members) { return "{\"trade\":{" + members + "}}"; }

void ExpectZeroTrade(const Trade& trade, const std::string& what) {
  EXPECT_EQ(trade.direction, marlo::future::kBuy) << what;
  EXPECT_EQ(trade.offset, marlo::future::kOpen) << what;
  EXPECT_EQ(trade.volume, 0) << what;
  EXPECT_EQ(trade.price, 0.0) << what;
  EXPECT_EQ(trade.commission, 0.0) << what;
  EXPECT_EQ(trade.trade_date_time, 0) << what;
  EXPECT_EQ(trade.seqno, 0) << what;
  EXPECT_TRUE(trade.exchange_id.empty() && trade.instrument_id.empty()) << what;
  EXPECT_TRUE(trade.user_id.empty() && trade.order_id.empty() && trade.second_order_id.empty() &&
              trade.exchange_trade_id.empty())
      << what;
}

TEST(ProfitReportParser, TradeWithSomeKeysKeepsTheOthersZero) {
  Trade trade = ParseHistoryTrade(TradeText(
      R"("exchange_id":"SHFE","instrument_id":"cu2201","direction":"kSell",)"
      R"("offset":"kCloseToday","volume":2,"price":71230.5,"commission":6.6)"));
  EXPECT_EQ(trade.exchange_id, "SHFE");
  EXPECT_EQ(trade.instrument_id, "cu2201");
  EXPECT_EQ(trade.direction, marlo::future::kSell);
  EXPECT_EQ(trade.offset, marlo::future::kCloseToday);
  EXPECT_EQ(trade.volume, 2);
  EXPECT_EQ(trade.price, 71230.5);
  EXPECT_EQ(trade.commission, 6.6);
  EXPECT_EQ(trade.seqno, 0);
  EXPECT_TRUE(trade.user_id.empty());
  EXPECT_TRUE(trade.order_id.empty());
  EXPECT_TRUE(trade.second_order_id.empty());
  EXPECT_EQ(trade.trade_date_time, 0);
}

TEST(ProfitReportParser, ValueKindsOfTradeMembers) {
  struct Case {
    const char* name;
    std::string members;
    // Checks on the loaded trade.
    bool (*check)(const Trade&);
  };
  const Case cases[] = {
      {"price as a string is not a number", R"("price":"71230.5")",
       [](const Trade& t) { return std::isnan(t.price); }},
      {"price as an integer", R"("price":71230)", [](const Trade& t) { return t.price == 71230; }},
      {"price as an integer beyond 32 bits is not a number", R"("price":3000000000)",
       [](const Trade& t) { return std::isnan(t.price); }},
      {"price as a boolean is not a number", R"("price":true)",
       [](const Trade& t) { return std::isnan(t.price); }},
      {"price as an object is not a number", R"("price":{"v":1})",
       [](const Trade& t) { return std::isnan(t.price); }},
      {"price NaN literal", R"("price":NaN)", [](const Trade& t) { return std::isnan(t.price); }},
      {"commission minus Infinity", R"("commission":-Infinity)",
       [](const Trade& t) { return std::isinf(t.commission) && t.commission < 0; }},
      {"commission Inf", R"("commission":Inf)",
       [](const Trade& t) { return std::isinf(t.commission) && t.commission > 0; }},
      {"price null stays zero", R"("price":null)", [](const Trade& t) { return t.price == 0; }},
      {"volume null stays zero", R"("volume":null)", [](const Trade& t) { return t.volume == 0; }},
      {"volume absent stays zero", R"("price":1.5)", [](const Trade& t) { return t.volume == 0; }},
      {"volume as a string stays zero", R"("volume":"3")",
       [](const Trade& t) { return t.volume == 0; }},
      {"seqno", R"("seqno":17)", [](const Trade& t) { return t.seqno == 17; }},
      {"trade time as a 64-bit integer", R"("trade_date_time":1622511000250000000)",
       [](const Trade& t) { return t.trade_date_time == 1622511000250000000LL; }},
      {"order id read twice", R"("order_id":"42","exchange_trade_id":"x7")",
       [](const Trade& t) {
         return t.order_id == "42" && t.second_order_id == "42" && t.exchange_trade_id == "x7";
       }},
      {"first of two equal names wins", R"("volume":3,"volume":5)",
       [](const Trade& t) { return t.volume == 3; }},
      {"text up to its first NUL", R"("user_id":"ab\u0000cd")",
       [](const Trade& t) { return t.user_id == "ab"; }},
      {"offset kClose", R"("offset":"kClose")",
       [](const Trade& t) { return t.offset == marlo::future::kClose; }},
      {"direction kBuy", R"("direction":"kBuy","offset":"kOpen")",
       [](const Trade& t) { return t.direction == marlo::future::kBuy; }},
  };
  for (const Case& c : cases) {
    Trade trade = ParseHistoryTrade(TradeText(c.members));
    EXPECT_TRUE(c.check(trade)) << c.name;
  }
}

TEST(ProfitReportParser, MistypedMembersRaiseInvalidArgumentWithTheirText) {
  struct Case {
    std::string members;
    const char* text;  // null: any text
  };
  const Case cases[] = {
      {R"("user_id":5)", nullptr},
      {R"("exchange_id":["SHFE"])", nullptr},
      {R"("direction":1)", nullptr},
      {R"("offset":"kCloseYesterday")", "enum match failed"},
      {R"("offset":"kcloseToday")", "enum match failed"},
      {R"("direction":"kBuyX")", "enum match failed"},
      {R"("direction":"BUY")", "enum match failed"},
      {R"("trade_date_time":1.6e18)", "type dismatch, expected: number"},
      {R"("trade_date_time":"1600000000000000000")", "type dismatch, expected: number"},
      {R"("trade_date_time":18446744073709551615)", "type dismatch, expected: number"},
  };
  for (const Case& c : cases) {
    try {
      ParseHistoryTrade(TradeText(c.members));
      ADD_FAILURE() << "no error for " << c.members;
    } catch (const std::invalid_argument& e) {
      if (c.text != nullptr) {
        EXPECT_STREQ(e.what(), c.text) << c.members;
      }
    }
  }
}

TEST(ProfitReportParser, AnErrorLeavesTheKeysAfterItUnread) {
  marlo::future::Trade trade;
  BexaSdk2::ProfitReportParser parser;
  parser.Parse(TradeText(R"("seqno":9,"user_id":"u","exchange_id":"SHFE",)"
                         R"("offset":"kCloseYesterday","volume":4,"price":10.0)"));
  EXPECT_THROW(parser.Load(trade, {"trade"}), std::invalid_argument);
  EXPECT_EQ(trade.seqno, 9);
  EXPECT_EQ(trade.exchange_id, "SHFE");
  EXPECT_EQ(trade.volume, 0);
  EXPECT_EQ(trade.price, 0.0);
}

TEST(ProfitReportParser, TextsWithoutATradeGiveAZeroTrade) {
  const std::string texts[] = {
      "not json",
      "",
      "{\"trade\":{\"volume\":2}} trailing",
      "{\"trade\":{\"volume\":2}",
      "{\"snaps\":{}}",
      "[1,2]",
      "{\"trade\":null}",
      "{\"trade\":[{\"volume\":2}]}",
      "{\"trade\":\"volume\"}",
  };
  for (const std::string& text : texts) ExpectZeroTrade(ParseHistoryTrade(text), text);
  // A leading byte-order mark is skipped; white space after the root is allowed.
  Trade trade = ParseHistoryTrade("\xEF\xBB\xBF{\"trade\":{\"volume\":2}}\n ");
  EXPECT_EQ(trade.volume, 2);
}

// Texts are read in place over a copy: escapes decode inside it, the text ends at its first NUL
// byte, and texts shorter than a byte-order mark are read like any other.
TEST(ProfitReportParser, EscapesNulBytesAndShortTextsReadInPlace) {
  const Trade escaped = ParseHistoryTrade(
      TradeText(R"("exchange_id":"S\u0048FE","instrument_id":"cu\"22\\01","volume":4)"));
  EXPECT_EQ(escaped.exchange_id, "SHFE");
  EXPECT_EQ(escaped.instrument_id, "cu\"22\\01");
  EXPECT_EQ(escaped.volume, 4);
  // A string member holding an escaped NUL keeps the part before it.
  EXPECT_EQ(ParseHistoryTrade(TradeText(R"("order_id":"ab\u0000cd")")).order_id, "ab");

  static const char kWithNul[] = "{\"trade\":{\"volume\":3}}\0 trailing";
  const std::string with_nul(kWithNul, sizeof kWithNul - 1);
  EXPECT_EQ(ParseHistoryTrade(with_nul).volume, 3);
  static const char kCutByNul[] = "{\"trade\":{\"volume\":3\0}}";
  const std::string cut_by_nul(kCutByNul, sizeof kCutByNul - 1);
  ExpectZeroTrade(ParseHistoryTrade(cut_by_nul), "cut by a NUL byte");
  for (const char* text : {"{}", "\xEF\xBB", "\xEF\xBB\xBF", "1"}) {
    ExpectZeroTrade(ParseHistoryTrade(text), text);
  }
  // The caller's text is not changed by the in-place read.
  const std::string text = TradeText(R"("exchange_id":"S\u0048FE")");
  const std::string before = text;
  ParseHistoryTrade(text);
  EXPECT_EQ(text, before);
}

TEST(ProfitReportParser, SnapshotOfOneAccount) {
  const std::string text =
      R"({"datetime":1622541600000000000,"snaps":{"other":{"account":{"balance":1.0}},)"
      R"("BEXASIM":{"account":{"user_id":"BEXASIM","currency":"CNY","pre_balance":100.0,)"
      R"("deposit":1.0,"withdraw":2.0,"close_profit":3.0,"commission":4.0,"premium":5.0,)"
      R"("position_profit":6.0,"float_profit":7.0,"balance":120.5,"margin":8.0,)"
      R"("frozen_margin":9.0,"frozen_commission":10.0,"frozen_premium":11.0,)"
      R"("available":12.0,"risk_ratio":0.25,"option_market_value":13.0,"market_value":99.0}}}})";
  auto snapshot = ParseHistorySnapshot(text, "BEXASIM");
  EXPECT_EQ(snapshot.datetime, 1622541600000000000LL);
  const auto& a = snapshot.account;
  EXPECT_EQ(a.user_id, "BEXASIM");
  EXPECT_EQ(a.currency, "CNY");
  const double got[] = {a.pre_balance,       a.deposit,          a.withdraw,
                        a.close_profit,      a.commission,       a.premium,
                        a.position_profit,   a.float_profit,     a.balance,
                        a.margin,            a.frozen_margin,    a.frozen_commission,
                        a.frozen_premium,    a.available,        a.risk_ratio,
                        a.market_value};
  const double want[] = {100, 1, 2, 3, 4, 5, 6, 7, 120.5, 8, 9, 10, 11, 12, 0.25, 13};
  for (std::size_t i = 0; i < sizeof want / sizeof want[0]; ++i) EXPECT_EQ(got[i], want[i]) << i;
  EXPECT_EQ(ParseHistorySnapshot(text, "other").account.balance, 1.0);
}

TEST(ProfitReportParser, SnapshotsWithoutTheAccountGiveAZeroAccount) {
  const std::string texts[] = {
      R"({"datetime":5,"snaps":{"other":{"account":{"balance":1.0}}}})",
      R"({"datetime":5,"snaps":{"BEXASIM":{}}})",
      R"({"datetime":5,"snaps":{"BEXASIM":{"account":null}}})",
      R"({"datetime":5,"snaps":{"BEXASIM":[{"account":{"balance":1.0}}]}})",
      R"({"datetime":5,"snaps":{"BEXASIM":"account"}})",
      R"({"datetime":5,"snaps":[]})",
      R"({"datetime":5})",
      R"({"datetime":5,"snaps":{"BEXASIM":{"account":{"balance":1.0}}}} x)",
      "[]",
      "garbage",
  };
  for (const std::string& text : texts) {
    auto snapshot = ParseHistorySnapshot(text, "BEXASIM");
    EXPECT_EQ(snapshot.account.balance, 0.0) << text;
    EXPECT_EQ(snapshot.account.pre_balance, 0.0) << text;
    EXPECT_TRUE(snapshot.account.user_id.empty()) << text;
  }
  EXPECT_EQ(ParseHistorySnapshot(texts[0], "BEXASIM").datetime, 5);
  EXPECT_EQ(ParseHistorySnapshot(R"({"snaps":{}})", "BEXASIM").datetime, 0);
  EXPECT_EQ(ParseHistorySnapshot(R"({"datetime":"5"})", "BEXASIM").datetime, 0);
  // An account key is compared by its bytes and length.
  EXPECT_EQ(ParseHistorySnapshot(R"({"snaps":{"a|b":{"account":{"balance":2.0}}}})", "a|b")
                .account.balance,
            2.0);
  EXPECT_EQ(ParseHistorySnapshot(R"({"snaps":{"a|b":{"account":{"balance":2.0}}}})", "a")
                .account.balance,
            0.0);
}

TEST(ProfitReportParser, ReadsTheTextsTheEnginesCounterWrites) {
  struct OffsetCase {
    marlo::future::Offset written;
    marlo::future::Offset read;
  };
  // The history knows three offsets; a close of earlier lots is written and read as a close.
  const OffsetCase offsets[] = {{marlo::future::kOpen, marlo::future::kOpen},
                                {marlo::future::kClose, marlo::future::kClose},
                                {marlo::future::kCloseToday, marlo::future::kCloseToday},
                                {marlo::future::kCloseYesterday, marlo::future::kClose}};
  for (const OffsetCase& c : offsets) {
    marlo::future::Trade written;
    written.seqno = 3;
    written.user_id = "BEXASIM";
    written.exchange_id = "SHFE";
    written.instrument_id = "cu2605";
    written.order_id = "o-1";
    written.exchange_trade_id = "t-1";
    written.direction = marlo::future::kSell;
    written.offset = c.written;
    written.volume = 4;
    written.price = 71230.5;
    written.trade_date_time = 1772413200123456789LL;
    written.commission = 6.0;  // a whole amount is still written as a floating-point number
    Trade read = ParseHistoryTrade(marlo::core::TradeHistoryJson(written));
    EXPECT_EQ(read.seqno, 3);
    EXPECT_EQ(read.user_id, "BEXASIM");
    EXPECT_EQ(read.exchange_id, "SHFE");
    EXPECT_EQ(read.instrument_id, "cu2605");
    EXPECT_EQ(read.order_id, "o-1");
    EXPECT_EQ(read.second_order_id, "o-1");
    EXPECT_EQ(read.exchange_trade_id, "t-1");
    EXPECT_EQ(read.direction, marlo::future::kSell);
    EXPECT_EQ(read.offset, c.read);
    EXPECT_EQ(read.volume, 4);
    EXPECT_EQ(read.price, 71230.5);
    EXPECT_EQ(read.trade_date_time, 1772413200123456789LL);
    EXPECT_EQ(read.commission, 6.0);
  }

  marlo::future::Account first, second;
  first.user_key = "a";
  first.balance = 10000000.0;  // beyond 32 bits as an integer: must be written as a float
  first.pre_balance = 9999000.0;
  first.available = 5.0;
  first.market_value = 7.25;
  first.risk_ratio = 0.125;
  second.user_key = "b";
  second.balance = 3.0;
  const std::string text = marlo::core::SnapshotHistoryJson(1772413200000000000LL, {&first, &second});
  auto a = ParseHistorySnapshot(text, "a");
  EXPECT_EQ(a.datetime, 1772413200000000000LL);
  EXPECT_EQ(a.account.balance, 10000000.0);
  EXPECT_EQ(a.account.pre_balance, 9999000.0);
  EXPECT_EQ(a.account.available, 5.0);
  EXPECT_EQ(a.account.market_value, 7.25);
  EXPECT_EQ(a.account.risk_ratio, 0.125);
  EXPECT_EQ(ParseHistorySnapshot(text, "b").account.balance, 3.0);
}

}  // namespace
