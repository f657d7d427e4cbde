// Tests of the API object over the scripted core: request-id seeds, the account and backtest
// arguments, start-up failures at each step, close, the process core across API objects, the
// main loop's waits and failures, the market-data readiness rule and the notice printer.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "accounts/account_binding.h"
#include "accounts/bexa_base_account.h"
#include "accounts/bexa_sim.h"
#include "api/api_data.h"
#include "api/api_impl.h"
#include "core/engine/backtest_service.h"
#include "core/engine/scripted_core.h"
#include "marlo/commands.h"
#include "marlo/future_records.h"
#include "marlo/md_records.h"
#include "marlo/security_records.h"
#include "marlo/time.h"
#include "marlo/velmor_id.h"
#include "structlog/structlog.h"

// Exposes the account bindings as the embedded module api_test_accounts, which SetUp imports to
// build BexaSim, BexaBrook and BexaBrookStock objects from C++.
PYBIND11_EMBEDDED_MODULE(api_test_accounts, m) { BexaSdk2::BindAccounts(m); }

namespace {

namespace py = pybind11;
using BexaSdk2::BexaApiData;
using BexaSdk2::BexaPythonApi;
using marlo::core::ScriptedCore;
using marlo::core::ScriptedOutcome;

constexpr int64_t kMockNow = 1638322205250000000;  // 2021-12-01 09:30:05.250 at UTC+8

// Makes a market-data session record under the fixed id "md_session". MarketDataReadiness shows
// that status 1 counts as ready while 0 and 2 do not.
std::shared_ptr<marlo::md::Session> Session(int32_t status) {
  auto session = std::make_shared<marlo::md::Session>();
  session->session_id = "md_session";
  session->status = status;
  return session;
}

// The start-up subscribes quotes for the positions it finds in the store, whichever account they
// belong to, as the subscription tests below show.
std::shared_ptr<marlo::future::Position> PositionOf(const std::string& account,
                                                    const std::string& exchange,
                                                    const std::string& instrument, int unit) {
  auto position = std::make_shared<marlo::future::Position>();
  position->user_key = account;
  position->exchange_id = exchange;
  position->instrument_id = instrument;
  position->unit_id = unit;
  return position;
}

// The constructor arguments of an API object under test, with the defaults most tests use.
struct ApiArgs {
  py::object account = py::none();
  py::object auth = py::str("user,password");
  py::object backtest = py::none();
  py::object web_gui = py::bool_(false);
  py::object debug = py::bool_(false);
  // Keeps the connection notice off stdout; ConnectionNoticeAndDisclaimer turns it on.
  bool disable_print = true;
  std::string md_url;
  // Seed 1 gives the fixed request ids 16807 and then 282475249; a value of 0 would seed from the
  // clock.
  int srandom = 1;
  // Pins the API object's clock, so waits and printed times can be worked out from kMockNow.
  int64_t mock = kMockNow;
};

// Makes scripted cores for the API objects: each logs every futures and stock account in at
// once and publishes the market-data session in its first step. A test adds its own script.
class ApiTest : public ::testing::Test {
 public:
  // When factory_error is set, creation throws before any core exists. Otherwise the test's script
  // runs after the default records and handlers, and each core and its options are kept for the
  // assertions.
  void SetUp() override {
    accounts = py::module_::import("api_test_accounts");
    BexaApiData::SetCoreFactory([this](const marlo::BexaApiOptions& options, structlog::Logger*) {
      if (!factory_error.empty()) throw std::runtime_error(factory_error);
      auto core = std::make_shared<ScriptedCore>(options);
      core->QueueRecord(Session(1));
      core->SetHandler(1, [](const std::shared_ptr<marlo::UserCommand>& command) {
        auto login = std::make_shared<marlo::future::LoginContent>();
        login->user_key = std::static_pointer_cast<marlo::future::ReqLogin>(command)->user_id;
        login->login_ready = login->data_ready = true;
        return ScriptedOutcome::Success().WithRecord(login);
      });
      core->SetHandler(10001, [](const std::shared_ptr<marlo::UserCommand>& command) {
        auto login = std::make_shared<marlo::security::LoginContent>();
        login->user_key = std::static_pointer_cast<marlo::security::ReqLogin>(command)->user_id;
        login->login_ready = login->data_ready = true;
        return ScriptedOutcome::Success().WithRecord(login);
      });
      // Outcomes the script queues answer ahead of the handlers above, as the refused login case
      // shows.
      if (script) script(*core);
      cores.push_back(core);
      created_options.push_back(options);
      return core;
    });
  }

  // Closes whatever core the process still hands out, so an object left open cannot pass its core
  // to the next test. Then it clears the factory, the backtest lookup and the mocked clock.
  void TearDown() override {
    BexaApiData::CloseCore(BexaApiData::GetBexaApi());
    BexaApiData::SetCoreFactory(nullptr);
    BexaPythonApi::SetBacktestLookup(nullptr);
    marlo::MockDateTime(0);
  }

  using Args = ApiArgs;

  std::shared_ptr<BexaPythonApi> Make(Args args = Args()) {
    return std::make_shared<BexaPythonApi>(args.account, args.auth, args.backtest, args.web_gui,
                                           args.debug, args.disable_print, args.md_url,
                                           args.srandom, args.mock);
  }

  // The text of the runtime error that constructing with `args` raises ("" when none).
  std::string FailureOf(Args args) {
    try {
      Make(std::move(args));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  // Builds a BexaSim through the Python binding, so the API object receives a Python-owned object,
  // just as a script would pass one.
  py::object Sim(const std::string& key, double balance = 10000000.0) {
    return accounts.attr("BexaSim")(balance, key);
  }

  // Returns the core made by the most recent creation; an API object that shared an open core made
  // none.
  ScriptedCore& LastCore() { return *cores.back(); }

  // Makes the backtest lookup know one window, the hour from kMockNow: returns the object that
  // stands for it as the `backtest` argument, and keeps its service in window_service.
  py::object BacktestWindow() {
    // The lookup matches by identity with `is`, so only this very dict selects the service. Any
    // other value, even an equal dict, makes the lookup return nullptr.
    py::object window = py::dict();
    window_service = marlo::md::BackTestService::Create(kMockNow, kMockNow + 3600000000000LL);
    BexaPythonApi::SetBacktestLookup(
        [window, service = window_service](const py::object& backtest) {
          return backtest.is(window) ? service : nullptr;
        });
    return window;
  }

  py::module_ accounts;
  std::function<void(ScriptedCore&)> script;
  std::string factory_error;
  std::vector<std::shared_ptr<ScriptedCore>> cores;
  std::vector<marlo::BexaApiOptions> created_options;
  std::shared_ptr<marlo::md::BackTestService> window_service;
};

// srandom, taken as an unsigned 64-bit value, is reduced modulo 2^31 − 1, with 0 turned into 1;
// srandom 0 takes the clock instead. INT_MIN as unsigned is 2^64 − 2^31, and since 2^31 ≡ 1 this
// reduces to 4 − 1 = 3, the same seed as −1.
TEST(RequestIdSeed, SeedTable) {
  const struct {
    int srandom;
    int64_t now;
    uint64_t seed;
  } cases[] = {
      {1, 0, 1},
      {-1, 0, 3},                       // 2^64 - 1 modulo 2^31 - 1
      {2147483647, 0, 1},               // reduces to 0, which becomes 1
      {0, 1700000000, 1700000000},      // the clock
      {0, 2147483647 + 5LL, 5},         // the clock reduced
      {std::numeric_limits<int>::min(), 0, (uint64_t(0) - uint64_t(2147483648u)) % 2147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BexaSdk2::SeedRequestIds(c.srandom, c.now), c.seed) << c.srandom << " " << c.now;
  }
  // The expected values are each seed times 16807 modulo 2^31 − 1. For example, 16807 × 16807 =
  // 282475249 and 3 × 16807 = 50421, while 2147483646 ≡ −1 gives −16807, that is, 2147483647 −
  // 16807.
  EXPECT_EQ(BexaSdk2::NextRequestSeed(1), 16807u);
  EXPECT_EQ(BexaSdk2::NextRequestSeed(16807), 282475249u);
  EXPECT_EQ(BexaSdk2::NextRequestSeed(3), 50421u);
  EXPECT_EQ(BexaSdk2::NextRequestSeed(2147483646), 2147483647u - 16807u);
}

TEST_F(ApiTest, RequestIdsOfTheStartUpFollowTheSeed) {
  // A position in the store makes the start-up send a quote subscription, so both request ids can
  // be read: the instrument-info request takes the first and the quote request the second.
  script = [](ScriptedCore& core) {
    core.QueueRecord(PositionOf("BEXASIM", "SHFE", "cu2201", 0));
  };
  const struct {
    int srandom;
    std::string first, second;
  } cases[] = {{1, "16807", "282475249"}, {-1, "50421", "847425747"}};
  for (const auto& c : cases) {
    Args args;
    args.srandom = c.srandom;
    auto api = Make(args);
    auto info = LastCore().LastCommandOf<marlo::md::SubscribeObjectInfo>();
    auto quotes = LastCore().LastCommandOf<marlo::md::SubscribeQuote>();
    ASSERT_TRUE(info && quotes);
    EXPECT_EQ(info->query_id, c.first);
    EXPECT_EQ(quotes->query_id, c.second);
    api->Close();
  }

  Args clock;
  clock.srandom = 0;
  // The clock may tick during construction, so the first id must match the seed taken either just
  // before or just after.
  const uint64_t before = BexaSdk2::SeedRequestIds(0, std::time(nullptr));
  auto api = Make(clock);
  const uint64_t after = BexaSdk2::SeedRequestIds(0, std::time(nullptr));
  const std::string id = LastCore().LastCommandOf<marlo::md::SubscribeObjectInfo>()->query_id;
  EXPECT_TRUE(id == std::to_string(BexaSdk2::NextRequestSeed(before)) ||
              id == std::to_string(BexaSdk2::NextRequestSeed(after)))
      << id;
}

// The instrument-info request asks for futures and stocks with no symbol list and a 30000 ms
// timeout. The core options carry the market-data url, the auth's non-empty access token, an empty
// trade-unit path and no backtest service.
TEST_F(ApiTest, StartUpSendsTheInstrumentSubscriptionAndTheOptions) {
  Args args;
  args.md_url = "ws://127.0.0.1:1/md";
  auto api = Make(args);
  auto info = LastCore().LastCommandOf<marlo::md::SubscribeObjectInfo>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->timeout_ms, 30000);
  EXPECT_EQ(info->product_classes,
            (std::vector<marlo::md::ProductClass>{marlo::md::kFuture,
                                              marlo::md::kStock}));
  EXPECT_TRUE(info->symbols.empty());
  // No position in the store: no quote subscription.
  EXPECT_FALSE(LastCore().LastCommandOf<marlo::md::SubscribeQuote>());

  const auto& options = created_options.back();
  EXPECT_TRUE(options.enable);
  EXPECT_TRUE(options.use_access_token);
  EXPECT_EQ(options.md_url, "ws://127.0.0.1:1/md");
  EXPECT_EQ(options.access_token, api->m_auth->m_access_token);
  EXPECT_FALSE(options.access_token.empty());
  EXPECT_EQ(options.trade_unit_db_path, "");
  EXPECT_FALSE(options.backtest_service);
  // The user name is the part of "user,password" before the comma.
  EXPECT_EQ(api->m_auth->m_user_name, "user");
}

TEST_F(ApiTest, PositionsOfEveryAccountAreSubscribedOnceInOneRequest) {
  script = [](ScriptedCore& core) {
    core.QueueRecord(PositionOf("a", "SHFE", "cu2201", 0));
    core.QueueRecord(PositionOf("b", "SHFE", "cu2201", 0));
    core.QueueRecord(PositionOf("other", "DCE", "m2205", 3));
  };
  Args args;
  args.account = py::list(py::make_tuple(Sim("a"), Sim("b")));
  auto api = Make(args);
  auto quotes = LastCore().CommandsOf<marlo::md::SubscribeQuote>();
  ASSERT_EQ(quotes.size(), 1u);
  // Positions of a, of b and of an account not passed in all count. The two cu2201 positions
  // collapse into one "EXCHANGE.INSTRUMENT" entry, and all of them go into one request.
  EXPECT_EQ(quotes[0]->symbols, (std::set<std::string>{"DCE.m2205", "SHFE.cu2201"}));
}

TEST_F(ApiTest, AccountArgumentTable) {
  const std::string wrong = "账户类型填写错误, 请检查参数是否输入正确.";
  // No account: one simulated account BEXASIM with 10000000.
  {
    auto api = Make();
    ASSERT_EQ(api->m_accounts.size(), 1u);
    const auto& sim = api->m_accounts.at("BEXASIM");
    EXPECT_EQ(sim->m_kind, BexaSdk2::kKindSim);
    EXPECT_EQ(sim->m_init_balance, 10000000.0);
    api->Close();
  }
  // One account object: the very native object is kept.
  {
    Args args;
    args.account = Sim("one", 5000000.0);
    auto api = Make(args);
    ASSERT_EQ(api->m_accounts.size(), 1u);
    EXPECT_EQ(api->m_accounts.at("one").get(),
              args.account.cast<std::shared_ptr<BexaSdk2::BexaBaseAccount>>().get());
    api->Close();
  }
  // A list with the same key twice keeps the later account; keys are ordered.
  {
    py::object first = Sim("same", 1.0);
    py::object later = Sim("same", 2.0);
    Args args;
    args.account = py::list(py::make_tuple(Sim("z"), first, later));
    auto api = Make(args);
    ASSERT_EQ(api->m_accounts.size(), 2u);
    EXPECT_EQ(api->m_accounts.begin()->first, "same");
    EXPECT_EQ(api->m_accounts.at("same")->m_init_balance, 2.0);
    api->Close();
  }
  // Refused: a tuple, an empty list, another type, a list holding another type.
  const py::object refused[] = {py::make_tuple(Sim("t")), py::list(), py::int_(5),
                                py::list(py::make_tuple(Sim("ok"), py::str("x")))};
  // A tuple is refused even though a list of accounts is accepted, and a single wrong entry
  // refuses the whole list, all with the same text.
  for (const auto& value : refused) {
    Args args;
    args.account = value;
    EXPECT_EQ(FailureOf(args), wrong) << std::string(py::repr(value));
  }
  // Refused before the core exists.
  EXPECT_EQ(cores.size(), 3u);
}

TEST_F(ApiTest, BacktestArgument) {
  py::object window = BacktestWindow();

  // A non-simulated account is refused before the core is created.
  Args refused;
  // The list mixes a BexaSim with a BexaBrook, and the one non-simulated account is enough to
  // refuse the backtest.
  refused.backtest = window;
  refused.account = py::list(
      py::make_tuple(Sim("sim"), accounts.attr("BexaBrook")(0, "ws://127.0.0.1:1/brook")));
  EXPECT_EQ(FailureOf(refused), "回测时, 账户类型必须为 BexaSim.");
  EXPECT_TRUE(cores.empty());

  // Any other value means live mode.
  Args live;
  // A string is not the window dict, so the lookup returns nullptr and the object runs live.
  live.backtest = py::str("backtest");
  auto live_api = Make(live);
  EXPECT_FALSE(live_api->m_is_backtest);
  live_api->Close();

  // Backtest: the service reaches the core, no instrument subscription, the loop polls.
  Args args;
  args.backtest = window;
  auto api = Make(args);
  EXPECT_TRUE(api->m_is_backtest);
  EXPECT_EQ(api->m_timeout_ms, 0);
  EXPECT_EQ(created_options.back().backtest_service, window_service);
  EXPECT_FALSE(LastCore().LastCommandOf<marlo::md::SubscribeObjectInfo>());
  // In backtest the step waits 0 ms and still reports work, because the queued session record is
  // published in it.
  EXPECT_TRUE(api->RunOnce(0.0));
  EXPECT_EQ(LastCore().Waits().back(), 0);
  api->Close();
}

// After the first Close there is no core or auth left, so a second Close does nothing and the core
// counts a single close.
TEST_F(ApiTest, CloseTwiceIsHarmless) {
  auto api = Make();
  auto core = cores.back();
  // The client is kept before Close, so its token can still be read after m_auth is reset.
  auto client = api->m_auth->m_client;
  EXPECT_EQ(BexaApiData::GetBexaApi(), core);
  api->Close();
  EXPECT_EQ(core->CloseCount(), 1);
  EXPECT_FALSE(api->m_api);
  EXPECT_FALSE(api->m_auth);
  EXPECT_EQ(client->GetAccessToken(), "");  // the account-service client is closed
  EXPECT_FALSE(BexaApiData::GetBexaApi());  // a closed core is never handed out again
  // Close also clears the process log stream.
  EXPECT_EQ(structlog::g_structlog_out_stream, nullptr);
  EXPECT_NO_THROW(api->Close());
  EXPECT_EQ(core->CloseCount(), 1);
  // After close the loop refuses instead of touching a handle that is gone.
  EXPECT_THROW(api->RunOnce(0.0), std::runtime_error);
}

TEST_F(ApiTest, ConstructorFailureAtEachStepLeavesTheCoreClosed) {
  // An object whose __str__ raises makes the debug argument fail when it is turned into text,
  // which is the logger step of the table.
  py::exec(R"(
class _BadText:
    def __str__(self):
        raise ValueError("no text for debug")
)");
  py::object bad_text = py::module_::import("__main__").attr("_BadText")();
  const struct Case {
    const char* step;
    std::function<void(Args&, ApiTest&)> setup;
    std::string text;
    // True for steps after the core factory ran; such a core must then have been closed exactly
    // once.
    bool core_created;
  } cases[] = {
      {"logger", [&](Args& a, ApiTest&) { a.debug = bad_text; }, "ValueError: no text for debug",
       false},
      {"auth missing", [](Args& a, ApiTest&) { a.auth = py::none(); },
       "用户权限认证失败, 请输入正确的Velmor账户信息.", false},
      {"auth empty", [](Args& a, ApiTest&) { a.auth = py::str(",password"); },
       "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Velmor账户信息.", false},
      {"account", [](Args& a, ApiTest&) { a.account = py::float_(1.0); },
       "账户类型填写错误, 请检查参数是否输入正确.", false},
      {"core", [](Args&, ApiTest& t) { t.factory_error = "core cannot start"; },
       "core cannot start", false},
      {"instruments",
       [](Args&, ApiTest& t) {
         t.script = [](ScriptedCore& core) {
           core.QueueOutcome(20001, ScriptedOutcome::Failure(1, "no"));
         };
       },
       "订阅合约信息失败.", true},
      {"login",
       [](Args&, ApiTest& t) {
         t.script = [](ScriptedCore& core) {
           core.QueueOutcome(1, ScriptedOutcome::Failure(7, "密码错误"));
         };
       },
       "用户登录失败, 密码错误", true},
      {"position quotes",
       [](Args&, ApiTest& t) {
         t.script = [](ScriptedCore& core) {
           core.QueueRecord(PositionOf("BEXASIM", "SHFE", "cu2201", 0));
           core.QueueOutcome(20003, ScriptedOutcome::Failure(1, "no"));
         };
       },
       "订阅合约行情信息失败", true},
  };
  // Each case starts with factory_error and script cleared, and it counts cores, so a case that
  // never reached the factory adds none.
  for (const auto& c : cases) {
    Args args;
    factory_error.clear();
    script = nullptr;
    const std::size_t before = cores.size();
    c.setup(args, *this);
    // A Python error keeps its traceback after the text; the text itself comes first.
    EXPECT_EQ(FailureOf(args).substr(0, c.text.size()), c.text) << c.step;
    EXPECT_EQ(cores.size(), before + (c.core_created ? 1 : 0)) << c.step;
    if (c.core_created) {
      EXPECT_EQ(cores.back()->CloseCount(), 1) << c.step;
    }
    // Whichever step failed, no core is handed out to the next object and the log stream is
    // cleared.
    EXPECT_FALSE(BexaApiData::GetBexaApi()) << c.step;
    EXPECT_EQ(structlog::g_structlog_out_stream, nullptr) << c.step;
  }
  // The next object starts on a fresh core.
  factory_error.clear();
  script = nullptr;
  auto api = Make();
  EXPECT_EQ(api->m_api, cores.back());
  EXPECT_EQ(cores.back()->CloseCount(), 0);
}

TEST_F(ApiTest, TwoApiObjectsOneAfterAnotherEachWithItsOwnOptions) {
  Args first_args;
  first_args.md_url = "ws://127.0.0.1:1/first";
  auto first = Make(first_args);
  // While the first is open a second one shares its core; its options do not reach it.
  Args shared_args;
  shared_args.md_url = "ws://127.0.0.1:1/shared";
  auto shared = Make(shared_args);
  EXPECT_EQ(shared->m_api, first->m_api);
  EXPECT_EQ(cores.size(), 1u);
  shared->Close();
  first->Close();

  // Once both are closed, the next object gets a new core made with its own url, which is the
  // second options entry.
  Args second_args;
  second_args.md_url = "ws://127.0.0.1:1/second";
  second_args.account = Sim("second");
  auto second = Make(second_args);
  ASSERT_EQ(cores.size(), 2u);
  EXPECT_NE(second->m_api, cores.front());
  EXPECT_EQ(created_options[0].md_url, "ws://127.0.0.1:1/first");
  EXPECT_EQ(created_options[1].md_url, "ws://127.0.0.1:1/second");
  second->Close();
}

// A deadline within 1e-6 of 0 means there is none. Otherwise the wait is the time left from now in
// whole milliseconds, clamped to ±2147483647. NaN, backtest or subscribed trading statuses all
// give 0.
TEST(MainLoopWait, WaitChoiceTable) {
  const int64_t now = kMockNow;
  const double now_s = static_cast<double>(now) / 1e9;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    bool backtest, status;
    double deadline;
    int64_t wait;
  } cases[] = {
      {false, false, 0.0, 2147483647},          // no deadline
      {false, false, 1e-7, 2147483647},         // within 1e-6 of 0: no deadline
      {false, false, -1e-7, 2147483647},
      {false, false, now_s + 1.5, 1500},        // time left, truncated
      {false, false, now_s + 0.0004, 0},
      {false, false, now_s - 2.0, -2000},       // passed: negative, passed on
      {false, false, inf, 2147483647},          // clamped
      {false, false, 1e300, 2147483647},
      {false, false, -inf, -2147483647},
      {false, false, -1e300, -2147483647},
      {false, false, nan, 0},                   // polls
      {true, false, 0.0, 0},                    // backtest
      {true, false, now_s + 10, 0},
      {false, true, 0.0, 0},                    // trading statuses subscribed
      {false, true, now_s + 10, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BexaSdk2::ChooseCoreWait(c.backtest, c.status, c.deadline, now, 2147483647), c.wait)
        << c.backtest << c.status << " " << c.deadline;
  }
}

// RunOnce returns whether the step applied work, and the core records the wait it was given. The
// waits follow WaitChoiceTable with kMockNow as now, because the clock is mocked.
TEST_F(ApiTest, WaitUpdateWaitsAndResults) {
  auto api = Make();
  ScriptedCore& core = LastCore();
  const double now_s = static_cast<double>(kMockNow) / 1e9;

  EXPECT_FALSE(api->RunOnce(0.0));  // nothing from the server
  EXPECT_EQ(core.Waits().back(), 2147483647);
  EXPECT_FALSE(api->RunOnce(now_s + 2.25));
  EXPECT_EQ(core.Waits().back(), 2250);
  EXPECT_FALSE(api->RunOnce(now_s - 1.0));
  EXPECT_EQ(core.Waits().back(), -1000);
  EXPECT_FALSE(api->RunOnce(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(core.Waits().back(), 2147483647);

  // A queued record gives the next step work to apply.
  core.QueueRecord(Session(1));
  EXPECT_TRUE(api->RunOnce(0.0));  // the step applied work
}

// An agent that records its steps and fails when told to.
class RecordingAgent : public marlo::extension::TargetPosAgent {
 public:
  // m_error is built at construction as the name followed by the failure text. RunOnce logs the
  // name first and then returns −1 when told to fail.
  RecordingAgent(std::vector<std::string>* log, std::string name, bool fail)
      : m_log(log), m_name(std::move(name)), m_fail(fail), m_error(m_name + " 下单失败") {}
  void SetTargetVolume(int) override {}
  int RunOnce() override {
    m_log->push_back(m_name);
    return m_fail ? -1 : 0;
  }
  const std::string& ErrorMessage() const override { return m_error; }

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
  bool m_fail;
  std::string m_error;
};

TEST_F(ApiTest, FailuresInsideWaitUpdateReachPythonWithTheirText) {
  auto api = Make();
  ScriptedCore& core = LastCore();
  py::module_ main = py::module_::import("__main__");
  main.attr("_step") = py::cpp_function([api] { return api->RunOnce(0.0); });
  // Calls _step from Python and returns the text of the RuntimeError it raised, or "" when it
  // returned normally.
  auto python_error = [&main]() -> std::string {
    py::exec(R"(
try:
    _step()
    _caught = ""
except RuntimeError as e:
    _caught = str(e)
)");
    return main.attr("_caught").cast<std::string>();
  };

  // A failing core step (here: a record write that raises).
  core.QueueAction([](marlo::BexaNodeDb&) { throw std::runtime_error("行情数据格式错误"); });
  EXPECT_EQ(python_error(), "行情数据格式错误");

  // A failing target-position agent stops the later agents.
  std::vector<std::string> log;
  // The agents are inserted as a, b and c, and only b fails, so the log must end at b.
  api->m_target_pos_agents["a-SHFE.cu2201-0"] = std::make_shared<RecordingAgent>(&log, "a", false);
  api->m_target_pos_agents["b-SHFE.cu2201-0"] = std::make_shared<RecordingAgent>(&log, "b", true);
  api->m_target_pos_agents["c-SHFE.cu2201-0"] = std::make_shared<RecordingAgent>(&log, "c", false);
  // The queued session gives the step work, which is when the agents run.
  core.QueueRecord(Session(1));
  EXPECT_EQ(python_error(), "b 下单失败");
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  // A live step without work runs no agent.
  EXPECT_EQ(python_error(), "");
  EXPECT_EQ(log.size(), 2u);
  // _step holds a copy of api, so clearing it lets the object go.
  main.attr("_step") = py::none();
}

TEST(MarketDataReadiness, SnapshotRule) {
  ScriptedCore core;
  auto& db = *core.GetNodeDb();
  EXPECT_FALSE(BexaSdk2::MdSessionReady(db));  // no record

  // The live record alone, not yet published by a step: not ready.
  db.ReplaceRecord(Session(1));
  EXPECT_FALSE(BexaSdk2::MdSessionReady(db));
  // After a step publishes it, status 1 is ready; statuses 0 and 2 and a removed record are not.
  core.RunOnce(0);
  EXPECT_TRUE(BexaSdk2::MdSessionReady(db));

  core.QueueRecord(Session(0));
  core.RunOnce(0);
  EXPECT_FALSE(BexaSdk2::MdSessionReady(db));
  core.QueueRecord(Session(2));
  core.RunOnce(0);
  EXPECT_FALSE(BexaSdk2::MdSessionReady(db));
  core.QueueRemoval<marlo::md::Session>("md_session");
  core.RunOnce(0);
  EXPECT_FALSE(BexaSdk2::MdSessionReady(db));
}

// Runs `body` with sys.stdout captured and returns what it printed.
std::string Printed(const std::function<void()>& body) {
  py::module_ sys = py::module_::import("sys");
  py::object saved = sys.attr("stdout");
  py::object buffer = py::module_::import("io").attr("StringIO")();
  sys.attr("stdout") = buffer;
  try {
    body();
  } catch (...) {
    sys.attr("stdout") = saved;
    throw;
  }
  sys.attr("stdout") = saved;
  return buffer.attr("getvalue")().cast<std::string>();
}

// The line is the mocked time with microseconds, " - ", the text and a newline. PrintNotice must
// work whether or not the calling thread holds the Python lock and leave that state as it found
// it; when silenced it prints nothing.
TEST(NoticePrinter, PrintsWithTheLockReleasedOrHeld) {
  marlo::MockDateTime(kMockNow);
  const std::string line = "2021-12-01 09:30:05.250000 - 通知: 成交\n";
  // From inside a blocking helper: the Python lock is released.
  EXPECT_EQ(Printed([] {
              py::gil_scoped_release released;
              ASSERT_FALSE(PyGILState_Check());
              BexaSdk2::PrintNotice(false, "通知: 成交");
              EXPECT_FALSE(PyGILState_Check());  // given back as it was
            }),
            line);
  // With the lock held.
  EXPECT_EQ(Printed([] {
              BexaSdk2::PrintNotice(false, "通知: 成交");
              EXPECT_TRUE(PyGILState_Check());
            }),
            line);
  // Silenced.
  EXPECT_EQ(Printed([] { BexaSdk2::PrintNotice(true, "通知: 成交"); }), "");
  // Resets the mocked clock, since this plain TEST has no TearDown to do it.
  marlo::MockDateTime(0);
}

TEST_F(ApiTest, ConnectionNoticeAndDisclaimer) {
  Args args;
  args.disable_print = false;
  std::shared_ptr<BexaPythonApi> api;
  // Construction itself prints, so it runs inside Printed, and api is assigned through the
  // capture.
  const std::string out = Printed([&] { api = Make(args); });
  EXPECT_NE(out.find("交易有风险"), std::string::npos) << out;
  EXPECT_NE(out.find("2021-12-01 09:30:05.250000 - 通知: 与合约服务器的网络连接已建立.\n"),
            std::string::npos)
      << out;

  args.disable_print = true;
  // The first object is closed before the second is made, so the second starts its own core and
  // prints its own start-up output.
  api->Close();
  const std::string silent = Printed([&] { api = Make(args); });
  EXPECT_NE(silent.find("交易有风险"), std::string::npos);  // the disclaimer always prints
  EXPECT_EQ(silent.find("通知"), std::string::npos) << silent;
}

TEST_F(ApiTest, TheCoreStaysOpenWhileAnyObjectUsesIt) {
  const double poll = std::numeric_limits<double>::quiet_NaN();
  Args first_args;
  first_args.account = Sim("first");
  auto first = Make(first_args);
  const auto core = cores.back();
  // Closed, refused at login, or released without close: none closes the first one's core.
  Args second_args;
  second_args.account = Sim("second");
  auto second = Make(second_args);
  EXPECT_EQ(second->m_api, core);
  second->Close();
  // The queued login refusal answers the refused object's login on the shared core, and the first
  // object is unaffected.
  core->QueueOutcome(1, ScriptedOutcome::Failure(7, "密码错误"));
  Args refused;
  refused.account = Sim("refused");
  EXPECT_EQ(FailureOf(refused), "用户登录失败, 密码错误");
  Args dropped;
  dropped.account = Sim("dropped");
  Make(dropped).reset();
  EXPECT_EQ(cores.size(), 1u);
  EXPECT_EQ(core->CloseCount(), 0);
  // A NaN deadline polls, so this step returns at once.
  EXPECT_NO_THROW(first->RunOnce(poll));
  EXPECT_EQ(BexaApiData::GetBexaApi(), core);
  // The last user closes it.
  first->Close();
  EXPECT_EQ(core->CloseCount(), 1);
  EXPECT_FALSE(BexaApiData::GetBexaApi());

  // A core closed under an open object: its calls raise instead of answering from a dead core.
  auto orphan = Make();
  BexaApiData::CloseCore(orphan->m_api);
  try {
    orphan->RunOnce(poll);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "BexaApi 实例的运行核心已关闭, 请重新创建 BexaApi 实例.");
  }
  EXPECT_THROW(orphan->GetQuote("SHFE.cu2201"), std::runtime_error);
}

// While a backtest object is open, both a live object and another backtest object are refused
// without a core being made. While a live core is open, a backtest object is refused too.
TEST_F(ApiTest, ABacktestCoreIsNeverShared) {
  py::object window = BacktestWindow();
  const std::string text =
      "回测模式下, 同一进程中不能同时运行其他 BexaApi 实例, 请先关闭已有的 BexaApi 实例.";
  Args backtest;
  backtest.backtest = window;
  auto running = Make(backtest);
  EXPECT_EQ(FailureOf(Args()), text);
  EXPECT_EQ(FailureOf(backtest), text);
  EXPECT_EQ(cores.size(), 1u);
  EXPECT_EQ(cores.back()->CloseCount(), 0);
  running->Close();
  auto live = Make();
  EXPECT_EQ(FailureOf(backtest), text);
  // Only the live object made a new core; the refused backtest made none.
  EXPECT_EQ(cores.size(), 2u);
  live->Close();
}

// One BexaSim object is used first on a backtest core and then on a live one. Moving it must point
// it at the new core, clear its backtest flag and order views, and give it new account views and
// nodes.
TEST_F(ApiTest, AnAccountOnANewCoreDropsWhatWasBoundToTheOldOne) {
  py::object window = BacktestWindow();
  py::object sim = Sim("again");
  Args backtest;
  backtest.account = sim;
  backtest.backtest = window;
  auto first = Make(backtest);
  const auto account = std::dynamic_pointer_cast<BexaSdk2::BexaSim>(first->m_accounts.at("again"));
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->m_backtest);
  // These are read before Close, so the old node and view can be compared with those made on the
  // new core.
  const auto old_node = first->GetAccount(py::none(), 0);
  first->GetOrders(py::none(), 0);
  const auto old_view = account->m_account_views.begin()->second;
  first->Close();

  Args live;
  live.account = sim;
  auto second = Make(live);
  EXPECT_EQ(account->m_api, second->m_api);
  EXPECT_FALSE(account->m_backtest);
  EXPECT_TRUE(account->m_order_views.empty());
  const auto new_node = second->GetAccount(py::none(), 0);
  EXPECT_NE(new_node, old_node);
  EXPECT_NE(account->m_account_views.begin()->second, old_view);
  // Instrument requests of a live account ask for the current time.
  account->SubInstrumentInfo("SHFE.cu2201");
  EXPECT_EQ(LastCore().LastCommandOf<marlo::md::SubscribeObjectInfo>()->time, -1);
  second->Close();
}

// m_owns_log decides which Close may clear the shared log stream.
TEST_F(ApiTest, AnObjectWhoseLogFileDidNotOpenLeavesTheOpenLogAlone) {
  const test_support::TempDir temp("bexasdk2-api-log-");
  const std::filesystem::path& dir = temp.Path();
  Args first_args;
  first_args.account = Sim("log-first");
  first_args.debug = py::str((dir / "first.log").string());
  auto first = Make(first_args);
  EXPECT_TRUE(first->m_owns_log);
  // The second object's file cannot be opened: it starts without a log file of its own, and its
  // close leaves the first object's log written.
  Args second_args;
  second_args.account = Sim("log-second");
  second_args.debug = py::str((dir / "missing" / "second.log").string());
  auto second = Make(second_args);
  EXPECT_FALSE(second->m_owns_log);
  second->Close();
  EXPECT_NE(structlog::g_structlog_out_stream, nullptr);
  first->Close();
  EXPECT_EQ(structlog::g_structlog_out_stream, nullptr);
}

// A BexaBrook and a BexaBrookStock built with (0, "") are filed under the auth user name "user"
// and under "user-sim-securities". Each key equals the account's own key, and none of these
// accounts appears in m_login_accounts.
TEST_F(ApiTest, PaperAccountsAreFiledUnderTheirLoginKeys) {
  Args args;
  args.account = py::list(py::make_tuple(Sim("sim"), accounts.attr("BexaBrook")(0, ""),
                                         accounts.attr("BexaBrookStock")(0, "")));
  auto api = Make(args);
  std::vector<std::string> keys;
  for (const auto& entry : api->m_accounts) {
    EXPECT_EQ(entry.first, entry.second->m_account_key);
    keys.push_back(entry.first);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"sim", "user", "user-sim-securities"}));
  EXPECT_TRUE(api->m_login_accounts.empty());
  api->Close();
}

}  // namespace
