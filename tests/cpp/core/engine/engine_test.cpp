// Tests of the core object: the order of a step's phases, command refusal and time-outs, the
// bounded wait, Close, exceptions leaving a step, backtest stepping and the account history.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/backtest_service.h"
#include "core/engine/engine.h"
#include "core/market/market.h"
#include "marlo/chart_data.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace {

using marlo::UserCommand;
using marlo::core::CommandOutcome;
using marlo::core::Engine;
using marlo::core::StepContext;

// The largest int64, which a part reports as its next due time when it has nothing scheduled. In
// the backtest test it is what lets the service reach its end with status 3.
constexpr int64_t kNothingDue = std::numeric_limits<int64_t>::max();

// A part whose behaviour each test sets: which command ids it takes and how, the records it
// writes when advanced, and its next due time. It logs every call.
class FakePart : public marlo::core::EnginePart {
 public:
  // Sets how HandleCommand treats a command id listed in modes. It either finishes the command,
  // finishes it with result 7 and a refusal text, throws, or leaves it pending until Poll finds
  // its id in finish_pending.
  enum class Mode { kFinish, kFail, kPending, kThrow };

  // Runs each queued write once and then clears the queue, so a write lands in exactly one step.
  // The return value tells the engine whether this step changed the store.
  bool Advance(StepContext& ctx) override {
    log->push_back("advance");
    advanced_at.push_back(ctx.now);
    bool wrote = false;
    for (auto& write : writes) {
      write(ctx.db);
      wrote = true;
    }
    writes.clear();
    return wrote;
  }

  // Ids missing from modes get kNotMine, and if no part takes a command the engine refuses it
  // itself. Only commands this part takes are logged.
  CommandOutcome HandleCommand(const std::shared_ptr<UserCommand>& command,
                               StepContext& ctx) override {
    auto it = modes.find(command->command_id);
    if (it == modes.end()) return CommandOutcome::kNotMine;
    log->push_back("handle " + std::to_string(command->command_id));
    switch (it->second) {
      case Mode::kFinish:
        return CommandOutcome::kFinished;
      case Mode::kFail:
        command->result = 7;
        command->error_msg = "refused by the part";
        return CommandOutcome::kFinished;
      case Mode::kThrow:
        throw std::runtime_error("part broke");
      case Mode::kPending:
        break;
    }
    return CommandOutcome::kPending;
  }

  // Counts every poll, so a test can show that a timed-out command is no longer polled. A pending
  // command finishes only once its id is put into finish_pending.
  CommandOutcome Poll(const std::shared_ptr<UserCommand>& command, StepContext& ctx) override {
    ++polls;
    if (finish_pending.count(command->command_id)) return CommandOutcome::kFinished;
    return CommandOutcome::kPending;
  }

  // Keeps each command the engine gave up on, which the time-out test expects to happen exactly
  // once per command.
  void Abandon(const std::shared_ptr<UserCommand>& command) override {
    abandoned.push_back(command);
  }

  // Ignores now and returns whatever the test last stored in next_due. This is how tests steer the
  // backtest clock and the step's wait.
  int64_t NextDueTime(int64_t now) const override { return next_due; }

  void Close() override { ++closes; }

  // The log is held by shared pointer, so callbacks made by a test can append to the same list.
  // Their entries then interleave in true order with the part's own entries.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::map<int32_t, Mode> modes;
  std::set<int32_t> finish_pending;
  std::vector<std::function<void(marlo::BexaNodeDb&)>> writes;
  std::vector<int64_t> advanced_at;
  std::vector<std::shared_ptr<UserCommand>> abandoned;
  int64_t next_due = kNothingDue;
  int polls = 0;
  int closes = 0;
};

// Makes a market session record under the fixed id "md_session". Tests write it through the part
// to give a step something to publish.
std::shared_ptr<marlo::md::Session> MakeSession(int32_t status) {
  auto session = std::make_shared<marlo::md::Session>();
  session->session_id = "md_session";
  session->status = status;
  return session;
}

// An engine with one fake part; the part stays reachable through the returned pointer.
struct Fixture {
  // The engine owns the part after AddPart. The raw pointer stays valid only while the engine
  // lives.
  explicit Fixture(const marlo::BexaApiOptions& options = marlo::BexaApiOptions())
      : engine(std::make_shared<Engine>(options, nullptr)) {
    auto owned = std::make_unique<FakePart>();
    part = owned.get();
    engine->AddPart(std::move(owned));
  }
  std::shared_ptr<Engine> engine;
  FakePart* part = nullptr;
};

TEST(EngineTest, StepWritesRecordsThenPublishesThenFinishesCommands) {
  Fixture f;
  auto log = f.part->log;
  f.part->modes[marlo::md::SubscribeQuote().command_id] = FakePart::Mode::kFinish;
  f.part->writes.push_back([](marlo::BexaNodeDb& db) { db.ReplaceRecord(MakeSession(1)); });

  auto db = f.engine->GetNodeDb();
  auto view = db->CreateView<marlo::md::Session>(nullptr, nullptr);
  view->AddStepCallback("seen", [log](auto node) {
    log->push_back(std::string("callback snapshot=") +
                   (node->snapshot ? std::to_string(node->snapshot->status) : "none"));
  });

  auto command = std::make_shared<marlo::md::SubscribeQuote>();
  int status_in_completion = -1;
  f.engine->SendCommandAsync(command, [&](std::shared_ptr<UserCommand> done) {
    status_in_completion = done->status;
    auto& sessions = db->readers.front()->GetRecords<marlo::md::Session>();
    auto it = sessions.find("md_session");
    log->push_back(std::string("completion snapshot=") +
                   (it != sessions.end() && it->second->snapshot
                        ? std::to_string(it->second->snapshot->status)
                        : "none"));
  });
  // SendCommandAsync only queues the command: its status stays 0 until a step takes it.
  EXPECT_EQ(command->status, 0);

  EXPECT_NE(f.engine->RunOnce(0), 0);
  EXPECT_EQ(command->status, marlo::kCommandFinished);
  EXPECT_EQ(command->result, 0);
  EXPECT_EQ(status_in_completion, marlo::kCommandFinished);
  // 20003 is the SubscribeQuote command id as the part logs it. The order shows the part taking
  // the command, then advancing and writing, then the view callback seeing the new snapshot, then
  // the completion function seeing it already published.
  const std::vector<std::string> expected = {"handle 20003", "advance", "callback snapshot=1",
                                             "completion snapshot=1"};
  EXPECT_EQ(*log, expected);
  // The part's own refusal text passes unchanged.
  f.part->modes[marlo::md::SubscribeQuote().command_id] = FakePart::Mode::kFail;
  auto refused = std::make_shared<marlo::md::SubscribeQuote>();
  f.engine->SendCommand(refused);
  f.engine->RunOnce(0);
  EXPECT_EQ(refused->result, 7);
  EXPECT_EQ(refused->error_msg, "refused by the part");
}

// Login (id 1) stays pending while the two orders (id 3) finish as they are taken. So the orders
// complete in the first step, and login's completion runs in the later step where Poll finishes
// it.
TEST(EngineTest, CompletionFunctionsRunInSubmissionOrderInTheFinishingStep) {
  Fixture f;
  f.part->modes[1] = FakePart::Mode::kPending;
  f.part->modes[3] = FakePart::Mode::kFinish;
  std::vector<std::string> ran;
  auto login = std::make_shared<marlo::future::ReqLogin>();
  auto first = std::make_shared<marlo::future::InsertOrder>();
  auto second = std::make_shared<marlo::future::InsertOrder>();
  f.engine->SendCommandAsync(login, [&](auto) { ran.push_back("login"); });
  f.engine->SendCommandAsync(first, [&](auto) { ran.push_back("first"); });
  f.engine->SendCommandAsync(second, [&](auto) { ran.push_back("second"); });

  f.engine->RunOnce(0);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(login->status, 0);

  f.part->finish_pending.insert(1);
  EXPECT_NE(f.engine->RunOnce(0), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "login"}));
  EXPECT_EQ(login->status, marlo::kCommandFinished);
  EXPECT_EQ(login->result, 0);
}

// TransferMoney has command id 11. With no part taking it, the step returns nonzero and the
// command is refused as unsupported with its id in the text. When the part throws, the exception
// leaves RunOnce, but the command is still finished with kResultPartFailed and the exception's
// text.
TEST(EngineTest, CommandsNoPartTakesOrThatBreakAPartAreFinishedWithAnError) {
  struct Case {
    const char* name;
    bool part_throws;
    int32_t result;
    std::string text;
  } cases[] = {
      {"unknown", false, marlo::core::kResultUnsupported, "不支持的请求, command_id=11"},
      {"throws", true, marlo::core::kResultPartFailed, "part broke"},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.part_throws) f.part->modes[11] = FakePart::Mode::kThrow;
    auto command = std::make_shared<marlo::future::TransferMoney>();
    f.engine->SendCommand(command);
    if (c.part_throws) {
      EXPECT_THROW(f.engine->RunOnce(0), std::runtime_error) << c.name;
    } else {
      EXPECT_NE(f.engine->RunOnce(0), 0) << c.name;
    }
    EXPECT_EQ(command->status, marlo::kCommandFinished) << c.name;
    EXPECT_EQ(command->result, c.result) << c.name;
    EXPECT_EQ(command->error_msg, c.text) << c.name;
  }
}

// Covers time-outs of zero, negative and 20 ms. Each ends with kResultTimedOut, a run of the
// completion function, and one Abandon call for the command. The cap of 2000 steps of at most 5 ms
// each stops a time-out that never fires from hanging the test.
TEST(EngineTest, EveryCommandIsFinishedByItsTimeOut) {
  for (int32_t timeout_ms : {0, -5, 20}) {
    Fixture f;
    f.part->modes[13] = FakePart::Mode::kPending;
    auto command = std::make_shared<marlo::future::QueryMarginRate>();
    command->timeout_ms = timeout_ms;
    bool completed = false;
    f.engine->SendCommandAsync(command, [&](auto done) { completed = done->status == 2; });
    int steps = 0;
    while (command->status != marlo::kCommandFinished && steps < 2000) {
      f.engine->RunOnce(5);
      ++steps;
    }
    ASSERT_EQ(command->status, marlo::kCommandFinished) << timeout_ms;
    EXPECT_EQ(command->result, marlo::core::kResultTimedOut) << timeout_ms;
    EXPECT_EQ(command->error_msg, "请求超时") << timeout_ms;
    EXPECT_TRUE(completed) << timeout_ms;
    ASSERT_EQ(f.part->abandoned.size(), 1u) << timeout_ms;
    EXPECT_EQ(f.part->abandoned[0], command) << timeout_ms;
    // A time-out of zero or less is over in the step that takes the command.
    if (timeout_ms <= 0) {
      EXPECT_EQ(steps, 1) << timeout_ms;
    }
    // The part is not polled for it any more.
    const int polls = f.part->polls;
    f.engine->RunOnce(0);
    EXPECT_EQ(f.part->polls, polls) << timeout_ms;
  }
}

// Waits of zero, negative, the smallest int64 and 3 ms all return 0 when nothing happens. None may
// block or misbehave on an overflowing negative value.
TEST(EngineTest, ReturnsZeroWhenNothingHappensAndWaitsNoLongerThanAsked) {
  Fixture f;
  for (int64_t wait : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min(), int64_t{3}}) {
    EXPECT_EQ(f.engine->RunOnce(wait), 0) << wait;
  }
  // A part that is due in the past makes no step sleep and no step spin for ever.
  f.part->next_due = 0;
  // A due time in the past must neither make the step sleep nor make it spin; it still reports no
  // work.
  EXPECT_EQ(f.engine->RunOnce(2), 0);
}

TEST(EngineTest, AHugeWaitEndsWhenACommandArrives) {
  // An unclamped wait would overflow the deadline and return at once without the command.
  Fixture f;
  f.part->modes[6] = FakePart::Mode::kFinish;
  auto command = std::make_shared<marlo::future::ConfirmSettlementInfo>();
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    f.engine->SendCommand(command);
  });
  // A wait of the largest int64 must be clamped before being added to the current time. The
  // command sent 20 ms later from another thread then wakes the step, which reports one piece of
  // work.
  const int result = f.engine->RunOnce(std::numeric_limits<int64_t>::max());
  sender.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(command->status, marlo::kCommandFinished);
  EXPECT_EQ(command->result, 0);
}

// RunOnce returns 0 with nothing to do and 1 in the step where the part wrote. Because that write
// is cleared after one step, the following call returns 0 again.
TEST(EngineTest, ACommandWaitsForAStepAndAStepReportsWrittenRecords) {
  Fixture f;
  EXPECT_EQ(f.engine->RunOnce(0), 0);
  f.part->writes.push_back([](marlo::BexaNodeDb& db) { db.ReplaceRecord(MakeSession(0)); });
  EXPECT_EQ(f.engine->RunOnce(0), 1);
  EXPECT_EQ(f.engine->RunOnce(0), 0);
}

TEST(EngineTest, CloseIsRepeatableRefusesCommandsAndKeepsTheStoreReadable) {
  Fixture f;
  f.part->modes[1] = FakePart::Mode::kPending;
  f.part->writes.push_back([](marlo::BexaNodeDb& db) { db.ReplaceRecord(MakeSession(1)); });
  auto pending = std::make_shared<marlo::future::ReqLogin>();
  std::vector<std::string> ran;
  f.engine->SendCommandAsync(pending, [&](auto) { ran.push_back("pending"); });
  f.engine->RunOnce(0);
  auto queued = std::make_shared<marlo::future::ReqLogin>();
  f.engine->SendCommand(queued);
  auto db = f.engine->GetNodeDb();

  // Close finishes both the pending and the queued command with kResultCoreClosed. Calling it
  // twice closes the part only once.
  f.engine->Close();
  f.engine->Close();
  EXPECT_TRUE(f.engine->IsClosed());
  EXPECT_EQ(f.part->closes, 1);
  for (const auto& command : {std::static_pointer_cast<UserCommand>(pending),
                              std::static_pointer_cast<UserCommand>(queued)}) {
    EXPECT_EQ(command->status, marlo::kCommandFinished);
    EXPECT_EQ(command->result, marlo::core::kResultCoreClosed);
    EXPECT_EQ(command->error_msg, "核心已关闭");
  }
  auto late = std::make_shared<marlo::md::SubscribeQuote>();
  // A command sent after Close is refused at submission. Its completion function is still deferred
  // to a step, like the pending one's.
  f.engine->SendCommandAsync(late, [&](auto) { ran.push_back("late"); });
  EXPECT_EQ(late->status, marlo::kCommandFinished);
  EXPECT_EQ(late->error_msg, "核心已关闭");
  EXPECT_TRUE(ran.empty());
  // Completion functions run in the next step, in submission order; a closed core never waits.
  EXPECT_NE(f.engine->RunOnce(std::numeric_limits<int64_t>::max()), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"pending", "late"}));
  // The step that ran the completions left nothing behind, so this call returns 0 at once despite
  // the largest wait.
  EXPECT_EQ(f.engine->RunOnce(std::numeric_limits<int64_t>::max()), 0);

  EXPECT_EQ(f.engine->GetNodeDb(), db);
  // The session written before Close stays readable through the same store object; the lock is
  // taken as for any reader.
  std::lock_guard<std::mutex> lock(db->GetMutex());
  auto& sessions = db->readers.front()->GetRecords<marlo::md::Session>();
  ASSERT_EQ(sessions.count("md_session"), 1u);
  EXPECT_EQ(sessions.at("md_session")->snapshot->status, 1);
}

// A step of a closed core still ends the last live step's changes: the snapshots agree, the
// views' step marks are gone and the chart serial has moved past every series version.
TEST(EngineTest, AStepAfterCloseEndsTheLastStepsChanges) {
  Fixture f;
  f.part->writes.push_back([](marlo::BexaNodeDb& db) { db.ReplaceRecord(MakeSession(1)); });
  auto db = f.engine->GetNodeDb();
  auto view = db->CreateView<marlo::md::Session>(nullptr, nullptr);
  int callbacks = 0;
  view->AddStepCallback("count", [&callbacks](auto) { ++callbacks; });
  ASSERT_NE(f.engine->RunOnce(0), 0);
  // Before the closed core's step, the node has no previous snapshot and the view holds one step
  // change. That step copies the snapshot into prev_snapshot, clears the changes and bumps the
  // chart serial, without running the callback again.
  auto node = db->readers.front()->GetRecords<marlo::md::Session>().at("md_session");
  EXPECT_FALSE(node->prev_snapshot);
  EXPECT_EQ(view->GetStepChanges().size(), 1u);
  const int64_t serial = f.engine->GetChartData()->update_serial;

  f.engine->Close();
  EXPECT_EQ(f.engine->RunOnce(0), 0);
  EXPECT_EQ(node->prev_snapshot, node->snapshot);
  EXPECT_EQ(node->snapshot->status, 1);
  EXPECT_TRUE(view->GetStepChanges().empty());
  EXPECT_GT(f.engine->GetChartData()->update_serial, serial);
  EXPECT_EQ(callbacks, 1);
}

// A closed core stays safe to use while a fresh core, made for the next API object, serves: the
// closed one refuses at once, never waits, keeps its store readable and its trading units and
// history usable, and (in a backtest) leaves the core clock to the fresh core's service, also
// when both cores were given the same service.
TEST(EngineTest, AClosedCoreStaysSafeWhileAFreshCoreServes) {
  constexpr int64_t kDay = 86400LL * 1000000000LL;
  constexpr int64_t kStart = 1704153600LL * 1000000000LL;  // 2024-01-02 08:00 at UTC+8
  enum class Clock { kLive, kOwnService, kSameService };
  // Covers a live core, one separate service per core, and one service shared by both cores.
  for (const Clock mode : {Clock::kLive, Clock::kOwnService, Clock::kSameService}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const bool backtest = mode != Clock::kLive;
    marlo::BexaApiOptions first_options;
    marlo::BexaApiOptions second_options;
    if (backtest) {
      first_options.backtest_service = marlo::md::BackTestService::Create(kStart, kStart + kDay);
      second_options.backtest_service =
          mode == Clock::kSameService
              ? first_options.backtest_service
              : marlo::md::BackTestService::Create(kStart + 7 * kDay, kStart + 8 * kDay);
    }
    // Reads the fresh service's current time before either core exists. The checks below then show
    // that creating the fresh core sets the core clock to it, and that the first core's end does
    // not move it.
    const int64_t second_time = backtest ? second_options.backtest_service->GetCurrentDateTime() : 0;
    auto first = marlo::BexaApi::Create(first_options, nullptr);
    first->RunOnce(0);
    first->Close();
    auto second = marlo::BexaApi::Create(second_options, nullptr);
    if (backtest) {
      EXPECT_EQ(marlo::NowAsEpochNano(), second_time);
    }

    auto login = std::make_shared<marlo::future::ReqLogin>();
    login->user_id = "BEXASIM";
    login->backend = 4;
    login->broker_id = "BexaSim";
    marlo::SyncRequest(second, login);
    EXPECT_EQ(login->result, 0) << login->error_msg;

    // A copy of the login that the fresh core accepted is refused by the closed core with
    // kResultCoreClosed.
    auto refused = std::make_shared<marlo::future::ReqLogin>(*login);
    marlo::SyncRequest(first, refused);
    EXPECT_EQ(refused->result, marlo::core::kResultCoreClosed);
    // Even with the largest wait, a closed core's step returns 0 at once.
    EXPECT_EQ(first->RunOnce(std::numeric_limits<int64_t>::max()), 0);
    {
      auto db = first->GetNodeDb();
      std::lock_guard<std::mutex> lock(db->GetMutex());
      const auto& sessions = db->readers.front()->GetRecords<marlo::md::Session>();
      ASSERT_EQ(sessions.count("md_session"), 1u);
      EXPECT_EQ(sessions.at("md_session")->snapshot->status, 1);
      EXPECT_EQ(db->readers.front()->GetRecords<marlo::future::LoginContent>().count("BEXASIM"),
                0u);
    }
    // The closed core's trading unit manager and history still answer calls. Its history holds
    // nothing up to a week past the second window's end.
    first->GetTradingUnitManager().DeleteTradingUnits("BEXASIM", 0);
    EXPECT_TRUE(first->GetAccountHistory()->GetRecords(0, kStart + 9 * kDay).empty());

    // The closed core's end leaves the fresh core's clock alone.
    first.reset();
    if (backtest) {
      EXPECT_EQ(marlo::NowAsEpochNano(), second_time);
    }
    const auto& contents = second->GetNodeDb()->readers.front()->GetRecords<marlo::future::LoginContent>();
    ASSERT_EQ(contents.count("BEXASIM"), 1u);
    EXPECT_TRUE(contents.at("BEXASIM")->snapshot->login_ready);
    second->Close();
  }
}

// The callback throws after the records are published and the command is finished. So RunOnce
// throws with the snapshot in place and the step change kept, but the completion function has not
// run yet.
TEST(EngineTest, AStepCallbackErrorLeavesAfterPublicationAndCommandsStillFinish) {
  Fixture f;
  f.part->modes[6] = FakePart::Mode::kFinish;
  f.part->writes.push_back([](marlo::BexaNodeDb& db) { db.ReplaceRecord(MakeSession(1)); });
  auto db = f.engine->GetNodeDb();
  auto view = db->CreateView<marlo::md::Session>(nullptr, nullptr);
  view->AddStepCallback("raise", [](auto) { throw std::runtime_error("callback failed"); });
  auto command = std::make_shared<marlo::future::ConfirmSettlementInfo>();
  int completions = 0;
  f.engine->SendCommandAsync(command, [&](auto) { ++completions; });

  EXPECT_THROW(f.engine->RunOnce(0), std::runtime_error);
  auto node = db->readers.front()->GetRecords<marlo::md::Session>().at("md_session");
  EXPECT_TRUE(node->snapshot);
  EXPECT_EQ(view->GetStepChanges().size(), 1u);
  EXPECT_EQ(command->status, marlo::kCommandFinished);
  EXPECT_EQ(completions, 0);
  // The completion function the error skipped runs in the next step.
  view.reset();
  EXPECT_NE(f.engine->RunOnce(0), 0);
  EXPECT_EQ(completions, 1);
}

// The first completion function throws and ends the step. The other two run, in order, in the
// following step, and "a" is not run again.
TEST(EngineTest, ACompletionErrorLeavesTheStepAndTheRestRunNextStep) {
  Fixture f;
  f.part->modes[6] = FakePart::Mode::kFinish;
  std::vector<std::string> ran;
  for (const char* name : {"a", "b", "c"}) {
    f.engine->SendCommandAsync(std::make_shared<marlo::future::ConfirmSettlementInfo>(),
                               [&ran, name](auto) {
                                 ran.push_back(name);
                                 if (std::string(name) == "a") throw std::logic_error("a failed");
                               });
  }
  EXPECT_THROW(f.engine->RunOnce(0), std::logic_error);
  EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
  EXPECT_NE(f.engine->RunOnce(0), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

// A RunOnce called from inside a completion function throws logic_error out of the outer step. The
// engine stays usable afterwards and has nothing left to do.
TEST(EngineTest, ANestedStepIsRefused) {
  Fixture f;
  f.part->modes[6] = FakePart::Mode::kFinish;
  auto engine = f.engine;
  engine->SendCommandAsync(std::make_shared<marlo::future::ConfirmSettlementInfo>(),
                           [engine](auto) { engine->RunOnce(0); });
  EXPECT_THROW(engine->RunOnce(0), std::logic_error);
  EXPECT_EQ(engine->RunOnce(0), 0);
}

// Each row sets the part's next due time, takes a step and then moves the clock. The clock goes to
// the due time when it lies ahead (3 minutes in), by kMinStepNs when it is already past, and to
// the window's end when it lies beyond. When nothing is due at the end, the service switches to
// status 3.
TEST(EngineTest, BacktestStepsTheClockToThePartsNextDueTimeAndEndsAtTheEnd) {
  constexpr int64_t kStart = 1622505600LL * 1000000000LL;  // 2021-06-01 00:00 UTC
  constexpr int64_t kMinute = 60LL * 1000000000LL;
  marlo::BexaApiOptions options;
  options.backtest_service = marlo::md::BackTestService::Create(kStart, kStart + 10 * kMinute);
  auto service = options.backtest_service;
  {
    Fixture f(options);
    // As soon as the engine is built, the service is in status 1 and the core clock is at kStart.
    // The first step then moves the service to status 2.
    EXPECT_EQ(service->GetStatus(), 1);
    EXPECT_EQ(marlo::NowAsEpochNano(), kStart);
    f.part->next_due = kStart + 3 * kMinute;

    // Never sleeps, whatever the wait.
    EXPECT_EQ(f.engine->RunOnce(std::numeric_limits<int64_t>::max()), 0);
    EXPECT_EQ(service->GetStatus(), 2);
    EXPECT_EQ(f.part->advanced_at.back(), kStart);

    struct Step {
      int64_t due;       // the part's next due time reported in the step before
      int64_t expected;  // the clock after UpdateDateTime
      int status;
    } steps[] = {
        {kStart + 3 * kMinute, kStart + 3 * kMinute, 2},
        {kStart, kStart + 3 * kMinute + marlo::core::BackTestServiceImpl::kMinStepNs, 2},
        {kStart + 20 * kMinute, kStart + 10 * kMinute, 2},
        {kNothingDue, kStart + 10 * kMinute, 3},
    };
    for (const Step& s : steps) {
      f.part->next_due = s.due;
      f.engine->RunOnce(0);
      service->UpdateDateTime();
      EXPECT_EQ(service->GetCurrentDateTime(), s.expected);
      EXPECT_EQ(marlo::NowAsEpochNano(), s.expected);
      EXPECT_EQ(service->GetStatus(), s.status);
    }
    f.engine->RunOnce(0);
    EXPECT_EQ(f.part->advanced_at.back(), kStart + 10 * kMinute);
    f.engine->Close();
    // The core clock is the system clock again once the core is closed.
    EXPECT_GT(marlo::NowAsEpochNano(), kStart + 100 * kMinute);
  }
  // The service keeps its window after the core that used it is gone.
  EXPECT_EQ(service->GetStartDateTime(), kStart);
  EXPECT_EQ(service->GetEndDateTime(), kStart + 10 * kMinute);
}

// A service that the backtest service's own Create did not make, here a bare subclass, is rejected
// by the engine's constructor with invalid_argument.
TEST(EngineTest, ABacktestServiceOfAnotherMakeIsRefused) {
  class Foreign : public marlo::md::BackTestService {
   public:
    int GetStatus() const override { return 1; }
    void UpdateDateTime() override {}
    int64_t GetCurrentDateTime() const override { return 0; }
    int64_t GetStartDateTime() const override { return 0; }
    int64_t GetEndDateTime() const override { return 0; }
  };
  marlo::BexaApiOptions options;
  options.backtest_service = std::make_shared<Foreign>();
  EXPECT_THROW(Engine(options, nullptr), std::invalid_argument);
}

// With and without a logger, the API object returns the same store, with one reader, and the same
// chart data on every call. Calling Close twice in a row is allowed.
TEST(EngineTest, CreateGivesTheSameStoreAndChartDataEveryTime) {
  structlog::Logger logger = structlog::Logger::Root().Clone();
  for (structlog::Logger* given : {static_cast<structlog::Logger*>(nullptr), &logger}) {
    auto api = marlo::BexaApi::Create(marlo::BexaApiOptions(), given);
    ASSERT_TRUE(api);
    auto db = api->GetNodeDb();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->readers.size(), 1u);
    EXPECT_EQ(api->GetNodeDb(), db);
    ASSERT_TRUE(api->GetChartData());
    EXPECT_EQ(api->GetChartData(), api->GetChartData());
    EXPECT_NE(api->GetAccountHistory(), nullptr);
    api->GetTradingUnitManager().DeleteTradingUnits("BEXASIM", 0);
    api->Close();
    api->Close();
  }
}

// The created core's own market part must publish md_session with status 1 within ten steps.
TEST(EngineTest, TheCreatedCorePublishesTheMarketSessionInItsSteps) {
  auto api = marlo::BexaApi::Create(marlo::BexaApiOptions(), nullptr);
  auto db = api->GetNodeDb();
  auto up = [&db] {
    auto& sessions = db->readers.front()->GetRecords<marlo::md::Session>();
    auto it = sessions.find("md_session");
    return it != sessions.end() && it->second->snapshot && it->second->snapshot->status == 1;
  };
  for (int step = 0; step < 10 && !up(); ++step) api->RunOnce(0);
  EXPECT_TRUE(up());
  api->Close();
}

// With a zero time-out, SyncRequest returns once the command has timed out instead of waiting for
// the pending part. A null API object is refused with invalid_argument.
TEST(EngineTest, SyncRequestStepsUntilTheCommandIsFinished) {
  Fixture f;
  f.part->modes[1] = FakePart::Mode::kPending;
  auto command = std::make_shared<marlo::future::ReqLogin>();
  command->timeout_ms = 0;
  std::shared_ptr<marlo::BexaApi> api = f.engine;
  marlo::SyncRequest(api, command);
  EXPECT_EQ(command->status, marlo::kCommandFinished);
  EXPECT_EQ(command->result, marlo::core::kResultTimedOut);
  EXPECT_THROW(marlo::SyncRequest(nullptr, command), std::invalid_argument);
}

// Records are appended out of time order, with kinds 3 and 8. They come back sorted by time,
// keeping append order among equal times, so t2 comes before s2 at time 30.
TEST(EngineTest, AccountHistoryKeepsTimeOrderAndGroupsAndFilters) {
  Fixture f;
  auto& store = f.engine->GetHistoryStore();
  store.Append(30, 3, "t2");
  store.Append(10, 8, "s1");
  store.Append(20, 3, "t1");
  store.Append(30, 8, "s2");
  marlo::future::AccountHistory* history = f.engine->GetAccountHistory();
  ASSERT_EQ(history, &store);

  auto all = history->GetRecords(0, 100);
  std::vector<std::string> texts;
  for (const auto& r : all) texts.push_back(r.json);
  EXPECT_EQ(texts, (std::vector<std::string>{"s1", "t1", "t2", "s2"}));
  // Both ends of the range count: 11 to 30 gives t1, t2 and s2. A range starting after 30, or one
  // whose start is above its end, gives nothing.
  EXPECT_EQ(history->GetRecords(11, 30).size(), 3u);
  EXPECT_TRUE(history->GetRecords(31, 100).empty());
  EXPECT_TRUE(history->GetRecords(100, 0).empty());

  auto is_trade = [](const auto&, const auto& b) { return b.kind == 3; };
  auto is_snapshot = [](const auto&, const auto& b) { return b.kind == 8; };
  std::vector<std::string> trades;
  for (const auto& group : history->GroupRecords(all, 2, is_trade)) {
    for (const auto& r : group) {
      if (r.kind == 3) trades.push_back(r.json);
    }
  }
  EXPECT_EQ(trades, (std::vector<std::string>{"t1", "t2"}));
  auto groups = history->GroupRecords(all, 2, is_trade);
  EXPECT_EQ(groups.size(), 2u);  // [s1 t1 t2] [s2]
  texts.clear();
  // FilterRecords keeps only the records the predicate accepts, here the two snapshots, in their
  // time order.
  for (const auto& r : history->FilterRecords(all, 2, is_snapshot)) texts.push_back(r.json);
  EXPECT_EQ(texts, (std::vector<std::string>{"s1", "s2"}));
}

}  // namespace

