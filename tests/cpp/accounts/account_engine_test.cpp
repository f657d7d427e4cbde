// Whole-engine tests of the accounts: a simulated and a futures paper account log in through the
// engine, insert a marketable order and see order, trade, position and account records in the
// following steps; a live-counter login is refused with the engine's text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "accounts/bexa_auth.h"
#include "accounts/bexa_brook.h"
#include "accounts/bexa_ctp.h"
#include "accounts/bexa_sim.h"
#include "marlo/bexa_api.h"
#include "marlo/time.h"

namespace {

using namespace BexaSdk2;

// A fixture around a real engine made with default options, rather than the scripted core. Each
// test creates its own engine and steps it by hand with RunOnce(0). The clock is mocked in SetUp
// and reset in TearDown, and every notice an account gives lands in notices_ through Sink.
class AccountEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A weekday morning inside the day session, so the market quotes the contract.
    marlo::MockDateTime(marlo::StringToEpochNano("2026-12-14 10:00:00"));
    api_ = marlo::BexaApi::Create(marlo::BexaApiOptions(), nullptr);
    auth_ = std::make_shared<BexaAuth>();
    auth_->m_user_name = "engine_user";
  }
  void TearDown() override {
    // The engine closes before the clock mock is reset, which undoes SetUp in reverse order.
    api_->Close();
    marlo::MockDateTime(0);
  }

  // The account gets its engine and auth before anything else, since calls before attachment
  // raise. The notice sink is set before Login so that login notices are kept, and order tracking
  // starts only once the login has returned.
  void LogIn(BexaBaseAccount& account) {
    account.SetApi(api_);
    account.SetAuth(auth_);
    account.SubscribeNotice(Sink());
    account.Login();
    account.TrackOrderStatus(Sink());
  }

  NoticeCallback Sink() {
    return [this](const std::string& text) { notices_.push_back(text); };
  }

  // Inserts a marketable buy of two lots and steps the engine a few times.
  std::shared_ptr<marlo::ContentNode<marlo::future::Order>> BuyTwo(BexaBaseAccount& account) {
    // The order is a market-price IOC buy of two opening lots on SHFE cu2701, made to fill at once
    // during the steps that follow.
    auto insert = std::make_shared<marlo::future::InsertOrder>();
    insert->user_id = account.m_account_key;
    insert->exchange_id = "SHFE";
    insert->instrument_id = "cu2701";
    insert->direction = marlo::future::kBuy;
    insert->offset = marlo::future::kOpen;
    insert->volume = 2;
    insert->price_type = marlo::future::kAny;
    insert->time_condition = marlo::future::kIOC;
    // InsertOrder may return no node. In that case the order is looked up after the steps, by the
    // order_id that the insert call wrote back into the command.
    auto node = account.InsertOrder(insert, Sink());
    EXPECT_EQ(insert->result, 0) << insert->error_msg;
    // Five steps give the engine room to accept the order, fill it and publish the trade, position
    // and account records that ExpectTraded reads.
    for (int i = 0; i < 5; ++i) api_->RunOnce(0);
    if (!node) node = account.GetOrder(insert->order_id);
    return node;
  }

  // Checks each record the fill touches. The order is finished with nothing left, at least one
  // trade exists, two lots are held today, the margin is above zero, and a state notice reported
  // FINISHED.
  void ExpectTraded(BexaBaseAccount& account) {
    auto order = BuyTwo(account);
    ASSERT_TRUE(order && order->snapshot);
    EXPECT_EQ(order->snapshot->status, marlo::future::kFinished);
    EXPECT_EQ(order->snapshot->volume_left, 0);
    EXPECT_EQ(account.GetOrders(0).count(order->snapshot->order_id), 1u);
    EXPECT_FALSE(account.GetTrades(0).empty());
    auto position = account.GetPosition("SHFE.cu2701", 0);
    ASSERT_TRUE(position && position->record);
    // The two lots may be split between the two long legs, so their sum is checked rather than one
    // leg alone.
    EXPECT_EQ(position->record->long_leg_1.volume_today + position->record->long_leg_2.volume_today,
              2);
    EXPECT_EQ(account.GetPositions(0).count("SHFE.cu2701"), 1u);
    auto funds = account.GetAccount(0);
    ASSERT_TRUE(funds && funds->record);
    EXPECT_GT(funds->record->margin, 0.0);
    bool state_notice = false;
    // A matching notice starts with the notice prefix and the account key, and holds the FINISHED
    // status anywhere after that.
    for (const auto& text : notices_) {
      if (text.find("通知: 账户 " + account.m_account_key + ", 订单号:") == 0 &&
          text.find("状态:FINISHED") != std::string::npos) {
        state_notice = true;
      }
    }
    EXPECT_TRUE(state_notice);
  }

  std::shared_ptr<marlo::BexaApi> api_;
  std::shared_ptr<BexaAuth> auth_;
  std::vector<std::string> notices_;
};

// The balance is read after three steps and before the buy, while no margin is yet taken from the
// initial 5000000.
TEST_F(AccountEngineTest, SimulatedAccountTradesAndHasItsInitialBalance) {
  BexaSim sim(5000000.0, "BEXASIM");
  LogIn(sim);
  for (int i = 0; i < 3; ++i) api_->RunOnce(0);
  EXPECT_DOUBLE_EQ(sim.GetAccount(0)->record->balance, 5000000.0);
  ExpectTraded(sim);
}

TEST_F(AccountEngineTest, FuturesPaperAccountTrades) {
  BexaBrook brook(0, "");
  LogIn(brook);
  // The paper account has no key until login, when it takes the auth's user name.
  EXPECT_EQ(brook.m_account_key, "engine_user");
  ExpectTraded(brook);
}

TEST_F(AccountEngineTest, LiveCounterLoginIsRefusedWithTheEnginesText) {
  // The front at port 1 on loopback is not expected to answer, so Login must throw. The message
  // must carry the login-failure prefix; the rest is whatever the engine reports.
  BexaCtp ctp("tcp://127.0.0.1:1", "9999", "app", "auth", "u", "p", 0);
  ctp.SetApi(api_);
  ctp.SetAuth(auth_);
  try {
    ctp.Login();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // rfind with start 0 matches only at the beginning, so this checks for a prefix.
    EXPECT_EQ(std::string(e.what()).rfind("用户登录失败, ", 0), 0u) << e.what();
  }
}

}  // namespace
