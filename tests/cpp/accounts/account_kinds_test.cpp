// Tests of the account kinds against the scripted core: the login command each kind sends, the
// readiness wait, refusals, the settlement confirmation, the simulated account's transfer,
// margin and commission settings, and the CTP margin-rate query.
#include <cmath>
#include <cstdlib>

#include "accounts/bexa_account.h"
#include "accounts/bexa_brook.h"
#include "accounts/bexa_brook_stock.h"
#include "accounts/bexa_ctp.h"
#include "accounts/bexa_http_client.h"
#include "accounts/bexa_rohon.h"
#include "accounts/bexa_sim.h"
#include "accounts_fixture.h"

namespace accounts_test {
namespace {

using namespace BexaSdk2;

// The login command fields that the kinds fill, compared whole with the operator== below. One test
// case then states a full expected command in a single brace list.
struct LoginFields {
  int backend;
  std::string user_id, broker_id, user_name, password, td_url, product_info, ctp_broker_id;
  std::vector<std::string> fronts;
  std::string ctp_product_info, app_id, auth_code;
};

// The fields are copied in the struct's member order, and ctp_front_list becomes fronts.
LoginFields Fields(const marlo::future::ReqLogin& c) {
  return {c.backend,     c.user_id,       c.broker_id,      c.user_name,
          c.password,    c.td_url,        c.product_info,   c.ctp_broker_id,
          c.ctp_front_list, c.ctp_product_info, c.app_id,   c.auth_code};
}

bool operator==(const LoginFields& x, const LoginFields& y) {
  return x.backend == y.backend && x.user_id == y.user_id && x.broker_id == y.broker_id &&
         x.user_name == y.user_name && x.password == y.password && x.td_url == y.td_url &&
         x.product_info == y.product_info && x.ctp_broker_id == y.ctp_broker_id &&
         x.fronts == y.fronts && x.ctp_product_info == y.ctp_product_info &&
         x.app_id == y.app_id && x.auth_code == y.auth_code;
}

// Each case gets a fresh ScriptedCore, so LastCommandOf sees only that account's commands. The
// handler under 1 treats each command as a ReqLogin and answers with a login record that has both
// readiness flags set, so Login returns without waiting for further steps.
TEST_F(AccountsTest, LoginCommandPerKind) {
  struct Case {
    const char* name;
    std::shared_ptr<BexaBaseAccount> account;
    int kind;
    std::string key;
    LoginFields fields;
    // Whether a ConfirmSettlementInfo follows the login; only the gateway and ctp cases expect
    // one.
    bool confirms;
  } cases[] = {
      {"gateway", std::make_shared<BexaAccount>("9999", "acc", "pw", 0, "tcp://td"), 2, "acc",
       {3, "acc", "9999", "acc", "pw", "tcp://td", "XBNRDH_NROI_1.0", "", {}, "", "", ""}, true},
      {"futures paper", std::make_shared<BexaBrook>(0, ""), 1, "paper_user",
       {3, "paper_user", "Brook模拟", "paper_user", "paper_user", kBrookDefaultTdUrl, "", "", {},
        "", "", ""},
       false},
      {"rohon", std::make_shared<BexaRohon>("tcp://f", "b", "app", "auth", "u", "p", 0), 4, "u",
       {5, "u", "b", "u", "p", "", "", "b", {"tcp://f"}, "xbnrdh_nroisdk_01", "app", "auth"},
       false},
      {"ctp", std::make_shared<BexaCtp>("tcp://f", "b", "app", "auth", "u", "p", 0), 3, "u",
       {0, "u", "b", "u", "p", "", "", "b", {"tcp://f"}, "XBNRDH_NROI_1.0", "app", "auth"}, true},
      {"sim", std::make_shared<BexaSim>(10000000.0, "BEXASIM"), 0, "BEXASIM",
       {4, "BEXASIM", "BexaSim", "BEXASIM", "", "", "", "", {}, "", "", ""}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto core = std::make_shared<ScriptedCore>();
    core->SetHandler(1, [](const std::shared_ptr<marlo::UserCommand>& command) {
      auto& login = static_cast<marlo::future::ReqLogin&>(*command);
      return ScriptedOutcome::Success().WithRecord(FuturesLogin(login.user_id, true, true));
    });
    c.account->SetApi(core);
    c.account->SetAuth(auth_);
    EXPECT_EQ(c.account->m_kind, c.kind);
    c.account->Login();
    EXPECT_EQ(c.account->m_account_key, c.key);
    auto login = core->LastCommandOf<marlo::future::ReqLogin>();
    ASSERT_TRUE(login);
    // The command sent is the same object the account keeps in m_req_login, not a copy.
    EXPECT_EQ(login, c.account->m_req_login);
    // Logins are sent with a 30000 ms timeout and the settlement confirmation with 10000 ms, keyed
    // to the account key.
    EXPECT_EQ(login->timeout_ms, 30000);
    EXPECT_TRUE(Fields(*login) == c.fields);
    auto confirm = core->LastCommandOf<marlo::future::ConfirmSettlementInfo>();
    EXPECT_EQ(static_cast<bool>(confirm), c.confirms);
    if (confirm) {
      EXPECT_EQ(confirm->user_id, c.key);
      EXPECT_EQ(confirm->timeout_ms, 10000);
    }
  }
}

// A futures paper account holds neither a key nor a login command before Login. Each Login builds
// a new ReqLogin, so the pointer differs after the second call, and a td_url given at construction
// replaces the default.
TEST_F(AccountsTest, PaperAccountsTakeTheirKeyAtLogin) {
  BexaBrook brook(0, "wss://own/trade");
  EXPECT_EQ(brook.m_account_key, "");
  EXPECT_FALSE(brook.m_req_login);
  Attach(brook);
  brook.Login();
  EXPECT_EQ(brook.m_req_login->td_url, "wss://own/trade");
  auto first = brook.m_req_login;
  brook.Login();
  EXPECT_NE(brook.m_req_login, first);

  // The stock paper account sends a security ReqLogin, kept in m_stock_req_login, and leaves the
  // futures command null. Its key, user name and password are all the auth user with the same
  // suffix.
  BexaBrookStock stock(0, "");
  Attach(stock);
  stock.Login();
  EXPECT_EQ(stock.m_account_key, "paper_user-sim-securities");
  EXPECT_FALSE(stock.m_req_login);
  auto login = core_->LastCommandOf<marlo::security::ReqLogin>();
  ASSERT_TRUE(login);
  EXPECT_EQ(login, stock.m_stock_req_login);
  EXPECT_EQ(login->user_id, "paper_user-sim-securities");
  EXPECT_EQ(login->user_name, "paper_user-sim-securities");
  EXPECT_EQ(login->password, "paper_user-sim-securities");
  EXPECT_EQ(login->backend, 1);
  EXPECT_EQ(login->broker_id, "Brook股票模拟");
  EXPECT_EQ(login->td_url, kBrookStockDefaultTdUrl);
  EXPECT_EQ(login->timeout_ms, 30000);
  // The stock account resolves units as an account that is not the local simulator.
  EXPECT_EQ(stock.GetCurrentUnitID(0), 0);
}

// Each refusal is queued on the shared core before the Login it targets. It surfaces as
// runtime_error whose text is the login-failure prefix followed by the command's own message.
TEST_F(AccountsTest, RefusedLoginsRaiseTheCommandsError) {
  core_->QueueOutcome(10001, ScriptedOutcome::Failure(1, "股票账户不存在"));
  BexaBrookStock stock(0, "");
  Attach(stock);
  try {
    stock.Login();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "用户登录失败, 股票账户不存在");
  }
  core_->QueueOutcome(1, ScriptedOutcome::Failure(1, "密码错误"));
  BexaRohon rohon("f", "b", "a", "c", "u", "p", 0);
  Attach(rohon);
  EXPECT_THROW(rohon.Login(), std::runtime_error);

  // The CTP refusal arrives through the completion function during the wait, a step later.
  core_->QueueOutcome(1, ScriptedOutcome::Failure(1, "CTP:不合法的登录").After(1));
  // Login has to keep stepping to see this refusal, since it finishes one step after the command
  // is sent.
  BexaCtp ctp("f", "b", "a", "c", "u", "p", 0);
  Attach(ctp);
  try {
    ctp.Login();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "用户登录失败, CTP:不合法的登录");
  }
  // A refused login sends no settlement confirmation.
  EXPECT_FALSE(core_->LastCommandOf<marlo::future::ConfirmSettlementInfo>());
}

TEST_F(AccountsTest, WaitGoesOnUntilBothReadinessFlagsAndIgnoresTheConfirmation) {
  // The login writes a record with one flag; a record callback then queues the ready record for
  // a later step.
  core_->QueueOutcome(1, ScriptedOutcome::Success().WithRecord(FuturesLogin("acc", true, false)));
  // The confirmation is refused, yet Login must still succeed: its outcome does not decide the
  // login.
  core_->QueueOutcome(6, ScriptedOutcome::Failure(1, "确认失败"));
  // A view on login records whose step callback sees each update. Only on the first half-ready
  // step does it queue a record with both flags, so readiness comes one step later.
  auto watcher = core_->GetNodeDb()->CreateView<marlo::future::LoginContent>(nullptr, nullptr);
  int half_ready_steps = 0;
  watcher->AddStepCallback("w", [&](std::shared_ptr<marlo::ContentNode<marlo::future::LoginContent>> node) {
    if (!node->record->data_ready && ++half_ready_steps == 1) {
      core_->QueueRecord(FuturesLogin("acc", true, true));
    }
  });
  BexaAccount account("b", "acc", "p", 0, "tcp://td");
  Attach(account);
  EXPECT_NO_THROW(account.Login());
  // Exactly one half-ready step was seen, so Login waited across steps instead of returning on the
  // first login record.
  EXPECT_EQ(half_ready_steps, 1);
  EXPECT_TRUE(core_->LastCommandOf<marlo::future::ConfirmSettlementInfo>());
}

TEST_F(AccountsTest, GatewayAccountWithoutAddressFailsTheLookupBeforeSendingAnything) {
  // With the lookup setting removed from the environment and an empty td_url, the broker 9999
  // cannot be resolved. Login must throw before any command reaches the core.
  unsetenv(kBrokerLookupUrlSetting);
  BexaAccount account("9999", "acc", "p", 0, "");
  Attach(account);
  try {
    account.Login();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "不支持该期货公司 - 9999，请联系期货公司.");
  }
  EXPECT_TRUE(core_->Commands().empty());
}

// Login moves the simulator's balance to the initial amount, from a starting 10000000 as these
// cases show. An init of 5000000 withdraws 5000000 (deposit false), 20000000 deposits 10000000,
// and 10000000 sends 0 as a withdrawal.
TEST_F(AccountsTest, SimulatedAccountTransfersToItsInitialBalance) {
  struct Case {
    double init;
    double amount;
    bool deposit;
  } cases[] = {{10000000.0, 0.0, false},
               {5000000.0, 5000000.0, false},
               {20000000.0, 10000000.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init);
    // Each case uses its own key because all of them share core_, and LastCommandOf picks up only
    // the latest transfer.
    BexaSim sim(c.init, "s" + std::to_string(static_cast<int64_t>(c.init)));
    Attach(sim);
    sim.Login();
    auto transfer = core_->LastCommandOf<marlo::future::TransferMoney>();
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->user_id, sim.m_account_key);
    EXPECT_DOUBLE_EQ(transfer->amount, c.amount);
    EXPECT_EQ(transfer->deposit, c.deposit);
  }
  // A NaN initial amount still sends a transfer, and that transfer is a withdrawal.
  BexaSim nan_sim(std::nan(""), "n");
  Attach(nan_sim);
  nan_sim.Login();
  EXPECT_FALSE(core_->LastCommandOf<marlo::future::TransferMoney>()->deposit);

  // With an empty key the simulator makes one up, and it is different for each instance.
  BexaSim x(1.0, ""), y(1.0, "");
  EXPECT_NE(x.m_account_key, y.m_account_key);
  EXPECT_FALSE(x.m_account_key.empty());
}

std::shared_ptr<marlo::md::Instrument> Instrument(const std::string& symbol, double margin,
                                                  double commission) {
  auto record = std::make_shared<marlo::md::Instrument>();
  record->symbol = symbol;
  record->margin = margin;
  record->commission = commission;
  return record;
}

// Each RateEntry holds two values; the tests below fill margins and commissions with lists of such
// pairs.
std::shared_ptr<marlo::future::Rate> Rate(const std::string& key, const std::string& instrument,
                                          std::vector<marlo::future::RateEntry> margins,
                                          std::vector<marlo::future::RateEntry> commissions) {
  auto rate = std::make_shared<marlo::future::Rate>();
  rate->user_key = key;
  rate->instrument_id = instrument;
  rate->margins = std::move(margins);
  rate->commissions = std::move(commissions);
  return rate;
}

// A commission type chooses which of the three slots (open, close, close today) carries the value;
// the other slots are sent as NaN. An unknown type sends all three as NaN, but it is still sent,
// and SetCommission returns the value given.
TEST_F(AccountsTest, SimulatedAccountCommissionTable) {
  BexaSim sim(1.0, "s");
  Attach(sim);
  // The subscription brings the instrument in.
  core_->SetHandler(20001, [](const std::shared_ptr<marlo::UserCommand>&) {
    return ScriptedOutcome::Success()
        .WithRecord(Instrument("SHFE.cu2201", 26000, 5.0))
        .WithRecord(Instrument("DCE.m2201", 3000, 1.5));
  });
  const double nan = std::nan("");
  struct SetCase {
    const char* symbol;
    const char* type;
    std::vector<double> sent;  // empty: refused before sending
  } set_cases[] = {
      {"SHFE.cu2201", "ALL", {50, 50, 50}},
      {"SHFE.cu2201", "OPEN", {50, nan, nan}},
      {"SHFE.cu2201", "CLOSE", {nan, 50, nan}},
      {"SHFE.cu2201", "CLOSETODAY", {nan, nan, 50}},
      {"SHFE.cu2201", "odd", {nan, nan, nan}},
      {"DCE.m2201", "CLOSETODAY", {}},
  };
  // The DCE case must be refused for close today before anything is sent, including the instrument
  // subscription that a successful set sends first.
  for (const auto& c : set_cases) {
    SCOPED_TRACE(std::string(c.symbol) + " " + c.type);
    const size_t before = core_->CommandsOf<marlo::future::SetCommissionRate>().size();
    if (c.sent.empty()) {
      const size_t subs = core_->CommandsOf<marlo::md::SubscribeObjectInfo>().size();
      try {
        sim.SetCommission(c.symbol, 50, c.type);
        ADD_FAILURE();
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "非上期所合约不支持平今 CLOSETODAY.");
      }
      EXPECT_EQ(core_->CommandsOf<marlo::md::SubscribeObjectInfo>().size(), subs);
      EXPECT_EQ(core_->CommandsOf<marlo::future::SetCommissionRate>().size(), before);
      continue;
    }
    EXPECT_EQ(sim.SetCommission(c.symbol, 50, c.type), 50);
    auto sent = core_->LastCommandOf<marlo::future::SetCommissionRate>();
    ASSERT_EQ(core_->CommandsOf<marlo::future::SetCommissionRate>().size(), before + 1);
    EXPECT_EQ(sent->symbol, c.symbol);
    EXPECT_EQ(sent->user_id, "s");
    for (size_t i = 0; i < 3; ++i) {
      if (std::isnan(c.sent[i])) {
        EXPECT_TRUE(std::isnan(sent->commissions[i])) << i;
      } else {
        EXPECT_EQ(sent->commissions[i], c.sent[i]) << i;
      }
    }
    auto sub = core_->LastCommandOf<marlo::md::SubscribeObjectInfo>();
    EXPECT_EQ(sub->symbols, std::vector<std::string>{c.symbol});
    // Outside backtest mode the subscription carries time -1.
    EXPECT_EQ(sub->time, -1);
  }

  // Reading: the account's Rate record where set, else the instrument's commission.
  core_->QueueRecord(Rate("s", "cu2201", {}, {{50, nan}, {nan, nan}, {7, nan}}));
  // The cu2201 Rate holds open 50, close NaN and close today 7. OPEN reads 50 and CLOSETODAY reads
  // 7, while CLOSE falls back to the instrument's 5.0. ALL and an unknown type also read 5.0.
  core_->RunOnce(0);
  struct GetCase {
    const char* type;
    double expected;
  } get_cases[] = {{"OPEN", 50}, {"CLOSE", 5.0}, {"CLOSETODAY", 7}, {"ALL", 5.0}, {"x", 5.0}};
  for (const auto& c : get_cases) {
    EXPECT_EQ(sim.GetCommission("SHFE.cu2201", c.type), c.expected) << c.type;
  }
  // With no Rate node, the fallback value passed in is returned.
  EXPECT_EQ(BexaSim::GetCommissionByOffset(nullptr, 0, 3.0), 3.0);

  // Backtest mode carries the core clock; the generator advances per subscription.
  const int64_t seed = sim.m_rand_seed;
  sim.EnableBacktestMode();
  sim.SubInstrumentInfo("SHFE.cu2201");
  auto sub = core_->LastCommandOf<marlo::md::SubscribeObjectInfo>();
  EXPECT_NE(sub->time, -1);
  // The query id is the seed stepped once by the generator: the seed times 16807, modulo
  // 2147483647.
  EXPECT_EQ(sub->query_id, std::to_string(seed * 16807 % 2147483647));
  // A refused subscription throws, with the subscription-failure prefix before the core's message.
  core_->QueueOutcome(20001, ScriptedOutcome::Failure(1, "无此合约"));
  try {
    sim.SubInstrumentInfo("SHFE.none");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "合约订阅信息订阅失败:无此合约");
  }
}

TEST_F(AccountsTest, SimulatedAccountMargins) {
  BexaSim sim(1.0, "s");
  Attach(sim);
  const double nan = std::nan("");
  core_->QueueRecord(Instrument("SHFE.cu2201", 26000, 5.0));
  core_->RunOnce(0);
  EXPECT_EQ(sim.GetMargin("SHFE.cu2201"), 26000);
  EXPECT_TRUE(std::isnan(sim.GetMargin("SHFE.absent")));  // no instrument: NaN, no crash
  EXPECT_EQ(sim.SetMargin("SHFE.cu2201", 30000), 30000);
  auto sent = core_->LastCommandOf<marlo::future::SetMarginRate>();
  EXPECT_EQ(sent->symbol, "SHFE.cu2201");
  EXPECT_EQ(sent->margin, 30000);
  // A Rate whose margin entry is NaN does not override, so the instrument's 26000 is still read. A
  // number in the entry replaces it.
  core_->QueueRecord(Rate("s", "cu2201", {{nan, nan}}, {}));
  core_->RunOnce(0);
  EXPECT_EQ(sim.GetMargin("SHFE.cu2201"), 26000);
  core_->QueueRecord(Rate("s", "cu2201", {{30000, nan}}, {}));
  core_->RunOnce(0);
  EXPECT_EQ(sim.GetMargin("SHFE.cu2201"), 30000);
}

TEST_F(AccountsTest, CtpMarginRates) {
  BexaCtp ctp("f", "b", "a", "c", "u", "p", 0);
  Attach(ctp);
  // The query brings the rate record in; a second call answers from the store.
  core_->QueueOutcome(13, ScriptedOutcome::Success().WithRecord(
                              Rate("u", "cu2201", {{1, 0.1}, {2, 0.12}}, {})));
  auto rates = ctp.GetMarginRate(core_, "SHFE.cu2201", Sink());
  // The rates are the second values of the margin entries, in order: {1, 0.1} and {2, 0.12} give
  // 0.1 and 0.12.
  EXPECT_EQ(rates, (std::vector<double>{0.1, 0.12}));
  auto query = core_->LastCommandOf<marlo::future::QueryMarginRate>();
  ASSERT_TRUE(query);
  EXPECT_EQ(query->user_id, "u");
  EXPECT_EQ(query->exchange_id, "SHFE");
  EXPECT_EQ(query->instrument_id, "cu2201");
  // The query is sent with tag -1 and keyed to the account's user id.
  EXPECT_EQ(query->tag, -1);
  EXPECT_EQ(ctp.GetMarginRate(core_, "SHFE.cu2201", Sink()), rates);
  // The second call was answered from the stored record without another query.
  EXPECT_EQ(core_->CommandsOf<marlo::future::QueryMarginRate>().size(), 1u);

  // A refusal is a notice; the wait goes on until the record arrives.
  core_->QueueOutcome(13, ScriptedOutcome::Failure(1, "柜台繁忙"));
  core_->QueueRecord(Rate("u", "m2201", {{1, 0.08}}, {}));
  // The record is applied in the first step, before the refusal finishes: the call returns
  // first and the notice comes with a later step, through the function it was given.
  rates = ctp.GetMarginRate(core_, "DCE.m2201", Sink());
  EXPECT_EQ(rates[0], 0.08);
  // The m2201 record holds one margin entry, so the second rate stays NaN.
  EXPECT_TRUE(std::isnan(rates[1]));
  core_->RunOnce(0);
  EXPECT_EQ(notices_, (std::vector<std::string>{"合约保证金率查询失败,柜台繁忙"}));

  // Both a node with no record and a record with no entries give two NaNs, not an exception.
  auto empty = std::make_shared<marlo::ContentNode<marlo::future::Rate>>();
  auto none = BexaCtp::GetRates(empty);
  EXPECT_TRUE(std::isnan(none[0]) && std::isnan(none[1]));
  empty->record = Rate("u", "x", {}, {});
  none = BexaCtp::GetRates(empty);
  EXPECT_TRUE(std::isnan(none[0]) && std::isnan(none[1]));
}

}  // namespace
}  // namespace accounts_test
