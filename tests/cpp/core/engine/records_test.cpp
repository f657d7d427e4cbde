// Tests of the record types: record keys, default records, links between records, and the
// text, order, position-leg, position and account merge rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "marlo/records.h"

namespace marlo {

namespace {

// A stand-in for a store node: links only hold, compare and release node pointers, so a pointer
// that shares ownership of a plain object and is never dereferenced is enough here.
template <typename T>
std::shared_ptr<ContentNode<T>> MakeNode() {
  // The aliasing constructor shares owner's control block while pointing at the int, so use_count
  // and expiry of the returned pointer follow the int's lifetime; the node tests below rely only
  // on that count and on pointer identity.
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<ContentNode<T>>(owner, reinterpret_cast<ContentNode<T>*>(owner.get()));
}

// ---------------------------------------------------------------------------------------------
// Record keys

struct PositionKeyCase {
  // Each case builds one position from these four fields; expected is the key both GetKey and
  // MakeKey must give for them.
  std::string user_key;
  int unit;
  std::string exchange_id;
  std::string instrument_id;
  std::string expected;
};

// gtest prints a failing parameter through this operator, so each case shows up as its expected
// key, for example "a|12|DCE.m2205".
std::ostream& operator<<(std::ostream& out, const PositionKeyCase& c) { return out << c.expected; }

class RecordPositionKeyTest : public ::testing::TestWithParam<PositionKeyCase> {};

// MakeKey is fed position.symbol() rather than the raw ids, so this test also ties the static
// builder to the member's "exchange.instrument" joining: "a", 12 and "DCE.m2205" must give
// "a|12|DCE.m2205" both ways.
TEST_P(RecordPositionKeyTest, GetKeyAndMakeKeyAgree) {
  const PositionKeyCase& c = GetParam();
  future::Position position;
  position.user_key = c.user_key;
  position.unit_id = c.unit;
  position.exchange_id = c.exchange_id;
  position.instrument_id = c.instrument_id;
  EXPECT_EQ(position.GetKey(), c.expected);
  EXPECT_EQ(future::PositionBase::MakeKey(c.user_key, c.unit, position.symbol()), c.expected);
  EXPECT_EQ(position.symbol(), c.exchange_id + "." + c.instrument_id);
}

// The last case writes the smallest int as -2147483647 - 1 because 2147483648 does not fit an int
// literal; the key must print it in full as "-2147483648", with the sign and without wrapping.
INSTANTIATE_TEST_SUITE_P(
    Record, RecordPositionKeyTest,
    ::testing::Values(PositionKeyCase{"a", 0, "SHFE", "cu2201", "a|0|SHFE.cu2201"},
                      PositionKeyCase{"a", 12, "DCE", "m2205", "a|12|DCE.m2205"},
                      PositionKeyCase{"acc", -1, "CZCE", "SR205", "acc|-1|CZCE.SR205"},
                      PositionKeyCase{"acc", -2147483647 - 1, "SSE", "600000",
                                      "acc|-2147483648|SSE.600000"}));

// The expected strings show which fields make each key: orders and trades use the user key and one
// id, futures accounts add the unit and currency while stock accounts skip the unit, rates skip
// the exchange, and notices use the sequence number alone.
TEST(RecordKeyTest, KeysOfEveryKeyedType) {
  future::Order order;
  order.user_key = "a";
  order.order_id = "x";
  order.unit_id = 5;  // not part of the key

  future::Account account;
  account.user_key = "a";
  account.unit_id = 3;
  account.currency = "CNY";

  // A copy that differs only in the unit, so the signed unit printing "-7" is the only thing this
  // case checks.
  future::Account negative_unit = account;
  negative_unit.unit_id = -7;

  security::Order stock_order;
  stock_order.user_key = "s";
  stock_order.order_id = "17";

  future::Trade trade;
  trade.user_key = "a";
  trade.exchange_trade_id = "T9";
  trade.order_id = "x";

  md::Instrument instrument;
  instrument.exchange_id = "SHFE";
  instrument.instrument_id = "cu2201";
  instrument.symbol = "SHFE.cu2201";

  md::Session session;
  session.status = 1;
  session.session_id = "md_session";

  future::LoginContent login;
  login.user_key = "a";
  security::LoginContent stock_login;
  stock_login.user_key = "s";

  future::Rate rate;
  rate.user_key = "a";
  rate.exchange_id = "SHFE";
  rate.instrument_id = "cu2201";

  security::Position stock_position;
  stock_position.user_key = "s";
  stock_position.exchange_id = "SSE";
  stock_position.instrument_id = "600000";

  security::Account stock_account;
  stock_account.user_key = "s";
  stock_account.currency = "CNY";

  security::Trade stock_trade;
  stock_trade.user_key = "s";
  stock_trade.trade_id = "88";

  future::Notice notice;
  notice.seqno = 42;

  // Every key is computed while this vector is built, so all records above must be fully filled
  // before this line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {order.GetKey(), "a|x"},
      {account.GetKey(), "a|3|CNY"},
      {negative_unit.GetKey(), "a|-7|CNY"},
      {stock_order.GetKey(), "s|17"},
      {trade.GetKey(), "a|T9"},
      {instrument.GetKey(), "SHFE.cu2201"},
      {session.GetKey(), "md_session"},
      {login.GetKey(), "a"},
      {stock_login.GetKey(), "s"},
      {rate.GetKey(), "a|cu2201"},
      {stock_position.GetKey(), "s|SSE.600000"},
      {stock_account.GetKey(), "s|CNY"},
      {stock_trade.GetKey(), "s|88"},
      {notice.GetKey(), "42"},
  };
  // Checking by index lets a failure message name the case that broke.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
  }
}

// Every record type of the store offers a key.
template <typename... Records>
constexpr bool AllHaveTextKeys() {
  // The fold over && is true for an empty pack. declval of a const reference requires GetKey to be
  // callable on a const record and to return exactly std::string, not a reference or a view.
  return (std::is_same_v<decltype(std::declval<const Records&>().GetKey()), std::string> && ...);
}

// A record type that lacks a const GetKey returning std::string fails the build here.
static_assert(AllHaveTextKeys<md::Exchange, md::Instrument, md::Product, md::Session,
                              md::ChartContent, future::LoginContent, future::Account,
                              future::Position, future::Order, future::Trade, future::Rate,
                              future::Bank, future::TransferLog, future::BankBalance,
                              future::Notice, future::ExecOrder, future::OptionSelfClose,
                              future::Quote, security::LoginContent, security::Order,
                              security::Trade, security::Position, security::Account,
                              security::Bank, security::TransferLog, security::Notice>());

// These casts between base and derived record types are checked at compile time, so removing a
// base class or adding a virtual member to the order or position breaks the build here.
static_assert(std::is_base_of_v<future::OrderBase, future::Order>);
static_assert(std::is_base_of_v<future::TradeBase, future::Trade>);
static_assert(std::is_base_of_v<future::PositionBase, future::Position>);
static_assert(std::is_base_of_v<future::AccountBase, future::Account>);
static_assert(!std::is_polymorphic_v<future::Order> && !std::is_polymorphic_v<future::Position>);

// ---------------------------------------------------------------------------------------------
// Default records

TEST(RecordDefaultTest, FuturesOrder) {
  // A default order holds empty texts and invalid enum values, with status kAlive. hedge_flag and
  // order_type are checked against the raw values 1 and 7.
  const future::Order order;
  EXPECT_TRUE(order.user_key.empty() && order.order_id.empty() && order.last_msg.empty() &&
              order.exchange_order_id.empty() && order.instrument.key.empty());
  EXPECT_EQ(order.direction, future::kDirectionInvalid);
  EXPECT_EQ(order.offset, future::kOffsetInvalid);
  EXPECT_EQ(order.price_type, future::kPriceTypeInvalid);
  EXPECT_EQ(order.volume_condition, future::kVolumeInvalid);
  EXPECT_EQ(order.time_condition, future::kTimeInvalid);
  EXPECT_EQ(order.status, future::kAlive);
  // NaN, not 0, marks "no trade price yet". The order merge cases rely on this: a target with a
  // NaN price takes the source's price.
  EXPECT_TRUE(std::isnan(order.trade_price));
  EXPECT_EQ(order.hedge_flag, 1);
  EXPECT_EQ(order.order_type, 7);
  EXPECT_EQ(order.limit_price, 0.0);
  EXPECT_EQ(order.volume_orign, 0);
  EXPECT_EQ(order.volume_left, 0);
  EXPECT_EQ(order.insert_date_time, 0);
  EXPECT_EQ(order.update_date_time, 0);
  EXPECT_EQ(order.error_id, 0);
  EXPECT_EQ(order.unit_id, 0);
  EXPECT_EQ(order.trading_day, 0);
  EXPECT_TRUE(order.trades.empty());
  EXPECT_TRUE(order.sub_orders.empty());
  EXPECT_EQ(order.instrument.node, nullptr);
}

TEST(RecordDefaultTest, FuturesAccountIsAllZero) {
  const future::Account account;
  EXPECT_TRUE(account.user_key.empty() && account.investor_id.empty() &&
              account.user_id.empty() && account.currency.empty());
  // Every double of the record, the run from pre_balance up to the trading unit, is 0.0
  // (not NaN). The run is read through the record's bytes.
  const char* bytes = reinterpret_cast<const char*>(&account);
  // The run's first and last members are located by address; the loop below reads every double
  // between them, inclusive.
  const char* first = reinterpret_cast<const char*>(&account.pre_balance);
  const char* last = reinterpret_cast<const char*>(&account.fund_mortgage_available);
  // A gap of 39 doubles between first and last means 40 doubles with nothing else between them;
  // inserting, removing or reordering a member in the run changes this count and stops the test
  // before the loop.
  ASSERT_EQ((last - first) / sizeof(double), 39u);  // 40 doubles in one run
  // Steps of sizeof(double) from first up to and including last visit each double once, 40 times
  // in all.
  for (const char* at = first; at <= last; at += sizeof(double)) {
    double value = -1.0;
    // bytes + (at - bytes) is just at; copying with memcpy reads the double's bytes without
    // dereferencing a cast pointer, and overwrites the -1.0 seed.
    std::memcpy(&value, bytes + (at - bytes), sizeof(double));
    EXPECT_EQ(value, 0.0) << "double #" << (at - first) / sizeof(double);
  }
  EXPECT_EQ(account.unit_id, 0);
}

TEST(RecordDefaultTest, StockOrder) {
  const security::Order order;
  // The stock enums are compared as raw ints: the default direction and price type are 2, and the
  // default status kAlive is 0.
  EXPECT_EQ(static_cast<int>(order.direction), 2);
  EXPECT_EQ(static_cast<int>(order.price_type), 2);
  EXPECT_EQ(order.status, security::kAlive);
  EXPECT_EQ(static_cast<int>(order.status), 0);
  EXPECT_EQ(order.volume_orign, 0);
  EXPECT_EQ(order.volume_left, 0);
  EXPECT_EQ(order.limit_price, 0.0);
  EXPECT_EQ(order.insert_date_time, 0);
  EXPECT_TRUE(order.user_id.empty() && order.status_msg.empty());
  EXPECT_TRUE(order.trades.empty());
}

TEST(RecordDefaultTest, TradesAndHistoryRecordsStartAtZero) {
  const future::Trade trade;
  // Unlike a futures order, a default trade starts at kBuy and kOpen rather than at invalid
  // values.
  EXPECT_EQ(trade.direction, future::kBuy);
  EXPECT_EQ(trade.offset, future::kOpen);
  EXPECT_EQ(trade.volume, 0);
  EXPECT_EQ(trade.seqno, 0);
  EXPECT_EQ(trade.price, 0.0);
  EXPECT_EQ(trade.commission, 0.0);
  EXPECT_EQ(trade.trade_date_time, 0);
  EXPECT_TRUE(trade.exchange_trade_id.empty() && trade.second_order_id.empty());

  const md::Session session;
  EXPECT_EQ(session.status, 0);
  const future::LoginContent login;
  // A default login has neither the login_ready nor the data_ready flag set.
  EXPECT_FALSE(login.login_ready || login.data_ready);
}

TEST(RecordDefaultTest, PositionLegsHoldNoVolume) {
  const future::Position position;
  // The loop walks pointers to the four legs. A leg's volume is the sum of its today, history and
  // yesterday counts; open_price starts as NaN, though the leg merge turns a leg without volume
  // into prices of 0.
  for (const future::SubPosition* leg : {&position.long_leg_1, &position.long_leg_2,
                                         &position.short_leg_1, &position.short_leg_2}) {
    EXPECT_EQ(leg->volume_today + leg->volume_his + leg->volume_yd, 0);
    EXPECT_EQ(leg->float_profit, 0.0);
    EXPECT_EQ(leg->margin, 0.0);
    EXPECT_TRUE(std::isnan(leg->open_price));
  }
  EXPECT_EQ(position.unit_id, 0);
}

// ---------------------------------------------------------------------------------------------
// Links

TEST(RecordLinkTest, SetsOrderByKeyAndCopiesShareTheNode) {
  auto node = MakeNode<future::Trade>();
  std::set<NodePointer<future::Trade>> trades;
  // The set orders and deduplicates links by key alone. The later key-only "b" compares equal to
  // this one and is rejected, so the stored "b" keeps its node.
  trades.insert(NodePointer<future::Trade>("b", node));
  trades.insert(NodePointer<future::Trade>("a"));
  trades.insert(NodePointer<future::Trade>("b"));  // same key: not added again
  ASSERT_EQ(trades.size(), 2u);
  // Keys compare as strings, so "a" comes first.
  EXPECT_EQ(trades.begin()->key, "a");
  EXPECT_EQ(std::next(trades.begin())->node, node);

  future::Order order;
  order.trades = trades;
  const future::Order copy = order;
  // Four owners: node itself, the local set, order.trades and copy.trades. Copying an Order copies
  // its links, and each copy shares the same node rather than a new one.
  EXPECT_EQ(node.use_count(), 4);  // the test, the local set and the two orders' sets
  EXPECT_EQ(std::next(copy.trades.begin())->node, node);
}

TEST(RecordLinkTest, DestroyingALinkReleasesTheNode) {
  auto node = MakeNode<md::Instrument>();
  // The weak_ptr watches the node without owning it, so expiry shows exactly when the last link
  // lets go.
  std::weak_ptr<ContentNode<md::Instrument>> watch = node;
  {
    md::Instrument option;
    option.underlying = NodePointer<md::Instrument>("SSE.510050", node);
    // After the reset, the link inside option is the node's only owner. The node must live until
    // option leaves the scope at the closing brace, and no longer.
    node.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

// ---------------------------------------------------------------------------------------------
// Text merge

struct TextMergeCase {
  std::string target;
  std::string source;
  std::string expected;
};

// Prints both inputs quoted, for example "x" + "y", so a failing case is readable.
std::ostream& operator<<(std::ostream& out, const TextMergeCase& c) {
  return out << '"' << c.target << "\" + \"" << c.source << '"';
}

class RecordTextMergeTest : public ::testing::TestWithParam<TextMergeCase> {};

// The two-argument form must behave exactly like the three-argument form with "-" as the marker.
TEST_P(RecordTextMergeTest, PlainAndMarkerFormsAgree) {
  const TextMergeCase& c = GetParam();
  std::string plain = c.target;
  // The rules, as the cases show: an empty target takes the source; equal values stay; any other
  // difference, an empty source included, turns the target into the marker; a marker stays a
  // marker.
  NodeDbMerge(plain, c.source);
  EXPECT_EQ(plain, c.expected);
  std::string with_marker = c.target;
  NodeDbMerge(with_marker, c.source, std::string("-"));
  EXPECT_EQ(with_marker, c.expected);
}

// Note the asymmetry: "" + "x" takes "x", but "x" + "" becomes "-", because an empty source still
// differs from a non-empty target.
INSTANTIATE_TEST_SUITE_P(Record, RecordTextMergeTest,
                         ::testing::Values(TextMergeCase{"", "x", "x"},
                                           TextMergeCase{"", "", ""},
                                           TextMergeCase{"x", "x", "x"},
                                           TextMergeCase{"x", "y", "-"},
                                           TextMergeCase{"-", "y", "-"},
                                           TextMergeCase{"x", "", "-"},
                                           TextMergeCase{"-", "-", "-"}));

// The caller chooses the marker. Once the target equals "*", a further different source leaves it
// as "*".
TEST(RecordTextMergeTest, OtherMarker) {
  std::string target = "x";
  NodeDbMerge(target, std::string("y"), std::string("*"));
  EXPECT_EQ(target, "*");
  NodeDbMerge(target, std::string("z"), std::string("*"));
  EXPECT_EQ(target, "*");
}

// ---------------------------------------------------------------------------------------------
// Order merge

future::Order MakeOrder(int orign, int left, double trade_price, future::OrderStatus status) {
  future::Order order;
  order.volume_orign = orign;
  order.volume_left = left;
  order.trade_price = trade_price;
  order.status = status;
  return order;
}

struct OrderMergeCase {
  const char* name;
  future::Order target;
  future::Order source;
  int expected_orign;
  int expected_left;
  // NaN here selects an isnan check, since NaN never compares equal to itself.
  double expected_trade_price;  // NaN: expect NaN
  future::OrderStatus expected_status;
};

std::ostream& operator<<(std::ostream& out, const OrderMergeCase& c) { return out << c.name; }

class RecordOrderMergeTest : public ::testing::TestWithParam<OrderMergeCase> {};

TEST_P(RecordOrderMergeTest, VolumesStatusAndTradePrice) {
  const OrderMergeCase& c = GetParam();
  future::Order target = c.target;
  // The target is changed in place and the source is only read, through a const pointer.
  NodeDbMerger<future::Order>::Merge(&target, &c.source);
  EXPECT_EQ(target.volume_orign, c.expected_orign);
  EXPECT_EQ(target.volume_left, c.expected_left);
  if (std::isnan(c.expected_trade_price)) {
    EXPECT_TRUE(std::isnan(target.trade_price)) << target.trade_price;
  } else {
    EXPECT_DOUBLE_EQ(target.trade_price, c.expected_trade_price);
  }
  EXPECT_EQ(target.status, c.expected_status);
}

// The isnan branches above treat kNoValue as NaN, so cases written with kNaN expect no trade
// price.
const double kNaN = kNoValue;

// Volumes add. The status is kAlive when either side is alive and kFinished only when both are,
// and an unset target takes the source's status. The trade price is weighted by traded volume
// (orign minus left): in FinishedWithFinished, (3 x 10 + 2 x 20) / 5 = 14. The lambda at the end
// names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Record, RecordOrderMergeTest,
    ::testing::Values(
        // An empty target takes the source's status, volumes and trade price.
        OrderMergeCase{"EmptyTargetTraded", MakeOrder(0, 0, kNaN, future::kStatusUnset),
                       MakeOrder(5, 2, 100.0, future::kFinished), 5, 2, 100.0,
                       future::kFinished},
        OrderMergeCase{"DefaultTargetUntraded", future::Order(),
                       MakeOrder(4, 4, kNaN, future::kAlive), 4, 4, kNaN, future::kAlive},
        OrderMergeCase{"FinishedWithAlive", MakeOrder(3, 0, 10.0, future::kFinished),
                       MakeOrder(2, 2, kNaN, future::kAlive), 5, 2, 10.0, future::kAlive},
        OrderMergeCase{"AliveWithFinished", MakeOrder(2, 2, kNaN, future::kAlive),
                       MakeOrder(3, 0, 10.0, future::kFinished), 5, 2, 10.0, future::kAlive},
        OrderMergeCase{"FinishedWithFinished", MakeOrder(3, 0, 10.0, future::kFinished),
                       MakeOrder(2, 0, 20.0, future::kFinished), 5, 0, 14.0,
                       future::kFinished},
        // (3 x 10 + 1 x 30) / 4 = 15.
        OrderMergeCase{"WeightedTradePrice", MakeOrder(4, 1, 10.0, future::kAlive),
                       MakeOrder(2, 1, 30.0, future::kAlive), 6, 2, 15.0, future::kAlive},
        // A NaN source price leaves the target's price, the volumes are still added.
        OrderMergeCase{"NaNSourcePrice", MakeOrder(4, 1, 10.0, future::kAlive),
                       MakeOrder(2, 0, kNaN, future::kFinished), 6, 1, 10.0, future::kAlive},
        // A target without trades (NaN price) takes the traded source's price.
        OrderMergeCase{"UntradedTarget", MakeOrder(4, 4, kNaN, future::kAlive),
                       MakeOrder(2, 0, 12.5, future::kFinished), 6, 4, 12.5,
                       future::kAlive}),
    [](const ::testing::TestParamInfo<OrderMergeCase>& info) { return info.param.name; });

// Mixed merge rules for one order: some fields are taken from the source, some are merged as text,
// some are compared, and some are left alone.
TEST(RecordOrderMergeTest, FieldsCopiedMergedAndKept) {
  auto node_a = MakeNode<md::Instrument>();
  auto node_b = MakeNode<md::Instrument>();

  future::Order target;
  target.user_key = "a";
  target.order_id = "";
  target.exchange_id = "SHFE";
  target.instrument_id = "cu2201";
  target.investor_id = "inv";
  target.last_msg = "ok";
  target.order_ref = "r1";
  target.remark = "";
  target.exchange_order_id = "E1";
  target.instrument = NodePointer<md::Instrument>("SHFE.cu2201", node_a);
  target.update_date_time = 500;
  target.trading_day = 20220105;
  target.order_type = 1;
  target.error_id = 9;
  target.user_id = "keep";

  future::Order source;
  source.user_key = "a";
  source.order_id = "o2";
  source.exchange_id = "SHFE";
  source.instrument_id = "cu2201";
  source.investor_id = "inv";
  source.last_msg = "cancelled";
  source.order_ref = "r1";
  source.remark = "note";
  source.exchange_order_id = "E2";
  source.instrument = NodePointer<md::Instrument>("SHFE.cu2201", node_b);
  source.update_date_time = 400;
  source.trading_day = 20220104;
  source.order_type = 3;
  source.error_id = 0;
  source.direction = future::kSell;
  source.offset = future::kCloseToday;
  source.price_type = future::kLimit;
  source.limit_price = 70000.0;
  source.time_condition = future::kGFD;
  source.volume_condition = future::kVolumeAll;
  source.insert_date_time = 123;
  source.user_id = "other";

  // direction, offset, price type, limit price, both conditions, insert time, order type and error
  // id all take the source's values, even where the target had its own (order type 1 and error id
  // 9).
  NodeDbMerger<future::Order>::Merge(&target, &source);

  EXPECT_EQ(target.direction, future::kSell);
  EXPECT_EQ(target.offset, future::kCloseToday);
  EXPECT_EQ(target.price_type, future::kLimit);
  EXPECT_EQ(target.limit_price, 70000.0);
  EXPECT_EQ(target.time_condition, future::kGFD);
  EXPECT_EQ(target.volume_condition, future::kVolumeAll);
  EXPECT_EQ(target.insert_date_time, 123);
  EXPECT_EQ(target.order_type, 3);
  EXPECT_EQ(target.error_id, 0);
  EXPECT_EQ(target.hedge_flag, 1);  // not part of the merge
  EXPECT_EQ(target.user_id, "keep");  // not part of the merge
  // trading_day takes the smaller of 20220105 and 20220104, while update_date_time keeps the
  // target's 500 over the source's 400.
  EXPECT_EQ(target.trading_day, 20220104);
  EXPECT_EQ(target.update_date_time, 500);
  // last_msg ("ok" against "cancelled") and exchange_order_id ("E1" against "E2") differ, so they
  // become the marker; the empty remark takes "note".
  EXPECT_EQ(target.last_msg, "-");
  EXPECT_EQ(target.order_ref, "r1");
  EXPECT_EQ(target.remark, "note");
  EXPECT_EQ(target.exchange_order_id, "-");
  EXPECT_EQ(target.user_key, "a");
  EXPECT_EQ(target.investor_id, "inv");
  // An empty order_id takes "o2". The merge below then shows that a different non-empty id leaves
  // it unchanged instead of turning it into the marker.
  EXPECT_EQ(target.order_id, "o2");
  EXPECT_EQ(target.instrument.key, "SHFE.cu2201");
  // When both links share a key, the target takes the source's node.
  EXPECT_EQ(target.instrument.node, node_b);

  // A second symbol makes the link's key the marker; its node then stays.
  future::Order other = source;
  other.instrument = NodePointer<md::Instrument>("DCE.m2205", node_a);
  other.order_id = "o3";
  other.trading_day = 0;
  // The merge with other covers three rules: a different link key becomes the marker but the node
  // stays, order_id keeps "o2", and trading_day drops to 0.
  NodeDbMerger<future::Order>::Merge(&target, &other);
  EXPECT_EQ(target.instrument.key, "-");
  EXPECT_EQ(target.instrument.node, node_b);
  EXPECT_EQ(target.order_id, "o2");
  EXPECT_EQ(target.trading_day, 0);  // a smaller source value wins, 0 included
}

// ---------------------------------------------------------------------------------------------
// Position-leg merge

future::SubPosition MakeLeg(int today, int his, double open_price, double position_price) {
  future::SubPosition leg;
  leg.volume_today = today;
  leg.volume_his = his;
  leg.open_price = open_price;
  leg.position_price = position_price;
  return leg;
}

struct LegMergeCase {
  const char* name;
  future::SubPosition target;
  future::SubPosition source;
  double expected_open;  // NaN: expect NaN
  double expected_position;
};

std::ostream& operator<<(std::ostream& out, const LegMergeCase& c) { return out << c.name; }

class RecordLegMergeTest : public ::testing::TestWithParam<LegMergeCase> {};

TEST_P(RecordLegMergeTest, Prices) {
  const LegMergeCase& c = GetParam();
  future::SubPosition target = c.target;
  // Prices are weighted by each side's volume_today plus volume_his; volume_yd is not set by
  // MakeLeg.
  NodeDbMerger<future::SubPosition>::Merge(&target, &c.source);
  auto check = [](double actual, double expected) {
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(actual)) << actual;
    } else {
      EXPECT_DOUBLE_EQ(actual, expected);
    }
  };
  check(target.open_price, c.expected_open);
  check(target.position_price, c.expected_position);
  // The volumes add in every case, whatever happens to the prices.
  EXPECT_EQ(target.volume_today, c.target.volume_today + c.source.volume_today);
  EXPECT_EQ(target.volume_his, c.target.volume_his + c.source.volume_his);
}

// A target price that is NaN or tiny (1e-6) gives way to the source's price. A source price that
// is NaN or 0 leaves the target's price. With no volume on either side, both prices become 0.
INSTANTIATE_TEST_SUITE_P(
    Record, RecordLegMergeTest,
    ::testing::Values(
        // No volume at all: both prices become 0, not NaN.
        LegMergeCase{"NoVolume", MakeLeg(0, 0, kNaN, kNaN), MakeLeg(0, 0, kNaN, kNaN), 0.0, 0.0},
        LegMergeCase{"NoVolumeWithPrices", MakeLeg(0, 0, 5.0, 6.0), MakeLeg(0, 0, 7.0, 8.0), 0.0,
                     0.0},
        // A NaN target takes the source's two prices unchanged.
        LegMergeCase{"NaNTarget", MakeLeg(0, 0, kNaN, kNaN), MakeLeg(2, 1, 100.0, 101.0), 100.0,
                     101.0},
        LegMergeCase{"TinyTarget", MakeLeg(1, 0, 1e-6, 3.0), MakeLeg(2, 0, 50.0, 51.0), 50.0,
                     51.0},
        // A source without a price leaves the target's prices.
        LegMergeCase{"NaNSource", MakeLeg(1, 1, 10.0, 11.0), MakeLeg(3, 0, kNaN, 99.0), 10.0,
                     11.0},
        LegMergeCase{"ZeroSource", MakeLeg(1, 1, 10.0, 11.0), MakeLeg(3, 0, 0.0, 99.0), 10.0,
                     11.0},
        // Weighted: (10 x 2 + 40 x 3) / 5 = 28 and (11 x 2 + 21 x 3) / 5 = 17.
        LegMergeCase{"Weighted", MakeLeg(1, 1, 10.0, 11.0), MakeLeg(0, 3, 40.0, 21.0), 28.0,
                     17.0},
        // Both volumes 0 on the source: weight 0, the target's prices result.
        LegMergeCase{"ZeroSourceVolume", MakeLeg(2, 0, 10.0, 11.0), MakeLeg(0, 0, 40.0, 21.0),
                     10.0, 11.0}),
    [](const ::testing::TestParamInfo<LegMergeCase>& info) { return info.param.name; });

// source is a copy of target, so every summed member doubles. update_date_time and the two costs
// are set apart so they show that these members are kept.
TEST(RecordLegMergeTest, SummedAndKeptMembers) {
  future::SubPosition target = MakeLeg(1, 2, 10.0, 10.0);
  target.volume_yd = 2;
  target.volume_closable = 3;
  target.volume_frozen_today = 1;
  target.volume_frozen_his = 1;
  target.float_profit = 5.0;
  target.position_profit = 6.0;
  target.close_profit = 7.0;
  target.margin = 100.0;
  target.market_value = 8.0;
  target.frozen_margin = 9.0;
  target.update_date_time = 77;
  target.commission = 1.5;
  target.open_cost = 1000.0;
  target.position_cost = 2000.0;

  future::SubPosition source = target;
  source.update_date_time = 88;
  source.open_cost = 3000.0;
  source.position_cost = 4000.0;

  NodeDbMerger<future::SubPosition>::Merge(&target, &source);
  // The counts and money members add up: 2 + 2 = 4 and 100 + 100 = 200, and commission 1.5 + 1.5 =
  // 3.
  EXPECT_EQ(target.volume_yd, 4);
  EXPECT_EQ(target.volume_today, 2);
  EXPECT_EQ(target.volume_his, 4);
  EXPECT_EQ(target.volume_closable, 6);
  EXPECT_EQ(target.volume_frozen_today, 2);
  EXPECT_EQ(target.volume_frozen_his, 2);
  EXPECT_EQ(target.float_profit, 10.0);
  EXPECT_EQ(target.position_profit, 12.0);
  EXPECT_EQ(target.close_profit, 14.0);
  EXPECT_EQ(target.margin, 200.0);
  EXPECT_EQ(target.market_value, 16.0);
  EXPECT_EQ(target.frozen_margin, 18.0);
  EXPECT_EQ(target.commission, 3.0);
  // Not part of the leg merge.
  EXPECT_EQ(target.update_date_time, 77);
  EXPECT_EQ(target.open_cost, 1000.0);
  EXPECT_EQ(target.position_cost, 2000.0);
}

// ---------------------------------------------------------------------------------------------
// Position, account and stock order merges

TEST(RecordPositionMergeTest, LegsTextsAndInstrumentLink) {
  auto cu = MakeNode<md::Instrument>();
  auto m = MakeNode<md::Instrument>();

  future::Position first;
  first.user_key = "a";
  first.investor_id = "inv";
  first.exchange_id = "SHFE";
  first.instrument_id = "cu2201";
  first.instrument = NodePointer<md::Instrument>("SHFE.cu2201", cu);
  first.long_leg_1 = MakeLeg(2, 0, 100.0, 100.0);
  first.short_leg_2 = MakeLeg(0, 1, 90.0, 90.0);
  first.last_price = 123.0;
  first.unit_id = 4;

  future::Position second = first;
  second.exchange_id = "DCE";
  second.instrument_id = "m2205";
  second.instrument = NodePointer<md::Instrument>("DCE.m2205", m);
  second.long_leg_1 = MakeLeg(2, 0, 200.0, 200.0);

  future::Position merged;
  // Merging into a default position: its empty texts and keyless link take first's values,
  // including node cu.
  NodeDbMerger<future::Position>::Merge(&merged, &first);
  EXPECT_EQ(merged.instrument.key, "SHFE.cu2201");
  EXPECT_EQ(merged.instrument.node, cu);
  NodeDbMerger<future::Position>::Merge(&merged, &second);

  // long_leg_1 is 2 at 100 plus 2 at 200, giving 4 at (2 x 100 + 2 x 200) / 4 = 150. short_leg_2
  // comes from both copies, 1 at 90 plus 1 at 90, giving 2 at 90.
  EXPECT_EQ(merged.long_leg_1.volume_today, 4);
  EXPECT_DOUBLE_EQ(merged.long_leg_1.open_price, 150.0);
  EXPECT_EQ(merged.short_leg_2.volume_his, 2);
  EXPECT_DOUBLE_EQ(merged.short_leg_2.open_price, 90.0);
  EXPECT_EQ(merged.long_leg_2.open_price, 0.0);  // an empty leg: prices 0
  EXPECT_EQ(merged.user_key, "a");
  EXPECT_EQ(merged.investor_id, "inv");
  // The exchange, instrument and link key differ between the two members and become the marker;
  // the shared user key and investor id stay.
  EXPECT_EQ(merged.exchange_id, "-");
  EXPECT_EQ(merged.instrument_id, "-");
  EXPECT_EQ(merged.instrument.key, "-");
  EXPECT_EQ(merged.instrument.node, cu);  // the member merged first
  // Not merged: the default record's values stay.
  EXPECT_TRUE(std::isnan(merged.last_price));
  EXPECT_EQ(merged.unit_id, 0);
}

TEST(RecordAccountMergeTest, SumsTextsAndRatios) {
  future::Account a;
  a.user_key = "a";
  a.investor_id = "inv";
  a.currency = "CNY";
  a.pre_balance = 100.0;
  a.balance = 1000.0;
  a.client_equity = 800.0;
  a.margin = 200.0;
  a.available = 600.0;
  a.market_value = 5.0;
  a.frozen_premium = 7.0;
  a.risk_ratio = 0.9;
  a.margin_ratio = 0.8;
  a.long_margin = 1.0;
  a.static_balance = 2.0;
  a.exchange_rate = 1.0;
  a.pre_margin = 3.0;
  a.fund_mortgage_available = 4.0;
  a.unit_id = 2;
  a.user_id = "u";

  future::Account b = a;
  b.investor_id = "other";
  b.balance = 3000.0;
  b.client_equity = 1200.0;
  b.margin = 300.0;

  future::Account merged;
  // b is a copy of a, so every added member doubles except the three overridden: balance 1000 +
  // 3000, client_equity 800 + 1200, margin 200 + 300.
  NodeDbMerger<future::Account>::Merge(&merged, &a);
  NodeDbMerger<future::Account>::Merge(&merged, &b);

  EXPECT_EQ(merged.pre_balance, 200.0);
  EXPECT_EQ(merged.balance, 4000.0);
  EXPECT_EQ(merged.client_equity, 2000.0);
  EXPECT_EQ(merged.margin, 500.0);
  EXPECT_EQ(merged.available, 1200.0);
  EXPECT_EQ(merged.market_value, 10.0);
  EXPECT_EQ(merged.long_margin, 2.0);
  EXPECT_EQ(merged.static_balance, 4.0);
  EXPECT_EQ(merged.pre_margin, 6.0);
  EXPECT_EQ(merged.fund_mortgage_available, 8.0);
  // The ratios are recomputed from the sums rather than added: risk_ratio is margin /
  // client_equity = 500 / 2000, and margin_ratio is margin / balance = 500 / 4000.
  EXPECT_DOUBLE_EQ(merged.risk_ratio, 500.0 / 2000.0);
  EXPECT_DOUBLE_EQ(merged.margin_ratio, 500.0 / 4000.0);
  // Not added: frozen_premium and the exchange rate keep the default 0.
  EXPECT_EQ(merged.frozen_premium, 0.0);
  EXPECT_EQ(merged.exchange_rate, 0.0);
  EXPECT_EQ(merged.user_key, "a");
  EXPECT_EQ(merged.currency, "CNY");
  // "inv" against "other" becomes the marker. unit_id and user_id are not merged, so they keep the
  // default record's 0 and empty text.
  EXPECT_EQ(merged.investor_id, "-");
  EXPECT_EQ(merged.unit_id, 0);
  EXPECT_TRUE(merged.user_id.empty());
}

TEST(RecordAccountMergeTest, RatiosKeptWhileDivisorsAreNotPositive) {
  future::Account member;
  member.margin = 50.0;
  member.client_equity = -10.0;
  member.balance = 0.0;
  future::Account merged;
  merged.risk_ratio = 0.3;
  merged.margin_ratio = 0.4;
  // After the merge, client_equity is -10 and balance is 0, so both divisions are skipped and the
  // ratios set beforehand, 0.3 and 0.4, stay.
  NodeDbMerger<future::Account>::Merge(&merged, &member);
  EXPECT_EQ(merged.risk_ratio, 0.3);
  EXPECT_EQ(merged.margin_ratio, 0.4);
}

TEST(RecordStockOrderMergeTest, TakesNothingFromTheMember) {
  security::Order member;
  member.user_key = "s";
  member.order_id = "1";
  member.volume_orign = 100;
  member.direction = security::kSell;
  security::Order merged;
  // For stock orders the merge changes none of the checked fields: keys stay empty, the volume
  // stays 0 and the direction keeps its default 2.
  NodeDbMerger<security::Order>::Merge(&merged, &member);
  EXPECT_TRUE(merged.user_key.empty() && merged.order_id.empty());
  EXPECT_EQ(merged.volume_orign, 0);
  EXPECT_EQ(static_cast<int>(merged.direction), 2);
}

}  // namespace
}  // namespace marlo
