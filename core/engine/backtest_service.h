// The engine's backtest clock: simulated time from a window's start to its end, stepped to the
// next time at which the engine has work, and readable from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "marlo/backtest_service.h"

namespace marlo {
namespace core {

// Status, current, start and end are atomics: the web GUI's worker reads them while the Python
// thread steps the clock. Everything else runs on the thread that steps the core.
class BackTestServiceImpl : public md::BackTestService {
 public:
  // The smallest step UpdateDateTime takes, so that time always moves forward.
  static constexpr int64_t kMinStepNs = 1000000;  // 1 ms
  // The next due time when the engine has nothing scheduled.
  static constexpr int64_t kNothingDue = std::numeric_limits<int64_t>::max();

  // Starts at `start_ns` with status starting. A window whose end lies before its start has no
  // time to run: the clock is finished at once.
  BackTestServiceImpl(int64_t start_ns, int64_t end_ns);
  ~BackTestServiceImpl() override;

  BackTestServiceImpl(const BackTestServiceImpl&) = delete;
  BackTestServiceImpl& operator=(const BackTestServiceImpl&) = delete;

  int GetStatus() const override;
  // While running: moves the time to the next due time the engine reported, at least kMinStepNs
  // forward and never past the end, so the end itself is always visited; called once more at
  // the end, it finishes the clock. Does nothing while starting or finished.
  void UpdateDateTime() override;
  int64_t GetCurrentDateTime() const override;
  int64_t GetStartDateTime() const override;
  int64_t GetEndDateTime() const override;

  // The engine's first step: starting becomes running; any other status stays.
  void Start();
  // The earliest simulated time at which the engine has work (kNothingDue: none). Reported by
  // the engine after each of its steps; used by the next UpdateDateTime.
  void SetNextDueTime(int64_t due_ns);
  int64_t GetNextDueTime() const;

  // Makes marlo::NowAsEpochNano follow this clock until DetachClock (or destruction); a clock
  // attached later takes over. The core clock reads a cell of static storage that this clock
  // keeps current, so no reader can ever follow a pointer into a destroyed clock.
  void AttachClock();
  void DetachClock();
  bool IsAttached() const;

 private:
  void SetCurrent(int64_t now_ns);

  const int64_t m_start;
  const int64_t m_end;
  std::atomic<int> m_status;
  std::atomic<int64_t> m_current;
  std::atomic<int64_t> m_next_due{kNothingDue};
};

}  // namespace core
}  // namespace marlo
