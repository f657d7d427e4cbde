// The market's calendar: trading days (weekdays except the exchanges' holidays, night sessions
// belonging to the next one), trading sessions, and the tick schedule of one instrument per day.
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

// The quotient rounded toward minus infinity.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Day numbers count local (UTC+8) calendar days since 1970-01-01.
int DayNumberFromYmd(int yyyymmdd);
int YmdFromDayNumber(int day);
bool IsWeekday(int day);
int NextWeekday(int day);  // the first weekday after `day`
int PrevWeekday(int day);  // the last weekday before `day`
int64_t LocalMidnight(int day);  // ns of 00:00 local of the day
int LocalDayOf(int64_t ns);
// Weekdays numbered consecutively (Monday 1970-01-05 is 5).
int WeekdayIndex(int day);
int DayFromWeekdayIndex(int index);

// The exchanges' trading days: weekdays that are not public holidays. Holidays come with the
// instrument catalogue; days outside the range the calendar covers count every weekday.
class TradingCalendar {
 public:
  TradingCalendar() = default;
  // `holidays`: day numbers of weekdays without trading.
  explicit TradingCalendar(const std::vector<int>& holidays);

  bool IsTradingDay(int day) const;
  int Next(int day) const;  // the first trading day after `day`
  int Prev(int day) const;  // the last trading day before `day`
  // Trading days numbered consecutively; groups trading days into multi-day bars.
  int Index(int day) const;
  int DayOfIndex(int index) const;  // the trading day of an index
  // Whether the night session of the previous trading day's evening belongs to `trading_day`:
  // not when a holiday lies between them (no night session before a holiday).
  bool HasNight(int trading_day) const;

 private:
  static constexpr int kFirstDay = 7305;   // 1990-01-01
  static constexpr int kLastDay = 47482;   // 2100-01-01 (exclusive)
  bool InRange(int day) const { return !m_open.empty() && day >= kFirstDay && day < kLastDay; }

  std::vector<uint8_t> m_open;   // per day from kFirstDay: 1 when trading
  std::vector<int32_t> m_index;  // per day from kFirstDay: trading days before it
};

// The calendar of the embedded catalogue, which every function below uses.
const TradingCalendar& Calendar();

bool IsTradingDay(int day);
int NextTradingDay(int day);
int PrevTradingDay(int day);
// An instant belongs to the trading day of its date until 18:00 local, to the next date from
// 18:00; days without trading belong to the next trading day.
int TradingDayOf(int64_t ns);
int TradingDayIndex(int day);
int DayFromTradingDayIndex(int index);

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

// The ticks of a trading day, live and in backtests: the night sessions on the evening of the
// previous trading day (none after a holiday), then the day sessions.
Schedule SessionSchedule(const TradingTimes& times, int trading_day);

}  // namespace core
}  // namespace marlo
