// Tests of the core clock and date conversions: fixed UTC+8 dates, date parsing, the mock clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "marlo/time.h"

namespace {

constexpr int64_t kSecond = 1000000000LL;

TEST(CoreTime, LocalDateTimeAtFixedOffset) {
  struct Case {
    int64_t ns;
    int offset;
    int y, mo, d, h, mi, s;
    int64_t sub;
  } cases[] = {
      {0, 8, 1970, 1, 1, 8, 0, 0, 0},
      {0, 0, 1970, 1, 1, 0, 0, 0, 0},
      {16 * 3600 * kSecond - 1, 8, 1970, 1, 1, 23, 59, 59, 999999999},
      {16 * 3600 * kSecond, 8, 1970, 1, 2, 0, 0, 0, 0},
      {-1, 8, 1970, 1, 1, 7, 59, 59, 999999999},
      {-8 * 3600 * kSecond - 1, 8, 1969, 12, 31, 23, 59, 59, 999999999},
      // 2021-12-01 01:30:05.000000250 UTC
      {1638322205LL * kSecond + 250, 8, 2021, 12, 1, 9, 30, 5, 250},
      // 2024-02-29 16:00:00 UTC is 2024-03-01 at UTC+8
      {1709222400LL * kSecond, 8, 2024, 3, 1, 0, 0, 0, 0},
      // The ends of the range: no step may leave the 64-bit range on the way.
      {INT64_MIN, 8, 1677, 9, 21, 8, 12, 43, 145224192},
      {INT64_MIN, 0, 1677, 9, 21, 0, 12, 43, 145224192},
      {INT64_MAX, 8, 2262, 4, 12, 7, 47, 16, 854775807},
  };
  for (const Case& c : cases) {
    marlo::LocalDateTime t = marlo::EpochNanoToLocalDateTime(c.ns, c.offset);
    EXPECT_EQ(t.year, c.y) << c.ns;
    EXPECT_EQ(t.month, c.mo) << c.ns;
    EXPECT_EQ(t.day, c.d) << c.ns;
    EXPECT_EQ(t.hour, c.h) << c.ns;
    EXPECT_EQ(t.minute, c.mi) << c.ns;
    EXPECT_EQ(t.second, c.s) << c.ns;
    EXPECT_EQ(t.nanosecond, c.sub) << c.ns;
  }
}

TEST(CoreTime, LocalDateTimeIgnoresMachineTimeZone) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  marlo::LocalDateTime t = marlo::EpochNanoToLocalDateTime(0, 8);
  EXPECT_EQ(t.hour, 8);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(CoreTime, StringToEpochNano) {
  struct Case {
    const char* text;
    const char* format;
    int64_t expected;
  } cases[] = {
      {"1970/01/01", nullptr, -8 * 3600 * kSecond},
      {"1970-01-01", nullptr, -8 * 3600 * kSecond},
      {"19700101", nullptr, -8 * 3600 * kSecond},
      {"2099/12/31", nullptr, (4102358400LL - 8 * 3600) * kSecond},
      {"2021-12-01 09:30:05", nullptr, 1638322205LL * kSecond},
      {"2021-12-01 09:30:05.000000250", nullptr, 1638322205LL * kSecond + 250},
      {"2021-12-01 09:30:05.5", nullptr, 1638322205LL * kSecond + 500000000},
      {"2021/12/01 09:30", "%Y/%m/%d %H:%M", 1638322200LL * kSecond},
      // Texts that do not parse or name impossible dates give the invalid value.
      {"", nullptr, -1},
      {"2021/13/01", nullptr, -1},
      {"2021/02/29", nullptr, -1},
      {"2021/02/28x", nullptr, -1},
      {"2021-12/01", nullptr, -1},
      {"2021-12-01 25:00:00", nullptr, -1},
      {"2021-12-01 09:30:05.1234567891", nullptr, -1},
      {"garbage", "%Y/%m/%d", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marlo::StringToEpochNano(c.text, c.format, 8, -1), c.expected) << c.text;
  }
  EXPECT_EQ(marlo::StringToEpochNano("2024/02/29", nullptr, 0, -1), 1709164800LL * kSecond);
}

TEST(CoreTime, MockClockOverridesSystemClockUntilCleared) {
  marlo::MockDateTime(1638322205LL * kSecond);
  EXPECT_EQ(marlo::NowAsEpochNano(), 1638322205LL * kSecond);
  marlo::MockDateTime(0);
  const int64_t now = marlo::NowAsEpochNano();
  const int64_t system = static_cast<int64_t>(std::time(nullptr)) * kSecond;
  EXPECT_LT(std::llabs(now - system), 5 * kSecond);
}

TEST(CoreTime, BacktestClockIsUsedWhileRegisteredAndNoMockIsSet) {
  std::atomic<int64_t> backtest_now{42 * kSecond};
  int owner = 0;
  marlo::detail::SetBacktestClock(&owner, &backtest_now);
  EXPECT_EQ(marlo::NowAsEpochNano(), 42 * kSecond);
  backtest_now = 43 * kSecond;
  EXPECT_EQ(marlo::NowAsEpochNano(), 43 * kSecond);
  marlo::MockDateTime(7 * kSecond);
  EXPECT_EQ(marlo::NowAsEpochNano(), 7 * kSecond);
  marlo::MockDateTime(0);
  int other = 0;
  marlo::detail::ClearBacktestClock(&other);  // not the owner: stays registered
  EXPECT_EQ(marlo::NowAsEpochNano(), 43 * kSecond);
  marlo::detail::ClearBacktestClock(&owner);
  EXPECT_GT(marlo::NowAsEpochNano(), 1600000000LL * kSecond);
}

}  // namespace
