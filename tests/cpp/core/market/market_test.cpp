// Tests of the simulated market: the catalogue, instrument queries and their filters, the
// market-data session, quotes, tick and K-line series in the chart data, backtest stepping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/market/market.h"
#include "core/market/market_calendar.h"
#include "core/market/market_catalogue.h"
#include "core/market/market_path.h"
#include "market_harness.h"
#include "marlo/chart_data.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace {

// Timestamps in these tests are integer nanoseconds since the epoch, so one second is 1e9 and a
// half-second tick step is 500000000.
constexpr int64_t kSecond = 1000000000LL;

// Turns a date-time text into epoch nanoseconds; every time below is built with it, including
// fractional seconds such as "11:29:50.5".
int64_t At(const char* text) { return marlo::StringToEpochNano(text); }

using market_testing::Chart;
using market_testing::LastId;
using market_testing::MarketHarness;
using market_testing::Quotes;
using market_testing::Ticks;

// ---------------------------------------------------------------------------------------------

TEST(MarketCatalogue, CoversEveryClassWithLinkedOptions) {
  // The built-in catalogue is the only data source here; each entry carries an `info` record and
  // links such as `underlying` and `members` as indices into `entries`.
  auto catalogue = marlo::core::Catalogue::Embedded();
  // Counts entries per product class, so the check after the loop can require every class to
  // appear at least once.
  std::map<marlo::md::ProductClass, int> classes;
  std::set<std::string> exchanges;
  // Futures are split by whether they have a night session; `adjusted` counts options whose
  // trading code contains 'A'.
  int with_night = 0, without_night = 0, adjusted = 0;
  for (const auto& e : catalogue->entries) {
    const auto& info = *e.info;
    ++classes[info.ins_class];
    exchanges.insert(info.exchange_id);
    if (info.ins_class == marlo::md::kFuture) {
      (info.trading_time_night.empty() ? without_night : with_night) += 1;
      EXPECT_GT(info.volume_multiple, 0) << info.symbol;
      EXPECT_GT(info.margin, 0) << info.symbol;
      EXPECT_GT(info.expire_datetime, 0) << info.symbol;
    }
    if (info.ins_class == marlo::md::kOption) {
      // ASSERT rather than EXPECT, because the next line indexes `entries` with this value and a
      // negative index would read out of range.
      ASSERT_GE(e.underlying, 0) << info.symbol;
      EXPECT_EQ(info.underlying.key, catalogue->entries[e.underlying].info->symbol);
      EXPECT_TRUE(info.option_class == marlo::md::kCall || info.option_class == marlo::md::kPut);
      EXPECT_GT(info.strike_price, 0);
      // The date must be eight characters (YYYYMMDD) before the substrings below are taken. For
      // example, "20240415" gives 2024 * 100 + 4 = 202404, which must equal delivery_year * 100 +
      // delivery_month.
      ASSERT_EQ(info.last_exercise_date.size(), 8u) << info.symbol;
      EXPECT_EQ(std::stoi(info.last_exercise_date.substr(0, 4)) * 100 +
                    std::stoi(info.last_exercise_date.substr(4, 2)),
                info.delivery_year * 100 + info.delivery_month);
      // Options trade in their underlying's sessions, so their prices follow its path.
      const auto& u = *catalogue->entries[e.underlying].info;
      // The sessions must match the underlying's exactly; otherwise an option could tick at times
      // when its underlying has no price.
      EXPECT_EQ(info.trading_time_day, u.trading_time_day) << info.symbol;
      EXPECT_EQ(info.trading_time_night, u.trading_time_night) << info.symbol;
      if (info.trading_code.find('A') != std::string::npos) ++adjusted;
    }
    // A continuous contract with no member months would have nothing to follow.
    if (info.ins_class == marlo::md::kCont) {
      EXPECT_FALSE(e.members.empty());
    }
  }
  // `classes[c]` inserts a zero for a missing class, so a missing class fails the expectation
  // instead of throwing.
  for (auto c : {marlo::md::kFuture, marlo::md::kCont, marlo::md::kIndex, marlo::md::kOption,
                 marlo::md::kStock, marlo::md::kFund}) {
    EXPECT_GT(classes[c], 0) << c;
  }
  // Each exchange must be seen exactly once in the set, meaning at least one entry lists it.
  for (const char* ex : {"SHFE", "DCE", "CZCE", "CFFEX", "INE", "GFEX", "SSE", "SZSE", "KQ"}) {
    EXPECT_EQ(exchanges.count(ex), 1u) << ex;
  }
  EXPECT_GT(with_night, 0);
  EXPECT_GT(without_night, 0);
  EXPECT_GT(adjusted, 0);
  // One index, two SSE funds, one SZSE fund and one future. Each must be the underlying of at
  // least one option entry.
  for (const char* u : {"SSE.000300", "SSE.510050", "SSE.510300", "SZSE.159919", "SHFE.cu2601"}) {
    EXPECT_TRUE(std::any_of(catalogue->entries.begin(), catalogue->entries.end(), [&](const auto& e) {
      return e.IsOption() && e.info->underlying.key == u;
    })) << "no options on " << u;
  }
}

// Every entry, the listed strikes' too, is found under its own symbol; a catalogue text that
// names a symbol twice is refused.
TEST(MarketCatalogue, EntriesFoundBySymbolAndDuplicatesRefused) {
  auto catalogue = marlo::core::Catalogue::Embedded();
  // Find must return each entry's own index. This also shows that no two entries share a symbol,
  // since a duplicate would map both to one index.
  for (int i = 0; i < static_cast<int>(catalogue->entries.size()); ++i) {
    ASSERT_EQ(catalogue->Find(catalogue->entries[i].info->symbol), i);
  }
  // A catalogue text of SSE shares by code.
  const auto text = [](std::initializer_list<const char*> codes) {
    std::string s = R"({"trading_times": {"stock": {"day": [["09:30:00", "11:30:00"]],)"
                    R"( "night": []}}, "instruments": [)";
    for (const char* code : codes) {
      // Right after "[" the last character is '[', so the first instrument gets no separator.
      // Every later one follows a closing '}' and gets ", ".
      if (s.back() == '}') s += ", ";
      s += std::string(R"({"symbol": "SSE.)") + code + R"(", "exchange_id": "SSE",)" +
           R"( "instrument_id": ")" + code + R"(", "ins_class": "STOCK",)" +
           R"( "trading_time": "stock", "base_price": 10})";
    }
    // Closes the instruments array and the root object.
    return s + "]}";
  };
  const std::string good = text({"600000", "600001"});
  // Parse reads from a pointer and a length, not from a null-terminated string.
  const auto parsed = marlo::core::Catalogue::Parse(good.data(), good.size());
  // Entries keep the order of the text, so the first code is found at 0 and the second at 1.
  ASSERT_EQ(parsed->entries.size(), 2u);
  EXPECT_EQ(parsed->Find("SSE.600000"), 0);
  EXPECT_EQ(parsed->Find("SSE.600001"), 1);
  // The third instrument repeats the first symbol, so Parse must throw instead of keeping either
  // copy.
  const std::string twice = text({"600000", "600001", "600000"});
  EXPECT_THROW(marlo::core::Catalogue::Parse(twice.data(), twice.size()), std::runtime_error);
}

TEST(MarketCalendar, TradingDaysAndSessions) {
  // Sessions are given in seconds from midnight of the trading day's calendar date. The day
  // sessions here are 09:00–10:15, 10:30–11:30 and 13:30–15:00.
  marlo::core::TradingTimes cu;
  cu.day = {{9 * 3600, 10 * 3600 + 900}, {10 * 3600 + 1800, 11 * 3600 + 1800},
            {13 * 3600 + 1800, 15 * 3600}};
  // A night session starts on the previous calendar evening. An end past 24 hours, such as 25 *
  // 3600, means 01:00 on the next calendar day.
  cu.night = {{21 * 3600, 25 * 3600}};
  const struct {
    const char* time;
    int trading_day;
    bool in_session;
  } cases[] = {
      {"2024-03-04 10:00:00", 20240304, true},   // Monday morning
      {"2024-03-04 10:20:00", 20240304, false},  // morning break
      {"2024-03-04 15:00:00", 20240304, false},  // the close is exclusive
      {"2024-03-04 22:00:00", 20240305, true},   // Monday night belongs to Tuesday
      {"2024-03-05 00:30:00", 20240305, true},   // past midnight
      {"2024-03-05 01:30:00", 20240305, false},  // the night ended at 01:00
      {"2024-03-08 21:30:00", 20240311, true},   // Friday night belongs to Monday
      {"2024-03-09 00:30:00", 20240311, true},   // Saturday morning too
      {"2024-03-10 12:00:00", 20240311, false},  // Sunday
  };
  for (const auto& c : cases) {
    const int64_t t = At(c.time);
    // TradingDayOf works from the clock alone; the schedule passed to SessionSchedule is not
    // involved. YmdFromDayNumber turns the day number back into yyyymmdd for comparison.
    const int td = marlo::core::TradingDayOf(t);
    EXPECT_EQ(marlo::core::YmdFromDayNumber(td), c.trading_day) << c.time;
    // InSession is asked of the schedule of the trading day the time belongs to, so night and
    // after-midnight times are checked against that next day's night session.
    EXPECT_EQ(marlo::core::SessionSchedule(cu, td).InSession(t), c.in_session) << c.time;
  }
  // A commodity day with a night to 01:00: 4 + 1.25 + 1 + 1.5 hours of ticks, 500 ms apart.
  const auto s = marlo::core::SessionSchedule(cu, marlo::core::TradingDayOf(At("2024-03-05 10:00:00")));
  // Night 21:00–01:00 is 14400 s, then 4500 s, 3600 s and 5400 s of day sessions. That totals
  // 27900 s, or 55800 ticks at two per second.
  EXPECT_EQ(s.total, static_cast<int32_t>((4 * 3600 + 4500 + 3600 + 5400) * 2));
  // Tick 0 is the night open on the previous calendar evening.
  EXPECT_EQ(s.TimeAt(0), At("2024-03-04 21:00:00"));
  // The last tick falls half a second before 15:00, because the close itself is outside the
  // session.
  EXPECT_EQ(s.TimeAt(s.total - 1), At("2024-03-05 14:59:59.5"));
}

// ---------------------------------------------------------------------------------------------

struct QueryCase {
  const char* name;
  std::vector<marlo::md::ProductClass> classes;
  std::vector<std::string> symbols, exchanges, products;
  int expired;
  int has_night;
  // Symbols whose records must exist after the query.
  std::vector<std::string> present;  // must be loaded
  // Symbols that must not have been loaded, for example ones expired or not yet listed.
  std::vector<std::string> absent;   // must not be loaded
};

TEST(MarketQuery, InstrumentFiltersLoadMatchingRecords) {
  using namespace marlo::md;
  const int64_t t = At("2024-03-04 10:00:00");
  // The field `has_night` is checked below as "night sessions empty exactly when has_night is 1":
  // 1 keeps only instruments without a night, 0 only those with one, and 2 does not filter. With
  // `expired` set to 1, no loaded record of a queried class may be expired.
  const QueryCase cases[] = {
      {"class and exchange", {kFuture}, {}, {"SHFE"}, {}, 2, 2,
       {"SHFE.cu2405", "SHFE.rb2405", "SHFE.cu2401"}, {"DCE.m2405", "KQ.m@SHFE.cu", "SHFE.cu2601"}},
      {"not expired", {kFuture}, {}, {"SHFE"}, {"cu"}, 1, 2, {"SHFE.cu2405"}, {"SHFE.cu2401"}},
      {"without night", {kFuture}, {}, {}, {}, 2, 1, {"CZCE.AP405", "CFFEX.IF2403"},
       {"SHFE.cu2405", "DCE.m2405"}},
      {"with night", {kFuture}, {}, {}, {}, 2, 0, {"SHFE.cu2405", "DCE.m2405"}, {"CZCE.AP405"}},
      {"continuous by product", {kCont}, {}, {}, {"cu"}, 2, 2, {"KQ.m@SHFE.cu"},
       {"KQ.m@SHFE.al", "KQ.i@SHFE.cu"}},
      {"continuous by exchange", {kCont, kFuture}, {}, {"DCE"}, {}, 2, 2,
       {"KQ.m@DCE.m", "DCE.m2405"}, {"KQ.m@SHFE.cu"}},
      {"index by code", {kIndex}, {}, {}, {"000300"}, 2, 2, {"SSE.000300"}, {"SSE.000016"}},
      {"symbols", {}, {"SSE.600519", "SZSE.159919", "NOPE.x"}, {}, {}, 2, 2,
       {"SSE.600519", "SZSE.159919"}, {"SSE.600000"}},
      {"not yet listed", {}, {"SHFE.cu2601"}, {}, {}, 2, 2, {}, {"SHFE.cu2601"}},
  };
  for (const auto& c : cases) {
    // A new harness per case, so records loaded by one case cannot satisfy the next.
    MarketHarness h(true);
    auto q = std::make_shared<SubscribeObjectInfo>();
    q->product_classes = c.classes;
    q->symbols = c.symbols;
    q->exchange_ids = c.exchanges;
    q->product_ids = c.products;
    q->expired = c.expired;
    q->has_night = c.has_night;
    // The query's time decides which contracts count as expired and which are not yet listed.
    q->time = t;
    h.Step(t, {q});
    // Unknown symbols such as "NOPE.x" are dropped, not refused: the query still succeeds.
    EXPECT_EQ(q->result, 0) << c.name;
    for (const auto& s : c.present) EXPECT_TRUE(h.Snapshot(s)) << c.name << ": " << s;
    for (const auto& s : c.absent) EXPECT_FALSE(h.Snapshot(s)) << c.name << ": " << s;
    // Walks every loaded record, including underlyings pulled in by a match, which the class test
    // below skips.
    for (const auto& entry : h.Instruments()) {
      const auto& r = *entry.second->snapshot;
      // An empty class list means no class filter, so every record is checked against the other
      // filters.
      const bool queried = c.classes.empty() ||
                           std::count(c.classes.begin(), c.classes.end(), r.ins_class) > 0;
      if (!queried) continue;  // an underlying loaded along with a match
      if (c.expired == 1) {
        EXPECT_FALSE(r.expired) << c.name << ": " << r.symbol;
      }
      if (c.has_night != 2) {
        EXPECT_EQ(r.trading_time_night.empty(), c.has_night == 1) << c.name << ": " << r.symbol;
      }
      // A query loads reference data only; the trading day stays empty until a quote subscription
      // produces market data.
      EXPECT_TRUE(r.trading_day.empty()) << "no market data yet: " << r.symbol;
    }
  }
}

TEST(MarketQuery, ExpiredFlagFollowsQueryTimeAndLinksCarryNodes) {
  MarketHarness h(true);
  const int64_t t = At("2024-03-04 10:00:00");
  auto q = std::make_shared<marlo::md::SubscribeObjectInfo>();
  // Relative to `t`, cu2401 has expired and cu2405 has not; the continuous contract should bring
  // its current main month along.
  q->symbols = {"SHFE.cu2401", "SHFE.cu2404", "SHFE.cu2405", "KQ.m@SHFE.cu"};
  q->time = t;
  h.Step(t, {q});
  EXPECT_TRUE(h.Snapshot("SHFE.cu2401")->expired);
  EXPECT_FALSE(h.Snapshot("SHFE.cu2405")->expired);
  // A future's limits centre on its previous settlement, which a query walks no day for: both
  // are unknown until a quote of the contract has walked the day before.
  EXPECT_TRUE(std::isnan(h.Snapshot("SHFE.cu2405")->pre_settlement));
  EXPECT_TRUE(std::isnan(h.Snapshot("SHFE.cu2405")->upper_limit));
  // Unlike the settlement, the previous close is already filled in by the query.
  EXPECT_GT(h.Snapshot("SHFE.cu2405")->pre_close, 0.0);
  // The main contract: the month holding most (copper lists every month), loaded with its node.
  auto cont = h.Snapshot("KQ.m@SHFE.cu");
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->underlying.key, "SHFE.cu2405");
  // The link must carry the node, not only the key, before its snapshot is read.
  ASSERT_TRUE(cont->underlying.node);
  ASSERT_TRUE(cont->underlying.node->snapshot);
  EXPECT_EQ(cont->underlying.node->snapshot->symbol, "SHFE.cu2405");
  // Later in the year the main contract has rolled and cu2405 has expired.
  const int64_t later = At("2024-06-03 10:00:00");
  // The same query object is stepped again at a later time, and the records already loaded are
  // re-evaluated at that time.
  q->time = later;
  h.Step(later, {q});
  EXPECT_EQ(h.Snapshot("KQ.m@SHFE.cu")->underlying.key, "SHFE.cu2408");
  EXPECT_TRUE(h.Snapshot("SHFE.cu2405")->expired);
}

TEST(MarketQuery, OptionsByUnderlying) {
  MarketHarness h(true);
  const int64_t t = At("2025-03-03 10:00:00");
  auto q = std::make_shared<marlo::md::SubscribeOptionsByUnderlyingSymbol>();
  q->underlying_symbols = {"SSE.510050"};
  q->time = t;
  h.Step(t, {q});
  // Distinct expiries and strikes are counted over unexpired options only.
  std::set<int64_t> expiries;
  std::set<double> strikes;
  int calls = 0, puts = 0;
  for (const auto& entry : h.Instruments()) {
    const auto& r = *entry.second->snapshot;
    if (r.ins_class != marlo::md::kOption) continue;
    EXPECT_EQ(r.underlying.key, "SSE.510050");
    ASSERT_TRUE(r.underlying.node && r.underlying.node->snapshot);
    // Listed options of every expiry come, the expired ones marked as such.
    EXPECT_EQ(r.expired, r.expire_datetime <= t) << r.symbol;
    if (r.expired) continue;
    expiries.insert(r.last_exercise_datetime);
    strikes.insert(r.strike_price);
    (r.option_class == marlo::md::kCall ? calls : puts) += 1;
  }
  EXPECT_GE(expiries.size(), 3u);
  EXPECT_GE(strikes.size(), 3u);
  // Strikes are listed in call–put pairs, so the counts match.
  EXPECT_EQ(calls, puts);
  EXPECT_GT(calls, 0);
  // The underlying's own record is loaded along with its options.
  EXPECT_TRUE(h.Snapshot("SSE.510050"));
}

// ---------------------------------------------------------------------------------------------

TEST(MarketSession, PublishedOnFirstAdvance) {
  MarketHarness h(false);
  // The first reader's view of the Session records, read directly to see when the market publishes
  // them.
  auto& sessions = h.db.readers.front()->GetRecords<marlo::md::Session>();
  EXPECT_EQ(sessions.count("md_session"), 0u);
  // Before the first step the session publish is due at once, so the due time equals the time
  // asked.
  EXPECT_EQ(h.market->NextDueTime(At("2024-03-04 10:00:00")), At("2024-03-04 10:00:00"));
  // Step returns whether anything was written: true here because the session record appears.
  EXPECT_TRUE(h.Step(At("2024-03-04 10:00:00")));
  ASSERT_EQ(sessions.count("md_session"), 1u);
  ASSERT_TRUE(sessions.at("md_session")->snapshot);
  // The published session carries status 1 after the first advance.
  EXPECT_EQ(sessions.at("md_session")->snapshot->status, 1);
  // Nothing subscribed: nothing more is due and a step writes nothing.
  EXPECT_EQ(h.market->NextDueTime(At("2024-03-04 10:00:00")), INT64_MAX);
  EXPECT_FALSE(h.Step(At("2024-03-04 10:00:01")));
}

TEST(MarketQuote, TradingDayAppearsWithFirstMarketData) {
  MarketHarness h(false);
  const int64_t t = At("2024-03-04 10:00:00");
  auto q = std::make_shared<marlo::md::SubscribeObjectInfo>();
  q->symbols = {"SHFE.cu2405"};
  // An instrument query without a time. It loads the record, but with no trading day and a NaN
  // last price.
  h.Step(t, {q});
  ASSERT_TRUE(h.Snapshot("SHFE.cu2405"));
  EXPECT_TRUE(h.Snapshot("SHFE.cu2405")->trading_day.empty());
  EXPECT_TRUE(std::isnan(h.Snapshot("SHFE.cu2405")->last_price));

  // Quotes for a known symbol and an unknown one: the unknown one is skipped, and the subscription
  // still succeeds.
  auto sub = Quotes({"SHFE.cu2405", "NOPE.x"});
  h.Step(t, {sub});
  EXPECT_EQ(sub->result, 0);
  auto quote = h.Snapshot("SHFE.cu2405");
  ASSERT_TRUE(quote);
  // The trading day appears as yyyymmdd text once market data exists, and the quote is stamped at
  // the step time.
  EXPECT_EQ(quote->trading_day, "20240304");
  EXPECT_EQ(quote->datetime, t);
  // A sane book: price inside the limits, best bid below best ask, the five levels moving outward
  // on each side, and positive depth and volume.
  EXPECT_GE(quote->last_price, quote->lower_limit);
  EXPECT_LE(quote->last_price, quote->upper_limit);
  EXPECT_LT(quote->bid_price1, quote->ask_price1);
  EXPECT_LT(quote->ask_price1, quote->ask_price5);
  EXPECT_GT(quote->bid_price1, quote->bid_price5);
  EXPECT_GT(quote->bid_volume5, 0);
  EXPECT_GE(quote->highest, quote->lowest);
  EXPECT_GT(quote->volume, 0);
  EXPECT_FALSE(h.Snapshot("NOPE.x"));
  // Live quotes move with the clock.
  h.Step(t + 3 * kSecond);
  EXPECT_EQ(h.Snapshot("SHFE.cu2405")->datetime, t + 3 * kSecond);
  EXPECT_GT(h.Snapshot("SHFE.cu2405")->volume, quote->volume);
  // The trading counter sees the same quote.
  auto counter = h.market->CurrentQuote("SHFE.cu2405", t + 3 * kSecond);
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->last_price, h.Snapshot("SHFE.cu2405")->last_price);
  EXPECT_FALSE(h.market->CurrentQuote("NOPE.x", t));
}

// ---------------------------------------------------------------------------------------------

TEST(MarketSeries, LiveTicksEvery500msUpdatedInPlace) {
  MarketHarness h(false);
  // Inside the afternoon session, which lasts past the hour below: live ticks keep the sessions.
  const int64_t t0 = At("2024-03-04 13:35:00");
  // Chart(symbols, duration, view width): a duration of 0 asks for a tick series, here with a view
  // of 20.
  auto c = Chart({"DCE.m2405"}, 0, 20);
  h.Step(t0, {c});
  ASSERT_EQ(c->result, 0);
  auto series = h.TickSeries("DCE.m2405");
  ASSERT_TRUE(series);
  // History fills the view at once, so ids 0 to 19 are present.
  EXPECT_EQ(LastId(*series), 19);  // history fills the view
  EXPECT_EQ(series->third->first.size(), 20u);
  // A series whose version is at least the chart's update serial was written in the latest step.
  EXPECT_GE(series->version, h.chart->update_serial);
  int32_t last = LastId(*series);
  int64_t now = t0;
  for (int i = 1; i <= 40; ++i) {
    now += 250000000;  // a quarter second
    // Due times are the next multiple of 500 ms strictly after `now`. At t0 + 250 ms the due time
    // is t0 + 500 ms; at t0 + 500 ms it is t0 + 1 s.
    EXPECT_EQ(h.market->NextDueTime(now), (now / 500000000 + 1) * 500000000);
    h.Step(now);
    ASSERT_EQ(h.TickSeries("DCE.m2405"), series) << "the series node is kept";
    // Even steps land on a half-second boundary and add one tick. Odd steps add none and leave the
    // version behind the serial.
    const bool tick_due = i % 2 == 0;
    EXPECT_EQ(LastId(*series), last + (tick_due ? 1 : 0)) << i;
    EXPECT_EQ(series->version >= h.chart->update_serial, tick_due) << i;
    last = LastId(*series);
  }
  // Forty quarter-second steps add 20 ticks, so the view now holds only ticks from this walk.
  auto ticks = Ticks(*series);
  ASSERT_EQ(ticks.size(), 20u);
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].datetime - ticks[i - 1].datetime, 500000000);
    // Volume is cumulative within the day, so it never falls from tick to tick.
    EXPECT_GE(ticks[i].volume, ticks[i - 1].volume);
  }
  EXPECT_EQ(ticks.back().datetime, now);
  EXPECT_EQ(series->third->first.rbegin()->first, last);
  // An hour without steps: every tick counts, only the view's last ticks are kept.
  now += 3600 * kSecond;
  h.Step(now);
  // 3600 s at two ticks per second adds 7200 ids in one step.
  EXPECT_EQ(LastId(*series), last + 7200);
  ticks = Ticks(*series);
  ASSERT_EQ(ticks.size(), 20u);
  EXPECT_EQ(series->third->first.begin()->first, last + 7200 - 19);
  EXPECT_EQ(ticks.front().datetime, now - 19 * 500000000LL);
  EXPECT_EQ(ticks.back().datetime, now);
}

TEST(MarketSeries, UnknownSymbolRefusedAndLastIdStartsAtMinusOne) {
  MarketHarness h(true);
  const int64_t t = At("2024-03-04 10:00:00");
  // One unknown symbol refuses the whole chart. The error names it, and no series is made even for
  // the known contract.
  auto bad = Chart({"SHFE.cu2405", "NOPE.x"}, 60 * kSecond, 10);
  h.Step(t, {bad});
  EXPECT_NE(bad->result, 0);
  EXPECT_NE(bad->error_msg.find("NOPE.x"), std::string::npos);
  EXPECT_FALSE(h.KlineSeries("SHFE.cu2405", 60 * kSecond));
  // A contract not listed yet has a series without data.
  auto early = Chart({"SHFE.cu2601"}, 60 * kSecond, 10);
  h.Step(t, {early});
  EXPECT_EQ(early->result, 0);
  ASSERT_TRUE(h.KlineSeries("SHFE.cu2601", 60 * kSecond));
  // A last id of -1 marks a series that holds no bars yet.
  EXPECT_EQ(LastId(*h.KlineSeries("SHFE.cu2601", 60 * kSecond)), -1);
}

TEST(MarketSeries, KlineBarsAggregateTicks) {
  MarketHarness h(true);
  const int64_t start = At("2024-03-04 14:50:00");
  // A tick view wide enough to keep every tick of the walk, used to rebuild each minute bar, plus
  // 1-minute bars with a view of 50.
  h.Step(start, {Chart({"SHFE.rb2405"}, 0, 100000), Chart({"SHFE.rb2405"}, 60 * kSecond, 50)});
  int64_t now = start;
  const int64_t end = At("2024-03-05 09:10:00");
  // The walk crosses the day close, the night and the next morning, so bars on both sides of a
  // trading-day change are checked.
  while (now < end) {
    now = h.market->NextDueTime(now);
    h.Step(now);
  }
  auto ticks = Ticks(*h.TickSeries("SHFE.rb2405"));
  auto bars = h.KlineSeries("SHFE.rb2405", 60 * kSecond);
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->second->first.size(), 50u);  // the view width
  int checked = 0;
  for (const auto& entry : bars->second->first) {
    const auto& bar = *entry.second->Latest();
    std::vector<marlo::md::TickData> in;
    const marlo::md::TickData* previous = nullptr;  // the last tick before the bar
    for (const auto& tick : ticks) {
      // Ticks are in time order, so `previous` ends as the last tick before the bar starts.
      if (tick.datetime < bar.datetime) previous = &tick;
      if (tick.datetime >= bar.datetime && tick.datetime < bar.datetime + 60 * kSecond) {
        in.push_back(tick);
      }
    }
    if (in.empty() || !previous) continue;  // the bar starts before the kept ticks
    // The day's volume so far, before the bar's first tick.
    const int64_t before = previous->trading_day == in.front().trading_day ? previous->volume : 0;
    EXPECT_EQ(bar.open, in.front().last_price);
    EXPECT_EQ(bar.close, in.back().last_price);
    double high = -1e300, low = 1e300;
    for (const auto& tick : in) {
      high = std::max(high, tick.last_price);
      low = std::min(low, tick.last_price);
    }
    EXPECT_EQ(bar.high, high);
    EXPECT_EQ(bar.low, low);
    EXPECT_EQ(bar.close_oi, in.back().open_interest);
    // Bar volume is the cumulative volume at the bar's last tick minus the base before it.
    EXPECT_EQ(bar.volume, in.back().volume - before) << bar.datetime;
    ++checked;
  }
  // Most of the 50 bars must have been checked, not just a few at the edge of the kept ticks.
  EXPECT_GT(checked, 40);
}

TEST(MarketSeries, DayBarsHistoryOnWeekdays) {
  MarketHarness h(true);
  const int64_t t = At("2024-03-06 11:00:00");
  // Day bars (86400 s) for a stock, asked on a Wednesday morning with a view of 12.
  h.Step(t, {Chart({"SSE.600519"}, 86400 * kSecond, 12)});
  auto series = h.KlineSeries("SSE.600519", 86400 * kSecond);
  ASSERT_TRUE(series);
  // Twelve bars, ids 0 to 11, come from history.
  EXPECT_EQ(LastId(*series), 11);
  int64_t previous = 0;
  for (const auto& entry : series->second->first) {
    const auto& bar = *entry.second->Latest();
    // Each bar is stamped at a local midnight, and weekends never get a bar.
    const int day = marlo::core::LocalDayOf(bar.datetime);
    EXPECT_TRUE(marlo::core::IsWeekday(day));
    EXPECT_GT(bar.datetime, previous);
    EXPECT_LE(bar.low, bar.open);
    EXPECT_GE(bar.high, bar.close);
    previous = bar.datetime;
  }
  // The last bar is today's, stamped at today's local midnight.
  EXPECT_EQ(previous, marlo::core::LocalMidnight(marlo::core::LocalDayOf(t)));
}

// ---------------------------------------------------------------------------------------------

// The quotes of a backtest stepped by the market's own due times.
std::vector<std::string> RunBacktest(const std::vector<std::string>& symbols, const char* from,
                                     const char* to, std::vector<int64_t>* steps = nullptr) {
  // Each step appends one line per symbol: datetime, last price, volume, best bid and open
  // interest. If `steps` is given, it also collects each step's time; the walk ends at the first
  // due time past `to`.
  MarketHarness h(true);
  int64_t now = At(from);
  // Quotes takes a set, so the symbol list is converted.
  h.Step(now, {Quotes(std::set<std::string>(symbols.begin(), symbols.end()))});
  std::vector<std::string> out;
  while (true) {
    now = h.market->NextDueTime(now);
    if (now > At(to)) break;
    h.Step(now);
    if (steps) steps->push_back(now);
    for (const auto& s : symbols) {
      auto q = h.Snapshot(s);
      out.push_back(s + " " + std::to_string(q->datetime) + " " + std::to_string(q->last_price) +
                    " " + std::to_string(q->volume) + " " + std::to_string(q->bid_price1) + " " +
                    std::to_string(q->open_interest));
    }
  }
  return out;
}

TEST(MarketBacktest, SameWindowGivesSameQuotes) {
  const std::vector<std::string> symbols = {"SHFE.cu2405", "CZCE.AP405", "SSE.510050",
                                            "KQ.m@DCE.m"};
  std::vector<int64_t> steps;
  const auto first = RunBacktest(symbols, "2024-03-04 14:30:00", "2024-03-05 10:00:00", &steps);
  const auto second = RunBacktest(symbols, "2024-03-04 14:30:00", "2024-03-05 10:00:00");
  ASSERT_FALSE(first.empty());
  // Two separate markets over the same window must produce identical text, so the price path
  // depends only on the times walked.
  EXPECT_EQ(first, second);
  std::set<std::string> distinct(first.begin(), first.end());
  // More than half of the lines must differ, which rules out prices that stay flat.
  EXPECT_GT(distinct.size(), first.size() / 2) << "prices move";
  // Quotes alone step at the last tick of each minute, inside the sessions only.
  for (int64_t t : steps) {
    // t / 500 ms counts half seconds. The remainder 119 of 120 is the last half-second of a
    // minute, such as 10:00:59.5.
    EXPECT_EQ((t / 500000000) % 120, 119) << t;
    // Seconds into the local day at UTC+8. No step may fall between 15:00 and 21:00, when none of
    // these symbols trade.
    const int64_t local = (t + 8 * 3600 * kSecond) % (86400 * kSecond) / kSecond;
    EXPECT_FALSE(local >= 15 * 3600 && local < 21 * 3600) << "no session: " << t;
  }
}

TEST(MarketBacktest, TickSeriesStepsEveryTickInSessionsOnly) {
  MarketHarness h(true);
  int64_t now = At("2024-03-04 11:29:50");
  // A tick chart of width 10, ten seconds before this contract's morning session ends at 11:30.
  h.Step(now, {Chart({"CZCE.AP405"}, 0, 10)});
  std::vector<int64_t> steps;
  for (int i = 0; i < 30; ++i) {
    now = h.market->NextDueTime(now);
    steps.push_back(now);
    h.Step(now);
  }
  // Due times are strictly after `now`, so the first is 11:29:50.5. The 19th, at index 18, is
  // 11:29:59.5, the last tick before the break.
  EXPECT_EQ(steps[0], At("2024-03-04 11:29:50.5"));
  EXPECT_EQ(steps[18], At("2024-03-04 11:29:59.5"));
  // Nothing is due during the lunch break; the next step jumps straight to the afternoon open.
  EXPECT_EQ(steps[19], At("2024-03-04 13:30:00"));  // over the lunch break
  EXPECT_TRUE(h.market->IsTradingTime("CZCE.AP405", steps[19]));
  EXPECT_FALSE(h.market->IsTradingTime("CZCE.AP405", At("2024-03-04 12:00:00")));
  // TradingDay answers as a yyyymmdd integer; Friday night belongs to Monday.
  EXPECT_EQ(h.market->TradingDay(At("2024-03-08 21:00:00")), 20240311);
  auto ticks = Ticks(*h.TickSeries("CZCE.AP405"));
  ASSERT_EQ(ticks.size(), 10u);
  EXPECT_EQ(ticks.back().datetime, now);
}

// Every field of an instrument record as text; NaN fields compare equal as text.
std::string RecordText(const marlo::md::Instrument& r) {
  std::ostringstream out;
  // With 17 significant digits a double prints uniquely, so any bit-level change to a field
  // changes the text.
  out.precision(17);
  // Writes a list of sessions as nested brackets, with each time text followed by a comma.
  const auto sessions = [&out](const std::vector<std::vector<std::string>>& list) {
    out << '[';
    for (const auto& session : list) {
      out << '[';
      for (const auto& text : session) out << text << ',';
      out << ']';
    }
    out << "] ";
  };
  out << r.exchange_id << ' ' << r.ins_class << ' ';
  sessions(r.trading_time_day);
  sessions(r.trading_time_night);
  out << r.symbol << ' ' << r.instrument_id << ' ' << r.instrument_name << ' ' << r.trading_code
      << ' ' << r.price_tick << ' ' << r.price_decs << ' ' << r.expired << ' '
      << r.underlying.key << ' ' << (r.underlying.node != nullptr) << ' ' << r.volume_multiple
      << ' ' << r.max_market_order_volume << ' ' << r.max_limit_order_volume << ' '
      << r.expire_datetime << ' ' << r.last_exercise_datetime << ' ' << r.last_exercise_date
      << ' ' << r.option_class << ' ' << r.strike_price << ' ' << r.exercise_type << ' '
      << r.delivery_year << ' ' << r.delivery_month << ' ' << r.product_id << ' ' << r.margin
      << ' ' << r.commission << " | " << r.datetime << ' ' << r.trading_day;
  // The price fields; NaN prints as the same text each time, so unset fields still compare equal.
  for (double x : {r.ask_price1, r.ask_price2, r.ask_price3, r.ask_price4, r.ask_price5,
                   r.bid_price1, r.bid_price2, r.bid_price3, r.bid_price4, r.bid_price5,
                   r.last_price, r.highest, r.lowest, r.amount, r.pre_close, r.open, r.close,
                   r.upper_limit, r.lower_limit, r.average, r.pre_settlement, r.settlement}) {
    out << ' ' << x;
  }
  // The volume and open-interest fields as 32-bit integers.
  for (int32_t n : {r.ask_volume1, r.ask_volume2, r.ask_volume3, r.ask_volume4, r.ask_volume5,
                    r.bid_volume1, r.bid_volume2, r.bid_volume3, r.bid_volume4, r.bid_volume5,
                    r.volume, r.open_interest, r.pre_open_interest}) {
    out << ' ' << n;
  }
  return out.str();
}

TEST(MarketQuote, RecordsWrittenStepAfterStepEqualFreshOnesAndNeverChangeOnceOut) {
  // Quotes of every kind (a future, its option, a continuous contract, an index, a fund, an index
  // future) across a day's close, the night and the next morning.
  const int64_t start = At("2025-03-03 14:50:00");
  const int64_t end = At("2025-03-04 09:40:00");
  MarketHarness h(true);
  // Loads the options of cu2601 first, so one of their symbols can be quoted below.
  auto options = std::make_shared<marlo::md::SubscribeOptionsByUnderlyingSymbol>();
  options->underlying_symbols = {"SHFE.cu2601"};
  options->time = start;
  h.Step(start, {options});
  std::string option;
  for (const auto& entry : h.Instruments()) {
    // The last option in the map's iteration order is taken.
    if (entry.second->snapshot->ins_class == marlo::md::kOption) option = entry.first;
  }
  ASSERT_FALSE(option.empty());
  const std::set<std::string> symbols = {"SHFE.cu2601", option,       "KQ.m@SHFE.cu",
                                         "SSE.000300",  "SSE.510050", "CFFEX.IF2503"};
  h.Step(start, {Quotes(symbols)});
  // Records a reader holds, with their text when they were published.
  std::vector<std::pair<std::shared_ptr<const marlo::md::Instrument>, std::string>> held;
  std::set<std::string> closes;
  int64_t now = start;
  for (int i = 0; i < 400; ++i) {
    const int64_t next = h.market->NextDueTime(now);
    if (next > end) break;
    now = next;
    h.Step(now);
    for (const auto& s : symbols) {
      auto record = h.Snapshot(s);
      ASSERT_TRUE(record) << s;
      // Every seventh step is sampled to keep the held list small while still spanning the whole
      // window.
      if (i % 7 == 0) held.emplace_back(record, RecordText(*record));
      if (!std::isnan(record->close)) {
        closes.insert(s);
        // Only the day's last tick publishes the close and the settlement.
        EXPECT_EQ(record->close, record->last_price) << s << " " << now;
      }
      // Close and settlement are filled in together on the day's last tick and are NaN together
      // otherwise.
      EXPECT_EQ(std::isnan(record->close), std::isnan(record->settlement)) << s;
    }
  }
  EXPECT_GT(held.size(), 100u);
  EXPECT_FALSE(closes.empty()) << "the window passes a day's close";
  for (const auto& s : symbols) {
    // The window ends on the next morning, so every quote has moved into a new day with no close.
    EXPECT_TRUE(std::isnan(h.Snapshot(s)->close)) << s << ": a new day has no close yet";
  }
  for (const auto& [record, text] : held) EXPECT_EQ(RecordText(*record), text);
  // A market that starts at the last step writes the same records.
  MarketHarness fresh(true);
  // A market that starts at `now` has walked none of the window, yet must write records equal in
  // every field, previous-day prices included.
  fresh.Step(now, {Quotes(symbols)});
  for (const auto& s : symbols) {
    ASSERT_TRUE(fresh.Snapshot(s)) << s;
    EXPECT_EQ(RecordText(*h.Snapshot(s)), RecordText(*fresh.Snapshot(s)));
  }
}

// Every field of a tick as text; NaN fields compare equal as text.
std::string TickText(const marlo::md::TickData& t) {
  std::ostringstream out;
  out.precision(17);
  out << t.datetime << ' ' << t.trading_day;
  for (double x : {t.last_price, t.average, t.highest, t.lowest, t.bid_price1, t.ask_price1,
                   t.bid_price2, t.ask_price2, t.bid_price3, t.ask_price3, t.bid_price4,
                   t.ask_price4, t.bid_price5, t.ask_price5, t.amount}) {
    out << ' ' << x;
  }
  // The volume fields are 32-bit and volume and open interest 64-bit; widening them all lets one
  // list hold them.
  for (int64_t n : {int64_t{t.bid_volume1}, int64_t{t.ask_volume1}, int64_t{t.bid_volume2},
                    int64_t{t.ask_volume2}, int64_t{t.bid_volume3}, int64_t{t.ask_volume3},
                    int64_t{t.bid_volume4}, int64_t{t.ask_volume4}, int64_t{t.bid_volume5},
                    int64_t{t.ask_volume5}, t.volume, t.open_interest}) {
    out << ' ' << n;
  }
  return out.str();
}

// One text per bar in the series' view, in id order, with every price field at 17 digits.
std::vector<std::string> BarTexts(const marlo::md::SeriesNode& series) {
  std::vector<std::string> out;
  for (const auto& entry : series.second->first) {
    const auto& b = *entry.second->Latest();
    std::ostringstream text;
    text.precision(17);
    text << b.datetime << ' ' << b.open << ' ' << b.high << ' ' << b.low << ' ' << b.close << ' '
         << b.volume << ' ' << b.open_oi << ' ' << b.close_oi;
    out.push_back(text.str());
  }
  return out;
}

TEST(MarketSeries, StepByStepEqualsAFreshMarketAndHeldTicksNeverChange) {
  // A future, a stock, an index future and a continuous contract with ticks, bars and quotes
  // across a day's close and the night; quotes asked ahead of the walk on the way.
  const int64_t start = At("2025-03-03 14:55:00");
  const int64_t end = At("2025-03-04 09:35:00");
  const std::vector<std::string> symbols = {"SHFE.cu2601", "SSE.510050", "CFFEX.IF2503",
                                            "KQ.m@SHFE.cu"};
  const int64_t minute = 60 * kSecond;
  const auto subscribe = [&](MarketHarness& m, int64_t at) {
    // Tick view 20, one-minute bars view 8, and quotes, all in one step, so the stepped and fresh
    // markets get identical subscriptions.
    m.Step(at, {Chart(symbols, 0, 20), Chart(symbols, minute, 8),
                Quotes(std::set<std::string>(symbols.begin(), symbols.end()))});
  };
  MarketHarness h(true);
  subscribe(h, start);
  std::vector<std::pair<std::shared_ptr<const marlo::md::TickData>, std::string>> held;
  // Texts of quotes asked two seconds ahead, keyed by the time they were asked for.
  std::map<int64_t, std::map<std::string, std::string>> ahead;  // quotes asked ahead, by time
  int64_t now = start;
  int checked = 0;
  for (int i = 0; i < 2000; ++i) {
    const int64_t next = h.market->NextDueTime(now);
    if (next > end) break;
    now = next;
    h.Step(now);
    for (const auto& s : symbols) {
      auto& ticks = h.TickSeries(s)->third->first;
      ASSERT_FALSE(ticks.empty()) << s;
      if (i % 5 == 0) {
        // The latest version of the newest tick, kept with its text to check later that it never
        // changes.
        auto tick = ticks.rbegin()->second->Latest();
        held.emplace_back(tick, TickText(*tick));
      }
      if (i % 9 == 0) {
        // The quote is asked two seconds before the walk reaches that time. Its text must match
        // what stepping publishes there.
        auto quote = h.market->CurrentQuote(s, now + 2 * kSecond);
        ASSERT_TRUE(quote) << s;
        ahead[now + 2 * kSecond][s] = RecordText(*quote);
      }
    }
    // Only times the walk actually steps on are compared; entries for times it skips stay
    // unchecked.
    auto due = ahead.find(now);
    if (due != ahead.end()) {
      for (const auto& [s, text] : due->second) {
        EXPECT_EQ(RecordText(*h.Snapshot(s)), text) << s << " at " << now;
        ++checked;
      }
    }
  }
  EXPECT_GT(held.size(), 200u);
  EXPECT_GT(checked, 50);
  // Every tick held along the way still has the text it had when it was read.
  for (const auto& [tick, text] : held) EXPECT_EQ(TickText(*tick), text);
  // A market that starts at the last step shows the same ticks, bars and quotes.
  MarketHarness fresh(true);
  subscribe(fresh, now);
  for (const auto& s : symbols) {
    std::vector<std::string> stepped, filled;
    for (const auto& t : Ticks(*h.TickSeries(s))) stepped.push_back(TickText(t));
    for (const auto& t : Ticks(*fresh.TickSeries(s))) filled.push_back(TickText(t));
    EXPECT_EQ(stepped, filled) << s;
    EXPECT_EQ(BarTexts(*h.KlineSeries(s, minute)), BarTexts(*fresh.KlineSeries(s, minute))) << s;
    EXPECT_EQ(RecordText(*h.Snapshot(s)), RecordText(*fresh.Snapshot(s))) << s;
  }
}

TEST(MarketPath, RoundingHalvesAwayFromZeroLikeStdRound) {
  // The largest double below 0.5. Rounding by adding 0.5 and flooring would turn it into 1, while
  // std::round gives 0.
  const double below_half = std::nextafter(0.5, 0.0);
  // Values around halves and zero for both signs, plus large magnitudes where doubles have few or
  // no fractional bits.
  const std::vector<double> table = {0.0,   0.3,   0.5,   below_half, 0.7,     1.5,
                                     2.5,   -0.5,  -2.5,  -below_half, -0.7,   -1.2,
                                     1e15 + 0.5, -1e15 - 0.5, 4503599627370495.5,
                                     9007199254740993.0, -9007199254740993.0, 3e18};
  std::vector<double> values = table;
  // Halves and their neighbours over a range of magnitudes.
  for (double base = 0.25; base < 1e12; base *= 7.3) {
    for (double k : {base, std::floor(base) + 0.5, -std::floor(base) - 0.5}) {
      values.push_back(k);
      values.push_back(std::nextafter(k, 0.0));
      // k * 2 lies farther from zero than k for either sign, so this neighbour steps away from
      // zero.
      values.push_back(std::nextafter(k, k * 2.0));
    }
  }
  for (double x : values) {
    // Both the double result and the integer result must agree with std::round on every value.
    EXPECT_EQ(marlo::core::RoundHalfAway(x), std::round(x)) << x;
    EXPECT_EQ(marlo::core::RoundHalfAwayToInt(x), static_cast<int64_t>(std::round(x))) << x;
  }
}

TEST(MarketBacktest, OptionsPricedFromTheirUnderlying) {
  // Calls and puts of one strike, with the underlying's ticks at the same times: put-call parity
  // holds up to rounding, so the options follow the underlying's own path.
  MarketHarness h(true);
  const int64_t start = At("2025-03-03 10:00:00");
  auto q = std::make_shared<marlo::md::SubscribeOptionsByUnderlyingSymbol>();
  q->underlying_symbols = {"SHFE.cu2601"};
  q->time = start;
  h.Step(start, {q});
  std::string call, put;
  double strike = 0;
  // Takes the first call in iteration order and its strike.
  for (const auto& entry : h.Instruments()) {
    const auto& r = *entry.second->snapshot;
    if (r.ins_class != marlo::md::kOption) continue;
    if (r.option_class == marlo::md::kCall && call.empty()) {
      call = r.symbol;
      strike = r.strike_price;
    }
  }
  // Finds a put of that same strike; if there are several, the last one found is kept.
  for (const auto& entry : h.Instruments()) {
    const auto& r = *entry.second->snapshot;
    if (r.ins_class == marlo::md::kOption && r.option_class == marlo::md::kPut &&
        r.strike_price == strike) {
      put = r.symbol;
    }
  }
  ASSERT_FALSE(call.empty());
  ASSERT_FALSE(put.empty());
  // Tick series for the call, the put and the underlying, wide enough to keep all 100 steps'
  // ticks.
  h.Step(start, {Chart({call, put, "SHFE.cu2601"}, 0, 200)});
  int64_t now = start;
  for (int i = 0; i < 100; ++i) {
    now = h.market->NextDueTime(now);
    h.Step(now);
  }
  const auto c = Ticks(*h.TickSeries(call));
  const auto p = Ticks(*h.TickSeries(put));
  const auto u = Ticks(*h.TickSeries("SHFE.cu2601"));
  // Equal counts and, per index, equal times, so each index pairs the three prices at one instant.
  ASSERT_EQ(c.size(), u.size());
  ASSERT_EQ(p.size(), u.size());
  const double tick = h.market->FindInstrument(call)->price_tick;
  const double under_tick = h.market->FindInstrument("SHFE.cu2601")->price_tick;
  for (std::size_t i = 0; i < u.size(); ++i) {
    ASSERT_EQ(c[i].datetime, u[i].datetime);
    // Call minus put should equal the underlying minus the strike. The slack is two option ticks
    // plus one underlying tick, allowing for each price's rounding.
    EXPECT_NEAR(c[i].last_price - p[i].last_price, u[i].last_price - strike,
                2 * tick + under_tick)
        << i;
    // A call is never worth less than its intrinsic value, apart from rounding.
    EXPECT_GE(c[i].last_price, std::max(0.0, u[i].last_price - strike) - tick - under_tick);
  }
  // The quote of the option carries its underlying link.
  h.Step(now, {Quotes({call})});
  auto quote = h.Snapshot(call);
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->underlying.key, "SHFE.cu2601");
  EXPECT_FALSE(quote->trading_day.empty());
}

}  // namespace
