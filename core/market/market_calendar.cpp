// The market's calendar: day numbers and weekdays at UTC+8, trading days with holidays, and the
// tick schedules of the trading sessions.
#include "core/market/market_calendar.h"

#include <algorithm>
#include <cstdio>

namespace marlo {
namespace core {
namespace {

// Counts days from 1970-01-01 by treating March as the first month, so a leap day falls at the end
// of the year, and by splitting years into 400-year eras of 146097 days. For 1970-01-01, y becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The tick count rounds up, so a span that is not a whole number of ticks still gets its partial
// last step: 09:00:00 to 10:15:00 gives 9000 ticks. first_index continues the running total, so
// indexes run on across sessions, and an empty or reversed span adds nothing.
void AddSegment(Schedule& schedule, int64_t begin, int64_t end) {
  if (end <= begin) return;
  Segment segment;
  segment.begin = begin;
  segment.count = static_cast<int32_t>((end - begin + kTickIntervalNs - 1) / kTickIntervalNs);
  segment.first_index = schedule.total;
  schedule.total += segment.count;
  schedule.segments.push_back(segment);
}

}  // namespace

int32_t ParseSessionTime(const std::string& text) {
  int h = 0, m = 0, s = 0;
  char c1 = 0, c2 = 0;
  // Hours have no upper bound, so a night end past midnight such as 25:00:00 reads as 90000.
  // Minutes and seconds must lie in 0 to 59, and text after the seconds is ignored.
  if (std::sscanf(text.c_str(), "%d%c%d%c%d", &h, &c1, &m, &c2, &s) != 5 || c1 != ':' ||
      c2 != ':' || h < 0 || m < 0 || m > 59 || s < 0 || s > 59) {
    return -1;
  }
  return h * 3600 + m * 60 + s;
}

int DayNumberFromYmd(int yyyymmdd) {
  return static_cast<int>(DaysFromCivil(yyyymmdd / 10000, static_cast<unsigned>(yyyymmdd / 100 % 100),
                                        static_cast<unsigned>(yyyymmdd % 100)));
}

// Inverts DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and month index 10, so
// January 1. The year moves from 1969 to 1970 because January belongs to the March-based year
// before.
int YmdFromDayNumber(int day) {
  int64_t z = static_cast<int64_t>(day) + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return static_cast<int>((y + (m <= 2)) * 10000 + m * 100 + d);
}

// 1970-01-01 was a Thursday.
bool IsWeekday(int day) {
  // Adding 3 makes Mondays multiples of 7 (day 4, 1970-01-05, gives 7). FloorDiv keeps this right
  // before 1970, and offsets 0 to 4 from that Monday are Monday to Friday.
  const int64_t dow = FloorDiv(static_cast<int64_t>(day) + 3, 7) * 7;  // Monday on or before
  return static_cast<int64_t>(day) + 3 - dow < 5;
}

int NextWeekday(int day) {
  do {
    ++day;
  } while (!IsWeekday(day));
  return day;
}

int PrevWeekday(int day) {
  do {
    --day;
  } while (!IsWeekday(day));
  return day;
}

int64_t LocalMidnight(int day) { return static_cast<int64_t>(day) * kNanosPerDay - kUtcOffsetNs; }

int LocalDayOf(int64_t ns) { return static_cast<int>(FloorDiv(ns + kUtcOffsetNs, kNanosPerDay)); }

TradingCalendar::TradingCalendar(const std::vector<int>& holidays) {
  const int n = kLastDay - kFirstDay;
  m_open.assign(static_cast<std::size_t>(n), 0);
  for (int d = 0; d < n; ++d) m_open[d] = IsWeekday(kFirstDay + d) ? 1 : 0;
  for (int day : holidays) {
    if (day >= kFirstDay && day < kLastDay) m_open[day - kFirstDay] = 0;
  }
  // m_index[d] counts the trading days before kFirstDay + d, shifted by WeekdayIndex(kFirstDay) so
  // the counts join the weekday numbering used outside the covered range. Its extra last entry is
  // the count at kLastDay.
  m_index.assign(static_cast<std::size_t>(n) + 1, 0);
  const int base = WeekdayIndex(kFirstDay);
  for (int d = 0; d < n; ++d) m_index[d + 1] = m_index[d] + m_open[d];
  for (auto& i : m_index) i += base;
}

bool TradingCalendar::IsTradingDay(int day) const {
  // A default-built calendar, with m_open empty, takes every weekday as trading.
  return InRange(day) ? m_open[day - kFirstDay] != 0 : IsWeekday(day);
}

int TradingCalendar::Next(int day) const {
  do {
    ++day;
  } while (!IsTradingDay(day));
  return day;
}

int TradingCalendar::Prev(int day) const {
  do {
    --day;
  } while (!IsTradingDay(day));
  return day;
}

int TradingCalendar::Index(int day) const {
  if (m_open.empty() || day < kFirstDay) return WeekdayIndex(day);
  if (day < kLastDay) return m_index[day - kFirstDay];
  // Past the covered range, the count goes on by weekdays from the count at kLastDay. A holiday
  // shares the index of the trading day after it, since neither counts it.
  return m_index.back() + WeekdayIndex(day) - WeekdayIndex(kLastDay);
}

int TradingCalendar::DayOfIndex(int index) const {
  if (m_open.empty() || index < m_index.front()) return DayFromWeekdayIndex(index);
  if (index >= m_index.back()) {
    return DayFromWeekdayIndex(index - m_index.back() + WeekdayIndex(kLastDay));
  }
  // The day whose count of earlier trading days is `index` and that trades.
  auto it = std::upper_bound(m_index.begin(), m_index.end(), index);
  // Counts never drop, and a run of days off shares the count of the trading day that ends it. So
  // the entry before upper_bound's result is the last day with count `index`, which is that
  // trading day.
  return kFirstDay + static_cast<int>(it - m_index.begin()) - 1;
}

bool TradingCalendar::HasNight(int trading_day) const {
  // This holds only when no weekday holiday lies between. A Monday after a Friday gives true; a
  // Tuesday after a Monday holiday gives Friday, then Monday, so false.
  return NextWeekday(Prev(trading_day)) == trading_day;
}

bool IsTradingDay(int day) { return Calendar().IsTradingDay(day); }
int NextTradingDay(int day) { return Calendar().Next(day); }
int PrevTradingDay(int day) { return Calendar().Prev(day); }
int TradingDayIndex(int day) { return Calendar().Index(day); }
int DayFromTradingDayIndex(int index) { return Calendar().DayOfIndex(index); }

int TradingDayOf(int64_t ns) {
  const TradingCalendar& calendar = Calendar();
  const int day = LocalDayOf(ns);
  int td = day;
  // From 18:00 local the instant moves to the next date, and a date without trading then moves on.
  // Friday 21:00 and Saturday 02:00 both belong to Monday.
  if (ns - LocalMidnight(day) >= kDayBoundaryNs) ++td;
  if (!calendar.IsTradingDay(td)) td = calendar.Next(td);
  return td;
}

int WeekdayIndex(int day) {
  const int64_t m = static_cast<int64_t>(day) + 3;  // Mondays are multiples of 7
  const int64_t week = FloorDiv(m, 7);
  // Saturday and Sunday clamp to 4, the index of the Friday before: day 8, a Friday, and day 9
  // both give 9.
  return static_cast<int>(week * 5 + std::min<int64_t>(m - week * 7, 4));
}

int DayFromWeekdayIndex(int index) {
  const int64_t week = FloorDiv(index, 5);
  return static_cast<int>(week * 7 + (index - week * 5) - 3);
}

int64_t Schedule::TimeAt(int32_t index) const {
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    // The search runs from the last segment, so an index past total extrapolates beyond the last
    // session, and a negative index falls back to the first tick.
    if (index >= it->first_index) return it->begin + (index - it->first_index) * kTickIntervalNs;
  }
  return segments.empty() ? 0 : segments.front().begin;
}

int32_t Schedule::LastAtOrBefore(int64_t t) const {
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (t < it->begin) continue;
    // A time in the gap after a segment clamps to that segment's last tick, count - 1. A time
    // before the first segment gives -1.
    const int64_t k = std::min<int64_t>((t - it->begin) / kTickIntervalNs, it->count - 1);
    return it->first_index + static_cast<int32_t>(k);
  }
  return -1;
}

int32_t Schedule::FirstAfter(int64_t t) const { return LastAtOrBefore(t) + 1; }

bool Schedule::InSession(int64_t t) const {
  for (const auto& s : segments) {
    if (t >= s.begin && t < s.begin + s.count * kTickIntervalNs) return true;
  }
  return false;
}

Schedule SessionSchedule(const TradingTimes& times, int trading_day) {
  Schedule schedule;
  schedule.trading_day = trading_day;
  const TradingCalendar& calendar = Calendar();
  // Night sessions hang off midnight of the previous trading day, so Monday's 21:00 session falls
  // on Friday evening, and an end past 86400 runs into Saturday.
  const int64_t evening = LocalMidnight(calendar.Prev(trading_day));
  for (const auto& s : times.night) {
    if (!calendar.HasNight(trading_day)) break;
    AddSegment(schedule, evening + s.begin * kNanosPerSecond, evening + s.end * kNanosPerSecond);
  }
  const int64_t morning = LocalMidnight(trading_day);
  for (const auto& s : times.day) {
    AddSegment(schedule, morning + s.begin * kNanosPerSecond, morning + s.end * kNanosPerSecond);
  }
  return schedule;
}

}  // namespace core
}  // namespace marlo
