// Tests of the entity texts and the symbol information: whole expected texts per record kind (key
// order, number forms, NaN), enum texts and missing codes, position leg sums, underlying links.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marlo/node_db_node.h"
#include "marlo/records.h"
#include "marlo/serializer.h"
#include "text/field_serializer.h"
#include "text/instrument_serializer.h"

namespace entity_text_test {

using BexaSdk2::EntityText;
using marlo::ContentNode;
namespace md = marlo::md;
namespace future = marlo::future;
namespace security = marlo::security;

// Keys of a rendered object in their order; fails the test when the text is not an object.
std::vector<std::string> KeysOf(const std::string& text) {
  // Parses with the serializer's own flags. The position and quote texts contain bare NaN tokens,
  // and the tests still expect KeysOf to count their keys, so these flags have to accept NaN
  // rather than report a parse error.
  rapidjson::Document document;
  document.Parse<rapid_serialize::kParseFlags>(text.c_str());
  std::vector<std::string> keys;
  EXPECT_FALSE(document.HasParseError()) << text;
  // A text that fails to parse, or that parses to something other than an object, gives an empty
  // list. A later size check then fails with 0 and does not crash.
  if (document.HasParseError() || !document.IsObject()) return keys;
  for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
    // The name is built from its pointer and explicit length, so a key with an embedded zero byte
    // would still be copied whole.
    keys.emplace_back(it->name.GetString(), it->name.GetStringLength());
  }
  return keys;
}

// Base futures order shared by the whole-text test and the enum-code cases; each case overwrites
// only direction, time_condition and status. The padded exchange_order_id "  123" checks that
// leading spaces reach the text unchanged.
future::Order MakeFuturesOrder() {
  future::Order order;
  // user_key is set but never appears in the expected text, so it identifies the record without
  // being rendered.
  order.user_key = "acc";
  order.order_id = "PYSDK_insert_1";
  order.exchange_order_id = "  123";
  order.exchange_id = "SHFE";
  order.instrument_id = "cu2201";
  order.direction = future::kSell;
  order.offset = future::kCloseToday;
  order.volume_orign = 3;
  order.volume_left = 1;
  order.limit_price = 71230.5;
  order.price_type = future::kLimit;
  order.volume_condition = future::kVolumeAny;
  order.time_condition = future::kGFD;
  // Nanosecond stamp that the order text keeps as the same integer, unlike the quote's
  // expire_datetime, which is shown divided into seconds.
  order.insert_date_time = 1640000000123456789;
  order.last_msg = "全部成交";
  order.status = future::kFinished;
  order.user_id = "u1";
  order.unit_id = 2;
  return order;  // trade_price stays NaN: no trade price known
}

TEST(EntityTextFutures, OrderWholeText) {
  // The key order here is fixed and differs from the order the fields are set in: user_id comes
  // after status, and trade_price (NaN) sits just before unit_id. That gives 18 keys in all, the
  // count the enum-code loop checks again.
  EXPECT_EQ(EntityText(MakeFuturesOrder()),
            "{\"order_id\":\"PYSDK_insert_1\",\"exchange_order_id\":\"  123\","
            "\"exchange_id\":\"SHFE\",\"instrument_id\":\"cu2201\",\"direction\":\"SELL\","
            "\"offset\":\"CLOSETODAY\",\"volume_orign\":3,\"volume_left\":1,"
            "\"limit_price\":71230.5,\"price_type\":\"LIMIT\",\"volume_condition\":\"ANY\","
            "\"time_condition\":\"GFD\",\"insert_date_time\":1640000000123456789,"
            "\"last_msg\":\"全部成交\",\"status\":\"FINISHED\",\"user_id\":\"u1\","
            "\"trade_price\":NaN,\"unit_id\":2}");
}

// Codes without a table entry show as the empty text; the status is the record's own, whatever
// trades the order holds.
TEST(EntityTextFutures, OrderEnumCodes) {
  // One row per rendering: the three codes to force and the fragment their texts must rebuild.
  struct Case {
    future::OrderStatus status;
    future::OrderTimeCondition time_condition;
    future::Direction direction;
    const char* expected;
  };
  // Row 1 uses codes that no table holds (unset status, time condition 0, direction 7), so all
  // three show as "". Row 2 shows that kDirectionInvalid is a real table entry rendering
  // "INVALID". Row 3 does the same for kTimeInvalid.
  const Case cases[] = {
      {future::kStatusUnset, static_cast<future::OrderTimeCondition>(0),
       static_cast<future::Direction>(7),
       "\"direction\":\"\",\"time_condition\":\"\",\"status\":\"\""},
      {future::kAlive, future::kIOC, future::kDirectionInvalid,
       "\"direction\":\"INVALID\",\"time_condition\":\"IOC\",\"status\":\"ALIVE\""},
      {future::kFinished, future::kTimeInvalid, future::kBuy,
       "\"direction\":\"BUY\",\"time_condition\":\"INVALID\",\"status\":\"FINISHED\""},
  };
  for (const Case& c : cases) {
    future::Order order = MakeFuturesOrder();
    order.status = c.status;
    order.time_condition = c.time_condition;
    order.direction = c.direction;
    // Adding a trade link checks that the status text comes only from the status field, and that
    // trades add no key: the count below stays 18.
    order.trades.insert(marlo::NodePointer<future::Trade>("acc|t1"));
    const std::string text = EntityText(order);
    rapidjson::Document document;
    document.Parse<rapid_serialize::kParseFlags>(text.c_str());
    ASSERT_TRUE(document.IsObject()) << text;
    // The three values are read back by name and joined into one string. The comparison therefore
    // does not depend on where the keys sit or on the rest of the text.
    std::string got = std::string("\"direction\":\"") + document["direction"].GetString() +
                      "\",\"time_condition\":\"" + document["time_condition"].GetString() +
                      "\",\"status\":\"" + document["status"].GetString() + "\"";
    EXPECT_EQ(got, c.expected) << text;
    // Unknown codes still emit their keys with "" as the value; they are not dropped, so the count
    // matches the whole-text test's 18.
    EXPECT_EQ(KeysOf(text).size(), 18u);
  }
  // Rendering missing codes neither adds entries nor changes the shared tables.
  EXPECT_EQ(BexaSdk2::g_direction_mapping.Entries().size(), 3u);
  EXPECT_EQ(BexaSdk2::g_order_status.Entries().size(), 2u);
  EXPECT_EQ(BexaSdk2::g_order_time_condition.Entries().size(), 7u);
}

// The futures trade has no trade_id field of its own; the text builds it as exchange_trade_id +
// "|" + order_id, giving "      8812|PYSDK_insert_7". The exchange id's padding is kept in both
// the joined key and its own key.
TEST(EntityTextFutures, TradeJoinsTradeIdAndKeepsItsParts) {
  future::Trade trade;
  trade.user_key = "acc";
  trade.user_id = "u1";
  trade.exchange_trade_id = "      8812";
  trade.exchange_id = "DCE";
  trade.instrument_id = "m2205";
  trade.order_id = "PYSDK_insert_7";
  trade.direction = future::kBuy;
  trade.offset = future::kOpen;
  trade.volume = 2;
  trade.price = 3012.0;
  trade.trade_date_time = 1640000000000000000;
  trade.commission = 1.51;
  // Whole-valued doubles print with a fractional digit (3012.0), while integer fields such as
  // volume print bare (2).
  EXPECT_EQ(EntityText(trade),
            "{\"trade_id\":\"      8812|PYSDK_insert_7\",\"order_id\":\"PYSDK_insert_7\","
            "\"exchange_trade_id\":\"      8812\",\"exchange_id\":\"DCE\","
            "\"instrument_id\":\"m2205\",\"direction\":\"BUY\",\"offset\":\"OPEN\","
            "\"price\":3012.0,\"volume\":2,\"trade_date_time\":1640000000000000000,"
            "\"user_id\":\"u1\",\"commission\":1.51}");
}

// A placeholder account as an account maker sets it up: currency and a few amounts.
TEST(EntityTextFutures, AccountWholeText) {
  // Fields left unset render as 0.0 here, whereas unset prices elsewhere render NaN. Money amounts
  // therefore default to zero in this record.
  future::Account account;
  account.user_key = "acc";
  account.currency = "CNY";
  account.pre_balance = 1000000.0;
  account.balance = 1000123.25;
  account.available = 900000.0;
  // risk_ratio 0.1 must print as 0.1, so doubles are written in shortest round-trip form rather
  // than with fixed digits.
  account.risk_ratio = 0.1;
  account.margin_ratio = 99.0;  // not shown
  account.unit_id = 3;
  EXPECT_EQ(EntityText(account),
            "{\"currency\":\"CNY\",\"pre_balance\":1000000.0,\"balance\":1000123.25,"
            "\"available\":900000.0,\"float_profit\":0.0,\"position_profit\":0.0,"
            "\"close_profit\":0.0,\"frozen_margin\":0.0,\"margin\":0.0,"
            "\"frozen_commission\":0.0,\"commission\":0.0,\"frozen_premium\":0.0,"
            "\"premium\":0.0,\"deposit\":0.0,\"withdraw\":0.0,\"risk_ratio\":0.1,"
            "\"market_value\":0.0,\"unit_id\":3}");
}

// Per-leg keys come from the first leg of a side, volume totals from both legs, frozen totals
// from the first leg only, and money totals from all four legs.
TEST(EntityTextFutures, PositionLegRules) {
  future::Position position;
  position.exchange_id = "SHFE";
  position.instrument_id = "cu2201";
  // Long volumes: volume_long_today and volume_long_his come from leg 1 only (3 and 2). The total
  // volume_long adds both legs' today and his: 3+2+1+0 = 6. pos_long repeats this 6.
  position.long_leg_1.volume_today = 3;
  position.long_leg_1.volume_his = 2;
  position.long_leg_1.volume_frozen_today = 1;
  position.long_leg_1.volume_frozen_his = 1;
  position.long_leg_1.open_price = 100.5;
  position.long_leg_1.float_profit = 10.0;
  position.long_leg_1.position_profit = 1.0;
  position.long_leg_1.margin = 1000.0;
  position.long_leg_2.volume_today = 1;
  // Leg 2's frozen volume of 5 is left out of every frozen key. volume_long_frozen is leg 1's 1+1
  // = 2; the short side likewise ignores short_leg_2's 7, giving 0+2 = 2.
  position.long_leg_2.volume_frozen_today = 5;
  position.long_leg_2.float_profit = 2.5;
  position.long_leg_2.position_profit = 2.0;
  position.long_leg_2.margin = 500.0;
  // Short volumes by the same rule: leg 1 gives today 4 and his 0, and the total is 4+0+1+0 = 5.
  // pos is pos_long minus pos_short = 6-5 = 1.
  position.short_leg_1.volume_today = 4;
  position.short_leg_1.volume_frozen_his = 2;
  position.short_leg_1.float_profit = -4.0;
  position.short_leg_1.position_profit = 3.0;
  position.short_leg_1.margin = 2000.0;
  position.short_leg_2.volume_today = 1;
  position.short_leg_2.volume_frozen_today = 7;
  position.short_leg_2.float_profit = 0.25;
  position.short_leg_2.position_profit = 4.0;
  position.short_leg_2.margin = 250.0;
  // Money totals sum all four legs. float_profit is 10+2.5-4+0.25 = 8.75, position_profit is
  // 1+2+3+4 = 10, and margin is 1000+500+2000+250 = 3750. The per-side keys (10.0 and -4.0, 1000.0
  // and 2000.0) show leg 1 only.
  const std::string text = EntityText(position);
  // open_price_short is NaN because short_leg_1's open_price is never set, so unset prices default
  // to NaN while unset money defaults to 0.0. last_price is NaN for the same reason.
  EXPECT_EQ(text,
            "{\"exchange_id\":\"SHFE\",\"instrument_id\":\"cu2201\","
            "\"pos_long_his\":2,\"pos_long_today\":3,\"pos_short_his\":0,\"pos_short_today\":4,"
            "\"volume_long_today\":3,\"volume_long_his\":2,\"volume_long\":6,"
            "\"volume_long_frozen_today\":1,\"volume_long_frozen_his\":1,"
            "\"volume_long_frozen\":2,"
            "\"volume_short_today\":4,\"volume_short_his\":0,\"volume_short\":5,"
            "\"volume_short_frozen_today\":0,\"volume_short_frozen_his\":2,"
            "\"volume_short_frozen\":2,"
            "\"open_price_long\":100.5,\"open_price_short\":NaN,"
            "\"open_cost_long\":0.0,\"open_cost_short\":0.0,"
            "\"position_price_long\":NaN,\"position_price_short\":NaN,"
            "\"position_cost_long\":0.0,\"position_cost_short\":0.0,"
            "\"float_profit_long\":10.0,\"float_profit_short\":-4.0,\"float_profit\":8.75,"
            "\"position_profit_long\":1.0,\"position_profit_short\":3.0,"
            "\"position_profit\":10.0,"
            "\"margin_long\":1000.0,\"margin_short\":2000.0,\"margin\":3750.0,"
            "\"market_value_long\":0.0,\"market_value_short\":0.0,"
            "\"pos\":1,\"pos_long\":6,\"pos_short\":5,\"last_price\":NaN,\"unit_id\":0}");
  // 42 keys: the exact list above. No per-leg key for leg 2 is emitted.
  EXPECT_EQ(KeysOf(text).size(), 42u);
}

// The record's currency "USD" is ignored; the stock account text always writes "CNY". user_key is
// again not rendered.
TEST(EntityTextStock, AccountAlwaysShowsCny) {
  security::Account account;
  account.user_key = "acc";
  account.user_id = "880001";
  account.currency = "USD";
  account.available = 50000.5;
  account.asset = 120000.0;
  account.dividend_balance_today = 12.0;
  // A negative fraction, checked to keep its sign and digits as -0.0125.
  account.profit_rate_today = -0.0125;
  EXPECT_EQ(EntityText(account),
            "{\"user_id\":\"880001\",\"currency\":\"CNY\",\"available\":50000.5,"
            "\"available_his\":0.0,\"buy_frozen_balance\":0.0,\"buy_frozen_fee\":0.0,"
            "\"buy_balance_today\":0.0,\"buy_fee_today\":0.0,\"sell_balance_today\":0.0,"
            "\"sell_fee_today\":0.0,\"deposit\":0.0,\"withdraw\":0.0,\"drawable\":0.0,"
            "\"market_value\":0.0,\"asset\":120000.0,\"asset_his\":0.0,"
            "\"dividend_balance_today\":12.0,\"cost\":0.0,\"hold_profit\":0.0,"
            "\"float_profit_today\":0.0,\"real_profit_today\":0.0,\"profit_today\":0.0,"
            "\"profit_rate_today\":-0.0125}");
}

// Historic members are left out of the text, as the "not shown" fields mark. Unset stock amounts
// render 0.0 or 0 rather than NaN.
TEST(EntityTextStock, PositionLeavesOutHistoricMembers) {
  security::Position position;
  position.user_id = "880001";
  position.exchange_id = "SSE";
  position.instrument_id = "600000";
  position.create_date = "20220105";
  position.volume_his = 900;          // not shown
  position.volume = 1000;
  position.last_price = 8.12;
  position.buy_volume_today = 100;
  position.buy_balance_today = 812.0;
  position.buy_fee_today = 5.0;
  position.shared_volume_today = 10;
  // The key keeps the field's spelling "devidend" in the expected text.
  position.devidend_balance_today = 3.5;
  position.cost_his = 1.0;            // not shown
  position.market_value = 8120.0;
  position.profit_rate_total = 0.5;
  EXPECT_EQ(EntityText(position),
            "{\"user_id\":\"880001\",\"exchange_id\":\"SSE\",\"instrument_id\":\"600000\","
            "\"create_date\":\"20220105\",\"volume\":1000,\"last_price\":8.12,"
            "\"buy_volume_today\":100,\"buy_balance_today\":812.0,\"buy_fee_today\":5.0,"
            "\"sell_volume_today\":0,\"sell_balance_today\":0.0,\"sell_fee_today\":0.0,"
            "\"shared_volume_today\":10,\"devidend_balance_today\":3.5,\"cost\":0.0,"
            "\"market_value\":8120.0,\"float_profit_today\":0.0,\"real_profit_today\":0.0,"
            "\"profit_today\":0.0,\"profit_rate_today\":0.0,\"hold_profit\":0.0,"
            "\"real_profit_total\":0.0,\"profit_total\":0.0,\"profit_rate_total\":0.5}");
}

// Base stock order. Status kAlive is code 0 in the stock table and renders "ALIVE", while code 0
// of the futures status table has no text. status_msg takes the place of the futures last_msg key.
security::Order MakeStockOrder() {
  security::Order order;
  order.user_key = "acc";
  order.user_id = "880001";
  order.exchange_id = "SZSE";
  order.instrument_id = "000001";
  order.order_id = "PYSDK_stock_1";
  order.volume_orign = 200;
  order.volume_left = 200;
  order.limit_price = 15.5;
  order.insert_date_time = 1640000000000000001;
  order.status_msg = "未成交";
  order.direction = security::kBuy;
  order.price_type = security::kLimit;
  order.status = security::kAlive;
  return order;
}

TEST(EntityTextStock, OrderUsesStockTables) {
  // In the stock order key order, user_id comes first, and direction, price_type and status are
  // the last three keys. The tail test below relies on this order.
  EXPECT_EQ(EntityText(MakeStockOrder()),
            "{\"user_id\":\"880001\",\"exchange_id\":\"SZSE\",\"instrument_id\":\"000001\","
            "\"order_id\":\"PYSDK_stock_1\",\"volume_orign\":200,\"volume_left\":200,"
            "\"limit_price\":15.5,\"insert_date_time\":1640000000000000001,"
            "\"status_msg\":\"未成交\",\"direction\":\"BUY\",\"price_type\":\"LIMIT\","
            "\"status\":\"ALIVE\"}");
}

// Stock codes outside the stock tables show as the empty text, as futures codes do.
TEST(EntityTextStock, OrderCodesOutsideTables) {
  struct Case {
    int direction;
    int price_type;
    int status;
    const char* expected_tail;
  };
  // The stock tables know only codes 0 and 1. Row 1 maps to SELL, ANY and FINISHED. Row 2's code 2
  // has no stock text, although the futures direction table would give "INVALID". Row 3 shows -1
  // and 5 as "" while price_type 0 is "LIMIT".
  const Case cases[] = {
      {1, 1, 1, "\"direction\":\"SELL\",\"price_type\":\"ANY\",\"status\":\"FINISHED\"}"},
      {2, 2, 2, "\"direction\":\"\",\"price_type\":\"\",\"status\":\"\"}"},
      {-1, 0, 5, "\"direction\":\"\",\"price_type\":\"LIMIT\",\"status\":\"\"}"},
  };
  for (const Case& c : cases) {
    security::Order order = MakeStockOrder();
    order.direction = static_cast<security::Direction>(c.direction);
    order.price_type = static_cast<security::PriceType>(c.price_type);
    order.status = static_cast<security::OrderStatus>(c.status);
    const std::string text = EntityText(order);
    const std::string tail = c.expected_tail;
    // Guards substr against a text shorter than the tail. Because the tail includes the closing
    // brace, the three keys must also be last.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  }
  // StockDirectionMapping still has 2 entries after the unknown lookups.
  EXPECT_EQ(BexaSdk2::StockDirectionMapping().size(), 2u);
}

// Unlike the futures trade, the stock trade renders its own trade_id unchanged instead of joining
// the exchange and order ids.
TEST(EntityTextStock, TradeShowsItsOwnTradeId) {
  security::Trade trade;
  trade.user_id = "880001";
  trade.trade_id = "T-20220105-0001";
  trade.exchange_id = "SSE";
  trade.instrument_id = "600000";
  trade.order_id = "PYSDK_stock_1";
  trade.exchange_trade_id = "9000123";
  trade.direction = security::kSell;
  trade.volume = 100;
  trade.price = 8.2;
  trade.fee = 5.0;
  trade.trade_date_time = 1641340800000000000;
  EXPECT_EQ(EntityText(trade),
            "{\"user_id\":\"880001\",\"exchange_id\":\"SSE\",\"instrument_id\":\"600000\","
            "\"trade_id\":\"T-20220105-0001\",\"order_id\":\"PYSDK_stock_1\","
            "\"exchange_trade_id\":\"9000123\",\"price\":8.2,\"volume\":100,\"fee\":5.0,"
            "\"direction\":\"SELL\",\"trade_date_time\":1641340800000000000}");
}

// Base futures quote, also reused as the option in the later tests. Depth levels 2 to 5 are never
// set and render NaN prices with volume 0. amount 4.2e9 prints in full as 4200000000.0.
md::Instrument MakeFuture() {
  md::Instrument quote;
  quote.exchange_id = "SHFE";
  quote.ins_class = md::kFuture;
  quote.symbol = "SHFE.cu2201";
  quote.instrument_id = "cu2201";
  quote.instrument_name = "沪铜2201";
  quote.price_tick = 10.0;
  quote.expired = false;
  quote.volume_multiple = 5.0;
  quote.max_limit_order_volume = 500;
  // Nanoseconds that the quote text shows as seconds with a fraction: 1600000000000000000 becomes
  // 1600000000.0.
  quote.expire_datetime = 1600000000000000000;
  quote.delivery_year = 2022;
  quote.delivery_month = 1;
  quote.product_id = "cu";
  quote.margin = 35000.5;
  quote.commission = 3.2;
  // datetime 0 renders as "1970-01-01 08:00:00.000000": the epoch shown in an eight-hour-ahead
  // zone, with microsecond digits.
  quote.datetime = 0;
  quote.ask_price1 = 71230.0;
  quote.ask_volume1 = 5;
  quote.bid_price1 = 71220.0;
  quote.bid_volume1 = 7;
  quote.last_price = 71225.0;
  quote.volume = 1200;
  quote.amount = 4.2e9;
  quote.open_interest = 300;
  quote.upper_limit = 76000.0;
  quote.lower_limit = 66000.0;
  quote.pre_open_interest = 280;
  quote.pre_settlement = 71000.0;
  quote.pre_close = 71010.0;
  return quote;
}

TEST(EntityTextQuote, FutureWholeText) {
  md::Instrument quote = MakeFuture();
  // A link that names the underlying but has no node shows no underlying symbol.
  quote.underlying = marlo::NodePointer<md::Instrument>("SHFE.cu");
  // A key with no node, as set just above, gives underlying_symbol "" rather than the key's own
  // "SHFE.cu".
  const std::string text = EntityText(quote);
  EXPECT_EQ(text,
            "{\"datetime\":\"1970-01-01 08:00:00.000000\","
            "\"ask_price1\":71230.0,\"ask_volume1\":5,\"bid_price1\":71220.0,\"bid_volume1\":7,"
            "\"ask_price2\":NaN,\"ask_volume2\":0,\"bid_price2\":NaN,\"bid_volume2\":0,"
            "\"ask_price3\":NaN,\"ask_volume3\":0,\"bid_price3\":NaN,\"bid_volume3\":0,"
            "\"ask_price4\":NaN,\"ask_volume4\":0,\"bid_price4\":NaN,\"bid_volume4\":0,"
            "\"ask_price5\":NaN,\"ask_volume5\":0,\"bid_price5\":NaN,\"bid_volume5\":0,"
            "\"last_price\":71225.0,\"highest\":NaN,\"lowest\":NaN,\"open\":NaN,"
            "\"close\":NaN,\"average\":NaN,\"volume\":1200,\"amount\":4200000000.0,"
            "\"open_interest\":300,\"settlement\":NaN,\"upper_limit\":76000.0,"
            "\"lower_limit\":66000.0,\"pre_open_interest\":280,\"pre_settlement\":71000.0,"
            "\"pre_close\":71010.0,\"price_tick\":10.0,\"price_decs\":0,"
            "\"volume_multiple\":5.0,\"max_limit_order_volume\":500,"
            "\"max_market_order_volume\":0,\"underlying_symbol\":\"\",\"strike_price\":NaN,"
            "\"ins_class\":\"FUTURE\",\"instrument_id\":\"cu2201\","
            "\"instrument_name\":\"沪铜2201\",\"exchange_id\":\"SHFE\",\"expired\":false,"
            "\"expire_datetime\":1600000000.0,\"delivery_year\":2022,\"delivery_month\":1,"
            "\"last_exercise_datetime\":0.0,\"product_id\":\"cu\",\"margin\":35000.5,"
            "\"commission\":3.2}");
  // 55 keys for a quote whose option_class and exercise_type have no table text, so neither option
  // key appears.
  EXPECT_EQ(KeysOf(text).size(), 55u);
}

// The option keys appear, between the last exercise time and the product, only for the codes
// their tables know; a product class combining bits shows as the empty text.
TEST(EntityTextQuote, OptionKeysAndProductClass) {
  struct Case {
    int option_class;
    int exercise_type;
    int ins_class;
    size_t keys;
    const char* expected;
  };
  // option_class 1 and 2 and exercise_type 1 and 2 render CALL, PUT, A and E. Option class 3 has
  // no entry and its key is left out entirely (56 keys), not shown as "". With both codes at 0
  // both keys are dropped (55).
  const Case cases[] = {
      {2, 1, 4, 57u,
       "\"last_exercise_datetime\":1.5,\"option_class\":\"PUT\",\"exercise_type\":\"A\","
       "\"product_id\""},
      {1, 2, 4, 57u,
       "\"last_exercise_datetime\":1.5,\"option_class\":\"CALL\",\"exercise_type\":\"E\","
       "\"product_id\""},
      {3, 2, 4, 56u, "\"last_exercise_datetime\":1.5,\"exercise_type\":\"E\",\"product_id\""},
      {0, 0, 3, 55u, "\"last_exercise_datetime\":1.5,\"product_id\""},
  };
  for (const Case& c : cases) {
    md::Instrument quote = MakeFuture();
    quote.option_class = static_cast<md::OptionClass>(c.option_class);
    quote.exercise_type = static_cast<md::OptionExerciseType>(c.exercise_type);
    // Code 4 is OPTION. Code 3 combines bits 1 and 2 (CONT and FUTURE), matches no entry, and
    // shows as "".
    quote.ins_class = static_cast<md::ProductClass>(c.ins_class);
    // 1500000000 ns renders as 1.5 seconds, which every expected fragment begins with.
    quote.last_exercise_datetime = 1500000000;
    const std::string text = EntityText(quote);
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    EXPECT_EQ(KeysOf(text).size(), c.keys) << text;
    const std::string ins_class = c.ins_class == 4 ? "\"ins_class\":\"OPTION\","
                                                   : "\"ins_class\":\"\",";
    EXPECT_NE(text.find(ins_class), std::string::npos) << text;
  }
}

// The underlying symbol is read from the snapshot of the underlying's node only: not from the
// link's key and not from the node's live record.
TEST(EntityTextQuote, UnderlyingSymbolFromSnapshot) {
  // First the node holds only a live record, and the underlying symbol must still be "". This
  // shows the live record is never read.
  auto node = std::make_shared<ContentNode<md::Instrument>>();
  auto live = std::make_shared<md::Instrument>();
  live->symbol = "SSE.510050";
  node->record = live;

  md::Instrument option = MakeFuture();
  option.underlying = marlo::NodePointer<md::Instrument>("SSE.510050", node);
  EXPECT_NE(EntityText(option).find("\"underlying_symbol\":\"\","), std::string::npos);
  // UnderlyingSymbolOf gives the same "" that the rendered text carries.
  EXPECT_EQ(BexaSdk2::UnderlyingSymbolOf(option), "");

  auto published = std::make_shared<md::Instrument>();
  published->symbol = "SSE.510050";
  node->snapshot = published;
  // The key is changed to a wrong value before the second check. The symbol can then match only if
  // it comes from the snapshot, not from the key.
  option.underlying.key = "stale key";
  EXPECT_NE(EntityText(option).find("\"underlying_symbol\":\"SSE.510050\","),
            std::string::npos);
}

// Builds the symbol information the way the query does: an array document, one object per
// instrument filled in place, the whole array written at once.
std::string SymbolInfoText(std::vector<md::Instrument> instruments) {
  // The document becomes an array first, and each instrument gets an empty object pushed onto it.
  // current_value is re-taken from the array after every PushBack, because growing a rapidjson
  // array may move its elements and leave an older pointer dangling.
  BexaSdk2::InstrumentSerializer serializer;
  serializer.document->SetArray();
  auto& allocator = serializer.document->GetAllocator();
  // instruments is taken by value because DefineStruct is handed a non-const reference.
  for (md::Instrument& instrument : instruments) {
    serializer.document->PushBack(rapidjson::Value(rapidjson::kObjectType), allocator);
    serializer.current_value = &(*serializer.document)[serializer.document->Size() - 1];
    // DefineStruct fills only the object current_value points at.
    serializer.DefineStruct(instrument);
  }
  serializer.current_value = nullptr;
  std::string text;
  serializer.ToString(&text);
  return text;
}

// The symbol-information form is a 20-key subset in its own order: no depth, volume or class keys.
// Times are still shown in seconds, so 1640000000500000000 ns becomes 1640000000.5.
TEST(EntityTextSymbolInfo, WholeArray) {
  auto node = std::make_shared<ContentNode<md::Instrument>>();
  auto underlying = std::make_shared<md::Instrument>(MakeFuture());
  // Only the snapshot is set, so the option's underlying_symbol is the snapshot's "SHFE.cu2201".
  node->snapshot = underlying;

  md::Instrument option = MakeFuture();
  option.instrument_id = "cu2201C72000";
  option.instrument_name = "沪铜购2201-72000";
  option.ins_class = md::kOption;
  option.strike_price = 72000.0;
  option.expired = true;
  option.last_exercise_datetime = 1640000000500000000;
  option.option_class = md::kCall;
  option.underlying = marlo::NodePointer<md::Instrument>("SHFE.cu2201", node);

  // This node exists but has no snapshot, so its symbol renders "".
  md::Instrument without_snapshot = MakeFuture();
  without_snapshot.underlying = marlo::NodePointer<md::Instrument>(
      "SHFE.cu", std::make_shared<ContentNode<md::Instrument>>());

  EXPECT_EQ(SymbolInfoText({option, without_snapshot}),
            "[{\"instrument_id\":\"cu2201C72000\",\"instrument_name\":\"沪铜购2201-72000\","
            "\"exchange_id\":\"SHFE\",\"product_id\":\"cu\",\"price_tick\":10.0,"
            "\"volume_multiple\":5.0,\"max_limit_order_volume\":500,"
            "\"max_market_order_volume\":0,\"underlying_symbol\":\"SHFE.cu2201\","
            "\"strike_price\":72000.0,\"expired\":true,\"expire_datetime\":1600000000.0,"
            "\"delivery_year\":2022,\"delivery_month\":1,"
            "\"last_exercise_datetime\":1640000000.5,\"upper_limit\":76000.0,"
            "\"lower_limit\":66000.0,\"pre_settlement\":71000.0,\"pre_open_interest\":280,"
            "\"pre_close\":71010.0},"
            "{\"instrument_id\":\"cu2201\",\"instrument_name\":\"沪铜2201\","
            "\"exchange_id\":\"SHFE\",\"product_id\":\"cu\",\"price_tick\":10.0,"
            "\"volume_multiple\":5.0,\"max_limit_order_volume\":500,"
            "\"max_market_order_volume\":0,\"underlying_symbol\":\"\","
            "\"strike_price\":NaN,\"expired\":false,\"expire_datetime\":1600000000.0,"
            "\"delivery_year\":2022,\"delivery_month\":1,\"last_exercise_datetime\":0.0,"
            "\"upper_limit\":76000.0,\"lower_limit\":66000.0,\"pre_settlement\":71000.0,"
            "\"pre_open_interest\":280,\"pre_close\":71010.0}]");
  // An empty list still writes the array, giving "[]" rather than an empty string.
  EXPECT_EQ(SymbolInfoText({}), "[]");
}

}  // namespace entity_text_test
