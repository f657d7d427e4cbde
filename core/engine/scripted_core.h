// The scripted core: a marlo::BexaApi for tests that writes the records a test queues, finishes
// commands with the outcomes a test scripts, and records every command and wait it receives.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/counter/account_history.h"
#include "core/engine/backtest_service.h"
#include "core/engine/engine.h"
#include "marlo/bexa_api.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/trading_unit_manager.h"

namespace marlo {
namespace core {

// What the scripted core does with one command. Built with the helpers, for example
//   ScriptedOutcome::Success().WithOrderId("7").WithRecord(order)
//   ScriptedOutcome::Failure(1, "资金不足").After(2)
struct ScriptedOutcome {
  int32_t result = 0;
  std::string error_msg;
  // Written into the order_id of a futures or stock insert when set.
  std::optional<std::string> order_id;
  // Steps the command stays unfinished after the step that takes it (0: finished in that step).
  int delay_steps = 0;
  // Run in the apply phase of the finishing step, before the command gets status 2.
  std::vector<std::function<void(BexaNodeDb&)>> writes;

  static ScriptedOutcome Success() { return ScriptedOutcome(); }
  static ScriptedOutcome Failure(int32_t result, std::string error_msg) {
    ScriptedOutcome outcome;
    outcome.result = result;
    outcome.error_msg = std::move(error_msg);
    return outcome;
  }
  ScriptedOutcome& WithOrderId(std::string id) {
    order_id = std::move(id);
    return *this;
  }
  ScriptedOutcome& After(int steps) {
    delay_steps = steps;
    return *this;
  }
  // Writes `record` under its own key (GetKey) in the finishing step.
  template <typename R>
  ScriptedOutcome& WithRecord(std::shared_ptr<R> record) {
    std::shared_ptr<const std::remove_const_t<R>> shared = std::move(record);
    writes.push_back([shared](BexaNodeDb& db) { db.ReplaceRecord(shared); });
    return *this;
  }
  // Writes `record` under `key` in the finishing step; a null record removes the key.
  template <typename T>
  ScriptedOutcome& WithRecordAt(std::string key, std::shared_ptr<const T> record) {
    writes.push_back([key = std::move(key), record](BexaNodeDb& db) {
      db.WriteRecord<T>(key, record);
    });
    return *this;
  }
  ScriptedOutcome& WithAction(std::function<void(BexaNodeDb&)> action) {
    writes.push_back(std::move(action));
    return *this;
  }
};

// The scripted core runs the engine's step phases: it applies what is queued (records, actions,
// the outcomes of commands finishing in this step), then the store's publication, marks and
// step callbacks, then gives the finished commands status 2 and runs their completion functions
// in submission order. It never sleeps and keeps no clock: a command finishes exactly as its
// outcome says (a test of a time-out scripts the outcome, e.g. Failure(kResultTimedOut,
// kTimedOutText)). A command with nothing scripted for its id succeeds.
//
// Threads: SendCommand may come from any thread; everything else runs on the test's thread.
class ScriptedCore : public BexaApi {
 public:
  // Decides the outcome of a command from its contents (for example an insert's order record).
  using Handler = std::function<ScriptedOutcome(const std::shared_ptr<UserCommand>&)>;

  // A backtest service from BackTestService::Create in the options is driven like the engine
  // drives it: running from the first step, the core clock following it until Close, and the
  // next due time of SetNextDueTime reported after each step.
  explicit ScriptedCore(const BexaApiOptions& options = BexaApiOptions());
  ~ScriptedCore() override;

  ScriptedCore(const ScriptedCore&) = delete;
  ScriptedCore& operator=(const ScriptedCore&) = delete;

  // ---- Records, applied in the next step in the order they were queued.

  // Writes `record` under its own key (GetKey); after the step `snapshot` is the record and
  // `prev_snapshot` what `snapshot` held before.
  template <typename R>
  void QueueRecord(std::shared_ptr<R> record) {
    std::shared_ptr<const std::remove_const_t<R>> shared = std::move(record);
    QueueAction([shared](BexaNodeDb& db) { db.ReplaceRecord(shared); });
  }
  // As above, and after the step's publication `prev_snapshot` is `prev_snapshot` (may be null),
  // so that a test sets both snapshots as it wants before the step callbacks run.
  template <typename R>
  void QueueRecord(std::shared_ptr<R> record,
                   std::shared_ptr<const std::remove_const_t<R>> prev_snapshot) {
    using T = std::remove_const_t<R>;
    std::shared_ptr<const T> shared = std::move(record);
    auto node = std::make_shared<std::shared_ptr<ContentNode<T>>>();
    QueuedItem item;
    item.apply = [shared, node](BexaNodeDb& db) { *node = db.ReplaceRecord(shared); };
    item.after_publish = [node, prev_snapshot] {
      if (*node) (*node)->prev_snapshot = prev_snapshot;
    };
    m_queue.push_back(std::move(item));
  }
  // Writes `record` under `key`; a null record removes the key.
  template <typename T>
  void QueueRecordAt(std::string key, std::shared_ptr<const T> record) {
    QueueAction([key = std::move(key), record](BexaNodeDb& db) { db.WriteRecord<T>(key, record); });
  }
  template <typename T>
  void QueueRemoval(std::string key) {
    QueueRecordAt<T>(std::move(key), nullptr);
  }
  // Any work of the apply phase (chart data, several records at once).
  void QueueAction(std::function<void(BexaNodeDb&)> action);

  // ---- Command outcomes.

  // Queues the outcome of the next command with this id (first queued, first used).
  void QueueOutcome(int32_t command_id, ScriptedOutcome outcome);
  // Decides the outcome of commands of this id with nothing queued.
  void SetHandler(int32_t command_id, Handler handler);
  // The outcome of commands with nothing queued and no handler (initially success).
  void SetDefaultOutcome(ScriptedOutcome outcome);

  // ---- What the core received.

  // Every command submitted, in submission order (also those refused after Close).
  std::vector<std::shared_ptr<UserCommand>> Commands() const;
  // The submitted commands of one class, in submission order.
  template <typename C>
  std::vector<std::shared_ptr<C>> CommandsOf() const {
    std::vector<std::shared_ptr<C>> found;
    for (const auto& command : Commands()) {
      if (auto typed = std::dynamic_pointer_cast<C>(command)) found.push_back(std::move(typed));
    }
    return found;
  }
  // The last submitted command of one class, or null.
  template <typename C>
  std::shared_ptr<C> LastCommandOf() const {
    auto found = CommandsOf<C>();
    return found.empty() ? nullptr : found.back();
  }
  // Every wait argument of RunOnce, as received.
  const std::vector<int64_t>& Waits() const { return m_waits; }
  int StepCount() const { return m_steps; }
  int CloseCount() const { return m_close_count; }
  // Commands taken but not finished yet.
  std::size_t PendingCount() const { return m_pending.size(); }
  // Every DeleteTradingUnits call: (account key, unit).
  const std::vector<std::pair<std::string, int>>& TradingUnitDeletes() const {
    return m_trading_units.deletes;
  }
  AccountHistoryStore& History() { return m_history; }

  // The next due time reported to a backtest service after each step (initially nothing due).
  void SetNextDueTime(int64_t due_ns) { m_next_due = due_ns; }

  // ---- marlo::BexaApi

  int RunOnce(int64_t wait_ms) override;
  void SendCommand(std::shared_ptr<UserCommand> command) override;
  void SendCommandAsync(std::shared_ptr<UserCommand> command, CommandCallback done) override;
  std::shared_ptr<ChartData> GetChartData() override { return m_chart; }
  std::shared_ptr<BexaNodeDb> GetNodeDb() override { return m_db; }
  // Counts the call; commands not finished yet and later ones are refused with
  // kResultCoreClosed (completion functions run in the next step). The store stays readable.
  void Close() override;
  TradingUnitManager& GetTradingUnitManager() override { return m_trading_units; }
  future::AccountHistory* GetAccountHistory() override { return &m_history; }

 private:
  struct QueuedItem {
    std::function<void(BexaNodeDb&)> apply;
    std::function<void()> after_publish;  // runs after publication, before marks and callbacks
  };
  struct Entry {
    std::shared_ptr<UserCommand> command;
    CommandCallback done;
    uint64_t seq = 0;
    ScriptedOutcome outcome;
    bool decided = false;
  };
  class RecordingUnits : public TradingUnitManager {
   public:
    void DeleteTradingUnits(const std::string& account_key, int unit) override {
      deletes.emplace_back(account_key, unit);
    }
    std::vector<std::pair<std::string, int>> deletes;
  };

  void Submit(std::shared_ptr<UserCommand> command, CommandCallback done);
  ScriptedOutcome Decide(const std::shared_ptr<UserCommand>& command);

  std::shared_ptr<BexaNodeDb> m_db;
  std::shared_ptr<ChartData> m_chart;
  std::shared_ptr<BackTestServiceImpl> m_backtest;
  RecordingUnits m_trading_units;
  AccountHistoryStore m_history;

  std::deque<QueuedItem> m_queue;
  std::map<int32_t, std::deque<ScriptedOutcome>> m_outcomes;
  std::map<int32_t, Handler> m_handlers;
  ScriptedOutcome m_default_outcome;

  // Submission side, shared with submitting threads.
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<UserCommand>> m_commands;
  std::vector<Entry> m_submitted;
  std::vector<Entry> m_refused;
  uint64_t m_next_seq = 0;
  bool m_closed = false;

  std::vector<Entry> m_pending;
  CommandCompletions<Entry> m_completions;
  std::vector<int64_t> m_waits;
  int m_steps = 0;
  int m_close_count = 0;
  int64_t m_next_due = BackTestServiceImpl::kNothingDue;
};

}  // namespace core
}  // namespace marlo
