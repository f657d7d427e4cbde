// Tests of the Python class Quote: its properties per field group over fixture records (a future,
// an option, a record with codes missing from the enum tables, an empty node), expire_rest_days on
// the wall clock, the snapshot methods around published core steps, the text form as whole texts,
// the registration order and the class rules (no constructor, no len, one object per node).
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/scripted_core.h"
#include "marlo/md_records.h"
#include "marlo/time.h"
#include "objects/api_entity.h"
#include "objects/api_quote.h"
#include "text/field_mapping.h"

// The Quote class for tests. Any test of this binary that needs Quote objects imports this module
// (a C++ type can be registered once per process).
PYBIND11_EMBEDDED_MODULE(quote_binding, m) { BexaSdk2::BindingQuote(m); }

namespace {

namespace py = pybind11;
using marlo::md::Instrument;
using Node = marlo::ContentNode<Instrument>;

// Times are nanoseconds since the epoch, kept as int64. kHour is 3.6e12 ns, used for the
// expire_rest_days offsets.
constexpr int64_t kQuoteTime = 1638322205250000000;    // 2021-12-01 09:30:05.250 at UTC+8
constexpr int64_t kExpiry = 1642143600000000000;       // 2022-01-14 15:00:00 at UTC+8
constexpr int64_t kLastExercise = 1639724400000000000;  // 2021-12-17 15:00:00 at UTC+8
constexpr int64_t kHour = 3600LL * 1000000000LL;

// A future with every field set; settlement stays NaN (no value yet).
std::shared_ptr<Instrument> Future() {
  // Every field gets a distinct value so a property reading the wrong field shows up. bid_volume5
  // is negative to check that the sign survives conversion.
  auto r = std::make_shared<Instrument>();
  r->exchange_id = "SHFE";
  r->ins_class = marlo::md::kFuture;
  // The second day period carries a third text so the trading_time test can show that only the
  // first two are read.
  r->trading_time_day = {{"09:00:00", "10:15:00"}, {"10:30:00", "11:30:00", "extra"}};
  r->trading_time_night = {};
  r->symbol = "SHFE.cu2201";
  r->instrument_id = "cu2201";
  r->instrument_name = "沪铜2201";
  r->price_tick = 10.0;
  r->price_decs = 0;
  r->expired = false;
  r->volume_multiple = 5.0;
  r->max_market_order_volume = 500;
  r->max_limit_order_volume = 1000;
  r->expire_datetime = kExpiry;
  r->delivery_year = 2022;
  r->delivery_month = 1;
  r->product_id = "cu";
  r->margin = 35000.5;
  r->commission = 8.25;
  r->datetime = kQuoteTime;
  r->trading_day = "20211201";
  r->ask_price1 = 70010.0, r->ask_price2 = 70020.0, r->ask_price3 = 70030.0;
  r->ask_price4 = 70040.0, r->ask_price5 = 70050.0;
  r->ask_volume1 = 11, r->ask_volume2 = 12, r->ask_volume3 = 13, r->ask_volume4 = 14;
  r->ask_volume5 = 15;
  r->bid_price1 = 70000.0, r->bid_price2 = 69990.0, r->bid_price3 = 69980.0;
  r->bid_price4 = 69970.0, r->bid_price5 = 69960.0;
  r->bid_volume1 = 21, r->bid_volume2 = 22, r->bid_volume3 = 23, r->bid_volume4 = 24;
  r->bid_volume5 = -25;
  r->last_price = 70005.0;
  r->highest = 70500.0;
  r->lowest = 69500.0;
  r->amount = 1.5e9;
  r->volume = 4321;
  r->open_interest = 180000;
  r->pre_open_interest = 179000;
  r->pre_close = 69800.0;
  r->open = 69900.0;
  r->close = 70001.0;
  r->upper_limit = 74700.0;
  r->lower_limit = 64900.0;
  r->average = 70002.5;
  r->pre_settlement = 69850.0;
  return r;
}

// A put option on the future, linked to the future's node, with its text key given separately.
std::shared_ptr<Instrument> Option(std::shared_ptr<Node> underlying) {
  // Starts from the future's values and overrides only the option fields. `expired` is set true
  // here so it differs from the future.
  auto r = Future();
  r->ins_class = marlo::md::kOption;
  r->symbol = "SHFE.cu2201P70000";
  r->instrument_id = "cu2201P70000";
  r->instrument_name = "沪铜2201沽70000";
  // NodePointer holds both the text key and the underlying node. The snapshot method and the text
  // form follow the node, and underlying_symbol reads the key.
  r->underlying = marlo::NodePointer<Instrument>("SHFE.cu2201", std::move(underlying));
  r->option_class = marlo::md::kPut;
  r->exercise_type = marlo::md::kEuropean;
  r->strike_price = 70000.0;
  r->last_exercise_datetime = kLastExercise;
  r->expired = true;
  return r;
}

// Codes that the enum tables do not hold, an underlying key without a node, a NaN price.
std::shared_ptr<Instrument> OddCodes() {
  auto r = Future();
  // These codes give '' for ins_class and drop exercise_type from the text form. option_class
  // still reads 'CALL', the same as on the empty node.
  r->ins_class = static_cast<marlo::md::ProductClass>(3);
  r->option_class = static_cast<marlo::md::OptionClass>(1);
  r->exercise_type = static_cast<marlo::md::OptionExerciseType>(9);
  // A key with no node: underlying_symbol still gives the key, while _get_underlying_symbol and
  // the text form give ''.
  r->underlying = marlo::NodePointer<Instrument>("SHFE.cu2201");
  r->last_price = BexaSdk2::kEntityNaN;
  return r;
}

// Record and snapshot point at the same record, and prev_snapshot stays null. Live properties and
// latest-snapshot properties therefore agree, and `_get_x(True)` gives defaults.
std::shared_ptr<Node> NodeWith(std::shared_ptr<const Instrument> record) {
  auto node = std::make_shared<Node>();
  node->record = record;
  node->snapshot = record;
  return node;
}

class QuoteTest : public ::testing::Test {
 public:
  // The module is imported before any cast so the Quote type is registered before py::cast(node)
  // needs it.
  void SetUp() override { module = py::module_::import("quote_binding"); }

  // repr() of a Python expression over `q`, the Quote of `node`.
  std::string Repr(const std::shared_ptr<Node>& node, const std::string& expression) {
    py::dict scope;
    // Each call casts the node again. For the same node this yields the same Python object, as
    // ClassRules checks.
    scope["q"] = py::cast(node);
    return py::repr(py::eval(expression, scope)).cast<std::string>();
  }
  std::string Error(const std::shared_ptr<Node>& node, const std::string& statement) {
    py::dict scope;
    scope["q"] = py::cast(node);
    scope["module"] = module;
    scope["_statement"] = statement;
    // Statement, `q` and `module` all live in one dict used as globals. The try/except turns any
    // raised exception into "<Name>: <text>", or '' when nothing is raised.
    py::exec(
        "try:\n"
        "    exec(_statement)\n"
        "    _raised = ''\n"
        "except BaseException as e:\n"
        "    _raised = type(e).__name__ + ': ' + str(e)\n",
        scope);
    return scope["_raised"].cast<std::string>();
  }

  py::module_ module;
};

// Field order must match the `nodes` array built in CheckGroup, because column i is compared
// against node i.
struct Row {
  const char* property;
  const char* future;   // repr of the value over Future()
  const char* option;   // over Option()
  const char* odd;      // over OddCodes()
  const char* empty;    // over a node without records
};

void CheckGroup(QuoteTest& test, const char* group, const std::vector<Row>& rows) {
  // The option links to its own separate future node, so reading the option never depends on the
  // first node.
  auto underlying = NodeWith(Future());
  const std::shared_ptr<Node> nodes[] = {NodeWith(Future()), NodeWith(Option(underlying)),
                                         NodeWith(OddCodes()), std::make_shared<Node>()};
  for (const Row& row : rows) {
    const char* expected[] = {row.future, row.option, row.odd, row.empty};
    for (int i = 0; i < 4; ++i) {
      // Each row reads one property through repr on all four nodes, so strings show quoted and
      // floats keep their ".0".
      EXPECT_EQ(test.Repr(nodes[i], std::string("q.") + row.property), expected[i])
          << group << ": " << row.property << " of record " << i;
    }
  }
}

TEST_F(QuoteTest, TextProperties) {
  // instrument_id and _key give the symbol, not the record's own instrument_id 'cu2201'. The
  // future has no link, so its underlying_symbol is ''. An empty node's datetime is time 0 shown
  // at UTC+8, hence 08:00.
  CheckGroup(*this, "texts",
             {
                 {"exchange_id", "'SHFE'", "'SHFE'", "'SHFE'", "''"},
                 {"symbol", "'SHFE.cu2201'", "'SHFE.cu2201P70000'", "'SHFE.cu2201'", "''"},
                 {"instrument_id", "'SHFE.cu2201'", "'SHFE.cu2201P70000'", "'SHFE.cu2201'", "''"},
                 {"_key", "'SHFE.cu2201'", "'SHFE.cu2201P70000'", "'SHFE.cu2201'", "''"},
                 {"instrument_name", "'沪铜2201'", "'沪铜2201沽70000'", "'沪铜2201'", "''"},
                 {"product_id", "'cu'", "'cu'", "'cu'", "''"},
                 // The link's key as stored, with or without a node.
                 {"underlying_symbol", "''", "'SHFE.cu2201'", "'SHFE.cu2201'", "''"},
                 {"datetime", "'2021-12-01 09:30:05.250000'", "'2021-12-01 09:30:05.250000'",
                  "'2021-12-01 09:30:05.250000'", "'1970-01-01 08:00:00.000000'"},
             });
}

TEST_F(QuoteTest, BookProperties) {
  // On the empty node prices give nan and volumes give 0. bid_volume5 keeps its sign.
  CheckGroup(*this, "book",
             {
                 {"ask_price1", "70010.0", "70010.0", "70010.0", "nan"},
                 {"ask_price2", "70020.0", "70020.0", "70020.0", "nan"},
                 {"ask_price3", "70030.0", "70030.0", "70030.0", "nan"},
                 {"ask_price4", "70040.0", "70040.0", "70040.0", "nan"},
                 {"ask_price5", "70050.0", "70050.0", "70050.0", "nan"},
                 {"ask_volume1", "11", "11", "11", "0"},
                 {"ask_volume2", "12", "12", "12", "0"},
                 {"ask_volume3", "13", "13", "13", "0"},
                 {"ask_volume4", "14", "14", "14", "0"},
                 {"ask_volume5", "15", "15", "15", "0"},
                 {"bid_price1", "70000.0", "70000.0", "70000.0", "nan"},
                 {"bid_price2", "69990.0", "69990.0", "69990.0", "nan"},
                 {"bid_price3", "69980.0", "69980.0", "69980.0", "nan"},
                 {"bid_price4", "69970.0", "69970.0", "69970.0", "nan"},
                 {"bid_price5", "69960.0", "69960.0", "69960.0", "nan"},
                 {"bid_volume1", "21", "21", "21", "0"},
                 {"bid_volume2", "22", "22", "22", "0"},
                 {"bid_volume3", "23", "23", "23", "0"},
                 {"bid_volume4", "24", "24", "24", "0"},
                 {"bid_volume5", "-25", "-25", "-25", "0"},  // sign-extended
             });
}

TEST_F(QuoteTest, DayFigureProperties) {
  // OddCodes sets last_price to NaN. settlement is never set in any fixture, so it reads nan for
  // all four.
  CheckGroup(*this, "day figures",
             {
                 {"last_price", "70005.0", "70005.0", "nan", "nan"},
                 {"highest", "70500.0", "70500.0", "70500.0", "nan"},
                 {"lowest", "69500.0", "69500.0", "69500.0", "nan"},
                 {"open", "69900.0", "69900.0", "69900.0", "nan"},
                 {"close", "70001.0", "70001.0", "70001.0", "nan"},
                 {"average", "70002.5", "70002.5", "70002.5", "nan"},
                 {"volume", "4321", "4321", "4321", "0"},
                 {"amount", "1500000000.0", "1500000000.0", "1500000000.0", "nan"},
                 {"open_interest", "180000", "180000", "180000", "0"},
                 {"settlement", "nan", "nan", "nan", "nan"},
                 {"upper_limit", "74700.0", "74700.0", "74700.0", "nan"},
                 {"lower_limit", "64900.0", "64900.0", "64900.0", "nan"},
                 {"pre_open_interest", "179000", "179000", "179000", "0"},
                 {"pre_settlement", "69850.0", "69850.0", "69850.0", "nan"},
                 {"pre_close", "69800.0", "69800.0", "69800.0", "nan"},
             });
}

TEST_F(QuoteTest, StaticProperties) {
  // Defaults differ per field on the empty node: price_tick gives nan but volume_multiple gives
  // 0.0. strike_price is set only on the option.
  CheckGroup(*this, "static",
             {
                 {"price_tick", "10.0", "10.0", "10.0", "nan"},
                 {"price_decs", "0", "0", "0", "0"},
                 {"volume_multiple", "5.0", "5.0", "5.0", "0.0"},
                 {"max_limit_order_volume", "1000", "1000", "1000", "0"},
                 {"max_market_order_volume", "500", "500", "500", "0"},
                 {"strike_price", "nan", "70000.0", "nan", "nan"},
                 {"expired", "False", "True", "False", "False"},
                 {"delivery_year", "2022", "2022", "2022", "0"},
                 {"delivery_month", "1", "1", "1", "0"},
                 {"margin", "35000.5", "35000.5", "35000.5", "nan"},
                 {"commission", "8.25", "8.25", "8.25", "nan"},
             });
}

TEST_F(QuoteTest, PropertiesOfTheLatestSnapshot) {
  // Times convert from nanoseconds to float seconds, so kExpiry reads 1642143600.0. On the empty
  // node expire_datetime reads 0.0 but last_exercise_datetime reads nan. Codes missing from the
  // table give ''.
  CheckGroup(*this, "latest snapshot",
             {
                 {"expire_datetime", "1642143600.0", "1642143600.0", "1642143600.0", "0.0"},
                 {"last_exercise_datetime", "0.0", "1639724400.0", "0.0", "nan"},
                 {"ins_class", "'FUTURE'", "'OPTION'", "''", "''"},
                 {"option_class", "'CALL'", "'PUT'", "'CALL'", "'CALL'"},
                 {"exercise_type", "'A'", "'E'", "'A'", "'A'"},
                 // An entry with fewer than two texts is not possible here; a third text is
                 // not read.
                 {"trading_time",
                  "{'day': [['09:00:00', '10:15:00'], ['10:30:00', '11:30:00']], 'night': []}",
                  "{'day': [['09:00:00', '10:15:00'], ['10:30:00', '11:30:00']], 'night': []}",
                  "{'day': [['09:00:00', '10:15:00'], ['10:30:00', '11:30:00']], 'night': []}",
                  "{}"},
             });
  // They follow the latest snapshot, not the live record.
  auto node = std::make_shared<Node>();
  // Only the live record is set. The latest-snapshot properties give their defaults, while
  // strike_price, a live property, already reads 70000.0 from the option.
  node->record = Option(nullptr);
  EXPECT_EQ(Repr(node, "(q.ins_class, q.option_class, q.expire_datetime, q.trading_time)"),
            "('', 'CALL', 0.0, {})");
  EXPECT_EQ(Repr(node, "q.strike_price"), "70000.0");
  // With a future as snapshot, ins_class becomes FUTURE. strike_price still comes from the live
  // option record, not the snapshot.
  node->snapshot = Future();
  EXPECT_EQ(Repr(node, "(q.ins_class, q.option_class, q.strike_price)"),
            "('FUTURE', 'CALL', 70000.0)");
  // A missing code is never added to the table.
  EXPECT_EQ(Repr(NodeWith(OddCodes()), "[q.ins_class for _ in range(2)]"), "['', '']");
  // Reading the odd code twice and then counting entries shows that the lookup does not insert the
  // missing code.
  EXPECT_EQ(BexaSdk2::g_ins_class.Entries().count(static_cast<marlo::md::ProductClass>(3)), 0u);
  // A fresh dict on every read.
  EXPECT_EQ(Repr(std::make_shared<Node>(), "q.trading_time is q.trading_time"), "False");
}

TEST_F(QuoteTest, ExpireRestDaysTruncatesTowardZeroOnTheWallClock) {
  // The expected values equal (offset + 24h) / 24h truncated toward zero. For example, -12h gives
  // 12/24 = 0.5, so 0. -60h gives -36/24 = -1.5, so -1. 24h gives 48/24 = 2.
  const int64_t now = kQuoteTime;
  const struct {
    int64_t offset;
    int32_t days;
  } cases[] = {{36 * kHour, 2}, {12 * kHour, 1}, {0, 1}, {-12 * kHour, 0}, {-36 * kHour, 0},
               {-60 * kHour, -1}, {24 * kHour, 2}, {INT64_MAX - now, 87790}};
  for (const auto& c : cases) {
    EXPECT_EQ(BexaSdk2::ExpireRestDays(now + c.offset, now), c.days) << c.offset;
  }
  // The gap between INT64_MIN and INT64_MAX exceeds int64, yet the result is the finite -213502.
  EXPECT_EQ(BexaSdk2::ExpireRestDays(INT64_MIN, INT64_MAX), -213502);  // no overflow

  // The property reads the system clock, also while the core clock is mocked.
  marlo::MockDateTime(kQuoteTime);
  const int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  auto record = Future();
  record->expire_datetime = wall + 36 * kHour;
  EXPECT_EQ(Repr(NodeWith(record), "q.expire_rest_days"), "2");
  record->expire_datetime = wall - 36 * kHour;
  EXPECT_EQ(Repr(NodeWith(record), "q.expire_rest_days"), "0");
  marlo::MockDateTime(0);
  // An empty node gives 0 rather than a count measured from time 0.
  EXPECT_EQ(Repr(std::make_shared<Node>(), "q.expire_rest_days"), "0");
}

TEST_F(QuoteTest, SnapshotMethodsAroundPublishedSteps) {
  // ReplaceRecord sets the node's live record. Each RunOnce publishes: snapshot takes the current
  // record and prev_snapshot takes the former snapshot. Before any step both methods give
  // defaults.
  marlo::core::ScriptedCore core;
  auto& db = *core.GetNodeDb();
  auto first = Future();
  first->last_price = 1.0;
  first->volume = 10;
  // 1500000000 ns is 1.5 s, so the published datetime reads 08:00:01.500000 at UTC+8.
  first->datetime = 1500000000;
  const auto node = db.ReplaceRecord(std::shared_ptr<const Instrument>(first));
  // Nothing published yet: the defaults for either argument.
  const std::string defaults =
      "(nan, 0, 0.0, '', '', False, '1970-01-01 08:00:00.000000')";
  const std::string tuple =
      "(q._get_last_price({0}), q._get_volume({0}), q._get_volume_multiple({0}), "
      "q._get_symbol({0}), q._get_underlying_symbol({0}), q._get_expired({0}), "
      "q._get_datetime({0}))";
  auto of = [&](const char* pre) {
    std::string expression = tuple;
    // Each pass replaces the first remaining "{0}". The inserted argument never contains "{0}", so
    // the loop ends once all seven are replaced.
    for (std::size_t at; (at = expression.find("{0}")) != std::string::npos;) {
      expression.replace(at, 3, pre);
    }
    return Repr(node, expression);
  };
  EXPECT_EQ(of("True"), defaults);
  EXPECT_EQ(of("False"), defaults);

  core.RunOnce(0);  // publishes the first record
  EXPECT_EQ(of("True"), defaults);
  EXPECT_EQ(of("False"), "(1.0, 10, 5.0, 'SHFE.cu2201', '', False, '1970-01-01 08:00:01.500000')");

  auto second = Future();
  second->last_price = 2.0;
  second->volume = 20;
  // The second record keeps Future()'s datetime, so after this step the latest snapshot shows
  // kQuoteTime and the previous one shows 1.5 s.
  core.QueueRecord(second);
  core.RunOnce(0);
  EXPECT_EQ(of("True"), "(1.0, 10, 5.0, 'SHFE.cu2201', '', False, '1970-01-01 08:00:01.500000')");
  EXPECT_EQ(of("False"), "(2.0, 20, 5.0, 'SHFE.cu2201', '', False, '2021-12-01 09:30:05.250000')");
  // 1 behaves as True, None as False.
  EXPECT_EQ(Repr(node, "(q._get_price_decs(1), q._get_last_price(1), q._get_last_price(None))"),
            "(0, 1.0, 2.0)");
  EXPECT_EQ(Repr(node, "q._get_instrument_id(True) == q._get_symbol(True)"), "True");
  EXPECT_EQ(Repr(node, "type(q._get_last_price(True)).__name__"), "'float'");

  // A step that leaves the node alone: both snapshots agree.
  core.RunOnce(0);
  EXPECT_EQ(of("True"), of("False"));

  // Refused arguments.
  for (const char* statement :
       {"q._get_last_price(pre=True)", "q._get_last_price()", "q._get_price_decs('x')",
        "q._get_last_price(True, False)"}) {
    EXPECT_EQ(Error(node, statement).substr(0, 10), "TypeError:") << statement;
  }
}

TEST_F(QuoteTest, UnderlyingFromThreePlaces) {
  marlo::core::ScriptedCore core;
  auto& db = *core.GetNodeDb();
  // The option is linked to the node returned by the store, so the link follows later changes to
  // that stored node.
  const auto future = db.ReplaceRecord(std::shared_ptr<const Instrument>(Future()));
  const auto option = db.ReplaceRecord(std::shared_ptr<const Instrument>(Option(future)));
  core.RunOnce(0);
  EXPECT_EQ(Repr(option, "(q.underlying_symbol, q._get_underlying_symbol(False))"),
            "('SHFE.cu2201', 'SHFE.cu2201')");
  EXPECT_NE(Repr(option, "repr(q)").find("\"underlying_symbol\":\"SHFE.cu2201\""),
            std::string::npos);
  // The future's live record erased: the snapshot method follows it to nothing; the text form
  // reads the future's snapshot, the property the stored key.
  future->record.reset();
  EXPECT_EQ(Repr(option, "(q.underlying_symbol, q._get_underlying_symbol(False))"),
            "('SHFE.cu2201', '')");
  EXPECT_NE(Repr(option, "repr(q)").find("\"underlying_symbol\":\"SHFE.cu2201\""),
            std::string::npos);
  // A key without a node.
  const auto odd = NodeWith(OddCodes());
  // The link holds a key but no node, so only the property, which reads the key, gives a symbol.
  EXPECT_EQ(Repr(odd, "(q.underlying_symbol, q._get_underlying_symbol(False))"),
            "('SHFE.cu2201', '')");
  EXPECT_NE(Repr(odd, "repr(q)").find("\"underlying_symbol\":\"\""), std::string::npos);
}

TEST_F(QuoteTest, TextFormAsWholeTexts) {
  auto underlying = NodeWith(Future());
  // Shared pieces of the expected text. The book interleaves ask and bid per level. NaN is written
  // bare, and keys keep one fixed order.
  const std::string book =
      "\"ask_price1\":70010.0,\"ask_volume1\":11,\"bid_price1\":70000.0,\"bid_volume1\":21,"
      "\"ask_price2\":70020.0,\"ask_volume2\":12,\"bid_price2\":69990.0,\"bid_volume2\":22,"
      "\"ask_price3\":70030.0,\"ask_volume3\":13,\"bid_price3\":69980.0,\"bid_volume3\":23,"
      "\"ask_price4\":70040.0,\"ask_volume4\":14,\"bid_price4\":69970.0,\"bid_volume4\":24,"
      "\"ask_price5\":70050.0,\"ask_volume5\":15,\"bid_price5\":69960.0,\"bid_volume5\":-25,";
  const std::string day =
      "\"highest\":70500.0,\"lowest\":69500.0,\"open\":69900.0,\"close\":70001.0,"
      "\"average\":70002.5,\"volume\":4321,\"amount\":1500000000.0,\"open_interest\":180000,"
      "\"settlement\":NaN,\"upper_limit\":74700.0,\"lower_limit\":64900.0,"
      "\"pre_open_interest\":179000,\"pre_settlement\":69850.0,\"pre_close\":69800.0,"
      "\"price_tick\":10.0,\"price_decs\":0,\"volume_multiple\":5.0,"
      "\"max_limit_order_volume\":1000,\"max_market_order_volume\":500,";
  const struct {
    const char* name;
    std::shared_ptr<Node> node;
    std::string text;
  } cases[] = {
      {"option", NodeWith(Option(underlying)),
       "{\"datetime\":\"2021-12-01 09:30:05.250000\"," + book + "\"last_price\":70005.0," + day +
           "\"underlying_symbol\":\"SHFE.cu2201\",\"strike_price\":70000.0,"
           "\"ins_class\":\"OPTION\",\"instrument_id\":\"cu2201P70000\","
           "\"instrument_name\":\"沪铜2201沽70000\",\"exchange_id\":\"SHFE\",\"expired\":true,"
           "\"expire_datetime\":1642143600.0,\"delivery_year\":2022,\"delivery_month\":1,"
           "\"last_exercise_datetime\":1639724400.0,\"option_class\":\"PUT\","
           "\"exercise_type\":\"E\",\"product_id\":\"cu\",\"margin\":35000.5,"
           "\"commission\":8.25}"},
      // Codes missing from the tables: an empty ins_class text, the option keys left out.
      {"odd codes", NodeWith(OddCodes()),
       "{\"datetime\":\"2021-12-01 09:30:05.250000\"," + book + "\"last_price\":NaN," + day +
           "\"underlying_symbol\":\"\",\"strike_price\":NaN,\"ins_class\":\"\","
           "\"instrument_id\":\"cu2201\",\"instrument_name\":\"沪铜2201\","
           "\"exchange_id\":\"SHFE\",\"expired\":false,\"expire_datetime\":1642143600.0,"
           "\"delivery_year\":2022,\"delivery_month\":1,\"last_exercise_datetime\":0.0,"
           "\"option_class\":\"CALL\",\"product_id\":\"cu\",\"margin\":35000.5,"
           "\"commission\":8.25}"},
      {"empty", std::make_shared<Node>(), "{}"},
  };
  for (const auto& c : cases) {
    py::object quote = py::cast(c.node);
    EXPECT_EQ(py::repr(quote).cast<std::string>(), c.text) << c.name;
    EXPECT_EQ(py::str(quote).cast<std::string>(), c.text) << c.name;
  }

  // Erased by the store in a step: the kept object gives its defaults and "{}".
  marlo::core::ScriptedCore core;
  const auto stored = core.GetNodeDb()->ReplaceRecord(std::shared_ptr<const Instrument>(Future()));
  core.RunOnce(0);
  py::object kept = py::cast(stored);
  core.QueueRemoval<Instrument>("SHFE.cu2201");
  core.RunOnce(0);
  EXPECT_EQ(py::repr(kept).cast<std::string>(), "{}");
  EXPECT_EQ(Repr(stored, "(q.last_price, q.volume, q.datetime, q.ins_class, q.expire_rest_days)"),
            "(nan, 0, '1970-01-01 08:00:00.000000', '', 0)");

  // The live record erased: "{}", while the snapshot methods still answer.
  auto node = NodeWith(Future());
  // Only the live record is cleared. repr and the live properties go empty, while
  // _get_last_price(False) still reads the snapshot.
  node->record.reset();
  EXPECT_EQ(Repr(node, "(repr(q), q.last_price, q._get_last_price(False), q.symbol)"),
            "('{}', nan, 70005.0, '')");
}

TEST_F(QuoteTest, ClassRules) {
  auto node = NodeWith(Future());
  // No Len() is registered for Quote, so len() raises TypeError. This differs from the probe class
  // in the entity tests.
  EXPECT_EQ(Error(node, "module.Quote()"), "TypeError: quote_binding.Quote: No constructor defined!");
  EXPECT_EQ(Error(node, "len(q)").substr(0, 10), "TypeError:");
  EXPECT_EQ(Error(node, "q.extra = 1").substr(0, 15), "AttributeError:");
  EXPECT_EQ(Error(node, "q.last_price = 1.0").substr(0, 15), "AttributeError:");
  EXPECT_EQ(Error(node, "q.missing").substr(0, 15), "AttributeError:");
  py::object first = py::cast(node);
  EXPECT_TRUE(py::cast(node).is(first));

  // A trading-period text that is not UTF-8.
  auto record = Future();
  // A bad byte inside a trading period raises RuntimeError with pybind11's allocation message,
  // while a bad byte in a plain text property raises UnicodeDecodeError. The test pins both.
  record->trading_time_night = {{"21:00:00", std::string("\xff", 1)}};
  EXPECT_EQ(Error(NodeWith(record), "q.trading_time"),
            "RuntimeError: Could not allocate string object!");
  record->instrument_name = std::string("\xc3", 1);
  EXPECT_EQ(Error(NodeWith(record), "q.instrument_name").substr(0, 19), "UnicodeDecodeError:");
}

TEST_F(QuoteTest, MembersInRegistrationOrder) {
  // Each of these properties is registered directly followed by its `_get_` method, and the
  // expected list is built in that interleaved order.
  const std::vector<std::string> paired = {
      "exchange_id", "symbol", "last_price", "ask_price1", "ask_price2", "ask_price3",
      "ask_price4", "ask_price5", "ask_volume1", "ask_volume2", "ask_volume3", "ask_volume4",
      "ask_volume5", "bid_price1", "bid_price2", "bid_price3", "bid_price4", "bid_price5",
      "bid_volume1", "bid_volume2", "bid_volume3", "bid_volume4", "bid_volume5", "highest",
      "lowest", "open", "close", "average", "volume", "amount", "open_interest", "settlement",
      "upper_limit", "lower_limit", "pre_open_interest", "pre_settlement", "pre_close",
      "price_tick", "price_decs", "volume_multiple", "max_limit_order_volume",
      "max_market_order_volume", "strike_price", "instrument_id", "instrument_name", "expired",
      "delivery_year", "delivery_month", "product_id", "margin", "commission"};
  std::vector<std::string> expected;
  for (const auto& name : paired) {
    expected.push_back(name);
    expected.push_back("_get_" + name);
  }
  // Latest-snapshot and derived properties come after the paired ones, with two more snapshot
  // methods and __repr__ last.
  for (const char* name :
       {"expire_rest_days", "_key", "underlying_symbol", "expire_datetime", "trading_time",
        "datetime", "ins_class", "last_exercise_datetime", "option_class", "exercise_type",
        "_get_underlying_symbol", "_get_datetime", "__repr__"}) {
    expected.push_back(name);
  }
  std::vector<std::string> members;
  for (const auto& item : module.attr("Quote").attr("__dict__").cast<py::dict>()) {
    const std::string name = py::str(item.first);
    // Class __dict__ iterates in insertion order, so this list mirrors registration. Dunder names
    // are skipped except __repr__.
    if (name == "__repr__" || name.rfind("__", 0) != 0) members.push_back(name);
  }
  EXPECT_EQ(members, expected);
  EXPECT_EQ(paired.size(), 51u);
  // The docstring given at registration becomes the property's __doc__.
  EXPECT_EQ(module.attr("Quote").attr("last_price").attr("__doc__").cast<std::string>(),
            "最新价.");
  // No docstring: the binding leaves an empty one.
  EXPECT_EQ(module.attr("Quote").attr("trading_time").attr("__doc__").cast<std::string>(), "");
}

}  // namespace
