// Tests of the common utilities and of the blocking helpers against a minimal stand-in core that
// counts its steps and checks that they run without the Python lock.
#include <gtest/gtest.h>
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "common/common.h"
#include "marlo/bexa_api.h"
#include "marlo/commands.h"
#include "marlo/trading_unit_manager.h"

namespace {

using BexaSdk2::BexaSyncRequest;
using BexaSdk2::RunUntilReady;

class NoUnits : public marlo::TradingUnitManager {
 public:
  void DeleteTradingUnits(const std::string&, int) override {}
};

// A core that does nothing but count steps, remember their waits, optionally finish the submitted
// command after a number of steps, and optionally throw from a step.
class StandInCore : public marlo::BexaApi {
 public:
  int steps = 0;
  int steps_with_lock_held = 0;
  int submits_with_lock_held = 0;
  int64_t last_wait = -1;
  int finish_after_steps = -1;  // -1: never; 0: on submission
  bool throw_in_step = false;
  bool sleep_wait = false;
  std::shared_ptr<marlo::UserCommand> submitted;

  int RunOnce(int64_t wait_ms) override {
    ++steps;
    last_wait = wait_ms;
    if (PyGILState_Check()) ++steps_with_lock_held;
    if (throw_in_step) throw std::runtime_error("step failed");
    if (sleep_wait) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    if (submitted && finish_after_steps >= 0 && steps >= finish_after_steps) submitted->status = 2;
    return 0;
  }
  void SendCommand(std::shared_ptr<marlo::UserCommand> command) override {
    submitted = command;
    if (PyGILState_Check()) ++submits_with_lock_held;
    if (finish_after_steps == 0) submitted->status = 2;
  }
  void SendCommandAsync(std::shared_ptr<marlo::UserCommand> command,
                        marlo::CommandCallback) override {
    SendCommand(command);
  }
  std::shared_ptr<marlo::ChartData> GetChartData() override { return nullptr; }
  std::shared_ptr<marlo::BexaNodeDb> GetNodeDb() override { return nullptr; }
  void Close() override {}
  marlo::TradingUnitManager& GetTradingUnitManager() override { return units_; }
  marlo::future::AccountHistory* GetAccountHistory() override { return nullptr; }

 private:
  NoUnits units_;
};

TEST(CommonText, TrimSymbol) {
  const std::pair<const char*, const char*> cases[] = {
      {"SHFE.cu2201", "SHFE_cu2201"},
      {"KQ.m@SHFE.cu", "KQ_m_SHFE_cu"},
      {"cu2201", "cu2201"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BexaSdk2::TrimSymbol(c.first), c.second) << c.first;
}

TEST(CommonText, TimeTextsAtUtcPlus8) {
  const struct {
    int64_t ns;
    const char* human;
    const char* date;
  } cases[] = {
      {0, "1970-01-01 08:00:00.000000", "1970-01-01"},
      {999, "1970-01-01 08:00:00.000000", "1970-01-01"},
      {1638322205LL * 1000000000LL + 123456789, "2021-12-01 09:30:05.123456", "2021-12-01"},
      {16 * 3600 * 1000000000LL, "1970-01-02 00:00:00.000000", "1970-01-02"},
      {-1000, "1970-01-01 07:59:59.999999", "1970-01-01"},
      {INT64_MAX, "2262-04-12 07:47:16.854775", "2262-04-12"},
      {INT64_MIN, "1677-09-21 08:12:43.145224", "1677-09-21"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BexaSdk2::EpochNanoToHumanTime(c.ns), c.human) << c.ns;
    EXPECT_EQ(BexaSdk2::GetDateStr(c.ns), c.date) << c.ns;
  }
}

TEST(CommonText, NowAsStringIsFourteenDigitsAndABlank) {
  EXPECT_TRUE(std::regex_match(BexaSdk2::NowAsString(), std::regex("[0-9]{14} ")));
}

TEST(CommonText, DoubleEqual) {
  const struct {
    double a, b;
    bool equal;
  } cases[] = {{0.0, 1e-6, false}, {0.0, 9e-7, true}, {1.5, 1.5, true}, {-1.0, 1.0, false}};
  for (const auto& c : cases) EXPECT_EQ(BexaSdk2::DoubleEqual(c.a, c.b), c.equal) << c.b;
}

TEST(CommonProcess, ExePathAndPid) {
  char target[1024];
  ssize_t n = readlink("/proc/self/exe", target, sizeof(target));
  ASSERT_GT(n, 0);
  EXPECT_EQ(BexaSdk2::exe_path(), std::filesystem::path(std::string(target, n)).parent_path());
  EXPECT_EQ(BexaSdk2::GetPID(), static_cast<unsigned>(getpid()));
}

TEST(RunUntilReady, ReadyAtOnceRunsNoStep) {
  auto core = std::make_shared<StandInCore>();
  RunUntilReady(core, [] { return true; }, 60);
  EXPECT_EQ(core->steps, 0);
}

TEST(RunUntilReady, StepsWithoutTheLockUntilReady) {
  auto core = std::make_shared<StandInCore>();
  StandInCore* raw = core.get();
  int ready_calls = 0;
  int ready_calls_without_lock = 0;
  RunUntilReady(
      core,
      [&] {
        ++ready_calls;
        if (!PyGILState_Check()) ++ready_calls_without_lock;
        return raw->steps == 3;
      },
      60);
  EXPECT_EQ(core->steps, 3);
  EXPECT_EQ(ready_calls, 4);
  EXPECT_EQ(ready_calls_without_lock, 0);  // readiness is checked with the lock held
  EXPECT_EQ(core->steps_with_lock_held, 0);
  EXPECT_EQ(core->last_wait, 60);  // the seconds count, read by the core as milliseconds
  EXPECT_TRUE(PyGILState_Check());
}

TEST(RunUntilReady, GivesUpWithTimeoutText) {
  auto core = std::make_shared<StandInCore>();
  core->sleep_wait = true;  // each step waits its 1 ms
  try {
    RunUntilReady(core, [] { return false; }, 1);
    FAIL() << "no time-out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "接收数据超时，请检查客户端及网络是否正常.");
  }
  EXPECT_GT(core->steps, 10);
  EXPECT_TRUE(PyGILState_Check());
}

TEST(RunUntilReady, LockHeldAgainAfterExceptions) {
  auto core = std::make_shared<StandInCore>();
  EXPECT_THROW(RunUntilReady(core, []() -> bool { throw std::logic_error("ready failed"); }, 60),
               std::logic_error);
  EXPECT_TRUE(PyGILState_Check());
  core->throw_in_step = true;
  EXPECT_THROW(RunUntilReady(core, [] { return false; }, 60), std::runtime_error);
  EXPECT_TRUE(PyGILState_Check());
}

TEST(BexaSyncRequest, FinishedOnSubmissionRunsNoStep) {
  auto core = std::make_shared<StandInCore>();
  core->finish_after_steps = 0;
  auto command = std::make_shared<marlo::future::ConfirmSettlementInfo>();
  BexaSyncRequest(core, command, 60000);
  EXPECT_EQ(core->steps, 0);
  EXPECT_EQ(core->submitted, command);
  EXPECT_EQ(core->submits_with_lock_held, 0);  // submitted with the lock released
  EXPECT_TRUE(PyGILState_Check());
}

TEST(BexaSyncRequest, StepsWithoutTheLockUntilFinished) {
  auto core = std::make_shared<StandInCore>();
  core->finish_after_steps = 4;
  auto command = std::make_shared<marlo::future::ConfirmSettlementInfo>();
  BexaSyncRequest(core, command, 60000);
  EXPECT_EQ(command->status, 2);
  EXPECT_EQ(core->steps, 4);
  EXPECT_EQ(core->steps_with_lock_held, 0);
  EXPECT_EQ(core->last_wait, 60000);
  EXPECT_TRUE(PyGILState_Check());
}

TEST(BexaSyncRequest, LockHeldAgainAfterAFailingStep) {
  auto core = std::make_shared<StandInCore>();
  core->throw_in_step = true;
  auto command = std::make_shared<marlo::future::ConfirmSettlementInfo>();
  EXPECT_THROW(BexaSyncRequest(core, command, 10), std::runtime_error);
  EXPECT_TRUE(PyGILState_Check());
}

}  // namespace
