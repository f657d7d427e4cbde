// The scripted core's step: queued records and scripted command outcomes applied, publication,
// marks and step callbacks, then status 2 and completion functions, without ever sleeping.
#include "core/engine/scripted_core.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>

#include "marlo/chart_data.h"

namespace marlo {
namespace core {
namespace {

// Runs a test double of the core's step loop. Submit records each command under m_mutex and queues
// it in m_submitted, or in m_refused once closed. RunOnce takes both lists under the lock, runs
// the queued items, decides outcomes for newly taken commands, and finishes those whose delay has
// run out. It then runs the store's publish, reclaim, marks and callback phases and hands finished
// and refused entries to m_completions with the first captured exception. Close refuses every
// command not yet finished. Later RunOnce steps run their completion functions.
constexpr auto kEarlierSubmitted = [](const auto& a, const auto& b) { return a.seq < b.seq; };

// Used for commands submitted after Close and for those still queued or pending at Close; it sets
// the finished status right here.
void Refuse(UserCommand& command) {
  command.result = kResultCoreClosed;
  command.error_msg = kCoreClosedText;
  command.status = kCommandFinished;
}

}  // namespace

ScriptedCore::ScriptedCore(const BexaApiOptions& options)
    : m_db(std::make_shared<BexaNodeDb>(1)), m_chart(std::make_shared<ChartData>()) {
  m_backtest = std::dynamic_pointer_cast<BackTestServiceImpl>(options.backtest_service);
  if (m_backtest) m_backtest->AttachClock();
}

ScriptedCore::~ScriptedCore() {
  // Close released the clock already; detaching again would take it from a later core that was
  // given the same backtest service.
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    closed = m_closed;
  }
  if (m_backtest && !closed) m_backtest->DetachClock();
}

void ScriptedCore::QueueAction(std::function<void(BexaNodeDb&)> action) {
  QueuedItem item;
  item.apply = std::move(action);
  m_queue.push_back(std::move(item));
}

void ScriptedCore::QueueOutcome(int32_t command_id, ScriptedOutcome outcome) {
  m_outcomes[command_id].push_back(std::move(outcome));
}

void ScriptedCore::SetHandler(int32_t command_id, Handler handler) {
  m_handlers[command_id] = std::move(handler);
}

void ScriptedCore::SetDefaultOutcome(ScriptedOutcome outcome) {
  m_default_outcome = std::move(outcome);
}

std::vector<std::shared_ptr<UserCommand>> ScriptedCore::Commands() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_commands;
}

void ScriptedCore::SendCommand(std::shared_ptr<UserCommand> command) {
  Submit(std::move(command), nullptr);
}

void ScriptedCore::SendCommandAsync(std::shared_ptr<UserCommand> command, CommandCallback done) {
  Submit(std::move(command), std::move(done));
}

void ScriptedCore::Submit(std::shared_ptr<UserCommand> command, CommandCallback done) {
  if (!command) throw std::invalid_argument("a command must not be null");
  std::lock_guard<std::mutex> lock(m_mutex);
  // Status, result and error_msg are reset so a reused command object starts clean; m_commands
  // keeps every command, refused ones included.
  command->status = 0;
  command->result = 0;
  command->error_msg.clear();
  m_commands.push_back(command);
  Entry entry;
  entry.command = std::move(command);
  entry.done = std::move(done);
  // seq grows by one per submission, so sorting by it restores submission order after Close mixes
  // m_submitted and m_pending.
  entry.seq = m_next_seq++;
  if (m_closed) {
    Refuse(*entry.command);
    // A refused command without a callback is kept only in m_commands; its fields are already
    // final.
    if (entry.done) m_refused.push_back(std::move(entry));
    return;
  }
  m_submitted.push_back(std::move(entry));
}

// Precedence is queued outcomes for the id (first in, first out), then a non-empty handler, then
// the default; with two outcomes queued for id 5, the third id-5 command goes to the handler.
ScriptedOutcome ScriptedCore::Decide(const std::shared_ptr<UserCommand>& command) {
  auto queued = m_outcomes.find(command->command_id);
  if (queued != m_outcomes.end() && !queued->second.empty()) {
    ScriptedOutcome outcome = std::move(queued->second.front());
    queued->second.pop_front();
    return outcome;
  }
  auto handler = m_handlers.find(command->command_id);
  if (handler != m_handlers.end() && handler->second) return handler->second(command);
  return m_default_outcome;
}

int ScriptedCore::RunOnce(int64_t wait_ms) {
  m_waits.push_back(wait_ms);
  ++m_steps;
  if (m_backtest) m_backtest->Start();
  bool work = false;
  std::exception_ptr error;

  std::vector<Entry> fresh;
  std::vector<Entry> refused;
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Swapping under the lock lets other threads keep submitting while the rest of the step runs
    // without it.
    fresh.swap(m_submitted);
    refused.swap(m_refused);
    closed = m_closed;
  }

  // Apply phase: queued records first, then the outcomes of the commands finishing now.
  std::deque<QueuedItem> items;
  items.swap(m_queue);
  std::vector<std::function<void()>> after_publish;
  try {
    for (auto& item : items) {
      work = true;
      if (item.apply) item.apply(*m_db);
      if (item.after_publish) after_publish.push_back(std::move(item.after_publish));
    }
  } catch (...) {
    // The loop stops at the first exception; the remaining items and their after_publish functions
    // are dropped with the local deque.
    error = std::current_exception();
  }

  // Each command is decided once, in the step that takes it, so After(2) finishes in the third
  // step: delay 2 becomes 1, then 0, then the outcome applies.
  for (auto& entry : fresh) {
    entry.outcome = Decide(entry.command);
    m_pending.push_back(std::move(entry));
  }
  std::vector<Entry> finished;
  std::vector<Entry> still_pending;
  for (auto& entry : m_pending) {
    if (closed) {
      Refuse(*entry.command);
      finished.push_back(std::move(entry));
      continue;
    }
    if (entry.outcome.delay_steps > 0) {
      --entry.outcome.delay_steps;
      still_pending.push_back(std::move(entry));
      continue;
    }
    UserCommand& command = *entry.command;
    command.result = entry.outcome.result;
    command.error_msg = entry.outcome.error_msg;
    if (entry.outcome.order_id) {
      if (auto insert = std::dynamic_pointer_cast<future::InsertOrder>(entry.command)) {
        insert->order_id = *entry.outcome.order_id;
      } else if (auto stock = std::dynamic_pointer_cast<security::InsertOrder>(entry.command)) {
        stock->order_id = *entry.outcome.order_id;
      }
    }
    // After an error the writes are skipped, but the command still gets its result and finishes.
    if (!error) {
      try {
        for (auto& write : entry.outcome.writes) write(*m_db);
      } catch (...) {
        error = std::current_exception();
      }
    }
    finished.push_back(std::move(entry));
  }
  m_pending.swap(still_pending);

  // The store's step, with the test's snapshot settings between publication and the marks.
  try {
    m_db->Publish();
    {
      // The store mutex is held so the test's snapshot settings land between publication and the
      // marks.
      auto lock = std::unique_lock<std::mutex>(m_db->GetMutex());
      for (auto& set : after_publish) set();
    }
    m_db->ReclaimActions();
    m_db->PublishStepChanges();
    m_db->RunStepCallbacks();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  // Reported after every step, also when a phase threw.
  if (m_backtest) m_backtest->SetNextDueTime(m_next_due);

  // The step counts as work when any queued item ran or completions did something.
  if (m_completions.Finish(std::move(finished), std::move(refused), error)) work = true;
  return work ? 1 : 0;
}

void ScriptedCore::Close() {
  std::vector<Entry> taken;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every call is counted, repeated ones included.
    ++m_close_count;
    if (m_closed) return;
    m_closed = true;
    taken.swap(m_submitted);
  }
  // m_pending is used only on the test's thread, so it is moved without the lock.
  taken.insert(taken.end(), std::make_move_iterator(m_pending.begin()),
               std::make_move_iterator(m_pending.end()));
  m_pending.clear();
  std::sort(taken.begin(), taken.end(), kEarlierSubmitted);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : taken) {
    Refuse(*entry.command);
    if (entry.done) m_refused.push_back(std::move(entry));
  }
  // The clock is released here once; the destructor skips its detach after Close.
  if (m_backtest) m_backtest->DetachClock();
}

}  // namespace core
}  // namespace marlo
