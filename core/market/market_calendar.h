// The market's calendar: trading days (weekdays, night sessions belonging to the next one),
// trading sessions, and the tick schedule of one instrument over one trading day.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlo {
namespace core {

inline constexpr int64_t kNanosPerSecond = 1000000000LL;
inline constexpr int64_t kNanosPerDay = 86400LL * kNanosPerSecond;
// Exchange time is UTC+8.
inline constexpr int64_t kUtcOffsetNs = 8LL * 3600 * kNanosPerSecond;
// Ticks come every 500 ms on a grid aligned to whole seconds.
inline constexpr int64_t kTickIntervalNs = 500000000LL;
// A trading day's night starts at 18:00 of the evening before (local time).
inline constexpr int64_t kDayBoundaryNs = 18LL * 3600 * kNanosPerSecond;

// One session in seconds from the local midnight of its date; a night session's end may pass
// 86400 (it runs past midnight).
struct SessionSpan {
  int32_t begin = 0;
  int32_t end = 0;
};

struct TradingTimes {
  std::vector<SessionSpan> day;
  std::vector<SessionSpan> night;
};

// Reads "HH:MM:SS" (hours may exceed 23) as seconds; -1 when malformed.
int32_t ParseSessionTime(const std::string& text);

int64_t FloorDiv(int64_t a, int64_t b);

// Day numbers count local (UTC+8) calendar days since 1970-01-01.
int DayNumberFromYmd(int yyyymmdd);
int YmdFromDayNumber(int day);
bool IsWeekday(int day);
int NextWeekday(int day);  // the first weekday after `day`
int PrevWeekday(int day);  // the last weekday before `day`
int64_t LocalMidnight(int day);  // ns of 00:00 local of the day
int LocalDayOf(int64_t ns);
// Trading days are weekdays (holidays are not modelled). An instant belongs to the trading day
// of its date until 18:00 local, to the next weekday from 18:00; weekends belong to Monday.
int TradingDayOf(int64_t ns);
// Weekdays numbered consecutively (Monday 1970-01-05 is 5); groups trading days into
// multi-day bars.
int WeekdayIndex(int day);
int DayFromWeekdayIndex(int index);

// A run of ticks: `count` ticks from `begin`, kTickIntervalNs apart.
struct Segment {
  int64_t begin = 0;
  int32_t count = 0;
  int32_t first_index = 0;  // index of the segment's first tick within the trading day
};

// Tick times of one instrument over one trading day.
struct Schedule {
  int trading_day = 0;  // day number
  std::vector<Segment> segments;
  int32_t total = 0;

  int64_t TimeAt(int32_t index) const;
  // Index of the last tick at or before t; -1 when none.
  int32_t LastAtOrBefore(int64_t t) const;
  // Index of the first tick after t; `total` when none.
  int32_t FirstAfter(int64_t t) const;
  // Whether t lies inside one of the sessions.
  bool InSession(int64_t t) const;
  int64_t Begin() const { return segments.empty() ? 0 : segments.front().begin; }
  int64_t End() const {
    return segments.empty() ? 0 : segments.back().begin + segments.back().count * kTickIntervalNs;
  }
};

// The ticks of a trading day in backtests: the night sessions on the evening of the previous
// weekday, then the day sessions.
Schedule SessionSchedule(const TradingTimes& times, int trading_day);
// The ticks of a trading day in live mode: round the clock, from 18:00 of the previous trading
// day to 18:00 of this one.
Schedule LiveSchedule(int trading_day);

}  // namespace core
}  // namespace marlo
