// Tests of the Python classes Order, Trade, Account and Position over fixture nodes: property and
// snapshot-method tables, defaults of missing records, derived order status over record
// sequences, keys, leg sums and text forms.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "marlo/node_db_node.h"
#include "marlo/records.h"
#include "objects/api_futures_objects.h"

namespace {

namespace py = pybind11;
using marlo::ContentNode;
using marlo::future::Account;
using marlo::future::Order;
using marlo::future::Position;
using marlo::future::Trade;

// Placed in fixture fields to check that a NaN float reaches Python as NaN and prints as NaN in
// the text form.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class FuturesObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Importing runs the embedded module defined in entity_map_test.cpp, which binds the classes.
    // Python caches the module, so later imports in other tests bind nothing again.
    py::module_::import("entity_map_test");  // registers the four classes once
    scope = py::dict();
    // Every script here can use math and the name nan.
    py::exec("import math\nnan = float('nan')\n", scope);
  }
  void TearDown() override { scope = py::dict(); }

  template <typename T>
  py::object Wrap(const std::shared_ptr<ContentNode<T>>& node) {
    // py::cast of the shared node yields the bound class for ContentNode<T>. The Python object
    // then reads through the node and sees slots changed later, which the record-sequence test
    // relies on.
    return py::cast(node);
  }
  void Run(const char* code) { py::exec(code, scope); }

  py::dict scope;
};

// Fills the three slots directly, with no store involved. A null slot stands for a record that has
// not arrived or a snapshot that has not been published.
template <typename T>
std::shared_ptr<ContentNode<T>> NodeOf(std::shared_ptr<const T> live,
                                       std::shared_ptr<const T> snapshot = nullptr,
                                       std::shared_ptr<const T> prev_snapshot = nullptr) {
  auto node = std::make_shared<ContentNode<T>>();
  node->record = std::move(live);
  node->snapshot = std::move(snapshot);
  node->prev_snapshot = std::move(prev_snapshot);
  return node;
}

// Every field gets a value, so each property can be checked against a known one.
std::shared_ptr<Order> FixtureOrder() {
  auto o = std::make_shared<Order>();
  o->user_key = "A";
  o->investor_id = "inv";
  o->user_id = "uid";
  o->exchange_id = "SHFE";
  o->instrument_id = "cu2201";
  o->order_id = "7";
  o->direction = marlo::future::kSell;
  o->offset = marlo::future::kCloseToday;
  o->price_type = marlo::future::kLimit;
  o->limit_price = 70010.0;
  o->volume_orign = 5;
  o->volume_left = 5;
  o->volume_condition = marlo::future::kVolumeAll;
  o->time_condition = marlo::future::kGFD;
  o->status = marlo::future::kAlive;
  o->exchange_order_id = "ex1";
  o->insert_date_time = 1638322205250000000;
  // A non-ASCII UTF-8 text, checked to come back as the same Python str.
  o->last_msg = "已报";
  o->unit_id = 0;
  o->trade_price = 70000.5;
  return o;
}

// A trade of order "7" whose live record and latest snapshot are the same record.
std::shared_ptr<ContentNode<Trade>> TradeNode(const std::string& id, int volume) {
  auto t = std::make_shared<Trade>();
  t->user_key = "A";
  t->exchange_trade_id = id;
  t->order_id = "7";
  t->volume = volume;
  return NodeOf<Trade>(t, t);
}

// The slots differ in volume_left (live 2, latest 3, previous 5), limit_price and last_msg. Each
// row therefore shows that the property reads the live record, _get_x(False) the latest snapshot
// and _get_x(True) the previous one.
TEST_F(FuturesObjectsTest, OrderPropertiesAndSnapshotMethods) {
  auto live = FixtureOrder();
  // The previous snapshot copies the fixture before any change, so fields left alone agree in all
  // three slots.
  auto prev = std::make_shared<Order>(*live);
  prev->volume_left = 5;
  prev->limit_price = 70000.0;
  prev->last_msg = "";
  auto latest = std::make_shared<Order>(*live);
  latest->volume_left = 3;
  // Changed after the latest snapshot was copied, so the live slot differs from both snapshots.
  live->volume_left = 2;
  scope["o"] = Wrap(NodeOf<Order>(live, latest, prev));
  // The script also checks several other rules. Any truthy positional argument selects the
  // previous snapshot, but the keyword pre is refused. Enum, key and flag properties have no
  // getter, and there are 13 getters in all. The text lists the fields in a fixed order taken from
  // the latest snapshot. The class has no constructor.
  Run(R"(
rows = [  # property, live value, snapshot False, snapshot True
    ("order_id", "7", "7", "7"), ("exchange_order_id", "ex1", "ex1", "ex1"),
    ("exchange_id", "SHFE", "SHFE", "SHFE"), ("instrument_id", "cu2201", "cu2201", "cu2201"),
    ("volume_orign", 5, 5, 5), ("volume_left", 2, 3, 5),
    ("limit_price", 70010.0, 70010.0, 70000.0),
    ("insert_date_time", 1638322205250000000, 1638322205250000000, 1638322205250000000),
    ("last_msg", "已报", "已报", ""), ("investor_id", "inv", "inv", "inv"), ("unit_id", 0, 0, 0),
    ("_user_key", "A", "A", "A"),
]
for name, value, latest, previous in rows:
    assert getattr(o, name) == value, name
    assert type(getattr(o, name)) is type(value), name
    method = getattr(o, "_get_" + name)
    assert method(False) == latest and method(None) == latest, name
    assert method(True) == previous and method(1) == previous, name
assert o._key == "A|0|7"
assert (o.direction, o.offset, o.price_type, o.volume_condition, o.time_condition) == \
       ("SELL", "CLOSETODAY", "LIMIT", "ALL", "GFD")
assert o.trade_price == 70000.5 and len(o) == 1
assert (o.is_dead, o.is_online, o.is_error) == (False, True, False)
for name in ("_key", "direction", "offset", "price_type", "volume_condition", "time_condition",
             "is_dead", "is_online", "is_error", "trade_price"):
    assert not hasattr(o, "_get_" + name), name
assert len([n for n in dir(o) if n.startswith("_get_")]) == 13
text = repr(o)
import json
keys = list(json.loads(text))
assert keys == ["order_id", "exchange_order_id", "exchange_id", "instrument_id", "direction",
                "offset", "volume_orign", "volume_left", "limit_price", "price_type",
                "volume_condition", "time_condition", "insert_date_time", "last_msg", "status",
                "user_id", "trade_price", "unit_id"], keys
assert json.loads(text)["volume_left"] == 3, "the text form shows the latest snapshot"
try:
    o.order_id = "x"
    raise AssertionError("assigned")
except AttributeError:
    pass
try:
    o._get_order_id(pre=True)
    raise AssertionError("keyword accepted")
except TypeError:
    pass
try:
    type(o)()
    raise AssertionError("constructed")
except TypeError as e:
    assert str(e).endswith(": No constructor defined!")
)");
}

// Unit -4 shows in the key "A|-4|7" as user key, unit and order id. A direction code of 9 reads as
// "" in both the property and the text, and a NaN limit price prints as NaN.
TEST_F(FuturesObjectsTest, OrderMissingRecordsAndOddValues) {
  auto odd = FixtureOrder();
  odd->unit_id = -4;
  odd->direction = static_cast<marlo::future::Direction>(9);
  odd->limit_price = kNaN;
  auto prev = std::make_shared<Order>(*odd);
  // The test expects status code 0 to read as "Unknown ORDER_STATUS_TYPE" through the
  // previous-snapshot getter, while the latest snapshot still reads "ALIVE".
  prev->status = static_cast<marlo::future::OrderStatus>(0);
  scope["odd"] = Wrap(NodeOf<Order>(odd, odd, prev));
  // A node with no record in any slot. The script expects text and numeric defaults, NaN prices,
  // false flags, "ALIVE" from _get_status and the text "{}".
  scope["empty"] = Wrap(NodeOf<Order>(nullptr));
  // Only a live record. The text, which reads the latest snapshot, is "{}", and the
  // previous-snapshot getters give defaults.
  scope["ok"] = Wrap(NodeOf<Order>(FixtureOrder()));
  Run(R"(
assert odd._key == "A|-4|7"
assert odd.direction == "" and '"direction":""' in repr(odd)
assert ok.direction == "SELL", "a missing value leaves the table intact"
assert '"limit_price":NaN' in repr(odd)
assert odd._get_status(True) == "Unknown ORDER_STATUS_TYPE" and odd._get_status(False) == "ALIVE"
assert ok._get_status(True) == "ALIVE", "no previous snapshot"
assert repr(ok) == "{}", "no latest snapshot"
assert ok._get_order_id(True) == "" and math.isnan(ok._get_limit_price(True))
for name, default in (("order_id", ""), ("status", ""), ("_key", ""), ("volume_orign", 0),
                      ("is_dead", False), ("is_online", False), ("is_error", False),
                      ("direction", ""), ("insert_date_time", 0)):
    assert getattr(empty, name) == default, name
assert math.isnan(empty.limit_price) and math.isnan(empty.trade_price)
assert empty._get_status(False) == "ALIVE" and len(empty) == 1 and repr(empty) == "{}"
)");
}

// The order state a script sees over sequences of records, in every arrival order: a step
// replaces the order's live record and/or fills a trade node's live record.
TEST_F(FuturesObjectsTest, DerivedOrderStatusOverRecordSequences) {
  using marlo::future::kAlive;
  using marlo::future::kFinished;
  // One step of a sequence: the live order's status, volume left, exchange order id and linked
  // trades, then what the script should read.
  struct Step {
    marlo::future::OrderStatus status;
    int left;
    const char* exchange_order_id;
    // Trades linked in the order's trade set: id, volume; a negative volume links the trade
    // before its record has arrived (node without live record); 0 links a key without node.
    std::vector<std::pair<std::string, int>> trades;
    // In the table below, status reads FINISHED only when the record is finished and the volumes
    // of linked trades, all with records, add up to volume_orign minus volume_left. For example, 5
    // minus 3 gives 2 traded, so trades of 2 and 1 read ALIVE. is_dead follows the record's status
    // alone. is_online needs an alive record with an exchange order id, and is_error needs a
    // finished one without it.
    const char* status_text;
    bool is_dead, is_online, is_error;
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Sequence> sequences = {
      {"fill in parts",
       {{kAlive, 5, "", {}, "ALIVE", false, false, false},
        {kAlive, 5, "ex", {}, "ALIVE", false, true, false},
        {kAlive, 3, "ex", {{"t1", 2}}, "ALIVE", false, true, false},
        {kFinished, 0, "ex", {{"t1", 2}, {"t2", 3}}, "FINISHED", true, false, false}}},
      {"cancel with a partial fill",
       {{kAlive, 5, "ex", {}, "ALIVE", false, true, false},
        {kAlive, 3, "ex", {{"t1", 2}}, "ALIVE", false, true, false},
        {kFinished, 3, "ex", {{"t1", 2}}, "FINISHED", true, false, false}}},
      {"refused cancel leaves the order working",
       {{kAlive, 5, "ex", {}, "ALIVE", false, true, false},
        {kAlive, 5, "ex", {}, "ALIVE", false, true, false}}},
      {"trade records after FINISHED",
       {{kFinished, 0, "ex", {{"t1", -2}, {"t2", 0}}, "ALIVE", true, false, false},
        {kFinished, 0, "ex", {{"t1", 2}, {"t2", -3}}, "ALIVE", true, false, false},
        {kFinished, 0, "ex", {{"t1", 2}, {"t2", 3}}, "FINISHED", true, false, false}}},
      {"trade record before the order's update",
       {{kAlive, 5, "ex", {{"t1", 5}}, "ALIVE", false, true, false},
        {kFinished, 0, "ex", {{"t1", 5}}, "FINISHED", true, false, false}}},
      {"duplicate trade record",
       {{kAlive, 3, "ex", {{"t1", 2}, {"t1", 2}}, "ALIVE", false, true, false},
        {kFinished, 3, "ex", {{"t1", 2}, {"t1", 2}}, "FINISHED", true, false, false}}},
      {"trades adding up to more than traded",
       {{kFinished, 3, "ex", {{"t1", 2}, {"t2", 1}}, "ALIVE", true, false, false}}},
      {"cancelled before the exchange took it",
       {{kFinished, 5, "", {}, "FINISHED", true, false, true}}},
  };
  // Each sequence gets a fresh order node and trade map. The one Python object reads each step's
  // record, because the node's live slot is replaced in place.
  for (const auto& sequence : sequences) {
    auto node = std::make_shared<ContentNode<Order>>();
    std::map<std::string, std::shared_ptr<ContentNode<Trade>>> trade_nodes;
    scope["o"] = Wrap(node);
    int index = 0;
    for (const auto& step : sequence.steps) {
      auto order = FixtureOrder();
      order->status = step.status;
      order->volume_left = step.left;
      order->exchange_order_id = step.exchange_order_id;
      for (const auto& [id, volume] : step.trades) {
        // Volume 0 links a key with no node behind it, a trade not yet known to the store.
        if (volume == 0) {
          order->trades.insert(marlo::NodePointer<Trade>(id));
          continue;
        }
        // Trade nodes persist across the steps of a sequence. A negative volume creates a node
        // without a record, and a later positive step fills it, which is how a trade's record
        // arrives.
        auto& trade_node = trade_nodes[id];
        if (!trade_node) trade_node = std::make_shared<ContentNode<Trade>>();
        // Only the first positive volume sets the record. A node that already holds one keeps it
        // through later steps.
        if (volume > 0 && !trade_node->record) trade_node->record = TradeNode(id, volume)->record;
        order->trades.insert(marlo::NodePointer<Trade>(id, trade_node));
      }
      // Only the live slot is set, and the snapshots stay null for the whole sequence.
      node->record = order;
      const std::string what = std::string(sequence.name) + " step " + std::to_string(index++);
      EXPECT_EQ(py::str(scope["o"].attr("status")).cast<std::string>(), step.status_text) << what;
      EXPECT_EQ(scope["o"].attr("is_dead").cast<bool>(), step.is_dead) << what;
      EXPECT_EQ(scope["o"].attr("is_online").cast<bool>(), step.is_online) << what;
      EXPECT_EQ(scope["o"].attr("is_error").cast<bool>(), step.is_error) << what;
      // The getter gives the record's own status even when the derived property reads ALIVE, and
      // even though the node holds no snapshot.
      EXPECT_EQ(scope["o"].attr("_get_status")(false).cast<std::string>(),
                step.status == kFinished ? "FINISHED" : "ALIVE")
          << what;
    }
  }
}

// trade_id reads as the exchange trade id, while the text's trade_id joins it with the order id
// ("x9|7"). Subscripting works for text fields, but "volume" and "price" raise ValueError "field
// not existed.". Testing membership with `in` raises TypeError.
TEST_F(FuturesObjectsTest, TradeProperties) {
  auto t = std::make_shared<Trade>();
  t->user_key = "A";
  t->user_id = "uid";
  t->exchange_trade_id = "x9";
  t->exchange_id = "DCE";
  t->instrument_id = "m2205";
  t->order_id = "7";
  t->direction = marlo::future::kSell;
  t->offset = marlo::future::kClose;
  t->volume = 2;
  t->price = 3001.5;
  t->trade_date_time = 1638322205250000000;
  t->commission = 3.0;
  auto odd = std::make_shared<Trade>(*t);
  // Codes 5 and -1 lie outside the direction and offset tables, so both read as "" while t keeps
  // "SELL".
  odd->direction = static_cast<marlo::future::Direction>(5);
  odd->offset = static_cast<marlo::future::Offset>(-1);
  odd->price = kNaN;
  scope["t"] = Wrap(NodeOf<Trade>(t, t));
  scope["odd"] = Wrap(NodeOf<Trade>(odd, odd));
  scope["empty"] = Wrap(NodeOf<Trade>(nullptr));
  Run(R"(
import json
for name, value in (("order_id", "7"), ("trade_id", "x9"), ("exchange_trade_id", "x9"),
                    ("exchange_id", "DCE"), ("instrument_id", "m2205"), ("price", 3001.5),
                    ("volume", 2), ("_user_key", "A")):
    assert getattr(t, name) == value and getattr(t, "_get_" + name)(False) == value, name
assert t.trade_date_time == 1638322205250000000 and t.direction == "SELL" and t.offset == "CLOSE"
for name in ("trade_date_time", "direction", "offset"):
    assert not hasattr(t, "_get_" + name)
assert [t[k] for k in ("order_id", "trade_id", "exchange_trade_id", "exchange_id",
                       "instrument_id")] == ["7", "x9", "x9", "DCE", "m2205"]
for obj in (t, empty):
    for key in ("volume", "price"):
        try:
            obj[key]
            raise AssertionError(key)
        except ValueError as e:
            assert str(e) == "field not existed."
assert empty["order_id"] == "" and empty.volume == 0 and empty.trade_date_time == 0
assert math.isnan(empty.price) and empty.direction == "" and empty.offset == ""
assert repr(empty) == "{}" and len(t) == 1 and bool(t)
text = json.loads(repr(t))
assert list(text) == ["trade_id", "order_id", "exchange_trade_id", "exchange_id", "instrument_id",
                      "direction", "offset", "price", "volume", "trade_date_time", "user_id",
                      "commission"]
assert text["trade_id"] == "x9|7"
assert odd.direction == "" and odd.offset == "" and "NaN" in repr(odd)
assert t.direction == "SELL"
try:
    "7" in t
    raise AssertionError("iterable")
except TypeError:
    pass
)");
}

TEST_F(FuturesObjectsTest, AccountProperties) {
  // Leaves every money field unset, so the live values the script reads come straight from the
  // record's own defaults.
  auto placeholder = std::make_shared<Account>();
  placeholder->user_key = "A";
  placeholder->investor_id = "A";
  placeholder->currency = "CNY";
  placeholder->unit_id = 0;
  // Copies the placeholder, so fields not set below stay as in the placeholder record.
  auto usd = std::make_shared<Account>(*placeholder);
  usd->currency = "USD";
  usd->unit_id = 3;
  usd->balance = 100.5;
  usd->available = 80.25;
  usd->client_equity = 99.0;
  scope["a"] = Wrap(NodeOf<Account>(placeholder));
  // The previous snapshot is the placeholder, so usd's True getters read "CNY" and 0.0 from it.
  // The placeholder node has no snapshot, so its True getters give the defaults: NaN, "" for
  // investor_id, and "CNY" for currency.
  scope["usd"] = Wrap(NodeOf<Account>(usd, usd, placeholder));
  scope["empty"] = Wrap(NodeOf<Account>(nullptr));
  // The script also expects the ctp_ properties to equal balance and available. The text starts
  // with currency and ends with unit_id, without investor_id or client_equity. There are 23 public
  // names and 22 getters, with no _key getter and no unit_id property.
  Run(R"(
import json
assert a.balance == 0.0 and a.available == 0.0 and a.risk_ratio == 0.0 and a.currency == "CNY"
assert a.investor_id == a._user_key == "A" and a._key == "A|0|CNY" and len(a) == 1
assert math.isnan(a._get_balance(True)) and a._get_currency(True) == "CNY"
assert a._get_investor_id(True) == ""
assert usd.currency == "USD" and usd._key == "A|3|CNY"
assert usd.ctp_balance == usd.balance == 100.5 and usd.ctp_available == usd.available == 80.25
assert usd._get_ctp_balance(False) == 100.5 and usd._get_ctp_balance(True) == 0.0
assert usd._get_currency(True) == "CNY" and usd._get_currency(False) == "USD"
assert math.isnan(empty.ctp_balance) and math.isnan(empty.balance) and empty._key == ""
assert empty.currency == "CNY" and repr(empty) == "{}"
text = repr(usd)
assert list(json.loads(text))[0] == "currency" and list(json.loads(text))[-1] == "unit_id"
assert "investor_id" not in text and "client_equity" not in text
props = [n for n in dir(a) if not n.startswith("__") and not n.startswith("_get_")]
assert len(props) == 23, props
assert len([n for n in dir(a) if n.startswith("_get_")]) == 22
assert not hasattr(a, "_get__key") and not hasattr(a, "unit_id")
)");
}

// Totals add all legs. volume_long is 3+2 from leg 1 plus 1 from leg 2, giving 6. volume_short is
// 4 plus 2, giving 6, so pos is 0. Margin is 100+10+1+0.5, giving 111.5, and close_profit is 1+2,
// giving 3. The today/his fields and margin_long follow leg 1 alone: volume_long_today is 3 and
// volume_short_today is 0 despite leg 2's today volumes, and margin_long is 100.
TEST_F(FuturesObjectsTest, PositionLegsSumsAndText) {
  auto p = std::make_shared<Position>();
  p->user_key = "A";
  p->investor_id = "inv";
  p->exchange_id = "SHFE";
  p->instrument_id = "cu2201";
  p->unit_id = 3;
  p->long_leg_1.volume_today = 3;
  p->long_leg_1.volume_his = 2;
  p->long_leg_1.volume_yd = 2;
  p->long_leg_2.volume_today = 1;
  p->short_leg_1.volume_his = 4;
  p->short_leg_2.volume_today = 2;
  p->long_leg_1.margin = 100.0;
  p->long_leg_2.margin = 10.0;
  p->short_leg_1.margin = 1.0;
  p->short_leg_2.margin = 0.5;
  p->long_leg_1.float_profit = 5.0;
  // A NaN in one leg makes the summed float_profit NaN, in both the property and the getter.
  p->short_leg_2.float_profit = kNaN;
  p->long_leg_1.close_profit = 1.0;
  p->short_leg_2.close_profit = 2.0;
  // Only long_leg_2 is filled, so the totals give 2 while the leg-1 today fields give 0. With both
  // ids empty the symbol is "." and the key is "A|0|.".
  auto blank = std::make_shared<Position>();
  blank->user_key = "A";
  blank->long_leg_2.volume_today = 2;
  scope["p"] = Wrap(NodeOf<Position>(p, p));
  scope["blank"] = Wrap(NodeOf<Position>(blank));
  scope["empty"] = Wrap(NodeOf<Position>(nullptr));
  // The script also expects the text to hold 42 fields, with NaN replaced so json can read it, and
  // repr to equal str. An empty node gives 0, "", NaN and "{}". There are 45 getters, with no
  // _get__key.
  Run(R"(
import json
values = {"volume_long": 6, "pos_long": 6, "volume_short": 6, "pos_short": 6, "pos": 0,
          "volume_long_today": 3, "pos_long_today": 3, "volume_long_his": 2, "pos_long_his": 2,
          "volume_short_his": 4, "pos_short_his": 4, "volume_short_today": 0,
          "pos_short_today": 0, "volume_long_yd": 2, "margin": 111.5, "margin_long": 100.0,
          "close_profit": 3.0, "float_profit_long": 5.0, "symbol": "SHFE.cu2201",
          "_key": "A|3|SHFE.cu2201", "unit_id": 3, "investor_id": "inv", "_user_key": "A"}
for name, value in values.items():
    assert getattr(p, name) == value, (name, getattr(p, name))
    if name != "_key":
        assert getattr(p, "_get_" + name)(False) == value, name
assert math.isnan(p.float_profit) and math.isnan(p._get_float_profit(False))
text = json.loads(repr(p).replace("NaN", "null"))
# The entity text sums both short legs into "volume_short", like the property.
assert len(text) == 42 and text["volume_short"] == 6 and text["pos_short"] == 6 and text["pos"] == 0
assert text["margin"] == 111.5 and text["unit_id"] == 3
assert repr(p) == str(p)
assert blank.volume_long == blank.pos_long == blank.pos == 2
assert blank.volume_long_today == blank.pos_long_today == blank.volume_long_yd == 0
assert blank.symbol == "." and blank._key == "A|0|."
for name in ("volume_long", "pos", "unit_id"):
    assert getattr(empty, name) == 0
for name in ("exchange_id", "symbol", "_user_key", "_key"):
    assert getattr(empty, name) == ""
assert math.isnan(empty.float_profit) and math.isnan(empty.margin_long) and len(empty) == 1
assert repr(empty) == "{}"
assert blank._get_symbol(True) == "" and blank._get__user_key(True) == ""
assert blank._get_pos(True) == 0 and math.isnan(blank._get_margin(False))
getters = [n for n in dir(p) if n.startswith("_get_")]
assert len(getters) == 45 and "_get__key" not in getters
)");
}

}  // namespace
