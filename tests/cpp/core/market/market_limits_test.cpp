// Tests of futures' price limits: the band centres on the previous settlement (the day before's
// walked average), every generated price keeps to it, and a settlement worked out from a few
// days back is the one the whole chain of days from the contract's listing gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/market/day_ends.h"
#include "core/market/market_calendar.h"
#include "core/market/market_catalogue.h"
#include "core/market/market_path.h"
#include "market_harness.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace {

using marlo::core::Catalogue;
using marlo::core::DayCursor;
using marlo::core::DayEnds;
using marlo::core::DayNumberFromYmd;
using marlo::core::PrevTradingDay;
using marlo::core::PriceGrid;
using market_testing::MarketHarness;
using market_testing::Quotes;

int64_t At(const std::string& text) { return marlo::StringToEpochNano(text); }

std::string DayText(int ymd) {
  const std::string s = std::to_string(ymd);
  return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2);
}

struct LimitCase {
  const char* symbol;
  int day;  // YYYYMMDD
  double ratio;
};

const LimitCase kLimitCases[] = {
    {"SHFE.rb2605", 20260312, 0.07}, {"SHFE.cu2605", 20260312, 0.07},
    {"CFFEX.IF2604", 20260312, 0.10}, {"DCE.m2605", 20260312, 0.06},
    {"CZCE.SR605", 20260312, 0.06},   {"CFFEX.T2606", 20260312, 0.02},
    {"INE.sc2605", 20260312, 0.08},   {"SHFE.rb2610", 20260706, 0.07},
    {"DCE.i2609", 20260820, 0.10},    {"GFEX.lc2611", 20260915, 0.09},
    {"SHFE.au2612", 20261109, 0.06},  {"CFFEX.IC2609", 20260918, 0.10},
};

// The quote of a backtest at 10:00 of the day: its band is the previous settlement's, rounded
// inwards to the tick, and the previous settlement is the day before's as the market settles it.
TEST(MarketLimits, FuturesBandsCentreOnThePreviousSettlement) {
  auto catalogue = Catalogue::Embedded();
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(std::string(c.symbol) + " " + std::to_string(c.day));
    MarketHarness h(true);
    h.Step(At(DayText(c.day) + " 10:00:00"), {Quotes({c.symbol})});
    auto quote = h.Snapshot(c.symbol);
    ASSERT_TRUE(quote);
    const int prev = marlo::core::YmdFromDayNumber(PrevTradingDay(DayNumberFromYmd(c.day)));
    EXPECT_EQ(quote->pre_settlement, h.market->SettlementPrice(c.symbol, prev));
    const PriceGrid grid(quote->price_tick);
    EXPECT_EQ(quote->upper_limit, grid.Down(quote->pre_settlement * (1 + c.ratio)));
    EXPECT_EQ(quote->lower_limit, grid.Up(quote->pre_settlement * (1 - c.ratio)));
    // The settlement is the day's average, not its close: the band is not the close's.
    EXPECT_NE(quote->pre_settlement, quote->pre_close);
    EXPECT_TRUE(quote->last_price >= quote->lower_limit && quote->last_price <= quote->upper_limit);
  }
}

// Every tick, bar price and book level of each day lies inside the day's band, and a market
// walking the days in turn shows the band its quote shows.
TEST(MarketLimits, EveryPriceOfTheDayKeepsToTheBand) {
  auto catalogue = Catalogue::Embedded();
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(std::string(c.symbol) + " " + std::to_string(c.day));
    const int entry = catalogue->Find(c.symbol);
    ASSERT_GE(entry, 0);
    DayEnds ends(*catalogue);
    const int last = catalogue->entries[entry].last_day;
    for (int day = DayNumberFromYmd(c.day), n = 0; n < 3 && day <= last;
         day = marlo::core::NextTradingDay(day), ++n) {
      DayCursor cursor;
      cursor.Start(*catalogue, entry, day, &ends);
      const auto& levels = cursor.Levels();
      ASSERT_EQ(levels.pre_settlement, ends.PreSettlement(entry, day));
      const double low = levels.lower_limit, high = levels.upper_limit;
      while (!cursor.Done()) {
        cursor.Step();
        const auto& t = cursor.TickWithBook();
        for (double p : {t.last_price, t.highest, t.lowest}) {
          ASSERT_TRUE(p >= low && p <= high) << p << " outside " << low << "-" << high;
        }
        for (double p : {t.bid_price1, t.bid_price5, t.ask_price1, t.ask_price5}) {
          ASSERT_TRUE(std::isnan(p) || (p >= low && p <= high)) << p;
        }
      }
      ends.Record(cursor);
      EXPECT_TRUE(cursor.Settlement() >= low && cursor.Settlement() <= high);
    }
  }
}

// A settlement worked out from a bound some days back is the one walking every day from the
// listing gives, for the days the market is asked about first.
TEST(MarketLimits, SettlementFromAFewDaysBackIsTheWholeChainsOne) {
  auto catalogue = Catalogue::Embedded();
  const struct {
    const char* symbol;
    int day;
  } cases[] = {{"SHFE.rb2605", 20260311}, {"CFFEX.IF2606", 20260415}, {"INE.sc2605", 20260120},
               {"CFFEX.T2606", 20260310}, {"CZCE.SR605", 20251215}, {"GFEX.lc2611", 20260828}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    const int entry = catalogue->Find(c.symbol);
    ASSERT_GE(entry, 0);
    const int target = DayNumberFromYmd(c.day);
    DayEnds chain(*catalogue);
    for (int day = catalogue->entries[entry].first_day; day < target;
         day = marlo::core::NextTradingDay(day)) {
      chain.Of(entry, day);  // each day from the one before it
    }
    const auto whole = chain.Of(entry, target);
    DayEnds fresh(*catalogue);
    const auto found = fresh.Of(entry, target);
    EXPECT_EQ(found.settlement, whole.settlement);
    EXPECT_EQ(found.close, whole.close);
    // The days after it follow alike.
    const int next = marlo::core::NextTradingDay(target);
    EXPECT_EQ(fresh.Of(entry, next).settlement, chain.Of(entry, next).settlement);
  }
}

}  // namespace
