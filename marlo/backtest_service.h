// The backtest clock: steps simulated time from a window's start to its end. Readable from any
// thread while the Python thread steps it.
#pragma once

#include <cstdint>
#include <memory>

namespace marlo {
namespace md {

class BackTestService {
 public:
  enum Status : int { kStarting = 1, kRunning = 2, kFinished = 3 };

  static std::shared_ptr<BackTestService> Create(int64_t start_ns, int64_t end_ns);
  virtual ~BackTestService() = default;

  virtual int GetStatus() const = 0;
  // Advances the simulated time by one step.
  virtual void UpdateDateTime() = 0;
  virtual int64_t GetCurrentDateTime() const = 0;
  virtual int64_t GetStartDateTime() const = 0;
  virtual int64_t GetEndDateTime() const = 0;
};

}  // namespace md
}  // namespace marlo
