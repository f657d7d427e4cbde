// The parts of the core engine that the core object steps: the market (instruments, quotes,
// chart series) and the trading counter, with what one step hands them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "marlo/bexa_api.h"
#include "marlo/records_fwd.h"

namespace structlog {
class Logger;
}

namespace marlo {
namespace core {

// What a part of the engine sees during one core step.
struct StepContext {
  BexaNodeDb& db;   // write records with db.WriteRecord / db.ReplaceRecord
  int64_t now;      // the core clock of this step (backtest time in a backtest)
  bool backtest;    // true while a backtest service drives the clock
};

// What a part answers for a command it was offered.
enum class CommandOutcome {
  kNotMine,   // another part handles this command id
  kFinished,  // result and error_msg are set; the core finishes it after publication
  kPending,   // the part finishes it in a later step (it calls the command's completion itself
              // by returning kFinished from Poll); the core enforces the command's time-out
};

// A part of the engine. All calls happen on the thread that runs the core's steps.
class EnginePart {
 public:
  virtual ~EnginePart() = default;
  // Brings the part up to ctx.now and writes its records; true when it wrote anything.
  virtual bool Advance(StepContext& ctx) = 0;
  // Offered every newly submitted command once, in submission order, before Advance.
  virtual CommandOutcome HandleCommand(const std::shared_ptr<UserCommand>& command,
                                       StepContext& ctx) = 0;
  // Offered every pending command of this part at each step; kFinished ends it.
  virtual CommandOutcome Poll(const std::shared_ptr<UserCommand>& command, StepContext& ctx) {
    return CommandOutcome::kPending;
  }
  // The core finished one of this part's pending commands by itself (its time-out ran out): the
  // part forgets the command and never writes to it again.
  virtual void Abandon(const std::shared_ptr<UserCommand>& command) {}
  // The earliest core time (ns) at which Advance has work, or INT64_MAX when nothing is due.
  virtual int64_t NextDueTime(int64_t now) const = 0;
  // Called when the core is closed.
  virtual void Close() {}
};

}  // namespace core
}  // namespace marlo
