// Tests of the live market's hours: ticks and bars only inside each instrument's sessions on
// trading days, quotes between sessions showing the last tick of the session before, and live
// history that ends at the last session and equals a backtest's of the same days.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/market/market_calendar.h"
#include "market_harness.h"
#include "marlo/time.h"

namespace {

using market_testing::Bars;
using market_testing::Chart;
using market_testing::LastId;
using market_testing::MarketHarness;
using market_testing::Quotes;
using market_testing::Ticks;

constexpr int64_t kSecond = 1000000000LL;
constexpr int64_t kMinute = 60 * kSecond;

int64_t At(const char* text) { return marlo::StringToEpochNano(text); }

// Clocks pinned between sessions: the live market shows the last tick of the session before and
// ticks again with the next session's first tick.
struct OffHours {
  const char* what;
  const char* symbol;
  const char* now;
  const char* last_tick;   // the last tick at or before `now`
  const char* next_tick;   // the first tick after it
};

const OffHours kOffHours[] = {
    {"night after the night session", "SHFE.cu2702", "2026-12-15 03:00:00",
     "2026-12-15 00:59:59.5", "2026-12-15 09:00:00"},
    {"evening before the night session", "SHFE.cu2702", "2026-12-14 19:00:00",
     "2026-12-14 14:59:59.5", "2026-12-14 21:00:00"},
    {"weekend", "SHFE.cu2702", "2026-12-13 10:00:00", "2026-12-12 00:59:59.5",
     "2026-12-14 09:00:00"},
    {"lunch break", "SHFE.cu2702", "2026-12-15 12:00:00", "2026-12-15 11:29:59.5",
     "2026-12-15 13:30:00"},
    {"morning break", "DCE.m2705", "2026-12-15 10:20:00", "2026-12-15 10:14:59.5",
     "2026-12-15 10:30:00"},
    {"holiday, no night session before it", "SHFE.cu2702", "2026-10-05 10:00:00",
     "2026-09-30 14:59:59.5", "2026-10-08 09:00:00"},
    {"fund at night", "SSE.510300", "2026-12-15 03:00:00", "2026-12-14 14:59:59.5",
     "2026-12-15 09:30:00"},
    {"index option before the open", "CFFEX.IO2612-C-4000", "2026-12-15 09:00:00",
     "2026-12-14 14:59:59.5", "2026-12-15 09:30:00"},
};

TEST(MarketLiveHours, NoTickOutsideSessionsAndQuotesShowTheSessionBefore) {
  for (const auto& c : kOffHours) {
    SCOPED_TRACE(c.what);
    const int64_t now = At(c.now);
    MarketHarness h(false);
    h.Step(now, {Chart({c.symbol}, 0, 50), Chart({c.symbol}, kMinute, 30), Quotes({c.symbol})});
    EXPECT_FALSE(h.market->IsTradingTime(c.symbol, now));
    auto ticks = h.TickSeries(c.symbol);
    auto bars = h.KlineSeries(c.symbol, kMinute);
    ASSERT_TRUE(ticks && bars);
    auto history = Ticks(*ticks);
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history.back().datetime, At(c.last_tick));
    for (const auto& t : history) EXPECT_TRUE(h.market->IsTradingTime(c.symbol, t.datetime));
    const auto minute_bars = Bars(*bars);
    ASSERT_EQ(minute_bars.size(), 30u);
    for (const auto& b : minute_bars) EXPECT_TRUE(h.market->IsTradingTime(c.symbol, b.datetime));
    auto quote = h.Snapshot(c.symbol);
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->datetime, At(c.last_tick));
    EXPECT_EQ(quote->last_price, history.back().last_price);
    // Nothing more until the next session's first tick, which is due next.
    EXPECT_EQ(h.market->NextDueTime(now), At(c.next_tick));
    const int32_t last_id = LastId(*ticks);
    for (int64_t later : {now + kMinute, now + 20 * kMinute, At(c.next_tick) - kSecond}) {
      if (later <= now || later >= At(c.next_tick)) continue;
      h.Step(later);
      EXPECT_EQ(LastId(*ticks), last_id);
      EXPECT_EQ(h.Snapshot(c.symbol)->datetime, At(c.last_tick));
    }
    h.Step(At(c.next_tick));
    EXPECT_EQ(LastId(*ticks), last_id + 1);
    EXPECT_EQ(h.Snapshot(c.symbol)->datetime, At(c.next_tick));
  }
}

// Live history equals the backtest's at the same clock, in sessions and between them: the
// indicators a live strategy computes at start-up are those of a backtest of the same days.
TEST(MarketLiveHours, HistoryEndsAtTheLastSessionAsInBacktests) {
  const struct {
    const char* symbol;
    const char* now;
  } cases[] = {
      {"SHFE.rb2705", "2026-12-15 03:00:00"},  // night, after the night session
      {"SHFE.rb2705", "2026-12-15 10:00:00"},  // inside the morning session
      {"SHFE.rb2705", "2026-12-13 15:00:00"},  // Sunday
      {"CFFEX.IF2612", "2026-12-15 12:30:00"},  // lunch break
      {"KQ.m@SHFE.rb", "2026-12-14 20:00:00"},  // before the night session
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.symbol) + " at " + c.now);
    const int64_t now = At(c.now);
    MarketHarness live(false), backtest(true);
    for (MarketHarness* h : {&live, &backtest}) {
      h->Step(now, {Chart({c.symbol}, kMinute, 200), Chart({c.symbol}, 0, 100),
                    Quotes({c.symbol})});
    }
    const auto live_bars = Bars(*live.KlineSeries(c.symbol, kMinute));
    const auto backtest_bars = Bars(*backtest.KlineSeries(c.symbol, kMinute));
    ASSERT_EQ(live_bars.size(), 200u);
    ASSERT_EQ(live_bars.size(), backtest_bars.size());
    for (std::size_t i = 0; i < live_bars.size(); ++i) {
      ASSERT_EQ(live_bars[i].datetime, backtest_bars[i].datetime) << i;
      EXPECT_EQ(live_bars[i].close, backtest_bars[i].close) << i;
      EXPECT_EQ(live_bars[i].volume, backtest_bars[i].volume) << i;
    }
    const auto live_ticks = Ticks(*live.TickSeries(c.symbol));
    const auto backtest_ticks = Ticks(*backtest.TickSeries(c.symbol));
    ASSERT_EQ(live_ticks.size(), backtest_ticks.size());
    EXPECT_EQ(live_ticks.back().datetime, backtest_ticks.back().datetime);
    EXPECT_EQ(live_ticks.back().volume, backtest_ticks.back().volume);
    const auto quote = live.Snapshot(c.symbol);
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->datetime, backtest.Snapshot(c.symbol)->datetime);
    EXPECT_EQ(quote->last_price, backtest.Snapshot(c.symbol)->last_price);
    EXPECT_EQ(quote->volume, backtest.Snapshot(c.symbol)->volume);
  }
}

// Inside a session the live market ticks every 500 ms, each tick due at its time, and crossing
// a break skips the break's half-seconds.
TEST(MarketLiveHours, TicksEveryHalfSecondInsideSessionsOnly) {
  MarketHarness h(false);
  const char* symbol = "DCE.m2705";
  int64_t now = At("2026-12-15 10:14:50");
  h.Step(now, {Chart({symbol}, 0, 10)});
  auto series = h.TickSeries(symbol);
  ASSERT_TRUE(series);
  int32_t last = LastId(*series);
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(h.market->NextDueTime(now), now + kSecond / 2);
    now += kSecond / 2;
    h.Step(now);
    EXPECT_EQ(LastId(*series), ++last);
  }
  // 10:14:59.5 was the session's last tick: the next is 10:30:00.
  EXPECT_EQ(Ticks(*series).back().datetime, At("2026-12-15 10:14:59.5"));
  EXPECT_EQ(h.market->NextDueTime(now), At("2026-12-15 10:30:00"));
  now = At("2026-12-15 10:31:00");
  h.Step(now);
  EXPECT_EQ(LastId(*series), last + 121);  // 10:30:00 to 10:31:00, both included
}

}  // namespace
