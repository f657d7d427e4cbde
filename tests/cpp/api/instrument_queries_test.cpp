// Tests of the instrument and option query filters over a small fixture store: the condition
// tables of each query, continuous contracts and their underlyings, malformed exercise dates,
// the nearby-expiry selection, the at-the-money split and the symbol-information array.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/instrument_queries.h"
#include "marlo/node_db.h"
#include "marlo/records.h"

namespace {

namespace md = marlo::md;
using BexaSdk2::InstrumentNodes;
using Strings = std::vector<std::string>;

constexpr int64_t kDayNs = 86400LL * 1000000000LL;

// Nanoseconds in one day: 86400 s × 1,000,000,000 = 86,400,000,000,000. The options below use one,
// two and three of these, so each option chain has its own exercise instant.
std::shared_ptr<md::Instrument> Make(const std::string& symbol, md::ProductClass cls,
                                     const std::string& product, bool night = false,
                                     bool expired = false) {
  auto record = std::make_shared<md::Instrument>();
  record->symbol = symbol;
  const auto dot = symbol.find('.');
  record->exchange_id = symbol.substr(0, dot);
  record->instrument_id = symbol.substr(dot + 1);
  record->trading_code = record->instrument_id;
  record->ins_class = cls;
  record->product_id = product;
  // Every record trades 09:00–15:00 in the day. Only records made with `night` also get the
  // 21:00–23:00 session that the night conditions test.
  record->trading_time_day = {{"09:00:00", "15:00:00"}};
  if (night) record->trading_time_night = {{"21:00:00", "23:00:00"}};
  record->expired = expired;
  return record;
}

std::shared_ptr<md::Instrument> Option(const std::string& symbol, const std::string& underlying,
                                       md::OptionClass cls, double strike,
                                       const std::string& exercise_date,
                                       int64_t exercise_ns = 0, bool expired = false,
                                       const std::string& trading_code = "") {
  // An option goes through Make with class kOption and an empty product. Its underlying is given
  // by key only, with no node behind it.
  auto record = Make(symbol, md::kOption, "", false, expired);
  record->underlying.key = underlying;
  record->option_class = cls;
  record->strike_price = strike;
  record->last_exercise_date = exercise_date;
  record->last_exercise_datetime = exercise_ns;
  // The trading code changes only when one is given. Among the records here, only SSE.10040002's
  // code contains an "A", which the has_A rows depend on.
  if (!trading_code.empty()) record->trading_code = trading_code;
  return record;
}

// The symbols of a view of `db` under `filter`, in view order.
Strings Matching(marlo::BexaNodeDb& db, const BexaSdk2::InstrumentFilter& filter) {
  // The view is built over the published records. The tables list symbols in ascending order, so
  // they rely on the content being ordered by symbol.
  auto view = db.CreateView<md::Instrument>(filter, nullptr);
  Strings symbols;
  for (const auto& entry : view->GetContent()) symbols.push_back(entry.first);
  return symbols;
}

// A store with futures (with and without night sessions, live and expired), a continuous
// contract and an index per product, stock indexes and options; published once.
class QueryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cu futures both have night sessions; cu2001 is expired. The jd and IF futures have day
    // sessions only, which splits the night and expiry rows.
    Put(Make("SHFE.cu2501", md::kFuture, "cu", true));
    Put(Make("SHFE.cu2001", md::kFuture, "cu", true, true));
    Put(Make("DCE.jd2505", md::kFuture, "jd"));
    Put(Make("CFFEX.IF2503", md::kFuture, "IF"));
    // This index has product "cu", so a "cu" product query must also match it by the code after
    // its first dot.
    Put(Make("KQ.i@SHFE.cu", md::kIndex, "cu", true));
    Put(Make("SSE.000300", md::kIndex, "000300"));
    Put(Make("SSE.510050", md::kFund, "510050"));
    // A continuous contract whose product code differs from the one after the first ".".
    auto cont = Make("KQ.m@SHFE.cu", md::kCont, "xx", true);
    // Node reads the record that was just Put, via at(). So each future has to be Put before the
    // continuous contract pointing at it, or at() throws.
    cont->underlying = marlo::NodePointer<md::Instrument>("SHFE.cu2501", Node("SHFE.cu2501"));
    Put(cont);
    auto jd = Make("KQ.m@DCE.jd", md::kCont, "jd");
    jd->underlying = marlo::NodePointer<md::Instrument>("DCE.jd2505", Node("DCE.jd2505"));
    Put(jd);
    // A continuous contract without an underlying.
    Put(Make("KQ.m@CFFEX.IF", md::kCont, "IF"));
    // Both cu options share strike 70000 and date 20241224. That places them in exercise year 2024
    // but not in month 2.
    Put(Option("SHFE.cu2501C70000", "SHFE.cu2501", md::kCall, 70000, "20241224", 1 * kDayNs));
    Put(Option("SHFE.cu2501P70000", "SHFE.cu2501", md::kPut, 70000, "20241224", 1 * kDayNs));
    Put(Option("SSE.10040001", "SSE.510050", md::kCall, 3.0, "20250122", 2 * kDayNs, false,
               "510050C2501M03000"));
    Put(Option("SSE.10040002", "SSE.510050", md::kPut, 3.0, "20250122", 2 * kDayNs, false,
               "510050P2501A03000"));
    // The strike is 3.0000004: it is 3e-7 from the 3.0000001 query and so within 1e-6. This option
    // is also the only expired one and the only one exercising in February 2024.
    Put(Option("SSE.10040003", "SSE.510050", md::kCall, 3.0000004, "20240228", 3 * kDayNs, true,
               "510050C2402M03000"));
    // Only after this publish do views see the records above.
    db.FinishStep();
  }

  // Putting a record with an existing symbol replaces it. The malformed-date test uses this to
  // swap SSE.bad's date.
  void Put(std::shared_ptr<md::Instrument> record) { db.ReplaceRecord(std::move(record)); }
  std::shared_ptr<marlo::ContentNode<md::Instrument>> Node(const std::string& symbol) {
    return db.readers.front()->GetRecords<md::Instrument>().at(symbol);
  }

  marlo::BexaNodeDb db;
};

// An empty text or nullopt sets no condition, so Q() passes every record.
BexaSdk2::QuoteConditions Q(std::string ins_class = "", std::string exchange = "",
                            std::string product = "", std::optional<bool> expired = std::nullopt,
                            std::optional<bool> night = std::nullopt) {
  return {std::move(ins_class), std::move(exchange), std::move(product), expired, night};
}

BexaSdk2::ContConditions Cont(std::string exchange = "", std::string product = "",
                              std::optional<bool> night = std::nullopt) {
  return {std::move(exchange), std::move(product), night};
}

struct QuoteCase {
  const char* name;
  BexaSdk2::QuoteConditions conditions;
  Strings symbols;
};

TEST_F(QueryStoreTest, QuoteFilterTable) {
  const std::vector<QuoteCase> cases = {
      {"nothing given passes every record",
       Q(),
       {"CFFEX.IF2503", "DCE.jd2505", "KQ.i@SHFE.cu", "KQ.m@CFFEX.IF", "KQ.m@DCE.jd",
        "KQ.m@SHFE.cu", "SHFE.cu2001", "SHFE.cu2501", "SHFE.cu2501C70000", "SHFE.cu2501P70000",
        "SSE.000300", "SSE.10040001", "SSE.10040002", "SSE.10040003", "SSE.510050"}},
      {"class", Q("CONT"), {"KQ.m@CFFEX.IF", "KQ.m@DCE.jd", "KQ.m@SHFE.cu"}},
      {"exchange", Q("", "SHFE"),
       {"SHFE.cu2001", "SHFE.cu2501", "SHFE.cu2501C70000", "SHFE.cu2501P70000"}},
      {"continuous and index by the code after the first dot, futures by product",
       Q("", "", "cu"), {"KQ.i@SHFE.cu", "KQ.m@SHFE.cu", "SHFE.cu2001", "SHFE.cu2501"}},
      {"continuous by code only", Q("CONT", "", "xx"), {}},
      {"stock index by its code", Q("INDEX", "", "000300"), {"SSE.000300"}},
      {"not expired", Q("FUTURE", "", "cu", false), {"SHFE.cu2501"}},
      {"expired only", Q("FUTURE", "", "", true), {"SHFE.cu2001"}},
      {"with night", Q("FUTURE", "", "", std::nullopt, true), {"SHFE.cu2001", "SHFE.cu2501"}},
      {"without night", Q("FUTURE", "", "", std::nullopt, false), {"CFFEX.IF2503", "DCE.jd2505"}},
  };
  for (const auto& c : cases) {
    // The case name goes with each failure, so the failing row can be told apart.
    EXPECT_EQ(Matching(db, BexaSdk2::MakeQuoteFilter(c.conditions)), c.symbols) << c.name;
  }
}

TEST_F(QueryStoreTest, UnknownClassTextsAreInvalidArguments) {
  // Class texts must match in upper case. "future" and "call" are rejected, while "FUTURE",
  // "CONT", "INDEX" and "PUT" are accepted elsewhere.
  EXPECT_THROW(BexaSdk2::MakeQuoteFilter(Q("future")), std::invalid_argument);
  BexaSdk2::OptionConditions options;
  options.option_class = "call";
  EXPECT_THROW(BexaSdk2::MakeOptionFilter(options), std::invalid_argument);
}

struct ContCase {
  const char* name;
  BexaSdk2::ContConditions conditions;
  Strings contracts;
  Strings underlyings;
};

TEST_F(QueryStoreTest, ContinuousFilterTableAndUnderlyings) {
  const std::vector<ContCase> cases = {
      {"all: the contract without an underlying gives no symbol",
       Cont(),
       {"KQ.m@CFFEX.IF", "KQ.m@DCE.jd", "KQ.m@SHFE.cu"},
       {"DCE.jd2505", "SHFE.cu2501"}},
      {"exchange of the underlying", Cont("SHFE"), {"KQ.m@SHFE.cu"}, {"SHFE.cu2501"}},
      {"no underlying matches no exchange", Cont("CFFEX"), {}, {}},
      {"product after the first dot", Cont("", "jd"), {"KQ.m@DCE.jd"}, {"DCE.jd2505"}},
      {"with night", Cont("", "", true), {"KQ.m@SHFE.cu"}, {"SHFE.cu2501"}},
      {"without night", Cont("", "", false), {"KQ.m@CFFEX.IF", "KQ.m@DCE.jd"}, {"DCE.jd2505"}},
  };
  for (const auto& c : cases) {
    // The same view supplies both the contract list and, through its content, the underlyings.
    auto view = db.CreateView<md::Instrument>(BexaSdk2::MakeContFilter(c.conditions), nullptr);
    Strings contracts;
    for (const auto& entry : view->GetContent()) contracts.push_back(entry.first);
    EXPECT_EQ(contracts, c.contracts) << c.name;
    EXPECT_EQ(BexaSdk2::ContUnderlyings(view->GetContent()), c.underlyings) << c.name;
  }
}

TEST_F(QueryStoreTest, ContinuousUnderlyingsComeFromThePublishedRecord) {
  // A new main contract written but not yet published: the answer is still the published one.
  auto moved = Make("KQ.m@DCE.jd", md::kCont, "jd");
  // The new underlying is a key with a null node and names no record in the store. After the
  // publish, the key alone still shows up in the answer.
  moved->underlying = marlo::NodePointer<md::Instrument>("DCE.jd2509", nullptr);
  Put(moved);
  auto view = db.CreateView<md::Instrument>(BexaSdk2::MakeContFilter(Cont("", "jd")), nullptr);
  EXPECT_EQ(BexaSdk2::ContUnderlyings(view->GetContent()), Strings{"DCE.jd2505"});
  db.FinishStep();
  // The view was created before FinishStep and now reflects the newly published record without
  // being rebuilt.
  EXPECT_EQ(BexaSdk2::ContUnderlyings(view->GetContent()), Strings{"DCE.jd2509"});
  // A contract never published gives nothing.
  Put(Make("KQ.m@DCE.c", md::kCont, "c"));
  auto fresh = db.CreateView<md::Instrument>(BexaSdk2::MakeContFilter(Cont("", "c")), nullptr);
  // The view already counts the unpublished contract, yet ContUnderlyings gives nothing for it.
  EXPECT_EQ(fresh->GetContent().size(), 1u);
  EXPECT_TRUE(BexaSdk2::ContUnderlyings(fresh->GetContent()).empty());
}

struct OptionCase {
  const char* name;
  BexaSdk2::OptionConditions conditions;
  Strings symbols;
};

TEST_F(QueryStoreTest, OptionFilterTable) {
  using C = BexaSdk2::OptionConditions;
  // Starts from default conditions and applies one setter, so each row states only the fields it
  // tests.
  auto with = [](auto set) {
    C c;
    set(c);
    return c;
  };
  const std::vector<OptionCase> cases = {
      {"every option with an underlying",
       {},
       {"SHFE.cu2501C70000", "SHFE.cu2501P70000", "SSE.10040001", "SSE.10040002",
        "SSE.10040003"}},
      {"underlying", with([](C& c) { c.underlying_symbol = "SHFE.cu2501"; }),
       {"SHFE.cu2501C70000", "SHFE.cu2501P70000"}},
      {"class", with([](C& c) { c.option_class = "PUT"; }),
       {"SHFE.cu2501P70000", "SSE.10040002"}},
      {"exercise year", with([](C& c) { c.exercise_year = 2024; }),
       {"SHFE.cu2501C70000", "SHFE.cu2501P70000", "SSE.10040003"}},
      {"exercise year and month",
       with([](C& c) {
         // Year 2024 alone matches the December cu options as well. Adding month 2 leaves only the
         // 20240228 option.
         c.exercise_year = 2024;
         c.exercise_month = 2;
       }),
       {"SSE.10040003"}},
      {"strike within 1e-6", with([](C& c) { c.strike_price = 3.0000001; }),
       {"SSE.10040001", "SSE.10040002", "SSE.10040003"}},
      {"strike 70000", with([](C& c) { c.strike_price = 70000.0000001; }),
       {"SHFE.cu2501C70000", "SHFE.cu2501P70000"}},
      {"not expired", with([](C& c) {
         // Restricting to SSE.510050 drops the unexpired cu options. Then expired = false drops
         // SSE.10040003.
         c.underlying_symbol = "SSE.510050";
         c.expired = false;
       }),
       {"SSE.10040001", "SSE.10040002"}},
      {"expired", with([](C& c) { c.expired = true; }), {"SSE.10040003"}},
      {"adjusted only", with([](C& c) { c.has_A = true; }), {"SSE.10040002"}},
      {"not adjusted", with([](C& c) {
         c.underlying_symbol = "SSE.510050";
         c.has_A = false;
       }),
       {"SSE.10040001", "SSE.10040003"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Matching(db, BexaSdk2::MakeOptionFilter(c.conditions)), c.symbols) << c.name;
  }
}

TEST_F(QueryStoreTest, OptionsWithoutUnderlyingAreNoOptions) {
  // This option's underlying key is empty. The count stays at the five options of the fixture, so
  // it is not treated as an option.
  Put(Option("SHFE.orphan", "", md::kCall, 1.0, "20250101"));
  db.FinishStep();
  EXPECT_EQ(Matching(db, BexaSdk2::MakeOptionFilter({})).size(), 5u);
}

// A malformed exercise date ends the query with a defined error, and the store and its other
// views are unharmed.
TEST_F(QueryStoreTest, MalformedExerciseDatesRaiseDefinedErrors) {
  struct Case {
    const char* text;
    bool out_of_range;  // else invalid argument
  };
  // Three-character dates end in out_of_range. Empty, four-character and non-digit dates end in
  // invalid_argument.
  const std::vector<Case> cases = {
      {"", false}, {"20x", true}, {"2025", false}, {"abcd01", false}, {"2025ab", false},
      {"123", true}};
  for (const auto& c : cases) {
    // Each round replaces the same SSE.bad record with the malformed date and publishes it.
    Put(Option("SSE.bad", "SSE.510050", md::kCall, 3.0, c.text));
    db.FinishStep();
    // The filter is made outside EXPECT_THROW, so making it must not throw; the error has to come
    // when the view is built.
    const auto filter = BexaSdk2::MakeOptionFilter({});
    if (c.out_of_range) {
      EXPECT_THROW(Matching(db, filter), std::out_of_range) << c.text;
    } else {
      EXPECT_THROW(Matching(db, filter), std::invalid_argument) << c.text;
    }
    // Other queries still work, and a failed view leaves nothing registered behind.
    EXPECT_EQ(Matching(db, BexaSdk2::MakeQuoteFilter(Q("CONT"))).size(), 3u);
    // Restoring a valid date lets the next round start from a store whose options all parse.
    Put(Option("SSE.bad", "SSE.510050", md::kCall, 3.0, "20250122"));
    db.FinishStep();
  }
  EXPECT_EQ(BexaSdk2::ExerciseYearOf("20250122"), 2025);
  EXPECT_EQ(BexaSdk2::ExerciseMonthOf("20250122"), 1);
  // Six characters are enough to read a month: "202512" gives 12.
  EXPECT_EQ(BexaSdk2::ExerciseMonthOf("202512"), 12);
}

// Options of one underlying: strikes, expiry days and symbols chosen so that symbol order and
// strike order differ.
InstrumentNodes Chain(const std::vector<std::pair<std::string, double>>& strikes,
                      const std::vector<int64_t>& expiries = {}) {
  // Each chain gets its own store, which is never finished. The options are read from the first
  // reader, as in the fixture's Node.
  marlo::BexaNodeDb db;
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    // When expiries are given, they are indexed alongside strikes, so they must be at least as
    // many. With none, every expiry is 0.
    const int64_t expiry = expiries.empty() ? 0 : expiries[i];
    db.ReplaceRecord(Option(strikes[i].first, "SSE.510050", md::kCall, strikes[i].second,
                            "20250101", expiry));
  }
  return db.readers.front()->GetRecords<md::Instrument>();
}

struct LevelCase {
  const char* name;
  double price;
  const char* option_class;
  std::vector<Strings> levels;
};

TEST(OptionLevelsTest, AtTheMoneyTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Symbol order differs from strike order; "o3" and "o2" share a strike.
  const auto chain = Chain({{"o1", 3100}, {"o2", 2900}, {"o3", 2900}, {"o4", 2800}, {"o5", 3000}});
  // At 2940 the nearest strike is 2900 (40 away versus 60). Only o2 becomes at the money; o3, tied
  // on strike, goes to the third list. For a put the first and third lists swap. At 1e9 the lowest
  // strike is taken, unlike at 1e6.
  const std::vector<LevelCase> cases = {
      {"nearest strike, call", 2940, "CALL", {{"o4"}, {"o2"}, {"o3", "o5", "o1"}}},
      {"nearest strike, put", 2940, "PUT", {{"o3", "o5", "o1"}, {"o2"}, {"o4"}}},
      {"any other text splits like a put", 2940, "", {{"o3", "o5", "o1"}, {"o2"}, {"o4"}}},
      {"exactly between two strikes: the lower", 2950, "CALL", {{"o4"}, {"o2"}, {"o3", "o5", "o1"}}},
      {"below every strike", 100, "CALL", {{}, {"o4"}, {"o2", "o3", "o5", "o1"}}},
      {"above every strike", 1e6, "CALL", {{"o4", "o2", "o3", "o5"}, {"o1"}, {}}},
      {"NaN price: the first", nan, "CALL", {{}, {"o4"}, {"o2", "o3", "o5", "o1"}}},
      {"too far away: the first", 1e9, "CALL", {{}, {"o4"}, {"o2", "o3", "o5", "o1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BexaSdk2::CalculateOptionLevels(chain, c.price, c.option_class, {}), c.levels)
        << c.name;
  }
  // An empty chain still gives three empty lists.
  EXPECT_EQ(BexaSdk2::CalculateOptionLevels({}, 1.0, "CALL", {}), (std::vector<Strings>(3)));
}

TEST(OptionLevelsTest, StrikesThatAreNoNumberSortLastAndAreNeverAtTheMoney) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Strike "a" is NaN and lands in the third list. Price 3000 matches b, and c at 2900 is below.
  const auto chain = Chain({{"a", nan}, {"b", 3000}, {"c", 2900}});
  EXPECT_EQ(BexaSdk2::CalculateOptionLevels(chain, 3000, "CALL", {}),
            (std::vector<Strings>{{"c"}, {"b"}, {"a"}}));
}

TEST(OptionLevelsTest, ExpirySetAdmitsItsOptionsOnly) {
  // Expiries are a 30, b 10, c 20, d 10. The set {10} admits only b (3000, at the money) and d
  // (3100), leaving the first list empty. The set {10, 30} adds a at 2900. c is never admitted.
  const auto chain = Chain({{"a", 2900}, {"b", 3000}, {"c", 2950}, {"d", 3100}}, {30, 10, 20, 10});
  EXPECT_EQ(BexaSdk2::CalculateOptionLevels(chain, 3000, "CALL", {10}),
            (std::vector<Strings>{{}, {"b"}, {"d"}}));
  EXPECT_EQ(BexaSdk2::CalculateOptionLevels(chain, 3000, "CALL", {10, 30}),
            (std::vector<Strings>{{"a"}, {"b"}, {"d"}}));
}

struct NearbyCase {
  const char* name;
  std::vector<int> nearbys;
  std::set<int64_t> expiries;
};

TEST(OptionLevelsTest, NearbysTable) {
  // The distinct expiries in ascending order are 10, 20 and 30. Index 0 is 10 and index 2 is 30.
  // The duplicate 10 counts once, and indexes past the end or negative are skipped.
  const auto chain = Chain({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, {30, 10, 20, 10});
  const std::vector<NearbyCase> cases = {
      {"nearest", {0}, {10}},
      {"nearest and an index past the end", {0, 99}, {10}},
      {"only past the end: empty (admits all)", {99}, {}},
      {"negative skipped", {-1, 2}, {30}},
      {"several, any order, repeats", {2, 0, 2}, {10, 30}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BexaSdk2::NearbyExpiries(chain, c.nearbys), c.expiries) << c.name;
  }
  EXPECT_TRUE(BexaSdk2::NearbyExpiries({}, {0}).empty());
}

TEST(SymbolInfoJsonTest, EmptyAndSeveralRecordsInOrder) {
  // No records give an empty JSON array.
  EXPECT_EQ(BexaSdk2::SymbolInfoJson({}), "[]");
  auto cu = Make("SHFE.cu2501", md::kFuture, "cu", true);
  cu->price_tick = 10;
  auto option = Option("SSE.10040001", "SSE.510050", md::kCall, 3.0, "20250122");
  // cu appears twice, so find and rfind hit different places. The ordering checks then show every
  // record is written in the order given, repeats included.
  const std::string text = BexaSdk2::SymbolInfoJson({cu, option, cu});
  ASSERT_EQ(text.front(), '[');
  ASSERT_EQ(text.back(), ']');
  const auto first = text.find("\"instrument_id\":\"cu2501\"");
  const auto second = text.find("\"instrument_id\":\"10040001\"");
  const auto third = text.rfind("\"instrument_id\":\"cu2501\"");
  EXPECT_NE(first, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // upper_limit is never set here, and the text carries the bare token NaN for it.
  EXPECT_NE(text.find("\"upper_limit\":NaN"), std::string::npos);
}

}  // namespace
