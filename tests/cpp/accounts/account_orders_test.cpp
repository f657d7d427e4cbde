// Tests of order insert and cancel, the notice feed and the order-state texts against the scripted
// core: the insert-outcome tables for futures and stocks with their exact notices, and an account
// destroyed while its callbacks are registered.
#include <limits>

#include "accounts_fixture.h"

namespace accounts_test {
namespace {

// Sets the key straight into m_account_key and gives Login an empty body; each test builds one of
// these and hands it a core and auth through Attach.
class KeyedAccount : public BexaSdk2::BexaBaseAccount {
 public:
  explicit KeyedAccount(const std::string& key) { m_account_key = key; }
  void Login() override {}
};

// Each field set here is read back from the record the account makes for a refused insert that the
// core did not store, so changing one means changing that check in FuturesInsertOutcomes too.
std::shared_ptr<marlo::future::InsertOrder> FuturesInsert() {
  auto command = std::make_shared<marlo::future::InsertOrder>();
  command->user_id = "a";
  command->exchange_id = "SHFE";
  command->instrument_id = "cu2201";
  command->direction = marlo::future::kSell;
  command->offset = marlo::future::kClose;
  command->volume = 3;
  command->price_type = marlo::future::kLimit;
  command->limit_price = 70000.5;
  command->volume_condition = marlo::future::kVolumeAll;
  command->time_condition = marlo::future::kIOC;
  return command;
}

// Direction, price type, volume and limit price are the fields StockInsertOutcomes compares on the
// record of a refused, unstored stock insert.
std::shared_ptr<marlo::security::InsertOrder> StockInsert() {
  auto command = std::make_shared<marlo::security::InsertOrder>();
  command->user_id = "a";
  command->exchange_id = "SSE";
  command->instrument_id = "600000";
  command->direction = marlo::security::kSell;
  command->price_type = marlo::security::kLimit;
  command->volume = 200;
  command->limit_price = 9.5;
  return command;
}

// An accepted insert yields a node only when the core stored a record. A refused one always yields
// a node with a record, which the account makes itself when the core stored none. Only the
// refused-and-stored case raises a notice, naming order id X.
TEST_F(AccountsTest, FuturesInsertOutcomes) {
  KeyedAccount a("a");
  Attach(a);
  struct Case {
    const char* name;
    bool success;
    bool stored;
    const char* notice;  // empty: none
  } cases[] = {
      {"accepted and stored", true, true, ""},
      {"accepted, not stored yet", true, false, ""},
      {"refused, stored", false, true, "通知: 账户:a 下单失败, 委托单编号:X, 资金不足"},
      {"refused, not stored", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices_.clear();
    const std::string id = std::string("X");
    ScriptedOutcome outcome =
        c.success ? ScriptedOutcome::Success() : ScriptedOutcome::Failure(1, "资金不足");
    outcome.WithOrderId(id);
    // MakeOrder keys the record as "a|X", the same key the removal at the end of each case takes
    // away.
    if (c.stored) outcome.WithRecord(MakeOrder("a", id, 0));
    core_->QueueOutcome(3, outcome);
    auto node = a.InsertOrder(FuturesInsert(), Sink());
    if (c.success) {
      EXPECT_EQ(static_cast<bool>(node), c.stored);
    } else {
      // Every refusal must return a node holding a record; its fields are checked only when the
      // account made that record itself.
      ASSERT_TRUE(node && node->record);
      if (!c.stored) {
        const auto& order = *node->record;
        EXPECT_EQ(order.user_key, "a");
        // rfind from position 0 can only match at the start, so a result of 0 means the generated
        // id begins with "bexasdk2|".
        EXPECT_EQ(order.order_id.rfind("bexasdk2|", 0), 0u);
        EXPECT_EQ(order.exchange_id, "SHFE");
        EXPECT_EQ(order.instrument_id, "cu2201");
        EXPECT_EQ(order.direction, marlo::future::kSell);
        EXPECT_EQ(order.offset, marlo::future::kClose);
        EXPECT_EQ(order.price_type, marlo::future::kLimit);
        EXPECT_DOUBLE_EQ(order.limit_price, 70000.5);
        EXPECT_EQ(order.volume_orign, 3);
        EXPECT_EQ(order.volume_left, 3);
        EXPECT_EQ(order.volume_condition, marlo::future::kVolumeAll);
        EXPECT_EQ(order.time_condition, marlo::future::kIOC);
        EXPECT_EQ(order.status, marlo::future::kFinished);
        EXPECT_EQ(order.last_msg, "资金不足");
        EXPECT_EQ(order.unit_id, 0);
        // The made-up record must also be published under its own key, so the first reader's map
        // hands back this very node.
        EXPECT_EQ(Node<marlo::future::Order>(order.GetKey()), node);
      }
    }
    EXPECT_EQ(notices_, c.notice[0] ? std::vector<std::string>{c.notice}
                                    : std::vector<std::string>{});
    // Removing "a|X" and running a step clears the stored order, so the next case starts with no
    // record under the same id.
    core_->QueueRemoval<marlo::future::Order>("a|X");
    core_->RunOnce(0);
  }
}

// Two refusals that carry no order id and no record must get two nodes with different generated
// ids. Each keeps its own failure text, and neither raises a notice.
TEST_F(AccountsTest, EveryRefusedInsertKeepsItsOwnRecord) {
  KeyedAccount a("a");
  Attach(a);
  core_->QueueOutcome(3, ScriptedOutcome::Failure(1, "first"));
  core_->QueueOutcome(3, ScriptedOutcome::Failure(2, "second"));
  auto first = a.InsertOrder(FuturesInsert(), Sink());
  auto second = a.InsertOrder(FuturesInsert(), Sink());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_NE(first->record->order_id, second->record->order_id);
  EXPECT_EQ(first->record->last_msg, "first");
  EXPECT_EQ(second->record->last_msg, "second");
  EXPECT_TRUE(notices_.empty());
}

TEST_F(AccountsTest, StockInsertOutcomes) {
  KeyedAccount a("a");
  Attach(a);
  // Refused and stored: the node, no notice.
  core_->QueueOutcome(10002, ScriptedOutcome::Failure(1, "x").WithOrderId("S").WithRecord([] {
    auto order = std::make_shared<marlo::security::Order>();
    order->user_key = "a";
    order->order_id = "S";
    return order;
  }()));
  auto stored = a.InsertStockOrder(StockInsert(), Sink());
  EXPECT_EQ(stored, Node<marlo::security::Order>("a|S"));
  EXPECT_TRUE(notices_.empty());
  // Accepted, not stored: empty.
  core_->QueueOutcome(10002, ScriptedOutcome::Success().WithOrderId("T"));
  EXPECT_FALSE(a.InsertStockOrder(StockInsert(), Sink()));
  // Refused, not stored: a finished record and a notice naming its id.
  core_->QueueOutcome(10002, ScriptedOutcome::Failure(1, "余额不足"));
  // Unlike the futures case, a refused unstored stock insert raises a notice. Its text embeds the
  // generated id, so the expectation is built from order.order_id.
  auto failed = a.InsertStockOrder(StockInsert(), Sink());
  ASSERT_TRUE(failed && failed->record);
  const auto& order = *failed->record;
  EXPECT_EQ(order.status, marlo::security::kFinished);
  // The stock record keeps the reason in status_msg, where the futures record uses last_msg.
  EXPECT_EQ(order.status_msg, "余额不足");
  EXPECT_EQ(order.direction, marlo::security::kSell);
  EXPECT_EQ(order.price_type, marlo::security::kLimit);
  EXPECT_EQ(order.volume_orign, 200);
  EXPECT_EQ(order.volume_left, 200);
  EXPECT_DOUBLE_EQ(order.limit_price, 9.5);
  EXPECT_EQ(notices_, (std::vector<std::string>{"通知: 下单失败, 委托单ID:" + order.order_id +
                                                ", 余额不足"}));
}

// With nothing queued, the cancels raise no notice. Once refused, each raises one notice in call
// order; the futures text names the account key and the stock text does not.
TEST_F(AccountsTest, CancelsReportOnlyRefusals) {
  KeyedAccount a("a");
  Attach(a);
  a.CancelOrder("1", Sink());
  a.CancelStockOrder("2", Sink());
  EXPECT_TRUE(notices_.empty());
  // The futures cancel carries the account key as user_id, the order id as given and a 10000 ms
  // timeout.
  auto cancel = core_->LastCommandOf<marlo::future::CancelOrder>();
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->user_id, "a");
  EXPECT_EQ(cancel->order_id, "1");
  EXPECT_EQ(cancel->timeout_ms, 10000);
  core_->QueueOutcome(4, ScriptedOutcome::Failure(1, "已成交"));
  core_->QueueOutcome(10003, ScriptedOutcome::Failure(1, "已撤"));
  a.CancelOrder("1", Sink());
  a.CancelStockOrder("2", Sink());
  EXPECT_EQ(notices_, (std::vector<std::string>{"通知: 账户:a 撤单失败, 委托单号:1, 已成交",
                                                "通知: 撤单失败, 委托单号:2, 已撤"}));
}

TEST_F(AccountsTest, NoticesGoToEveryAccountAndOrderStatesToTheirOwner) {
  KeyedAccount a("a");
  KeyedAccount empty_key("");
  Attach(a);
  Attach(empty_key);
  std::vector<std::string> a_texts;
  std::vector<std::string> b_texts;
  a.SubscribeNotice([&](const std::string& t) { a_texts.push_back(t); });
  empty_key.SubscribeNotice([&](const std::string& t) { b_texts.push_back(t); });
  // SubscribeNotice emits the connection notice at once, without a step; an empty key leaves two
  // spaces where the key would go.
  EXPECT_EQ(a_texts, (std::vector<std::string>{"通知: 账户 a 与交易服务器的网络连接已建立."}));
  EXPECT_EQ(b_texts, (std::vector<std::string>{"通知: 账户  与交易服务器的网络连接已建立."}));
  a.TrackOrderStatus([&](const std::string& t) { a_texts.push_back(t); });
  empty_key.TrackOrderStatus([&](const std::string& t) { b_texts.push_back(t); });
  a_texts.clear();
  b_texts.clear();

  auto notice = std::make_shared<marlo::future::Notice>();
  notice->seqno = 1;
  notice->message = "结算单已确认";
  core_->QueueRecord(notice);
  auto order = MakeOrder("a", "9", 0);
  order->direction = marlo::future::kBuy;
  order->offset = marlo::future::kOpen;
  order->volume_orign = 2;
  order->volume_left = 1;
  order->limit_price = 70000;
  order->status = marlo::future::kAlive;
  core_->QueueRecord(order);
  core_->RunOnce(0);
  // The fields run in this order: order id, exchange.instrument, offset, direction, both volumes,
  // the price with six decimals and the status name.
  EXPECT_EQ(a_texts, (std::vector<std::string>{
                         "通知: 账户 a 结算单已确认",
                         "通知: 账户 a, 订单号:9, 合约代码:SHFE.cu2201, 开平:OPEN, 方向:BUY, "
                         "委托数量:2, 未成交数量:1, 价格:70000.000000, 状态:ALIVE"}));
  EXPECT_EQ(b_texts, (std::vector<std::string>{"通知: 账户  结算单已确认"}));

  // With a message, and with enum codes the tables do not know.
  a_texts.clear();
  auto done = MakeOrder("a", "9", 0);
  done->status = marlo::future::kFinished;
  done->last_msg = "全部成交";
  // 42 is no offset the text table names, so the line must show the raw number.
  done->offset = static_cast<marlo::future::Offset>(42);
  core_->QueueRecord(done);
  core_->RunOnce(0);
  ASSERT_EQ(a_texts.size(), 1u);
  EXPECT_NE(a_texts[0].find(", 开平:42, "), std::string::npos) << a_texts[0];
  // With last_msg set, the message follows the status as the line's final field.
  EXPECT_EQ(a_texts[0].substr(a_texts[0].size() - std::string(", 状态:FINISHED, 信息:全部成交").size()),
            ", 状态:FINISHED, 信息:全部成交");
}

// Order 1 enters through an action that replaces the record in the store, and order 2 through the
// queue. Both speak once in the step; a later rerun of the callbacks must skip order 1.
TEST_F(AccountsTest, OrderWithoutSnapshotIsSkipped) {
  KeyedAccount a("a");
  Attach(a);
  a.TrackOrderStatus(Sink());
  // The step callbacks run after publication; a node whose snapshot was taken away says nothing.
  core_->QueueAction([](marlo::BexaNodeDb& db) {
    db.ReplaceRecord(std::shared_ptr<const marlo::future::Order>(MakeOrder("a", "1", 0)));
  });
  core_->QueueRecord(MakeOrder("a", "2", 0), nullptr);
  core_->RunOnce(0);
  EXPECT_EQ(notices_.size(), 2u);
  auto node = Node<marlo::future::Order>("a|1");
  ASSERT_TRUE(node);
  // Taking away order 1's snapshot is what must silence it on the rerun.
  node->snapshot.reset();
  // Reruns the order-status view's step callbacks by hand, with no core step in between.
  a.m_order_status_view->GetImpl()->RunStepCallbacks();
  EXPECT_EQ(notices_.size(), 3u);  // only order 2 spoke again
}

// An account destroyed while its notice and order-status callbacks and its order and position
// views are registered must leave nothing that later core steps call.
TEST_F(AccountsTest, DestroyedAccountLeavesNoLiveCallbacks) {
  int calls = 0;
  {
    auto doomed = std::make_shared<KeyedAccount>("a");
    Attach(*doomed);
    doomed->SubscribeNotice([&](const std::string&) { ++calls; });
    doomed->TrackOrderStatus([&](const std::string&) { ++calls; });
    doomed->GetOrders(0);
    doomed->GetPosition("SHFE.cu2201", 0);
  }
  // SubscribeNotice counted its connection notice while the account lived; resetting here keeps
  // only the calls made after destruction.
  calls = 0;
  auto notice = std::make_shared<marlo::future::Notice>();
  notice->message = "x";
  core_->QueueRecord(notice);
  core_->QueueRecord(MakeOrder("a", "1", 0));
  core_->QueueRecord(MakePosition("a", 0, "SHFE", "cu2201"));
  core_->RunOnce(0);
  core_->RunOnce(0);
  EXPECT_EQ(calls, 0);
  // A new account takes over the shared order view.
  KeyedAccount next("a");
  Attach(next);
  next.TrackOrderStatus(Sink());
  core_->QueueRecord(MakeOrder("a", "2", 0));
  core_->RunOnce(0);
  // The new account with the same key gets exactly one state text, for order 2.
  EXPECT_EQ(notices_.size(), 1u);
}

}  // namespace
}  // namespace accounts_test
