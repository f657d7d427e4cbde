// Tests of the market's day-end prices: the settlement price by the exchange's rule over the
// generated day, the next day's previous close and settlement, and the expired flag of quotes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/market/market_calendar.h"
#include "core/market/market_catalogue.h"
#include "core/market/market_path.h"
#include "market_harness.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace {

using marlo::core::DayCursor;
using market_testing::MarketHarness;
using market_testing::Quotes;
namespace md = marlo::md;

constexpr int64_t kHour = 3600LL * 1000000000LL;

int64_t At(const char* text) { return marlo::StringToEpochNano(text); }

// The settlement worked out from the day's ticks: the volume-weighted average of the prices
// traded from `from` on (every tick for commodity futures, the last hour for CFFEX), rounded to
// the tick; the close when nothing traded then.
double AverageFrom(const md::TickData* ticks, const std::vector<int64_t>& volumes, int64_t from,
                   double tick) {
  double amount = 0.0;
  int64_t lots = 0;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    if (ticks[i].datetime < from) continue;
    amount += ticks[i].last_price * static_cast<double>(volumes[i]);
    lots += volumes[i];
  }
  return lots > 0 ? marlo::core::PriceGrid(tick).Nearest(amount / lots) : ticks[volumes.size() - 1].last_price;
}

TEST(MarketSettlement, FuturesSettleAtTheAverageOfTheDayOrOfCffexsLastHour) {
  const auto catalogue = marlo::core::Catalogue::Embedded();
  struct Case {
    const char* symbol;
    bool last_hour;  // CFFEX
  };
  const int day = marlo::core::DayNumberFromYmd(20260305);
  for (const Case& c : {Case{"SHFE.rb2605", false}, Case{"DCE.m2605", false},
                        Case{"CZCE.MA605", false}, Case{"CFFEX.IF2603", true},
                        Case{"CFFEX.T2606", true}}) {
    SCOPED_TRACE(c.symbol);
    const int entry = catalogue->Find(c.symbol);
    ASSERT_GE(entry, 0);
    DayCursor cursor;
    cursor.Start(*catalogue, entry, day);
    ASSERT_GT(cursor.GetSchedule().total, 0);
    std::vector<md::TickData> ticks;
    std::vector<int64_t> volumes;
    while (!cursor.Done()) {
      cursor.Step();
      ticks.push_back(cursor.Tick());
      volumes.push_back(cursor.VolumeDelta());
    }
    const int64_t from = c.last_hour ? cursor.GetSchedule().End() - kHour : INT64_MIN;
    const double tick = catalogue->entries[entry].info->price_tick;
    const double expected = AverageFrom(ticks.data(), volumes, from, tick);
    EXPECT_EQ(cursor.Settlement(), expected);
    // A settlement by average differs from the close on most days; not on all of them.
    EXPECT_TRUE(std::isfinite(expected));
  }
  // Options and stocks settle at their close.
  for (const char* symbol : {"SSE.600519", "SHFE.cu2604C70000"}) {
    DayCursor cursor;
    cursor.Start(*catalogue, catalogue->Find(symbol), day);
    while (!cursor.Done()) cursor.Step();
    EXPECT_EQ(cursor.Settlement(), cursor.Tick().last_price) << symbol;
  }
}

// Steps the market at each time it is due after `now` up to `end`, then at `end`.
void StepTo(MarketHarness& h, int64_t now, int64_t end) {
  while (true) {
    const int64_t due = h.market->NextDueTime(now);
    if (due > end) break;
    now = std::max(due, now + 1);
    h.Step(now);
  }
  h.Step(end);
}

TEST(MarketSettlement, TheNextDayOpensFromThePreviousCloseAndSettlement) {
  const std::set<std::string> symbols = {"SHFE.rb2605", "CFFEX.IF2603", "SHFE.cu2604C70000",
                                         "SSE.600519", "CFFEX.IO2603-C-4000"};
  MarketHarness days(true);
  days.Step(At("2026-03-04 10:00:00"), {Quotes(symbols)});
  StepTo(days, At("2026-03-04 10:00:00"), At("2026-03-04 16:00:00"));
  std::map<std::string, std::pair<double, double>> ends;  // close and settlement by symbol
  for (const auto& symbol : symbols) {
    auto quote = days.Snapshot(symbol);
    SCOPED_TRACE(symbol);
    ASSERT_TRUE(quote);
    ASSERT_TRUE(std::isfinite(quote->close));
    EXPECT_EQ(quote->close, quote->last_price);
    EXPECT_EQ(quote->settlement, days.market->SettlementPrice(symbol, 20260304));
    ends[symbol] = {quote->close, quote->settlement};
  }
  StepTo(days, At("2026-03-04 16:00:00"), At("2026-03-05 10:00:00"));
  // A market that steps from the first day to the second at once, and one that starts on the
  // second day, give the same previous-day prices.
  MarketHarness jumped(true), fresh(true);
  jumped.Step(At("2026-03-04 10:00:00"), {Quotes(symbols)});
  jumped.Step(At("2026-03-05 10:00:00"));
  fresh.Step(At("2026-03-05 10:00:00"), {Quotes(symbols)});
  const std::pair<MarketHarness*, const char*> markets[] = {
      {&days, "stepped"}, {&jumped, "jumped"}, {&fresh, "fresh"}};
  for (const auto& m : markets) {
    for (const auto& symbol : symbols) {
      auto quote = m.first->Snapshot(symbol);
      SCOPED_TRACE(symbol + " " + m.second);
      ASSERT_TRUE(quote);
      EXPECT_EQ(quote->pre_close, ends[symbol].first);
      EXPECT_EQ(quote->pre_settlement, ends[symbol].second);
    }
  }
}

// On their last trading day index futures and index options expire at one price: the arithmetic
// mean of the index's ticks over the last two hours, written with the contracts' decimals. The
// expiring future's quote shows it as the day's settlement.
TEST(MarketSettlement, IndexFuturesAndOptionsExpireAtTheIndexsLastTwoHoursMean) {
  auto catalogue = marlo::core::Catalogue::Embedded();
  const struct {
    const char* future;
    const char* option;
    const char* index;
  } cases[] = {
      {"CFFEX.IF2604", "CFFEX.IO2604-C-3600", "SSE.000300"},
      {"CFFEX.IH2606", nullptr, "SSE.000016"},  // its third Friday is a holiday
      {"CFFEX.IC2603", nullptr, "SSE.000905"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.future);
    const int last = catalogue->entries[catalogue->Find(c.future)].last_day;
    const int ymd = marlo::core::YmdFromDayNumber(last);
    const std::string date = std::to_string(ymd);
    const std::string day_text = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6);
    // The index's day walked here: its ticks from 13:00 on.
    DayCursor index;
    index.Start(*catalogue, catalogue->Find(c.index), last);
    const int64_t from = At((day_text + " 13:00:00").c_str());
    double sum = 0.0;
    int64_t count = 0;
    while (!index.Done()) {
      index.Step();
      if (index.Tick().datetime < from) continue;
      sum += index.Tick().last_price;
      ++count;
    }
    ASSERT_EQ(count, 2 * 3600 * 2);  // a tick every half second
    const double final_price = std::round(sum / count * 10.0) / 10.0;

    MarketHarness days(true);
    days.Step(At((day_text + " 14:00:00").c_str()), {Quotes({c.future})});
    StepTo(days, At((day_text + " 14:00:00").c_str()), At((day_text + " 15:00:00").c_str()));
    EXPECT_EQ(days.market->SettlementPrice(c.future, ymd), final_price);
    auto quote = days.Snapshot(c.future);
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->settlement, final_price);
    EXPECT_TRUE(quote->expired);
    if (c.option) EXPECT_EQ(days.market->UnderlyingExpiryPrice(c.option), final_price);
    // Not the index's close, nor the future's own average of the last hour.
    EXPECT_NE(final_price, index.Tick().last_price);
  }
}

TEST(MarketSettlement, AQuoteTurnsExpiredAtTheCloseOfItsLastDay) {
  MarketHarness days(true);
  days.Step(At("2026-03-04 10:00:00"), {Quotes({"SHFE.rb2603", "SHFE.rb2605"})});
  days.Step(At("2026-03-16 14:00:00"));
  ASSERT_TRUE(days.Snapshot("SHFE.rb2603") && days.Snapshot("SHFE.rb2605"));
  EXPECT_FALSE(days.Snapshot("SHFE.rb2603")->expired);
  StepTo(days, At("2026-03-16 14:00:00"), At("2026-03-16 15:00:00"));
  EXPECT_TRUE(days.Snapshot("SHFE.rb2603")->expired);
  EXPECT_FALSE(days.Snapshot("SHFE.rb2605")->expired);
  EXPECT_EQ(days.Snapshot("SHFE.rb2603")->settlement,
            days.market->SettlementPrice("SHFE.rb2603", 20260316));
}

}  // namespace
