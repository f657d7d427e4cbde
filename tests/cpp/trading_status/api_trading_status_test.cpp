// Tests of trading status on the API side: the Python TradingStatus class over fixture records,
// and the API object's worker (made at start-up, connected by get_trading_status against a
// loopback peer, drained by the main loop, joined when the object goes; a backtest step waiting
// for the statuses of its clock time).
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/scripted_api_fixture.h"
#include "../support/ws_test_peer.h"
#include "api/api_data.h"
#include "api/api_impl.h"
#include "core/engine/scripted_core.h"
#include "core/net/trading_status_service.h"
#include "marlo/backtest_service.h"
#include "marlo/commands.h"
#include "marlo/future_records.h"
#include "marlo/md_records.h"
#include "marlo/time.h"
#include "trading_status/trading_status.h"
#include "trading_status/trading_status_binding.h"

// The TradingStatus class for tests (a C++ type can be registered once per process).
PYBIND11_EMBEDDED_MODULE(trading_status_binding, m) { BexaSdk2::BindingTradingStatus(m); }

namespace {

namespace py = pybind11;
using BexaSdk2::BexaApiData;
using BexaSdk2::BexaPythonApi;
using marlo::core::ScriptedCore;
using marlo::core::ScriptedOutcome;

constexpr int64_t kMockNow = 1638322205250000000;  // 2021-12-01 09:30:05.250 at UTC+8

std::string StatusMessage(const std::string& symbol, const std::string& status) {
  return "{\"aid\":\"rtn_data\",\"data\":[{\"trading_status\":{\"" + symbol +
         "\":{\"symbol\":\"" + symbol + "\",\"trade_status\":\"" + status + "\"}}}]}";
}

// ---- The Python class over fixture records.

class TradingStatusClassTest : public ::testing::Test {
 public:
  void SetUp() override { module = py::module_::import("trading_status_binding"); }

  // The Python exception type and message of running `statement` with `s` bound to `record`.
  std::string Error(const std::shared_ptr<TradingStatus>& record, const std::string& statement) {
    py::dict scope;
    scope["s"] = py::cast(record);
    scope["module"] = module;
    try {
      py::exec(statement, scope);
    } catch (py::error_already_set& e) {
      return std::string(py::str(e.type().attr("__name__"))) + ": " + py::str(e.value()).cast<std::string>();
    }
    return "no error";
  }

  py::module_ module;
};

TEST_F(TradingStatusClassTest, PropertiesReadTheRecordOnEveryAccess) {
  const struct {
    std::string symbol;
    std::string status;
  } cases[] = {
      {"SHFE.cu2201", ""},  // before the first status
      {"SHFE.cu2201", "AUCTIONORDERING"},
      {"CFFEX.IF2112", "CONTINOUS"},
      {"SSE.600000", "NOTRADING"},
      {"sym with blanks, 中文", "NOTRADING"},  // the symbol exactly as the script gave it
  };
  for (const auto& c : cases) {
    auto record = std::make_shared<TradingStatus>(TradingStatus{c.symbol, c.status});
    py::object object = py::cast(record);
    EXPECT_EQ(object.attr("symbol").cast<std::string>(), c.symbol);
    EXPECT_EQ(object.attr("trade_status").cast<std::string>(), c.status) << c.symbol;
  }
  // The record changed in place shows through the object already handed out, and every object
  // for the record is the same Python object.
  auto record = std::make_shared<TradingStatus>(TradingStatus{"SHFE.cu2201", ""});
  py::object first = py::cast(record);
  record->trade_status = "CONTINOUS";
  EXPECT_EQ(first.attr("trade_status").cast<std::string>(), "CONTINOUS");
  EXPECT_TRUE(py::cast(record).is(first));
}

TEST_F(TradingStatusClassTest, RefusedUsesRaiseThePythonErrors) {
  auto record = std::make_shared<TradingStatus>(TradingStatus{"SHFE.cu2201", "CONTINOUS"});
  const struct {
    const char* statement;
    const char* error_start;
  } cases[] = {
      {"module.TradingStatus()", "TypeError: "},
      {"s.trade_status = 'NOTRADING'", "AttributeError: "},
      {"s.symbol = 'x'", "AttributeError: "},
      {"len(s)", "TypeError: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Error(record, c.statement).rfind(c.error_start, 0), 0u) << c.statement;
  }
  EXPECT_NE(Error(record, "module.TradingStatus()").find("No constructor defined!"),
            std::string::npos);
  EXPECT_EQ(record->trade_status, "CONTINOUS");
  // Texts that are not UTF-8 raise the decoding error instead of showing altered text.
  auto bad = std::make_shared<TradingStatus>(TradingStatus{"SHFE.\xff", "NO\xc3"});
  EXPECT_EQ(Error(bad, "s.symbol").rfind("UnicodeDecodeError: ", 0), 0u);
  EXPECT_EQ(Error(bad, "s.trade_status").rfind("UnicodeDecodeError: ", 0), 0u);
  // repr is Python's default object text, not the state.
  py::dict scope;
  scope["s"] = py::cast(record);
  EXPECT_EQ(py::eval("repr(s)", scope).cast<std::string>().rfind("<trading_status_binding.TradingStatus object at 0x", 0), 0u);
}

// ---- The API object's worker.

std::shared_ptr<marlo::md::Instrument> MakeInstrument(const std::string& symbol) {
  auto instrument = std::make_shared<marlo::md::Instrument>();
  instrument->symbol = symbol;
  instrument->exchange_id = symbol.substr(0, symbol.find('.'));
  instrument->instrument_id = symbol.substr(symbol.find('.') + 1);
  return instrument;
}

// API objects over scripted cores that know "SHFE.cu2201" and "SHFE.au2112".
class ApiTradingStatusTest : public ::testing::Test {
 public:
  void SetUp() override {
    BexaApiData::SetCoreFactory([this](const marlo::BexaApiOptions& options, structlog::Logger*) {
      auto core = scripted_api::ReadyCore(options);
      core->SetHandler(20001, [](const std::shared_ptr<marlo::UserCommand>& command) {
        auto outcome = ScriptedOutcome::Success();
        for (const auto& symbol : static_cast<marlo::md::SubscribeObjectInfo&>(*command).symbols) {
          if (symbol == "SHFE.cu2201" || symbol == "SHFE.au2112") {
            outcome.WithRecord(MakeInstrument(symbol));
          }
        }
        return outcome;
      });
      cores.push_back(core);
      return core;
    });
  }

  void TearDown() override {
    structlog::SetOutput(nullptr);
    BexaApiData::CloseCore(BexaApiData::GetBexaApi());
    BexaApiData::SetCoreFactory(nullptr);
    marlo::MockDateTime(0);
  }

  std::shared_ptr<BexaPythonApi> Make(py::object backtest = py::none()) {
    py::object account = py::none(), auth = py::str("user,password");
    py::object web_gui = py::bool_(false), debug = py::bool_(false);
    return std::make_shared<BexaPythonApi>(account, auth, backtest, web_gui, debug, true, "", 1,
                                           kMockNow);
  }
  // An API object in backtest mode, over a one-hour window from the mock time.
  std::shared_ptr<BexaPythonApi> MakeBacktest() {
    py::object window = py::dict();
    auto service = marlo::md::BackTestService::Create(kMockNow, kMockNow + 3600000000000LL);
    BexaPythonApi::SetBacktestLookup([window, service](const py::object& backtest) {
      return backtest.is(window) ? service : nullptr;
    });
    auto api = Make(window);
    BexaPythonApi::SetBacktestLookup(nullptr);
    return api;
  }

  // Points the API object's worker at the peer (a fresh worker like the one start-up makes),
  // optionally as at the engine's own service, which answers clock synchronisations.
  void UsePeer(BexaPythonApi& api, test_peer::Peer& peer) { UseService(api, peer.Url(), false); }
  void UseService(BexaPythonApi& api, const std::string& url, bool clock_sync) {
    TradingStatusWorkerOptions options;
    options.server_url = url;
    options.connect_timeout = std::chrono::seconds(20);
    options.clock_sync = clock_sync;
    options.sync_timeout = std::chrono::seconds(60);
    api.m_trading_status =
        std::make_shared<TradingStatusWorker>(api.m_api, BexaSdk2::logger, "token", options);
  }

  // get_trading_status for a symbol whose first status the peer sends once the subscription
  // arrived (the peer's `texts_before` texts come first).
  std::shared_ptr<TradingStatus> Subscribe(BexaPythonApi& api, test_peer::Peer& peer,
                                           const std::string& symbol, const std::string& status,
                                           std::size_t texts_before) {
    std::thread answer([&] {
      if (peer.WaitForTexts(texts_before + 1)) peer.Send(StatusMessage(symbol, status));
    });
    std::shared_ptr<TradingStatus> record;
    try {
      record = api.GetTradingStatus(symbol);
    } catch (...) {
      answer.join();
      throw;
    }
    answer.join();
    return record;
  }

  ScriptedCore& Core() { return *cores.back(); }

  std::vector<std::shared_ptr<ScriptedCore>> cores;
};

TEST_F(ApiTradingStatusTest, StartUpMakesAnIdleWorkerAndUnknownSymbolsAreRefusedWithoutConnecting) {
  auto api = Make();
  ASSERT_NE(api->m_trading_status, nullptr);
  EXPECT_FALSE(api->m_trading_status->IsConnected());
  EXPECT_TRUE(api->m_trading_status->GetStatuses().empty());
  // Nothing subscribed: a live wait_update without a deadline keeps the default wait.
  api->RunOnce(0.0);
  EXPECT_EQ(Core().Waits().back(), BexaSdk2::kDefaultWaitMs);

  try {
    api->GetTradingStatus("SHFE.xx9999");
    FAIL() << "an unknown symbol was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "合约代码 SHFE.xx9999 不存在, 请检查合约代码是否填写正确.");
  }
  EXPECT_FALSE(api->m_trading_status->IsConnected());
  EXPECT_TRUE(api->m_trading_status->GetStatuses().empty());

  api->Close();
  EXPECT_THROW(api->GetTradingStatus("SHFE.cu2201"), std::runtime_error);
  EXPECT_FALSE(api->m_trading_status->IsConnected());
}

TEST_F(ApiTradingStatusTest, GetTradingStatusWaitsForTheFirstStatusAndReturnsOneRecordPerSymbol) {
  test_peer::Peer peer;
  auto api = Make();
  UsePeer(*api, peer);
  const auto record = Subscribe(*api, peer, "SHFE.cu2201", "AUCTIONORDERING", 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->symbol, "SHFE.cu2201");
  EXPECT_EQ(record->trade_status, "AUCTIONORDERING");
  EXPECT_TRUE(api->m_trading_status->IsConnected());
  // Same symbol again: the same record, nothing sent.
  EXPECT_EQ(api->GetTradingStatus("SHFE.cu2201"), record);
  ASSERT_TRUE(peer.WaitForTexts(2));  // the first status's peek
  const auto other = Subscribe(*api, peer, "SHFE.au2112", "NOTRADING", 2);  // sub, peek
  EXPECT_EQ(other->trade_status, "NOTRADING");
  ASSERT_TRUE(peer.WaitForTexts(4));
  const auto texts = peer.Texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], TradingStatusWorker::SubscriptionText("SHFE.cu2201"));
  EXPECT_EQ(texts[2], TradingStatusWorker::SubscriptionText("SHFE.au2112,SHFE.cu2201"));
  EXPECT_EQ(texts[1], TradingStatusWorker::kPeekMessage);
  EXPECT_EQ(texts[3], TradingStatusWorker::kPeekMessage);
  EXPECT_EQ(peer.Upgrades().size(), 1u);
}

TEST_F(ApiTradingStatusTest, TheMainLoopPollsAndAppliesQueuedMessages) {
  test_peer::Peer peer;
  auto api = Make();
  UsePeer(*api, peer);
  const auto record = Subscribe(*api, peer, "SHFE.cu2201", "AUCTIONORDERING", 0);
  ASSERT_EQ(record->trade_status, "AUCTIONORDERING");

  // A message is queued once the worker has answered it with a peek.
  const auto queue = [&](const std::string& status, std::size_t texts) {
    peer.Send(StatusMessage("SHFE.cu2201", status));
    ASSERT_TRUE(peer.WaitForTexts(texts));
  };
  // A step in which the core had work: the message is applied after it.
  queue("CONTINOUS", 3);
  EXPECT_EQ(record->trade_status, "AUCTIONORDERING") << "applied only by the main loop";
  Core().QueueRecord(MakeInstrument("SHFE.cu2201"));
  EXPECT_TRUE(api->RunOnce(0.0));
  EXPECT_EQ(Core().Waits().back(), 0) << "subscribed statuses make the loop poll";
  EXPECT_EQ(record->trade_status, "CONTINOUS");
  // A step in which the core had nothing to do still applies the statuses, and reports them.
  queue("NOTRADING", 4);
  EXPECT_TRUE(api->RunOnce(0.0));
  EXPECT_EQ(record->trade_status, "NOTRADING");
  // Nothing anywhere until the deadline (50 ms after the fixed clock): false, nothing changes;
  // the turn polled first and then waited in short core steps, not spinning on polls.
  const std::size_t before = Core().Waits().size();
  EXPECT_FALSE(api->RunOnce(static_cast<double>(kMockNow) / 1e9 + 0.05));
  const std::vector<int64_t> waits(Core().Waits().begin() + before, Core().Waits().end());
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits.front(), 0);
  for (std::size_t i = 1; i < waits.size(); ++i) {
    EXPECT_GT(waits[i], 0) << i;
    EXPECT_LE(waits[i], 10) << i;
  }
  EXPECT_EQ(record->trade_status, "NOTRADING");
  // Without a deadline the turn waits until a status arrives, and shows it.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.Send(StatusMessage("SHFE.cu2201", "CONTINOUS"));
  });
  const bool shown = api->RunOnce(0.0);
  later.join();
  EXPECT_TRUE(shown);
  EXPECT_EQ(record->trade_status, "CONTINOUS");
}

TEST_F(ApiTradingStatusTest, DestroyingTheApiObjectJoinsTheWorkerAndKeepsHeldRecords) {
  test_peer::Peer peer;
  auto api = Make();
  UsePeer(*api, peer);
  const auto record = Subscribe(*api, peer, "SHFE.cu2201", "CONTINOUS", 0);
  std::weak_ptr<TradingStatusWorker> worker = api->m_trading_status;
  api->Close();  // close leaves the worker running
  EXPECT_FALSE(worker.expired());
  EXPECT_EQ(peer.Closed(), 0u);
  api.reset();
  EXPECT_TRUE(worker.expired());
  EXPECT_TRUE(peer.WaitForClosed(1)) << "the worker's connection ended with its thread";
  EXPECT_EQ(record->symbol, "SHFE.cu2201");
  EXPECT_EQ(record->trade_status, "CONTINOUS");
}

TEST_F(ApiTradingStatusTest, ABacktestStepShowsTheStatusesOfItsClockTimeAndALiveStepSyncsNothing) {
  // The engine's own service under a clock the test moves between steps; it never polls during
  // the test, so a step can only show a changed status through its synchronisation.
  auto clock = std::make_shared<std::atomic<int64_t>>(0);
  marlo::core::TradingStatusService::Options options;
  options.clock = [clock] { return clock->load(); };
  options.status = [](const std::string&, int64_t now) {
    return std::string(now % 2 == 0 ? "AUCTIONORDERING" : "CONTINOUS");
  };
  options.poll = std::chrono::hours(1);
  auto service = marlo::core::TradingStatusService::Start(options);

  auto api = MakeBacktest();
  ASSERT_TRUE(api->m_is_backtest);
  Core().SetNextDueTime(0);  // the window's clock moves by its smallest step: it never ends here
  UseService(*api, service->Url(), true);
  const auto record = api->GetTradingStatus("SHFE.cu2201");
  EXPECT_EQ(record->trade_status, "AUCTIONORDERING");
  for (int64_t now = 1; now <= 50; ++now) {
    clock->store(now);
    EXPECT_TRUE(api->RunOnce(0.0));
    ASSERT_EQ(record->trade_status, now % 2 == 0 ? "AUCTIONORDERING" : "CONTINOUS") << now;
  }
  api->Close();

  // Live, the loop only applies what has arrived: no step waits for the service.
  test_peer::Peer peer;
  auto live = Make();
  UseService(*live, peer.Url(), true);
  const auto live_record = Subscribe(*live, peer, "SHFE.cu2201", "CONTINOUS", 0);
  EXPECT_EQ(live_record->trade_status, "CONTINOUS");
  for (int i = 0; i < 3; ++i) live->RunOnce(static_cast<double>(kMockNow) / 1e9 + 0.02);
  ASSERT_TRUE(peer.WaitForTexts(2));
  const std::vector<std::string> expected = {TradingStatusWorker::SubscriptionText("SHFE.cu2201"),
                                             TradingStatusWorker::kPeekMessage};
  EXPECT_EQ(peer.Texts(), expected);
}

}  // namespace
