// The core object: one in-process engine behind marlo::BexaApi that steps its parts (the market
// and the counter) on the calling thread, keeps the record store and finishes every command.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/counter/account_history.h"
#include "core/counter/trading_unit_db.h"
#include "core/engine/command_completions.h"
#include "core/engine/engine_parts.h"
#include "marlo/bexa_api.h"
#include "structlog/structlog.h"

namespace marlo {
namespace core {

class BackTestServiceImpl;
class Counter;
class Market;

// Result codes and texts of the commands the core finishes by itself.
inline constexpr int32_t kResultPartFailed = -1;   // the part working on it raised an error
inline constexpr int32_t kResultTimedOut = -2;     // its timeout_ms ran out
inline constexpr int32_t kResultUnsupported = -3;  // no part handles its command id
inline constexpr int32_t kResultCoreClosed = -4;   // the core was closed
inline constexpr char kTimedOutText[] = "请求超时";
inline constexpr char kUnsupportedText[] = "不支持的请求";  // followed by ", command_id=<id>"
inline constexpr char kCoreClosedText[] = "核心已关闭";
inline constexpr char kInternalErrorText[] = "核心内部错误";  // a part raised a non-standard error

// The longest wait RunOnce accepts; larger values are clamped to it.
inline constexpr int64_t kMaxWaitMs = std::numeric_limits<int32_t>::max();

// The engine. Everything happens inside RunOnce on the calling thread; SendCommand and
// SendCommandAsync may be called from any thread. One step, in this order:
//   1. newly submitted commands are offered to the parts (a command no part takes is refused),
//      the parts' pending commands are polled, commands whose time-out ran out are finished,
//      and the parts are brought up to the clock; every record of the step is written here;
//   2. the store's FinishStep: publication of snapshots, reclamation of actions, view marks and
//      step callbacks;
//   3. the commands answered in this step get status 2 (their parts set result and error_msg),
//      then their completion functions run in submission order.
// An exception from a step callback or a completion function leaves RunOnce after the store's
// publication is complete and after every command of the step has its status; completion
// functions that did not run yet run at the start of the next step's third phase.
class Engine : public BexaApi {
 public:
  // The engine BexaApi::Create makes: the store, the chart data, the market and the counter.
  static std::shared_ptr<Engine> Create(const BexaApiOptions& options, structlog::Logger* logger);

  // An engine without parts (see AddPart). `logger` may be null; the engine logs through a
  // Clone of it. A backtest service in the options must come from BackTestService::Create; it
  // then drives the core clock until Close.
  Engine(const BexaApiOptions& options, structlog::Logger* logger);
  ~Engine() override;

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Adds a part; parts are offered commands and advanced in the order they were added. Call it
  // before the first step, on the thread that steps the core.
  void AddPart(std::unique_ptr<EnginePart> part);

  int RunOnce(int64_t wait_ms) override;
  void SendCommand(std::shared_ptr<UserCommand> command) override;
  void SendCommandAsync(std::shared_ptr<UserCommand> command, CommandCallback done) override;
  std::shared_ptr<ChartData> GetChartData() override;
  std::shared_ptr<BexaNodeDb> GetNodeDb() override;
  // Closes the parts and releases the core clock. Commands not yet finished are finished with
  // kResultCoreClosed; later commands are refused at once the same way (their completion
  // functions run in the next step). Repeatable; the store stays readable.
  void Close() override;
  TradingUnitManager& GetTradingUnitManager() override;
  future::AccountHistory* GetAccountHistory() override;

  // The store of the account history, with the append operation the counter uses.
  AccountHistoryStore& GetHistoryStore() { return m_history; }
  // The engine's logger (a Clone of the one it was given), or null; for the parts, which use it
  // on the stepping thread only.
  structlog::Logger* GetLogger();
  bool IsClosed() const;

  // For the core's strategy engines, between steps on the stepping thread. WatchQuote keeps the
  // quote of `symbol` current in the store from the next step on, whatever the commands' quote
  // subscriptions say (an unknown symbol is ignored). IsTradingTime tells whether the counter
  // takes orders of `symbol` now: live inside the instrument's sessions or the call auction
  // before them, in a backtest inside the instrument's sessions.
  void WatchQuote(const std::string& symbol);
  bool IsTradingTime(const std::string& symbol) const;

 private:
  using Clock = std::chrono::steady_clock;

  // A submitted command and what the core keeps of it until it is finished.
  struct Entry {
    std::shared_ptr<UserCommand> command;
    CommandCallback done;
    uint64_t seq = 0;             // submission order
    Clock::time_point deadline;   // submission time plus timeout_ms
    std::size_t part = 0;         // the part working on it, while pending
  };

  void Submit(std::shared_ptr<UserCommand> command, CommandCallback done);
  // One pass of the three phases; non-zero when it applied work.
  int Step(bool backtest);
  // A step of a closed core: finishes what is left, ends the last step's changes in the store
  // and the chart data (the parts write nothing new) and runs the outstanding completions.
  int ClosedStep();
  // Waits until `deadline`, a submission, a pending command's time-out or the parts' next due
  // time, whichever comes first.
  void WaitForWork(Clock::time_point deadline);
  void LogCommand(const char* message, const UserCommand& command);

  BexaApiOptions m_options;
  std::optional<structlog::Logger> m_logger;
  std::shared_ptr<BexaNodeDb> m_db;
  std::shared_ptr<ChartData> m_chart;
  TradingUnitDb m_trading_units;
  AccountHistoryStore m_history;
  std::shared_ptr<BackTestServiceImpl> m_backtest;
  std::vector<std::unique_ptr<EnginePart>> m_parts;
  Market* m_market = nullptr;    // one of m_parts, set by Create
  Counter* m_counter = nullptr;  // one of m_parts, set by Create

  // Submission side, shared with the submitting threads.
  std::mutex m_queue_mutex;
  std::condition_variable m_queue_cv;
  std::vector<Entry> m_submitted;  // not yet offered to the parts
  std::vector<Entry> m_refused;    // finished outside a step; completions still to run
  uint64_t m_next_seq = 0;
  bool m_closed = false;
  std::atomic<bool> m_closed_flag{false};

  // Stepping side: touched only by the thread inside RunOnce (or Close between steps).
  std::vector<Entry> m_pending;
  CommandCompletions<Entry> m_completions;
  int64_t m_next_due = std::numeric_limits<int64_t>::max();
  std::atomic<bool> m_stepping{false};
};

}  // namespace core
}  // namespace marlo
