// Reads of the core clock and of the backtest service from another thread (the web GUI's worker)
// while the stepping thread moves them: every value read is one the owner actually set.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/engine.h"
#include "marlo/backtest_service.h"
#include "marlo/bexa_api.h"
#include "marlo/time.h"

namespace {

int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A backtest run to its end on this thread while another thread reads the service's status,
// time and window and the core clock: the window never changes, status and times only move
// forward and stay inside the window.
TEST(EngineThreads, BacktestServiceAndCoreClockReadWhileTheBacktestRuns) {
  constexpr int64_t kStart = 1704157200LL * 1000000000LL;
  constexpr int64_t kEnd = kStart + 500LL * 1000000LL;  // 500 minimal steps of 1 ms
  marlo::BexaApiOptions options;
  options.backtest_service = marlo::md::BackTestService::Create(kStart, kEnd);
  auto service = options.backtest_service;
  auto engine = std::make_shared<marlo::core::Engine>(options, nullptr);

  std::vector<std::string> faults;
  int64_t reads = 0;
  std::thread reader([&] {
    int last_status = 1;
    int64_t last_time = kStart;
    int64_t last_clock = kStart;
    while (true) {
      const int status = service->GetStatus();
      const int64_t time = service->GetCurrentDateTime();
      const int64_t clock = marlo::NowAsEpochNano();
      ++reads;
      if (service->GetStartDateTime() != kStart || service->GetEndDateTime() != kEnd) {
        faults.push_back("window changed");
      }
      if (status < last_status || status < 1 || status > 3) {
        faults.push_back("status " + std::to_string(status));
      }
      if (time < last_time || time > kEnd) faults.push_back("time " + std::to_string(time));
      if (clock < last_clock || clock > kEnd) faults.push_back("clock " + std::to_string(clock));
      last_status = status;
      last_time = time;
      last_clock = clock;
      if (status == 3 || faults.size() > 10) break;
    }
  });
  while (service->GetStatus() != 3) {
    if (engine->RunOnce(0) == 0 && service->GetStatus() == 2) service->UpdateDateTime();
  }
  reader.join();
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(service->GetCurrentDateTime(), kEnd);
  EXPECT_EQ(marlo::NowAsEpochNano(), kEnd);
  engine->Close();
  EXPECT_GE(marlo::NowAsEpochNano(), SystemNow() - 60LL * 1000000000LL);
}

// The mock clock set, removed and set again on this thread while another thread reads the core
// clock: a reader sees a mock time that was set or the system clock, never anything in between.
TEST(EngineThreads, MockClockChangesAreSeenWhole) {
  constexpr int64_t kFirst = 1000000000LL;
  constexpr int64_t kSecond = 2000000000LL;
  const int64_t system_floor = SystemNow();
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::vector<int64_t> faults;
  std::thread reader([&] {
    started.store(true);
    while (!done.load()) {
      const int64_t now = marlo::NowAsEpochNano();
      if (now != kFirst && now != kSecond && now < system_floor && faults.size() < 10) {
        faults.push_back(now);
      }
    }
  });
  while (!started.load()) std::this_thread::yield();
  for (int i = 0; i < 500000; ++i) {
    marlo::MockDateTime(i % 2 == 0 ? kFirst : kSecond);
    marlo::MockDateTime(0);
  }
  done.store(true);
  reader.join();
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_GE(marlo::NowAsEpochNano(), system_floor);
}

}  // namespace
