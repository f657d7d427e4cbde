// Tests of the scripted core: queued records and snapshots, scripted command outcomes with
// records, order ids and delays, what it records of commands and waits, Close and backtests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/scripted_core.h"
#include "marlo/time.h"

namespace {

using marlo::core::ScriptedCore;
using marlo::core::ScriptedOutcome;

std::shared_ptr<marlo::md::Session> MakeSession(int32_t status) {
  auto session = std::make_shared<marlo::md::Session>();
  session->session_id = "md_session";
  session->status = status;
  return session;
}

std::shared_ptr<marlo::future::Order> MakeOrder(const std::string& key, const std::string& id) {
  auto order = std::make_shared<marlo::future::Order>();
  order->user_key = key;
  order->order_id = id;
  return order;
}

template <typename T>
std::shared_ptr<marlo::ContentNode<T>> Node(ScriptedCore& core, const std::string& key) {
  auto& map = core.GetNodeDb()->readers.front()->GetRecords<T>();
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

TEST(ScriptedCoreTest, QueuedRecordsAreAppliedAndPublishedInTheNextStep) {
  ScriptedCore core;
  auto first = MakeSession(0);
  core.QueueRecord(first);
  EXPECT_FALSE(Node<marlo::md::Session>(core, "md_session"));
  EXPECT_EQ(core.RunOnce(0), 1);
  auto node = Node<marlo::md::Session>(core, "md_session");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->snapshot, first);
  EXPECT_FALSE(node->prev_snapshot);

  auto second = MakeSession(1);
  core.QueueRecord(second);
  EXPECT_EQ(core.RunOnce(0), 1);
  EXPECT_EQ(node->snapshot, second);
  EXPECT_EQ(node->prev_snapshot, first);
  EXPECT_EQ(core.RunOnce(0), 0);
  EXPECT_EQ(node->prev_snapshot, second);

  core.QueueRemoval<marlo::md::Session>("md_session");
  core.RunOnce(0);
  EXPECT_FALSE(Node<marlo::md::Session>(core, "md_session"));
}

TEST(ScriptedCoreTest, BothSnapshotsEndAsTheTestSetsThemBeforeCallbacksRun) {
  ScriptedCore core;
  auto view = core.GetNodeDb()->CreateView<marlo::md::Session>(nullptr, nullptr);
  std::vector<std::pair<int, int>> seen;  // (snapshot, prev_snapshot) status, -1 for none
  view->AddStepCallback("seen", [&](auto node) {
    seen.emplace_back(node->snapshot ? node->snapshot->status : -1,
                      node->prev_snapshot ? node->prev_snapshot->status : -1);
  });
  struct Case {
    int32_t now;
    std::shared_ptr<const marlo::md::Session> prev;
    int expected_prev;
  } cases[] = {{1, MakeSession(5), 5}, {2, nullptr, -1}, {3, MakeSession(3), 3}};
  for (const Case& c : cases) {
    core.QueueRecord(MakeSession(c.now), c.prev);
    core.RunOnce(0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(static_cast<int>(c.now), c.expected_prev));
  }
}

TEST(ScriptedCoreTest, OutcomesFinishCommandsWithTheirRecordsAfterTheirDelay) {
  ScriptedCore core;
  core.QueueOutcome(3, ScriptedOutcome::Success().WithOrderId("7").WithRecord(MakeOrder("K", "7")));
  core.QueueOutcome(3, ScriptedOutcome::Failure(1, "资金不足").After(2));
  auto accepted = std::make_shared<marlo::future::InsertOrder>();
  auto refused = std::make_shared<marlo::future::InsertOrder>();
  accepted->user_id = refused->user_id = "K";
  std::shared_ptr<const marlo::future::Order> seen_in_completion;
  core.SendCommandAsync(accepted, [&](auto) {
    auto node = Node<marlo::future::Order>(core, "K|7");
    if (node) seen_in_completion = node->snapshot;
  });
  core.SendCommand(refused);

  EXPECT_EQ(core.RunOnce(0), 1);
  EXPECT_EQ(accepted->status, marlo::kCommandFinished);
  EXPECT_EQ(accepted->result, 0);
  EXPECT_EQ(accepted->order_id, "7");
  ASSERT_TRUE(seen_in_completion);
  EXPECT_EQ(seen_in_completion->order_id, "7");
  EXPECT_EQ(core.PendingCount(), 1u);

  for (int step = 0; step < 2; ++step) {
    EXPECT_EQ(refused->status, 0);
    core.RunOnce(0);
  }
  EXPECT_EQ(refused->status, marlo::kCommandFinished);
  EXPECT_EQ(refused->result, 1);
  EXPECT_EQ(refused->error_msg, "资金不足");
  EXPECT_TRUE(refused->order_id.empty());
}

TEST(ScriptedCoreTest, HandlersAndTheDefaultDecideWhatIsNotQueued) {
  ScriptedCore core;
  int next_id = 100;
  core.SetHandler(10002, [&](const std::shared_ptr<marlo::UserCommand>& command) {
    auto insert = std::static_pointer_cast<marlo::security::InsertOrder>(command);
    const std::string id = std::to_string(next_id++);
    auto order = std::make_shared<marlo::security::Order>();
    order->user_key = insert->user_id;
    order->order_id = id;
    return ScriptedOutcome::Success().WithOrderId(id).WithRecord(order);
  });
  core.SetDefaultOutcome(ScriptedOutcome::Failure(9, "no script"));

  auto stock = std::make_shared<marlo::security::InsertOrder>();
  stock->user_id = "S";
  auto other = std::make_shared<marlo::future::CancelOrder>();
  core.SendCommand(stock);
  core.SendCommand(other);
  core.RunOnce(0);
  EXPECT_EQ(stock->order_id, "100");
  EXPECT_EQ(stock->result, 0);
  EXPECT_TRUE(Node<marlo::security::Order>(core, "S|100"));
  EXPECT_EQ(other->result, 9);
  EXPECT_EQ(other->error_msg, "no script");
}

TEST(ScriptedCoreTest, RecordsEveryCommandAndWaitItReceives) {
  ScriptedCore core;
  auto login = std::make_shared<marlo::future::ReqLogin>();
  login->user_id = "A";
  auto quote = std::make_shared<marlo::md::SubscribeQuote>();
  core.SendCommand(login);
  marlo::SyncRequest(std::shared_ptr<marlo::BexaApi>(&core, [](auto*) {}), quote);  // one step of 10 ms at most
  for (int64_t wait : {int64_t{60}, int64_t{-3}, int64_t{2147483647}}) core.RunOnce(wait);

  EXPECT_EQ(core.Commands().size(), 2u);
  EXPECT_EQ(core.Commands()[0], login);
  EXPECT_EQ(core.LastCommandOf<marlo::future::ReqLogin>(), login);
  EXPECT_EQ(core.CommandsOf<marlo::md::SubscribeQuote>().size(), 1u);
  EXPECT_FALSE(core.LastCommandOf<marlo::future::InsertOrder>());
  EXPECT_EQ(core.Waits(), (std::vector<int64_t>{10, 60, -3, 2147483647}));
  EXPECT_EQ(core.StepCount(), 4);
}

TEST(ScriptedCoreTest, CloseRefusesCommandsAndIsCounted) {
  ScriptedCore core;
  core.QueueOutcome(1, ScriptedOutcome::Success().After(5));
  auto pending = std::make_shared<marlo::future::ReqLogin>();
  bool pending_done = false;
  core.SendCommandAsync(pending, [&](auto) { pending_done = true; });
  core.RunOnce(0);
  core.Close();
  core.Close();
  EXPECT_EQ(core.CloseCount(), 2);
  EXPECT_EQ(pending->status, marlo::kCommandFinished);
  EXPECT_EQ(pending->result, marlo::core::kResultCoreClosed);
  EXPECT_FALSE(pending_done);
  auto late = std::make_shared<marlo::future::ReqLogin>();
  core.SendCommand(late);
  EXPECT_EQ(late->status, marlo::kCommandFinished);
  EXPECT_EQ(late->error_msg, "核心已关闭");
  core.RunOnce(0);
  EXPECT_TRUE(pending_done);
}

TEST(ScriptedCoreTest, DrivesABacktestServiceLikeTheEngine) {
  constexpr int64_t kStart = 1622505600LL * 1000000000LL;
  marlo::BexaApiOptions options;
  constexpr int64_t kEnd = kStart + 10LL * 1000000000LL;
  options.backtest_service = marlo::md::BackTestService::Create(kStart, kEnd);
  auto service = options.backtest_service;
  {
    ScriptedCore core(options);
    EXPECT_EQ(service->GetStatus(), 1);
    core.SetNextDueTime(kStart + 400000000);
    core.RunOnce(0);
    EXPECT_EQ(service->GetStatus(), 2);
    service->UpdateDateTime();
    EXPECT_EQ(marlo::NowAsEpochNano(), kStart + 400000000);
    core.SetNextDueTime(marlo::core::BackTestServiceImpl::kNothingDue);
    core.RunOnce(0);
    service->UpdateDateTime();
    service->UpdateDateTime();
    EXPECT_EQ(service->GetStatus(), 3);
  }
  EXPECT_GT(marlo::NowAsEpochNano(), kEnd);
}

// A closed core that goes away later leaves the core clock to the core made after it, also when
// both were given the same backtest service.
TEST(ScriptedCoreTest, AClosedCoreLeavesTheClockToTheNextCore) {
  constexpr int64_t kStart = 1622505600LL * 1000000000LL;
  marlo::BexaApiOptions options;
  options.backtest_service = marlo::md::BackTestService::Create(kStart, kStart + 1000000000LL);
  auto first = std::make_unique<ScriptedCore>(options);
  first->RunOnce(0);
  first->Close();
  ScriptedCore second(options);
  first.reset();
  EXPECT_EQ(marlo::NowAsEpochNano(), kStart);
  second.Close();
  EXPECT_GT(marlo::NowAsEpochNano(), kStart);
}

TEST(ScriptedCoreTest, TradingUnitsAndHistoryAreRecorded) {
  ScriptedCore core;
  core.GetTradingUnitManager().DeleteTradingUnits("A", 0);
  core.GetTradingUnitManager().DeleteTradingUnits("B", 3);
  EXPECT_EQ(core.TradingUnitDeletes(),
            (std::vector<std::pair<std::string, int>>{{"A", 0}, {"B", 3}}));
  core.History().Append(5, 3, "{}");
  ASSERT_EQ(core.GetAccountHistory()->GetRecords(0, 10).size(), 1u);
  EXPECT_TRUE(core.GetChartData());
}

}  // namespace
