// The engine as a whole: a simulated account logs in and trades against the engine's own market,
// and the order, trade, position and account records reach the store in the steps that follow.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "../../support/simulated_login.h"
#include "marlo/bexa_api.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace {

// Runs a whole engine with no backtest service, pinned by the mock clock to a morning inside the
// day session, and reads what it publishes from the first reader of its node store. Each test logs
// in the simulated account and sends commands with SyncRequest, which fills in result, error_msg
// and order_id. It then runs RunOnce a few times so that records published in later steps reach
// the store, and looks them up by key. Accounts use user|0|CNY, orders user|order id, and
// positions user|0|exchange.instrument. TearDown closes the API before it clears the mock clock,
// so no later test runs at the pinned time.
class EngineTrading : public ::testing::Test {
 protected:
  void SetUp() override {
    // A weekday morning inside the day session, so the market has quotes for the contract.
    marlo::MockDateTime(marlo::StringToEpochNano("2026-12-14 10:00:00"));
    api_ = marlo::BexaApi::Create(marlo::BexaApiOptions(), nullptr);
    // The store is taken once here, and every Records lookup reads through it.
    db_ = api_->GetNodeDb();
  }
  void TearDown() override {
    api_->Close();
    // Zero clears the mock, so NowAsEpochNano goes back to the real clock.
    marlo::MockDateTime(0);
  }

  void Login() {
    // Every test that trades calls this first; afterwards the account's records live under the
    // user id BEXASIM.
    test_support::LoginSimulatedAccount(api_, "BEXASIM");
  }

  // Returns a reference into the reader's map, not a copy, so a reference taken before later
  // RunOnce steps still sees what they publish. The trading test reads the account at the end
  // through the reference it took right after login.
  template <typename T>
  const auto& Records() {
    return db_->readers.front()->GetRecords<T>();
  }

  std::shared_ptr<marlo::BexaApi> api_;
  std::shared_ptr<marlo::BexaNodeDb> db_;
};

TEST_F(EngineTrading, LoginThenMarketOrderGivesOrderTradePositionAndAccount) {
  Login();
  const auto& accounts = Records<marlo::future::Account>();
  // Login alone publishes the account under user|0|CNY, with the starting balance checked next.
  ASSERT_EQ(accounts.count("BEXASIM|0|CNY"), 1u);
  EXPECT_DOUBLE_EQ(accounts.at("BEXASIM|0|CNY")->record->balance, 10000000.0);

  auto insert = std::make_shared<marlo::future::InsertOrder>();
  insert->user_id = "BEXASIM";
  insert->exchange_id = "SHFE";
  insert->instrument_id = "cu2701";
  insert->direction = marlo::future::kBuy;
  insert->offset = marlo::future::kOpen;
  insert->volume = 2;
  // A market price with immediate-or-cancel: the order fills at once or whatever is left is
  // cancelled, so it cannot rest.
  insert->price_type = marlo::future::kAny;
  insert->time_condition = marlo::future::kIOC;
  marlo::SyncRequest(api_, insert);
  ASSERT_EQ(insert->result, 0) << insert->error_msg;
  ASSERT_FALSE(insert->order_id.empty());

  // Order, trade, position and account records arrive in the steps after the insert, so the engine
  // runs five times before any of them is read.
  for (int i = 0; i < 5; ++i) api_->RunOnce(0);

  const auto& orders = Records<marlo::future::Order>();
  ASSERT_EQ(orders.count("BEXASIM|" + insert->order_id), 1u);
  auto order = orders.at("BEXASIM|" + insert->order_id)->snapshot;
  ASSERT_TRUE(order);
  EXPECT_EQ(order->status, marlo::future::kFinished);
  // Both lots filled: the order is finished with nothing left.
  EXPECT_EQ(order->volume_left, 0);

  bool traded = false;
  // Trades are not keyed by order id, so every trade is scanned for ones that carry this insert's
  // order id.
  for (const auto& [key, node] : Records<marlo::future::Trade>()) {
    if (node->record && node->record->order_id == insert->order_id) {
      traded = true;
      EXPECT_EQ(node->record->volume, 2);
    }
  }
  EXPECT_TRUE(traded);

  const auto& positions = Records<marlo::future::Position>();
  ASSERT_EQ(positions.count("BEXASIM|0|SHFE.cu2701"), 1u);
  auto position = positions.at("BEXASIM|0|SHFE.cu2701")->snapshot;
  ASSERT_TRUE(position);
  // The two legs are summed, so the check holds however the 2 lots are split between them.
  EXPECT_EQ(position->long_leg_1.volume_today + position->long_leg_2.volume_today, 2);

  auto account = accounts.at("BEXASIM|0|CNY")->snapshot;
  ASSERT_TRUE(account);
  EXPECT_GT(account->margin, 0.0);
  EXPECT_GT(account->commission, 0.0);
  // Opening charged margin and commission, so available falls below the starting 10000000.
  EXPECT_LT(account->available, 10000000.0);
}

// Every refused insert gets an order id of its own, and its finished order record is published
// under account key|order id, with the account key and unit, in the step that finishes it.
TEST_F(EngineTrading, EachRefusedInsertIsPublishedUnderAnOrderIdOfItsOwn) {
  Login();
  // Each case gives the account, contract, volume and unit to send. The last case repeats the
  // first, to show that an identical refusal still gets a new id.
  struct Case {
    const char* name;
    const char* account;
    const char* instrument;
    int volume;
    int unit;
  } cases[] = {
      {"no volume", "BEXASIM", "cu2701", 0, 2},
      {"unknown contract", "BEXASIM", "zz9999", 1, 0},
      {"account not logged in", "NOBODY", "cu2701", 1, 5},
      {"same refusal again", "BEXASIM", "cu2701", 0, 2},
  };
  // Every order id seen so far; a false .second from insert means a duplicate id.
  std::set<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto insert = std::make_shared<marlo::future::InsertOrder>();
    insert->user_id = c.account;
    insert->exchange_id = "SHFE";
    insert->instrument_id = c.instrument;
    insert->direction = marlo::future::kBuy;
    insert->offset = marlo::future::kOpen;
    insert->volume = c.volume;
    insert->price_type = marlo::future::kLimit;
    insert->limit_price = 1.0;
    insert->unit_id = c.unit;
    marlo::SyncRequest(api_, insert);
    EXPECT_NE(insert->result, 0);
    EXPECT_FALSE(insert->error_msg.empty());
    ASSERT_FALSE(insert->order_id.empty());
    // The ids are collected across all cases, so this also fails when a repeated refusal gets an
    // earlier id back.
    EXPECT_TRUE(ids.insert(insert->order_id).second) << insert->order_id;

    const auto& orders = Records<marlo::future::Order>();
    // The key uses the case's own account, even one that never logged in.
    const std::string key = std::string(c.account) + "|" + insert->order_id;
    // No RunOnce runs between the request and this lookup.
    ASSERT_EQ(orders.count(key), 1u) << key;
    auto order = orders.at(key)->snapshot;
    ASSERT_TRUE(order);
    EXPECT_EQ(order->status, marlo::future::kFinished);
    EXPECT_EQ(order->user_key, c.account);
    EXPECT_EQ(order->unit_id, c.unit);
    // The order record keeps the same message that the command returned.
    EXPECT_EQ(order->last_msg, insert->error_msg);
  }
}

TEST_F(EngineTrading, LiveCounterLoginIsRefused) {
  // No Login() here: a futures login with this user id on backend 0 must come back with a nonzero
  // result and a message.
  auto login = std::make_shared<marlo::future::ReqLogin>();
  login->user_id = "8888";
  login->backend = 0;
  marlo::SyncRequest(api_, login);
  EXPECT_NE(login->result, 0);
  EXPECT_FALSE(login->error_msg.empty());
}

}  // namespace
