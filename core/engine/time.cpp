// The core clock and date conversions: mock and backtest time over the system clock, civil dates
// at a fixed UTC offset computed arithmetically (no dependence on the machine's time zone).
#include "marlo/time.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace marlo {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000LL;
constexpr int64_t kSecondsPerDay = 86400;

// The mock time; 0 means none is set. One atomic, so that a reader on another thread sees either
// the old or the new setting, never the new time with the old "set" state or the reverse.
std::atomic<int64_t> g_mock_now{0};

std::mutex g_backtest_lock;
const void* g_backtest_owner = nullptr;
std::atomic<const std::atomic<int64_t>*> g_backtest_now{nullptr};

// Rounds the quotient toward negative infinity, unlike C++ division, which truncates toward zero.
// For example, FloorDiv(-7, 2) gives q = -3 with remainder -1, and because the signs differ the
// result is -4.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts January and February as months 13 and 14 of the year before, so that each year runs
  // March to February and a leap day falls at its end.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Gives the day of the year counted from March 1. For March 1, (153*0+2)/5 + 0 = 0; for January
  // 1, (153*10+2)/5 + 0 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 134685 + 92 - 3 + 306 = 135080,
  // and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. The same March-based year and 146097-day eras let day 0 come back as
// 1970-01-01.
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so mp 10 and 11 are January and February; those belong to the
  // next civil year, which is why m <= 2 adds one to the year.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool ValidDate(int y, int m, int d, int hh, int mm, int ss) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A seconds value of 60 is admitted. The year itself is not range-checked.
  if (m < 1 || m > 12 || d < 1 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 60) {
    return false;
  }
  // February gains a 29th day only when IsLeap(y) is true.
  return d <= kDays[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
}

// Reads exactly `n` digits at `*p`.
bool ReadDigits(const char** p, int n, int* out) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if ((*p)[i] < '0' || (*p)[i] > '9') return false;
    v = v * 10 + ((*p)[i] - '0');
  }
  *p += n;
  *out = v;
  return true;
}

// Accepts YYYY-MM-DD, YYYY/MM/DD or YYYYMMDD, optionally followed by a space or 'T' and HH:MM:SS,
// then an optional fraction of 1 to 9 digits. Nothing may follow.
bool ParseDefault(const char* p, int* y, int* mo, int* d, int* hh, int* mi, int* ss, int64_t* ns) {
  if (!ReadDigits(&p, 4, y)) return false;
  char sep = *p;
  if (sep == '/' || sep == '-') {
    ++p;
    // The second separator must match the first, so "2024-01/02" fails.
    if (!ReadDigits(&p, 2, mo) || *p != sep) return false;
    ++p;
    if (!ReadDigits(&p, 2, d)) return false;
  } else if (!ReadDigits(&p, 2, mo) || !ReadDigits(&p, 2, d)) {
    return false;
  }
  *hh = *mi = *ss = 0;
  *ns = 0;
  if (*p == '\0') return true;
  if (*p != ' ' && *p != 'T') return false;
  ++p;
  if (!ReadDigits(&p, 2, hh) || *p++ != ':' || !ReadDigits(&p, 2, mi) || *p++ != ':' ||
      !ReadDigits(&p, 2, ss)) {
    return false;
  }
  if (*p == '.') {
    ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (digits == 9) return false;
      *ns = *ns * 10 + (*p - '0');
      ++digits;
      ++p;
    }
    if (digits == 0) return false;
    // Scales the fraction up to nanoseconds: ".5" reads 5, then multiplies by 10 eight times to
    // give 500000000.
    for (; digits < 9; ++digits) *ns *= 10;
  }
  return *p == '\0';
}

}  // namespace

int64_t NowAsEpochNano() {
  // A mock time takes precedence over a backtest clock, which takes precedence over the system
  // clock. Because 0 means unset, epoch 0 itself cannot be mocked.
  if (const int64_t mock = g_mock_now.load(std::memory_order_acquire); mock != 0) return mock;
  if (const std::atomic<int64_t>* backtest = g_backtest_now.load(std::memory_order_acquire)) {
    return backtest->load(std::memory_order_acquire);
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void MockDateTime(int64_t epoch_nano) {
  g_mock_now.store(epoch_nano, std::memory_order_release);
}

LocalDateTime EpochNanoToLocalDateTime(int64_t epoch_nano, int utc_offset_hours) {
  LocalDateTime t;
  // Seconds and the sub-second part from the remainder: multiplying the floored seconds back
  // would leave the 64-bit range for times within a second of the earliest.
  int64_t seconds = epoch_nano / kNanosPerSecond;
  // Keeps the sub-second part in [0, 1e9). For example, -1 gives nanosecond -1 and seconds 0,
  // which become 999999999 and -1.
  int64_t nanosecond = epoch_nano % kNanosPerSecond;
  if (nanosecond < 0) {
    nanosecond += kNanosPerSecond;
    --seconds;
  }
  t.nanosecond = nanosecond;
  seconds += static_cast<int64_t>(utc_offset_hours) * 3600;
  // Floors so that times before midnight of 1970-01-01 land on the previous day with in_day in [0,
  // 86399].
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t in_day = seconds - days * kSecondsPerDay;
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(in_day / 3600);
  t.minute = static_cast<int>(in_day / 60 % 60);
  t.second = static_cast<int>(in_day % 60);
  return t;
}

// With no format, uses ParseDefault, which is the only path that reads fractional seconds.
// Otherwise strptime must consume the whole text. Any failure returns `invalid`.
int64_t StringToEpochNano(const std::string& text, const char* format, int utc_offset_hours,
                          int64_t invalid) {
  int y = 0, mo = 0, d = 0, hh = 0, mi = 0, ss = 0;
  int64_t ns = 0;
  if (format == nullptr) {
    if (!ParseDefault(text.c_str(), &y, &mo, &d, &hh, &mi, &ss, &ns)) return invalid;
  } else {
    std::tm tm{};
    const char* end = strptime(text.c_str(), format, &tm);
    if (end == nullptr || *end != '\0') return invalid;
    y = tm.tm_year + 1900;
    mo = tm.tm_mon + 1;
    // A format with no day leaves tm_mday at 0 from the zeroed tm, so it is read as day 1.
    d = tm.tm_mday == 0 ? 1 : tm.tm_mday;
    hh = tm.tm_hour;
    mi = tm.tm_min;
    ss = tm.tm_sec;
  }
  if (!ValidDate(y, mo, d, hh, mi, ss)) return invalid;
  const int64_t seconds = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) *
                              kSecondsPerDay +
                          hh * 3600 + mi * 60 + ss - static_cast<int64_t>(utc_offset_hours) * 3600;
  return seconds * kNanosPerSecond + ns;
}

namespace detail {

// Replaces any earlier owner and clock. The lock orders this against ClearBacktestClock, while
// readers load the pointer without it.
void SetBacktestClock(const void* owner, const std::atomic<int64_t>* now) {
  std::lock_guard<std::mutex> lock(g_backtest_lock);
  g_backtest_owner = owner;
  g_backtest_now.store(now, std::memory_order_release);
}

void ClearBacktestClock(const void* owner) {
  std::lock_guard<std::mutex> lock(g_backtest_lock);
  // Only the owner that set the clock can clear it, so a late clear from an earlier owner leaves a
  // newer clock in place.
  if (g_backtest_owner == owner) {
    g_backtest_owner = nullptr;
    g_backtest_now.store(nullptr, std::memory_order_release);
  }
}

}  // namespace detail
}  // namespace marlo
