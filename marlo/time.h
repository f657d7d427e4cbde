// The core's clock and its time conversions: the current time (mocked or backtest time when set),
// broken-down dates at a fixed UTC offset, and the parsing of date texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace marlo {

// A broken-down date and time at a fixed offset from UTC.
struct LocalDateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t nanosecond = 0;  // nanoseconds within the second, 0 to 999999999
};

// The core clock in nanoseconds since the Unix epoch: the mock time when one is set, else the
// backtest time while a backtest drives the core, else the system clock. Safe from any thread.
int64_t NowAsEpochNano();

// Fixes the core clock at the given instant; 0 removes the mock time.
void MockDateTime(int64_t epoch_nano);

// The date and time of an instant at UTC plus the given number of hours, independent of the
// machine's time zone. Works for instants before 1970 as well.
LocalDateTime EpochNanoToLocalDateTime(int64_t epoch_nano, int utc_offset_hours);

// Parses a date text at UTC plus the given hours. Without a format, accepts "YYYY/MM/DD",
// "YYYY-MM-DD" or "YYYYMMDD", each optionally followed by " HH:MM:SS" and a fraction of up to nine
// digits. With a format, uses strptime-style directives (%Y %m %d %H %M %S). A text that does not
// parse, or names an impossible date, gives `invalid`.
int64_t StringToEpochNano(const std::string& text, const char* format = nullptr,
                          int utc_offset_hours = 8, int64_t invalid = 0);

namespace detail {
// Lets the backtest service drive the core clock: while a source is set and no mock time is,
// NowAsEpochNano returns the value it points to. The pointee must outlive its registration.
void SetBacktestClock(const void* owner, const std::atomic<int64_t>* now);
void ClearBacktestClock(const void* owner);
}  // namespace detail

}  // namespace marlo
