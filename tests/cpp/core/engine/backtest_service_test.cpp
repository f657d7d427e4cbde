// Tests of the backtest clock: status changes, time steps towards the next due time and the end,
// windows that cannot run, and the core clock following the attached clock only.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "core/engine/backtest_service.h"
#include "marlo/time.h"

namespace {

using marlo::core::BackTestServiceImpl;

constexpr int64_t kStart = 1622505600LL * 1000000000LL;  // 2021-06-01 00:00 UTC
constexpr int64_t kSecond = 1000000000LL;
constexpr int64_t kNothingDue = BackTestServiceImpl::kNothingDue;
constexpr int64_t kMinStep = BackTestServiceImpl::kMinStepNs;

std::shared_ptr<BackTestServiceImpl> Make(int64_t start, int64_t end) {
  return std::dynamic_pointer_cast<BackTestServiceImpl>(
      marlo::md::BackTestService::Create(start, end));
}

TEST(BackTestServiceTest, StartsStartingRunsFromTheFirstStepAndKeepsItsWindow) {
  auto service = Make(kStart, kStart + 60 * kSecond);
  ASSERT_TRUE(service);
  EXPECT_EQ(service->GetStatus(), 1);
  EXPECT_EQ(service->GetCurrentDateTime(), kStart);
  EXPECT_EQ(service->GetStartDateTime(), kStart);
  EXPECT_EQ(service->GetEndDateTime(), kStart + 60 * kSecond);
  // Time does not move before the core's first step.
  service->SetNextDueTime(kStart + kSecond);
  service->UpdateDateTime();
  EXPECT_EQ(service->GetCurrentDateTime(), kStart);
  EXPECT_EQ(service->GetStatus(), 1);
  service->Start();
  EXPECT_EQ(service->GetStatus(), 2);
  service->Start();
  EXPECT_EQ(service->GetStatus(), 2);
}

TEST(BackTestServiceTest, StepsToTheNextDueTimeAtLeastOneMinimalStepAndNeverPastTheEnd) {
  const int64_t end = kStart + 60 * kSecond;
  struct Case {
    int64_t from;      // time before the step (reached by earlier steps)
    int64_t due;
    int64_t expected;
    int status;
  } cases[] = {
      {kStart, kStart + 5 * kSecond, kStart + 5 * kSecond, 2},
      {kStart, kStart, kStart + kMinStep, 2},                 // due now: one minimal step
      {kStart, kStart - kSecond, kStart + kMinStep, 2},       // due in the past
      {kStart, kStart + kMinStep / 2, kStart + kMinStep, 2},  // due within a minimal step
      {kStart, end, end, 2},                                  // the end itself is visited
      {kStart, end + kSecond, end, 2},
      {kStart, kNothingDue, end, 2},
      {end - kMinStep / 2, kNothingDue, end, 2},  // less than a minimal step left
      {end, kStart + 5 * kSecond, end, 3},        // at the end: finished, time stays
  };
  for (const Case& c : cases) {
    auto service = Make(kStart, end);
    service->Start();
    if (c.from != kStart) {
      service->SetNextDueTime(c.from);
      service->UpdateDateTime();
      ASSERT_EQ(service->GetCurrentDateTime(), c.from);
    }
    service->SetNextDueTime(c.due);
    service->UpdateDateTime();
    EXPECT_EQ(service->GetCurrentDateTime(), c.expected) << c.due;
    EXPECT_EQ(service->GetStatus(), c.status) << c.due;
  }
}

TEST(BackTestServiceTest, AWindowWithoutTimeFinishesSafely) {
  // An end before the start: finished at once, the core's first step changes nothing.
  auto backwards = Make(kStart, kStart - kSecond);
  EXPECT_EQ(backwards->GetStatus(), 3);
  backwards->Start();
  backwards->UpdateDateTime();
  EXPECT_EQ(backwards->GetStatus(), 3);
  EXPECT_EQ(backwards->GetCurrentDateTime(), kStart);

  // An empty window runs the one instant it has.
  auto instant = Make(kStart, kStart);
  instant->Start();
  EXPECT_EQ(instant->GetStatus(), 2);
  instant->UpdateDateTime();
  EXPECT_EQ(instant->GetStatus(), 3);

  // The widest window steps without overflow.
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  auto widest = Make(lowest, std::numeric_limits<int64_t>::max());
  widest->Start();
  widest->UpdateDateTime();
  EXPECT_EQ(widest->GetCurrentDateTime(), std::numeric_limits<int64_t>::max());
  widest->UpdateDateTime();
  EXPECT_EQ(widest->GetStatus(), 3);
}

TEST(BackTestServiceTest, TheCoreClockFollowsTheAttachedClockOnly) {
  auto first = Make(kStart, kStart + 60 * kSecond);
  auto second = Make(kStart + 3600 * kSecond, kStart + 7200 * kSecond);
  first->Start();
  first->AttachClock();
  EXPECT_TRUE(first->IsAttached());
  EXPECT_EQ(marlo::NowAsEpochNano(), kStart);
  first->SetNextDueTime(kStart + 5 * kSecond);
  first->UpdateDateTime();
  EXPECT_EQ(marlo::NowAsEpochNano(), kStart + 5 * kSecond);

  // A mock time wins over the backtest time.
  marlo::MockDateTime(42);
  EXPECT_EQ(marlo::NowAsEpochNano(), 42);
  marlo::MockDateTime(0);

  second->AttachClock();
  EXPECT_FALSE(first->IsAttached());
  first->UpdateDateTime();
  EXPECT_EQ(marlo::NowAsEpochNano(), kStart + 3600 * kSecond);
  first->DetachClock();  // not attached: changes nothing
  EXPECT_EQ(marlo::NowAsEpochNano(), kStart + 3600 * kSecond);

  // Destroying the attached clock leaves the system clock, never a dangling time.
  second.reset();
  EXPECT_GT(marlo::NowAsEpochNano(), kStart + 7200 * kSecond);
}

}  // namespace
