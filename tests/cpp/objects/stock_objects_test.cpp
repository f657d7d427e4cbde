// The stock entity classes in the embedded interpreter: member order, property and snapshot
// tables over fixture records, defaults of missing records, enum texts, the trade's balance and
// the text forms as whole strings, also for an object whose record the store has erased.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "marlo/node_db_node.h"
#include "marlo/security_records.h"
#include "objects/api_stock_objects.h"

// Binds the four stock classes into one embedded module. SetUp imports it, and the tests reach the
// classes through its attributes.
PYBIND11_EMBEDDED_MODULE(stock_objects_test, m) {
  BexaSdk2::BindSecurityAccount(m);
  BexaSdk2::BindSecurityPosition(m);
  BexaSdk2::BindSecuritiesOrder(m);
  BexaSdk2::BindSecuritiesTrade(m);
}

namespace {

namespace py = pybind11;
namespace security = marlo::security;

// Placed in fixtures to check that NaN passes through and prints as NaN, and used as the expected
// default of some doubles.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename T>
using NodePtr = std::shared_ptr<marlo::ContentNode<T>>;

// A node with the three slots the classes read; any of them may be null.
template <typename T>
NodePtr<T> MakeNode(std::shared_ptr<T> record, std::shared_ptr<T> snapshot = nullptr,
                    std::shared_ptr<T> prev_snapshot = nullptr) {
  // Slots are set directly, with no store, so each test decides which of the three exist.
  auto node = std::make_shared<marlo::ContentNode<T>>();
  node->record = std::move(record);
  node->snapshot = std::move(snapshot);
  node->prev_snapshot = std::move(prev_snapshot);
  return node;
}

// Same Python type and value; two NaN floats count as the same.
void ExpectSame(const py::object& got, const py::object& want, const std::string& what) {
  // The type is checked first and the test stops on a mismatch. This matters because Python counts
  // 0 == 0.0 as equal, so an int where a float is expected would otherwise pass.
  ASSERT_TRUE(got.get_type().is(want.get_type()))
      << what << ": " << std::string(py::repr(got)) << " want " << std::string(py::repr(want));
  // NaN never equals itself, so a NaN expectation is checked with isnan instead.
  if (py::isinstance<py::float_>(want) && std::isnan(want.cast<double>())) {
    EXPECT_TRUE(std::isnan(got.cast<double>())) << what;
    return;
  }
  EXPECT_TRUE(got.equal(want)) << what << ": " << std::string(py::repr(got)) << " want "
                               << std::string(py::repr(want));
}

// Runs `call` and expects it to raise the Python exception `type`.
template <typename Call>
void ExpectRaises(Call call, PyObject* type, const std::string& what) {
  // A call that returns normally adds a failure. A Python exception of another type fails the
  // match, and a C++ exception of any other kind passes through and fails the test.
  try {
    call();
    ADD_FAILURE() << what << ": nothing raised";
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(type)) << what << ": " << e.what();
  }
}

// One member of a class table: its name, its values in the live record, the latest and the
// previous snapshot of the fixture node, and its default.
struct Row {
  std::string name;
  // fallback is what a node without any record gives, for the property and for both getter
  // branches.
  py::object live, snapshot, previous, fallback;
  // When false, the member has no _get_ method, and snapshot and previous go unused (None in the
  // tables).
  bool has_getter = true;
};

// Checks the property and both branches of the snapshot getter over `full`, and the defaults
// over a node without any record.
void CheckRows(const py::object& full, const py::object& empty, const std::vector<Row>& rows) {
  // Each row is checked in full before the next, so the failure message names the first member
  // that differs.
  for (const auto& row : rows) {
    const char* name = row.name.c_str();
    ExpectSame(full.attr(name), row.live, row.name);
    ExpectSame(empty.attr(name), row.fallback, row.name + " of an empty node");
    const std::string getter = "_get_" + row.name;
    // ASSERT stops here, so a getter that does not exist is never called below.
    ASSERT_EQ(py::hasattr(full, getter.c_str()), row.has_getter) << getter;
    if (!row.has_getter) continue;
    py::object get = full.attr(getter.c_str());
    ExpectSame(get(false), row.snapshot, getter + "(False)");
    ExpectSame(get(true), row.previous, getter + "(True)");
    // The getter takes the truth of its positional argument: None acts as False and 1 as True.
    ExpectSame(get(py::none()), row.snapshot, getter + "(None)");
    ExpectSame(get(1), row.previous, getter + "(1)");
    // An empty node gives the fallback from both branches; neither snapshot exists.
    ExpectSame(empty.attr(getter.c_str())(false), row.fallback, getter + "(False) empty");
    ExpectSame(empty.attr(getter.c_str())(true), row.fallback, getter + "(True) empty");
  }
}

// The registration order: each row's property, its getter where it has one, then __len__ and
// __repr__.
std::vector<std::string> ExpectedMembers(const std::vector<Row>& rows) {
  // The list mirrors what Members reads from the class dict, so comparing the two checks
  // registration order as well as the set of names.
  std::vector<std::string> names;
  for (const auto& row : rows) {
    names.push_back(row.name);
    if (row.has_getter) names.push_back("_get_" + row.name);
  }
  names.push_back("__len__");
  names.push_back("__repr__");
  return names;
}

class StockObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { module_ = py::module_::import("stock_objects_test"); }

  // The class's own members in dictionary order, without the interpreter's dunders.
  std::vector<std::string> Members(const char* cls) {
    // The class __dict__ keeps insertion order, so the names come out in the order the bindings
    // added them.
    std::vector<std::string> names;
    py::dict dict = module_.attr(cls).attr("__dict__");
    for (auto item : dict) {
      const std::string name = py::str(item.first);
      // rfind at position 0 is a prefix test. Every dunder is dropped except the two the classes
      // define.
      if (name.rfind("__", 0) == 0 && name != "__len__" && name != "__repr__") continue;
      names.push_back(name);
    }
    return names;
  }

  // The shared class shape: no constructor, read-only, no new attributes, len 1, truthy, and
  // a snapshot getter that takes exactly one positional truth value.
  void CheckShape(const char* cls, const py::object& object, const std::string& some_field) {
    // The classes carry no docstring of their own.
    EXPECT_TRUE(module_.attr(cls).attr("__doc__").is_none());
    ExpectRaises([&] { module_.attr(cls)(); }, PyExc_TypeError, "constructor");
    ExpectRaises([&] { py::setattr(object, some_field.c_str(), py::int_(1)); },
                 PyExc_AttributeError, "assignment");
    // Instances take no new attribute, so setting an unknown name fails just as setting a
    // read-only property does.
    ExpectRaises([&] { py::setattr(object, "new_attribute", py::int_(1)); }, PyExc_AttributeError,
                 "new attribute");
    EXPECT_EQ(py::len(object), 1u);
    EXPECT_TRUE(py::bool_(object));
    py::object getter = object.attr(("_get_" + some_field).c_str());
    // The getter needs exactly one positional argument: none, a text, or the keyword pre all raise
    // TypeError.
    ExpectRaises([&] { getter(); }, PyExc_TypeError, "getter without argument");
    ExpectRaises([&] { getter("yes"); }, PyExc_TypeError, "getter with a text");
    py::dict kwargs;
    kwargs["pre"] = true;
    ExpectRaises([&] { getter(**kwargs); }, PyExc_TypeError, "getter by keyword");
    // str and repr give the same text.
    EXPECT_EQ(std::string(py::str(object)), std::string(py::repr(object)));
  }

  py::module_ module_;
};

// ---- SecurityAccount.

constexpr std::pair<const char*, double security::Account::*> kAccountMoney[] = {
    {"available", &security::Account::available},
    {"available_his", &security::Account::available_his},
    {"buy_frozen_balance", &security::Account::buy_frozen_balance},
    {"buy_frozen_fee", &security::Account::buy_frozen_fee},
    {"buy_balance_today", &security::Account::buy_balance_today},
    {"buy_fee_today", &security::Account::buy_fee_today},
    {"sell_balance_today", &security::Account::sell_balance_today},
    {"sell_fee_today", &security::Account::sell_fee_today},
    {"deposit", &security::Account::deposit},
    {"withdraw", &security::Account::withdraw},
    {"drawable", &security::Account::drawable},
    {"market_value", &security::Account::market_value},
    {"asset", &security::Account::asset},
    {"asset_his", &security::Account::asset_his},
    {"dividend_balance_today", &security::Account::dividend_balance_today},
    {"cost", &security::Account::cost},
    {"hold_profit", &security::Account::hold_profit},
    {"float_profit_today", &security::Account::float_profit_today},
    {"real_profit_today", &security::Account::real_profit_today},
    {"profit_today", &security::Account::profit_today},
    {"profit_rate_today", &security::Account::profit_rate_today},
};

// Each money field gets base plus 1.25 times its position in kAccountMoney, counting from 1. Base
// 0 gives 1.25, 2.5 and so on up to 26.25, and base 100 gives 101.25 onward. Currency is "USD"
// only for the user "live".
std::shared_ptr<security::Account> AccountFixture(const std::string& user, double base) {
  auto account = std::make_shared<security::Account>();
  account->user_key = "key";
  account->user_id = user;
  account->currency = user == "live" ? "USD" : "CNY";
  double value = base;
  // The add happens before the store, so the first field already holds base + 1.25.
  for (const auto& field : kAccountMoney) (*account).*field.second = value += 1.25;
  return account;
}

TEST_F(StockObjectsTest, SecurityAccountTable) {
  // Bases 0, 100 and 200 make the three slots differ by 100 in every money field, so a value shows
  // which slot was read.
  auto full = py::cast(MakeNode(AccountFixture("live", 0.0), AccountFixture("snap", 100.0),
                                AccountFixture("prev", 200.0)));
  auto empty = py::cast(MakeNode<security::Account>(nullptr));
  std::vector<Row> rows = {
      {"user_id", py::str("live"), py::str("snap"), py::str("prev"), py::str("")},
      {"currency", py::str("USD"), py::str("CNY"), py::str("CNY"), py::str("CNY")},
  };
  // Rebuilds the sequence AccountFixture wrote, in kAccountMoney order. That order is also the
  // member order ExpectedMembers expects.
  double value = 0.0;
  for (const auto& field : kAccountMoney) {
    value += 1.25;
    rows.push_back({field.first, py::float_(value), py::float_(value + 100.0),
                    py::float_(value + 200.0), py::float_(0.0)});
  }
  CheckRows(full, empty, rows);
  EXPECT_EQ(Members("SecurityAccount"), ExpectedMembers(rows));
  CheckShape("SecurityAccount", full, "available");
  // Property docstrings carry the texts given at binding, compared here byte for byte as UTF-8.
  EXPECT_EQ(std::string(py::str(module_.attr("SecurityAccount").attr("currency").attr("__doc__"))),
            "币种");

  // A money field holding NaN shows NaN: the 0.0 default is only for a missing record.
  auto nan_record = AccountFixture("live", 0.0);
  nan_record->available = kNaN;
  EXPECT_TRUE(std::isnan(py::cast(MakeNode(nan_record)).attr("available").cast<double>()));
}

// ---- SecurityPosition.


TEST_F(StockObjectsTest, SecurityPositionTable) {
  using P = security::Position;
  // Every member in registration order; symbol is computed and marked by a null member.
  struct Field {
    // The member name, which is also the Python property name.
    const char* name;
    // kind says which of the three member pointers below is set. The symbol has none.
    char kind;  // 's' text, 'y' symbol, 'i' int32, 'd' double
    std::string P::*text = nullptr;
    int32_t P::*integer = nullptr;
    double P::*real = nullptr;
  };
  const std::vector<Field> fields = {
      {"user_id", 's', &P::user_id},
      {"exchange_id", 's', &P::exchange_id},
      {"instrument_id", 's', &P::instrument_id},
      {"symbol", 'y'},
      {"create_date", 's', &P::create_date},
      {"volume_his", 'i', nullptr, &P::volume_his},
      {"volume", 'i', nullptr, &P::volume},
      {"last_price", 'd', nullptr, nullptr, &P::last_price},
      {"buy_volume_today", 'i', nullptr, &P::buy_volume_today},
      {"buy_balance_today", 'd', nullptr, nullptr, &P::buy_balance_today},
      {"buy_fee_today", 'd', nullptr, nullptr, &P::buy_fee_today},
      {"sell_volume_today", 'i', nullptr, &P::sell_volume_today},
      {"sell_balance_today", 'd', nullptr, nullptr, &P::sell_balance_today},
      {"sell_fee_today", 'd', nullptr, nullptr, &P::sell_fee_today},
      {"shared_volume_today", 'i', nullptr, &P::shared_volume_today},
      {"devidend_balance_today", 'd', nullptr, nullptr, &P::devidend_balance_today},
      {"buy_volume_his", 'i', nullptr, &P::buy_volume_his},
      {"buy_balance_his", 'd', nullptr, nullptr, &P::buy_balance_his},
      {"buy_fee_his", 'd', nullptr, nullptr, &P::buy_fee_his},
      {"sell_volume_his", 'i', nullptr, &P::sell_volume_his},
      {"sell_balance_his", 'd', nullptr, nullptr, &P::sell_balance_his},
      {"sell_fee_his", 'd', nullptr, nullptr, &P::sell_fee_his},
      {"cost_his", 'd', nullptr, nullptr, &P::cost_his},
      {"cost", 'd', nullptr, nullptr, &P::cost},
      {"market_value_his", 'd', nullptr, nullptr, &P::market_value_his},
      {"market_value", 'd', nullptr, nullptr, &P::market_value},
      {"float_profit_today", 'd', nullptr, nullptr, &P::float_profit_today},
      {"real_profit_today", 'd', nullptr, nullptr, &P::real_profit_today},
      {"profit_today", 'd', nullptr, nullptr, &P::profit_today},
      {"profit_rate_today", 'd', nullptr, nullptr, &P::profit_rate_today},
      {"hold_profit", 'd', nullptr, nullptr, &P::hold_profit},
      {"real_profit_total", 'd', nullptr, nullptr, &P::real_profit_total},
      {"real_profit_total_his", 'd', nullptr, nullptr, &P::real_profit_total_his},
      {"profit_total", 'd', nullptr, nullptr, &P::profit_total},
      {"profit_rate_total", 'd', nullptr, nullptr, &P::profit_rate_total},
  };
  // Guards the count, so adding or dropping a field without updating the table fails at once.
  ASSERT_EQ(fields.size(), 35u);
  // Distinct values per field and slot: slot s (0 live, 1 snapshot, 2 previous), field i.
  auto fixture = [&](int slot) {
    // Texts become "name-slot". Ints become -(i + 100*slot), so volume, the 7th field, reads -107
    // in the snapshot. Doubles become i + 0.5 + 100*slot, so last_price, the 8th, reads 208.5 in
    // the previous snapshot.
    auto p = std::make_shared<P>();
    p->user_key = "key";
    int i = 0;
    for (const auto& f : fields) {
      // i also counts symbol, which has no member, so the indices match the row loop below, which
      // counts every field too.
      ++i;
      if (f.text) (*p).*f.text = std::string(f.name) + "-" + std::to_string(slot);
      if (f.integer) (*p).*f.integer = -(i + 100 * slot);  // the sign is kept
      if (f.real) (*p).*f.real = i + 0.5 + 100 * slot;
    }
    // unit_id has no row in this table.
    p->unit_id = 7;
    return p;
  };
  // Slots 0, 1 and 2 go to live, snapshot and previous, the same numbering as the tag in the
  // expected values.
  auto full = py::cast(MakeNode(fixture(0), fixture(1), fixture(2)));
  auto empty = py::cast(MakeNode<P>(nullptr));
  std::vector<Row> rows;
  int i = 0;
  for (const auto& f : fields) {
    ++i;
    py::object values[3], fallback;
    for (int slot = 0; slot < 3; ++slot) {
      const std::string tag = "-" + std::to_string(slot);
      switch (f.kind) {
        case 's':
          values[slot] = py::str(std::string(f.name) + tag);
          fallback = py::str("");
          break;
        case 'y':
          // The symbol is the same slot's exchange_id, a ".", then instrument_id, for example
          // "exchange_id-1.instrument_id-1".
          values[slot] = py::str("exchange_id" + tag + ".instrument_id" + tag);
          // A node without a record gives "" here, while a record whose ids are both empty gives
          // "." (checked at the end).
          fallback = py::str("");
          break;
        case 'i':
          values[slot] = py::int_(-(i + 100 * slot));
          fallback = py::int_(0);
          break;
        default:
          values[slot] = py::float_(i + 0.5 + 100 * slot);
          // The position's doubles default to NaN on a missing record.
          fallback = py::float_(kNaN);
      }
    }
    // has_getter keeps its default, so every position member, symbol included, has a snapshot
    // getter.
    rows.push_back({f.name, values[0], values[1], values[2], fallback});
  }
  CheckRows(full, empty, rows);
  EXPECT_EQ(Members("SecurityPosition"), ExpectedMembers(rows));
  CheckShape("SecurityPosition", full, "volume");
  auto cls = module_.attr("SecurityPosition");
  // The exact docstring texts are compared as UTF-8.
  EXPECT_EQ(std::string(py::str(cls.attr("symbol").attr("__doc__"))), "证券代码");
  EXPECT_EQ(std::string(py::str(cls.attr("devidend_balance_today").attr("__doc__"))),
            "今红利金额");

  // A record with both ids empty: the symbol is the lone ".".
  EXPECT_EQ(py::cast(MakeNode(std::make_shared<P>())).attr("symbol").cast<std::string>(), ".");
}

// ---- SecuritiesOrder.

std::shared_ptr<security::Order> OrderFixture() {
  // A partly filled alive sell order: 300 ordered, 200 left.
  auto order = std::make_shared<security::Order>();
  order->user_key = "key";
  order->user_id = "fund-1";
  order->exchange_id = "SSE";
  order->instrument_id = "600000";
  order->order_id = "42";
  order->direction = security::kSell;
  order->volume_orign = 300;
  order->price_type = security::kLimit;
  order->limit_price = 8.25;
  order->insert_date_time = 1797213600123456789;
  order->status = security::kAlive;
  order->volume_left = 200;
  // The non-ASCII status text checks UTF-8 passes through. The same field is replaced by bytes
  // that are not UTF-8 in the decode test at the end.
  order->status_msg = "部分成交";
  return order;
}

// The live record is finished and fully filled, the snapshot is the plain fixture, and the
// previous snapshot has its own order id, price and volume left. Each slot can therefore be told
// apart.
TEST_F(StockObjectsTest, SecuritiesOrderTable) {
  auto live = OrderFixture();
  live->status = security::kFinished;
  live->status_msg = "全部成交";
  live->volume_left = 0;
  auto snapshot = OrderFixture();
  auto previous = OrderFixture();
  previous->status_msg = "new";
  previous->volume_left = 300;
  previous->limit_price = 8.0;
  previous->order_id = "41";
  auto full = py::cast(MakeNode(live, snapshot, previous));
  auto empty = py::cast(MakeNode<security::Order>(nullptr));
  const std::vector<Row> rows = {
      {"user_id", py::str("fund-1"), py::str("fund-1"), py::str("fund-1"), py::str("")},
      {"exchange_id", py::str("SSE"), py::str("SSE"), py::str("SSE"), py::str("")},
      {"instrument_id", py::str("600000"), py::str("600000"), py::str("600000"), py::str("")},
      {"order_id", py::str("42"), py::str("42"), py::str("41"), py::str("")},
      {"volume_orign", py::int_(300), py::int_(300), py::int_(300), py::int_(0)},
      {"volume_left", py::int_(0), py::int_(200), py::int_(300), py::int_(0)},
      {"limit_price", py::float_(8.25), py::float_(8.25), py::float_(8.0), py::float_(kNaN)},
      {"insert_date_time", py::int_(1797213600123456789), py::int_(1797213600123456789),
       py::int_(1797213600123456789), py::int_(0)},
      {"status_msg", py::str("全部成交"), py::str("部分成交"), py::str("new"), py::str("")},
      {"direction", py::str("SELL"), py::none(), py::none(), py::str("BUY"), false},
      {"price_type", py::str("LIMIT"), py::none(), py::none(), py::str("LIMIT"), false},
  };
  // status is left out of the table because its empty-node getter rule differs; it is checked by
  // hand below.
  CheckRows(full, empty, rows);
  // The status getter reads the live record for False, the previous snapshot for True.
  EXPECT_EQ(full.attr("status").cast<std::string>(), "FINISHED");
  EXPECT_EQ(full.attr("_get_status")(false).cast<std::string>(), "FINISHED");
  EXPECT_EQ(full.attr("_get_status")(true).cast<std::string>(), "ALIVE");
  EXPECT_EQ(empty.attr("status").cast<std::string>(), "ALIVE");
  EXPECT_EQ(empty.attr("_get_status")(false).cast<std::string>(), "ALIVE");
  // Before any snapshot: the live status for False, ALIVE for True.
  auto unpublished = py::cast(MakeNode(live));
  EXPECT_EQ(unpublished.attr("_get_status")(false).cast<std::string>(), "FINISHED");
  EXPECT_EQ(unpublished.attr("_get_status")(true).cast<std::string>(), "ALIVE");
  EXPECT_EQ(unpublished.attr("_get_order_id")(false).cast<std::string>(), "");

  // status is registered after price_type and has a getter, so it goes last with has_getter left
  // true. Its values are never read, since ExpectedMembers uses only names and has_getter.
  std::vector<Row> order_rows = rows;
  order_rows.push_back({"status", py::none(), py::none(), py::none(), py::none()});
  EXPECT_EQ(Members("SecuritiesOrder"), ExpectedMembers(order_rows));
  // A node whose three slots share one record, alive with volume_left set.
  CheckShape("SecuritiesOrder", py::cast(MakeNode(previous, previous, previous)), "volume_left");
  auto cls = module_.attr("SecuritiesOrder");
  // status has an empty docstring, while volume_orign has one.
  EXPECT_EQ(std::string(py::str(cls.attr("status").attr("__doc__"))), "");
  EXPECT_EQ(std::string(py::str(cls.attr("volume_orign").attr("__doc__"))), "委托手数.");
}

// Direction reads BUY only for 0; price type reads ANY only for 1; status reads ALIVE for 0 and
// FINISHED for 1. Code 2 therefore gives SELL, LIMIT and the unknown status text, and so does -1.
TEST_F(StockObjectsTest, SecuritiesOrderEnumCodes) {
  // The stock codes count from 0; codes outside the tables take each rule's last text.
  const struct {
    int code;
    const char* direction;
    const char* price_type;
    const char* status;
  } cases[] = {
      {0, "BUY", "LIMIT", "ALIVE"},
      {1, "SELL", "ANY", "FINISHED"},
      {2, "SELL", "LIMIT", "Unknown ORDER_STATUS_TYPE"},
      {-1, "SELL", "LIMIT", "Unknown ORDER_STATUS_TYPE"},
  };
  for (const auto& c : cases) {
    auto order = OrderFixture();
    order->direction = static_cast<security::Direction>(c.code);
    order->price_type = static_cast<security::PriceType>(c.code);
    order->status = static_cast<security::OrderStatus>(c.code);
    // All slots hold the same record, so the property and the previous-snapshot getter must agree.
    auto object = py::cast(MakeNode(order, order, order));
    EXPECT_EQ(object.attr("direction").cast<std::string>(), c.direction) << c.code;
    EXPECT_EQ(object.attr("price_type").cast<std::string>(), c.price_type) << c.code;
    EXPECT_EQ(object.attr("status").cast<std::string>(), c.status) << c.code;
    EXPECT_EQ(object.attr("_get_status")(true).cast<std::string>(), c.status) << c.code;
  }
  // A newly constructed record holds 2 in direction and price type.
  auto fresh = py::cast(MakeNode(std::make_shared<security::Order>()));
  EXPECT_EQ(fresh.attr("direction").cast<std::string>(), "SELL");
  EXPECT_EQ(fresh.attr("price_type").cast<std::string>(), "LIMIT");
  EXPECT_EQ(fresh.attr("status").cast<std::string>(), "ALIVE");
}

// ---- SecuritiesTrade.

std::shared_ptr<security::Trade> TradeFixture(int direction) {
  // direction comes in as an int so tests can pass codes outside the enum.
  auto trade = std::make_shared<security::Trade>();
  trade->user_key = "key";
  trade->user_id = "fund-1";
  trade->trade_id = "T1";
  trade->exchange_id = "SZSE";
  trade->instrument_id = "000001";
  trade->order_id = "42";
  trade->exchange_trade_id = "E1";
  trade->direction = static_cast<security::Direction>(direction);
  trade->volume = 100;
  trade->price = 10.5;
  trade->fee = 5.0;
  trade->trade_date_time = 1797213600000000001;
  return trade;
}

// The slots differ in direction, exchange trade id and volume, so each row shows which slot was
// read.
TEST_F(StockObjectsTest, SecuritiesTradeTable) {
  auto live = TradeFixture(0);
  auto snapshot = TradeFixture(1);
  snapshot->exchange_trade_id = "E2";
  auto previous = TradeFixture(0);
  previous->volume = 200;
  auto full = py::cast(MakeNode(live, snapshot, previous));
  auto empty = py::cast(MakeNode<security::Trade>(nullptr));
  // balance is volume times price, plus the fee for a buy and minus it for a sell. Live BUY gives
  // 100×10.5+5 = 1055. The SELL snapshot gives 1050−5 = 1045. The BUY previous snapshot with 200
  // gives 2100+5 = 2105. An empty node gives 0.0.
  const std::vector<Row> rows = {
      {"user_id", py::str("fund-1"), py::str("fund-1"), py::str("fund-1"), py::str("")},
      // The exchange's trade number stands for the trade id; the record's own is only in repr.
      {"trade_id", py::str("E1"), py::str("E2"), py::str("E1"), py::str("")},
      {"exchange_id", py::str("SZSE"), py::str("SZSE"), py::str("SZSE"), py::str("")},
      {"instrument_id", py::str("000001"), py::str("000001"), py::str("000001"), py::str("")},
      {"order_id", py::str("42"), py::str("42"), py::str("42"), py::str("")},
      {"exchange_trade_id", py::str("E1"), py::str("E2"), py::str("E1"), py::str("")},
      {"price", py::float_(10.5), py::float_(10.5), py::float_(10.5), py::float_(kNaN)},
      {"volume", py::int_(100), py::int_(100), py::int_(200), py::int_(0)},
      {"balance", py::float_(1055.0), py::float_(1045.0), py::float_(2105.0), py::float_(0.0)},
      {"fee", py::float_(5.0), py::float_(5.0), py::float_(5.0), py::float_(0.0)},
      {"direction", py::str("BUY"), py::none(), py::none(), py::str("BUY"), false},
      {"trade_date_time", py::int_(1797213600000000001), py::none(), py::none(), py::int_(0),
       false},
  };
  CheckRows(full, empty, rows);
  EXPECT_EQ(Members("SecuritiesTrade"), ExpectedMembers(rows));
  CheckShape("SecuritiesTrade", full, "volume");
}

// Code 0 adds the fee, while 1 and 3 subtract it. The test expects NaN for code 2, whose text is
// still SELL. A NaN price gives a NaN balance either way.
TEST_F(StockObjectsTest, SecuritiesTradeBalanceByDirection) {
  const struct {
    int direction;
    double price;
    double balance;  // NaN: a NaN balance
    const char* text;
  } cases[] = {
      {0, 10.5, 1055.0, "BUY"}, {1, 10.5, 1045.0, "SELL"}, {2, 10.5, kNaN, "SELL"},
      {3, 10.5, 1045.0, "SELL"}, {0, kNaN, kNaN, "BUY"},   {1, kNaN, kNaN, "SELL"},
  };
  for (const auto& c : cases) {
    auto trade = TradeFixture(c.direction);
    trade->price = c.price;
    // All slots share one record, so the live property and the previous-snapshot getter must give
    // the same balance.
    auto object = py::cast(MakeNode(trade, trade, trade));
    for (const py::object& value :
         std::vector<py::object>{object.attr("balance"), object.attr("_get_balance")(true)}) {
      const double balance = value.cast<double>();
      if (std::isnan(c.balance)) {
        EXPECT_TRUE(std::isnan(balance)) << c.direction;
      } else {
        EXPECT_DOUBLE_EQ(balance, c.balance) << c.direction;
      }
    }
    EXPECT_EQ(object.attr("direction").cast<std::string>(), c.text) << c.direction;
  }
}

// ---- Text forms.

TEST_F(StockObjectsTest, TextFormsAsWholeStrings) {
  // A live-only node. Fields come in binding order: user_id, currency, then kAccountMoney. Whole
  // floats print with one decimal, as in 5.0.
  auto account = AccountFixture("live", 0.0);
  EXPECT_EQ(std::string(py::repr(py::cast(MakeNode(account)))),
            "{\"user_id\":\"live\",\"currency\":\"CNY\",\"available\":1.25,\"available_his\":2.5,"
            "\"buy_frozen_balance\":3.75,\"buy_frozen_fee\":5.0,\"buy_balance_today\":6.25,"
            "\"buy_fee_today\":7.5,\"sell_balance_today\":8.75,\"sell_fee_today\":10.0,"
            "\"deposit\":11.25,\"withdraw\":12.5,\"drawable\":13.75,\"market_value\":15.0,"
            "\"asset\":16.25,\"asset_his\":17.5,\"dividend_balance_today\":18.75,\"cost\":20.0,"
            "\"hold_profit\":21.25,\"float_profit_today\":22.5,\"real_profit_today\":23.75,"
            "\"profit_today\":25.0,\"profit_rate_today\":26.25}");

  // Most fields stay at their defaults, which print as 0 or 0.0. The text also leaves out symbol.
  auto position = std::make_shared<security::Position>();
  position->user_id = "fund-1";
  position->exchange_id = "SSE";
  position->instrument_id = "600000";
  position->create_date = "20261214";
  position->volume = 100;
  position->volume_his = 100;  // the fields ending in "_his" are left out
  position->last_price = kNaN;
  position->buy_volume_today = 100;
  position->buy_balance_today = 820.0;
  position->buy_fee_today = 5.0;
  position->cost = 825.0;
  position->market_value = 830.0;
  // real_profit_total_his is left out like the other _his fields, and NaN prints unquoted.
  EXPECT_EQ(std::string(py::repr(py::cast(MakeNode(position)))),
            "{\"user_id\":\"fund-1\",\"exchange_id\":\"SSE\",\"instrument_id\":\"600000\","
            "\"create_date\":\"20261214\",\"volume\":100,\"last_price\":NaN,"
            "\"buy_volume_today\":100,\"buy_balance_today\":820.0,\"buy_fee_today\":5.0,"
            "\"sell_volume_today\":0,\"sell_balance_today\":0.0,\"sell_fee_today\":0.0,"
            "\"shared_volume_today\":0,\"devidend_balance_today\":0.0,\"cost\":825.0,"
            "\"market_value\":830.0,\"float_profit_today\":0.0,\"real_profit_today\":0.0,"
            "\"profit_today\":0.0,\"profit_rate_today\":0.0,\"hold_profit\":0.0,"
            "\"real_profit_total\":0.0,\"profit_total\":0.0,\"profit_rate_total\":0.0}");

  // The order text puts the three enum texts last, after the record's fields.
  EXPECT_EQ(std::string(py::repr(py::cast(MakeNode(OrderFixture())))),
            "{\"user_id\":\"fund-1\",\"exchange_id\":\"SSE\",\"instrument_id\":\"600000\","
            "\"order_id\":\"42\",\"volume_orign\":300,\"volume_left\":200,\"limit_price\":8.25,"
            "\"insert_date_time\":1797213600123456789,\"status_msg\":\"部分成交\","
            "\"direction\":\"SELL\",\"price_type\":\"LIMIT\",\"status\":\"ALIVE\"}");

  // The trade's text carries the record's own trade number and no balance.
  EXPECT_EQ(std::string(py::repr(py::cast(MakeNode(TradeFixture(0))))),
            "{\"user_id\":\"fund-1\",\"exchange_id\":\"SZSE\",\"instrument_id\":\"000001\","
            "\"trade_id\":\"T1\",\"order_id\":\"42\",\"exchange_trade_id\":\"E1\","
            "\"price\":10.5,\"volume\":100,\"fee\":5.0,\"direction\":\"BUY\","
            "\"trade_date_time\":1797213600000000001}");

  // A direction outside the table renders as the empty text in the entity text (the property
  // still shows SELL).
  auto odd = OrderFixture();
  odd->direction = static_cast<security::Direction>(2);
  auto odd_object = py::cast(MakeNode(odd));
  EXPECT_NE(std::string(py::repr(odd_object)).find("\"direction\":\"\""), std::string::npos);
  EXPECT_EQ(odd_object.attr("direction").cast<std::string>(), "SELL");
}

// The text follows the live record: the order still holds both snapshots but prints "{}" once its
// live record is gone.
TEST_F(StockObjectsTest, ObjectsKeptAfterTheirRecordWasErased) {
  // The store empties the live record of an erased key; objects handed out keep the node, show
  // the defaults, go on showing the snapshots still held and print the empty object.
  auto order_node = MakeNode(OrderFixture(), OrderFixture(), OrderFixture());
  auto trade_node = MakeNode(TradeFixture(1), TradeFixture(1));
  auto account_node = MakeNode(AccountFixture("live", 0.0));
  auto position_node = MakeNode(std::make_shared<security::Position>());
  py::object order = py::cast(order_node), trade = py::cast(trade_node),
             account = py::cast(account_node), position = py::cast(position_node);
  // The store is mimicked by emptying the live slot after the Python objects exist, so they must
  // read through the node at call time.
  order_node->record.reset();
  trade_node->record.reset();
  account_node->record.reset();
  position_node->record.reset();

  for (const py::object& object : {order, trade, account, position}) {
    EXPECT_EQ(std::string(py::repr(object)), "{}");
    EXPECT_EQ(std::string(py::str(object)), "{}");
    EXPECT_EQ(py::len(object), 1u);
  }
  EXPECT_EQ(order.attr("order_id").cast<std::string>(), "");
  EXPECT_EQ(order.attr("volume_left").cast<int>(), 0);
  EXPECT_TRUE(std::isnan(order.attr("limit_price").cast<double>()));
  // An order without a live record reads "BUY", "LIMIT" and "ALIVE", the same defaults as an empty
  // node.
  EXPECT_EQ(order.attr("direction").cast<std::string>(), "BUY");
  EXPECT_EQ(order.attr("price_type").cast<std::string>(), "LIMIT");
  EXPECT_EQ(order.attr("status").cast<std::string>(), "ALIVE");
  EXPECT_EQ(order.attr("_get_status")(false).cast<std::string>(), "ALIVE");
  // The snapshot getters still read the held snapshots: order id "42" here.
  EXPECT_EQ(order.attr("_get_order_id")(false).cast<std::string>(), "42");
  // A missing record gives balance and fee 0.0 but price NaN.
  EXPECT_EQ(trade.attr("balance").cast<double>(), 0.0);
  EXPECT_EQ(trade.attr("fee").cast<double>(), 0.0);
  EXPECT_TRUE(std::isnan(trade.attr("price").cast<double>()));
  EXPECT_EQ(trade.attr("direction").cast<std::string>(), "BUY");
  EXPECT_EQ(trade.attr("trade_date_time").cast<int64_t>(), 0);
  // From the SELL snapshot: 100×10.5 − 5 = 1045.
  EXPECT_EQ(trade.attr("_get_balance")(false).cast<double>(), 1045.0);
  EXPECT_EQ(account.attr("currency").cast<std::string>(), "CNY");
  // Without a record the symbol is "", not the "." that empty ids give.
  EXPECT_EQ(position.attr("symbol").cast<std::string>(), "");
}

TEST_F(StockObjectsTest, OneNodeOnePythonObject) {
  auto node = MakeNode(OrderFixture());
  py::object first = py::cast(node);
  // Casting the same shared node again returns the existing Python object, pybind11's registered
  // instance, rather than a new wrapper.
  EXPECT_TRUE(py::cast(node).is(first));
  // A null node pointer casts to None.
  EXPECT_TRUE(py::cast(NodePtr<security::Order>()).is_none());
}

TEST_F(StockObjectsTest, TextsThatAreNotUtf8RaiseUnicodeDecodeError) {
  auto order = OrderFixture();
  // Two bytes that are not valid UTF-8, put into a text field that both the property and the text
  // form read.
  order->status_msg = std::string("\xff\xfe", 2);
  auto object = py::cast(MakeNode(order));
  for (const char* member : {"status_msg", "__repr__"}) {
    try {
      // For status_msg the attribute read itself raises. For __repr__ the bound method is fetched
      // without error, and the call below raises.
      py::object value = object.attr(member);
      if (std::string(member) == "__repr__") value();
      ADD_FAILURE() << member;
    } catch (py::error_already_set& e) {
      EXPECT_TRUE(e.matches(PyExc_UnicodeDecodeError)) << member;
    }
  }
}

}  // namespace
