// The core object: the step of the engine (commands, parts, publication, completions), the
// bounded wait between steps, closing, and marlo::BexaApi::Create and marlo::SyncRequest.
#include "core/engine/engine.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/counter/counter.h"
#include "core/engine/backtest_service.h"
#include "core/market/market.h"
#include "marlo/chart_data.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace marlo {
namespace core {
namespace {

// The shortest wait between two steps while a part reports work due but its step did nothing,
// so that a part whose due time does not move cannot make the wait spin.
constexpr int64_t kMinIdleNs = 1000000;  // 1 ms

void FinishWith(UserCommand& command, int32_t result, std::string error) {
  command.result = result;
  command.error_msg = std::move(error);
}

// Orders entries by submission.
constexpr auto kEarlierSubmitted = [](const auto& a, const auto& b) { return a.seq < b.seq; };

}  // namespace

std::shared_ptr<Engine> Engine::Create(const BexaApiOptions& options, structlog::Logger* logger) {
  auto engine = std::make_shared<Engine>(options, logger);
  std::unique_ptr<Market> market = Market::Create(options, engine->GetChartData(), engine->GetLogger());
  Market& market_ref = *market;
  engine->m_market = &market_ref;
  // The market advances first, so the counter matches against this step's quotes.
  engine->AddPart(std::move(market));
  CounterOptions counter_options;
  counter_options.backtest_service = options.backtest_service;
  counter_options.trading_units = &engine->m_trading_units;
  AccountHistoryStore* history = &engine->m_history;
  auto counter = std::make_unique<Counter>(
      market_ref, [history](future::AccountHisRecord record) { history->Append(std::move(record)); },
      counter_options);
  engine->m_counter = counter.get();
  engine->AddPart(std::move(counter));
  return engine;
}

Engine::Engine(const BexaApiOptions& options, structlog::Logger* logger)
    : m_options(options),
      m_db(std::make_shared<BexaNodeDb>(1)),
      m_chart(std::make_shared<ChartData>()),
      m_trading_units(options.trade_unit_db_path) {
  if (logger != nullptr) m_logger.emplace(logger->Clone());
  if (options.backtest_service) {
    m_backtest = std::dynamic_pointer_cast<BackTestServiceImpl>(options.backtest_service);
    if (!m_backtest) {
      throw std::invalid_argument("the backtest service must come from BackTestService::Create");
    }
    m_backtest->AttachClock();
  }
  if (m_logger) {
    m_logger->With("level", "info").With("msg", "core created").With("backtest", m_backtest != nullptr);
    if (m_backtest) {
      m_logger->With("backtest_start", static_cast<long>(m_backtest->GetStartDateTime()))
          .With("backtest_end", static_cast<long>(m_backtest->GetEndDateTime()));
    }
    m_logger->Emit(structlog::LogLevel::Info);
  }
}

Engine::~Engine() {
  try {
    Close();
  } catch (...) {
    // A destructor must not throw; Close has done what it could, so release the clock here.
    if (m_backtest) m_backtest->DetachClock();
  }
  // Close released the core clock already: detaching again here would take it from a later core
  // that was given the same backtest service.
  // Later parts may refer to earlier ones (the counter to the market): destroy them in reverse.
  while (!m_parts.empty()) m_parts.pop_back();
}

void Engine::AddPart(std::unique_ptr<EnginePart> part) {
  if (!part) throw std::invalid_argument("an engine part must not be null");
  m_parts.push_back(std::move(part));
}

structlog::Logger* Engine::GetLogger() { return m_logger ? &*m_logger : nullptr; }

bool Engine::IsClosed() const { return m_closed_flag.load(std::memory_order_acquire); }

void Engine::WatchQuote(const std::string& symbol) {
  if (m_market && !IsClosed()) m_market->CurrentQuote(symbol, NowAsEpochNano());
}

bool Engine::IsTradingTime(const std::string& symbol) const {
  if (!m_market) return true;
  if (!m_backtest) {
    return !m_counter || IsClosed() || m_counter->TakesOrders(symbol, NowAsEpochNano());
  }
  return m_market->IsTradingTime(symbol, m_backtest->GetCurrentDateTime());
}

std::shared_ptr<ChartData> Engine::GetChartData() { return m_chart; }

std::shared_ptr<BexaNodeDb> Engine::GetNodeDb() { return m_db; }

TradingUnitManager& Engine::GetTradingUnitManager() { return m_trading_units; }

future::AccountHistory* Engine::GetAccountHistory() { return &m_history; }

void Engine::SendCommand(std::shared_ptr<UserCommand> command) {
  Submit(std::move(command), nullptr);
}

void Engine::SendCommandAsync(std::shared_ptr<UserCommand> command, CommandCallback done) {
  Submit(std::move(command), std::move(done));
}

void Engine::Submit(std::shared_ptr<UserCommand> command, CommandCallback done) {
  if (!command) throw std::invalid_argument("a command must not be null");
  const auto now = Clock::now();
  {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    // A command submitted again starts over.
    command->status = 0;
    command->result = 0;
    command->error_msg.clear();
    Entry entry;
    entry.seq = m_next_seq++;
    entry.deadline = now + std::chrono::milliseconds(std::max<int32_t>(command->timeout_ms, 0));
    entry.command = std::move(command);
    entry.done = std::move(done);
    if (m_closed) {
      FinishWith(*entry.command, kResultCoreClosed, kCoreClosedText);
      entry.command->status = kCommandFinished;
      if (entry.done) m_refused.push_back(std::move(entry));
      return;
    }
    m_submitted.push_back(std::move(entry));
  }
  m_queue_cv.notify_all();
}

int Engine::RunOnce(int64_t wait_ms) {
  if (m_stepping.exchange(true, std::memory_order_acq_rel)) {
    throw std::logic_error("the core is already running a step");
  }
  struct Reset {
    std::atomic<bool>& flag;
    ~Reset() { flag.store(false, std::memory_order_release); }
  } reset{m_stepping};

  if (IsClosed()) return ClosedStep();
  const bool backtest = m_backtest != nullptr;
  if (backtest) {
    m_backtest->Start();
    wait_ms = 0;  // a backtest step never sleeps
  }
  wait_ms = std::clamp<int64_t>(wait_ms, 0, kMaxWaitMs);
  // A step that may not wait (every backtest step) needs no deadline, nor a read of the clock.
  const auto deadline =
      wait_ms == 0 ? Clock::time_point() : Clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const int work = Step(backtest);
    if (work != 0 || wait_ms == 0 || IsClosed()) return work;
    if (Clock::now() >= deadline) return 0;
    WaitForWork(deadline);
  }
}

int Engine::Step(bool backtest) {
  StepContext ctx{*m_db, backtest ? m_backtest->GetCurrentDateTime() : NowAsEpochNano(), backtest};
  const auto* const tail_before = m_db->tail;
  std::vector<Entry> fresh;
  std::vector<Entry> refused;
  {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    fresh.swap(m_submitted);
    refused.swap(m_refused);
  }
  bool work = false;
  std::exception_ptr error;
  std::vector<Entry> finished;
  // Records an error of a part: the command fails with its text, the first error leaves the
  // step once the step is complete.
  auto fail = [&error](UserCommand& command) {
    if (!error) error = std::current_exception();
    try {
      throw;
    } catch (const std::exception& e) {
      FinishWith(command, kResultPartFailed, e.what());
    } catch (...) {
      FinishWith(command, kResultPartFailed, kInternalErrorText);
    }
  };

  // Phase 1: commands and parts; every record of the step is written here.
  const std::size_t older = m_pending.size();
  for (auto& entry : fresh) {
    CommandOutcome outcome = CommandOutcome::kNotMine;
    try {
      for (std::size_t i = 0; i < m_parts.size() && outcome == CommandOutcome::kNotMine; ++i) {
        outcome = m_parts[i]->HandleCommand(entry.command, ctx);
        entry.part = i;
      }
    } catch (...) {
      fail(*entry.command);
      outcome = CommandOutcome::kFinished;
    }
    if (outcome == CommandOutcome::kPending) {
      m_pending.push_back(std::move(entry));
      continue;
    }
    if (outcome == CommandOutcome::kNotMine) {
      FinishWith(*entry.command, kResultUnsupported,
                 std::string(kUnsupportedText) +
                     ", command_id=" + std::to_string(entry.command->command_id));
      LogCommand("command refused: no part handles it", *entry.command);
    }
    finished.push_back(std::move(entry));
  }

  std::vector<Entry> still_pending;
  // The clock is read only when commands wait for an answer.
  const auto now = m_pending.empty() ? Clock::time_point() : Clock::now();
  for (std::size_t i = 0; i < m_pending.size(); ++i) {
    Entry& entry = m_pending[i];
    if (i < older) {
      CommandOutcome outcome = CommandOutcome::kPending;
      try {
        outcome = m_parts[entry.part]->Poll(entry.command, ctx);
      } catch (...) {
        fail(*entry.command);
        outcome = CommandOutcome::kFinished;
      }
      if (outcome == CommandOutcome::kFinished) {
        finished.push_back(std::move(entry));
        continue;
      }
    }
    if (entry.deadline <= now) {
      try {
        m_parts[entry.part]->Abandon(entry.command);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
      FinishWith(*entry.command, kResultTimedOut, kTimedOutText);
      LogCommand("command timed out", *entry.command);
      finished.push_back(std::move(entry));
      continue;
    }
    still_pending.push_back(std::move(entry));
  }
  m_pending.swap(still_pending);

  if (!error) {
    for (auto& part : m_parts) {
      try {
        if (part->Advance(ctx)) work = true;
      } catch (...) {
        error = std::current_exception();
        break;
      }
    }
  }
  if (m_db->tail != tail_before) work = true;

  // Phase 2: publication, view marks and step callbacks.
  try {
    m_db->FinishStep();
  } catch (...) {
    if (!error) error = std::current_exception();
  }

  int64_t due = std::numeric_limits<int64_t>::max();
  try {
    for (const auto& part : m_parts) due = std::min(due, part->NextDueTime(ctx.now));
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  m_next_due = due;
  if (backtest) m_backtest->SetNextDueTime(due);

  // Phase 3: finish the commands answered in this step, then run their completion functions.
  if (IsClosed()) {
    for (auto& entry : m_pending) {
      FinishWith(*entry.command, kResultCoreClosed, kCoreClosedText);
      finished.push_back(std::move(entry));
    }
    m_pending.clear();
  }
  if (m_completions.Finish(std::move(finished), std::move(refused), error)) work = true;
  return work ? 1 : 0;
}

int Engine::ClosedStep() {
  std::vector<Entry> finished;
  std::vector<Entry> refused;
  {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    finished.swap(m_submitted);
    refused.swap(m_refused);
  }
  finished.insert(finished.end(), std::make_move_iterator(m_pending.begin()),
                  std::make_move_iterator(m_pending.end()));
  m_pending.clear();
  // The parts write nothing any more, but the step still ends the last step's changes: nodes
  // published then get prev_snapshot := snapshot, the views' step marks are emptied, and the
  // chart serial moves past every series version, so nothing reads as changed after Close.
  std::exception_ptr error;
  try {
    m_db->FinishStep();
  } catch (...) {
    error = std::current_exception();
  }
  ++m_chart->update_serial;
  for (auto& entry : finished) FinishWith(*entry.command, kResultCoreClosed, kCoreClosedText);
  return m_completions.Finish(std::move(finished), std::move(refused), error) ? 1 : 0;
}

void Engine::WaitForWork(Clock::time_point deadline) {
  const auto now = Clock::now();
  auto wake = deadline;
  for (const auto& entry : m_pending) wake = std::min(wake, entry.deadline);
  if (m_next_due != std::numeric_limits<int64_t>::max()) {
    int64_t delta = 0;
    if (__builtin_sub_overflow(m_next_due, NowAsEpochNano(), &delta)) {
      delta = m_next_due > 0 ? std::numeric_limits<int64_t>::max() : 0;
    }
    delta = std::max(delta, kMinIdleNs);
    const int64_t left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    if (delta < left) wake = std::min(wake, now + std::chrono::nanoseconds(delta));
  }
  std::unique_lock<std::mutex> lock(m_queue_mutex);
  m_queue_cv.wait_until(lock, wake, [this] {
    return !m_submitted.empty() || !m_refused.empty() || m_closed;
  });
}

void Engine::Close() {
  std::vector<Entry> taken;
  {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    if (m_closed) return;
    m_closed = true;
    m_closed_flag.store(true, std::memory_order_release);
    taken.swap(m_submitted);
  }
  m_queue_cv.notify_all();
  // Between steps the pending commands are finished here; a Close from inside a step leaves
  // them to the end of that step.
  if (!m_stepping.load(std::memory_order_acquire)) {
    taken.insert(taken.end(), std::make_move_iterator(m_pending.begin()),
                 std::make_move_iterator(m_pending.end()));
    m_pending.clear();
  }
  std::sort(taken.begin(), taken.end(), kEarlierSubmitted);
  std::vector<Entry> completions;
  for (auto& entry : taken) {
    FinishWith(*entry.command, kResultCoreClosed, kCoreClosedText);
    entry.command->status = kCommandFinished;
    if (entry.done) completions.push_back(std::move(entry));
  }
  if (!completions.empty()) {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_refused.insert(m_refused.end(), std::make_move_iterator(completions.begin()),
                     std::make_move_iterator(completions.end()));
  }
  for (auto& part : m_parts) {
    try {
      part->Close();
    } catch (const std::exception& e) {
      if (m_logger) {
        m_logger->With("level", "error").With("msg", "engine part failed to close")
            .With("error", e.what()).Emit(structlog::LogLevel::Error);
      }
    }
  }
  if (m_backtest) m_backtest->DetachClock();
  if (m_logger) m_logger->With("level", "info").With("msg", "core closed").Emit(structlog::LogLevel::Info);
}

void Engine::LogCommand(const char* message, const UserCommand& command) {
  // Only the id and the outcome: command contents (passwords of logins) never reach the log.
  if (!m_logger) return;
  m_logger->With("level", "warning")
      .With("msg", message)
      .With("command_id", command.command_id)
      .With("error", command.error_msg)
      .Emit(structlog::LogLevel::Warning);
}

}  // namespace core

std::shared_ptr<BexaApi> BexaApi::Create(const BexaApiOptions& options, structlog::Logger* logger) {
  return core::Engine::Create(options, logger);
}

void SyncRequest(const std::shared_ptr<BexaApi>& api, const std::shared_ptr<UserCommand>& command) {
  if (!api || !command) throw std::invalid_argument("SyncRequest needs a core and a command");
  api->SendCommand(command);
  // A step returns as soon as it has work, so a short wait costs nothing while the command is
  // answered at once and keeps a pending command from spinning the processor.
  constexpr int64_t kStepWaitMs = 10;
  while (command->status != kCommandFinished) api->RunOnce(kStepWaitMs);
}

}  // namespace marlo
