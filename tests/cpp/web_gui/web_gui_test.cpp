// Tests of the web GUI object over the scripted core: the trade views' keys and owner filter, the
// first and later messages of a connection, the backtest clock and report, the web_gui address
// table, the server over loopback (a taken port, SIGINT), and Chromium showing the live state.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <rapidjson/document.h>

#include "../support/http_exchange.h"
#include "../support/python_print_capture.h"
#include "accounts/bexa_base_account.h"
#include "api/api_data.h"
#include "api/subscribed_instrument.h"
#include "backtest/profit_report.h"
#include "core/engine/scripted_core.h"
#include "headless_chromium.h"
#include "marlo/backtest_service.h"
#include "marlo/commands.h"
#include "marlo/future_records.h"
#include "marlo/time.h"
#include "web_gui/web_gui.h"

namespace {

using namespace BexaSdk2;
using marlo::core::ScriptedCore;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
namespace py = pybind11;

constexpr int64_t kNow = 1638322205250000000;  // 2021-12-01 09:30:05.250 at UTC+8

class TestAccount : public BexaBaseAccount {
 public:
  void Login() override {}
};

// A backtest clock the test sets by hand.
class FakeBacktest : public marlo::md::BackTestService {
 public:
  int GetStatus() const override { return status; }
  void UpdateDateTime() override {}
  int64_t GetCurrentDateTime() const override { return current; }
  int64_t GetStartDateTime() const override { return 1000; }
  int64_t GetEndDateTime() const override { return 9000; }
  std::atomic<int> status{kRunning};
  std::atomic<int64_t> current{5000};
};

template <typename T>
std::shared_ptr<T> Record(const std::string& account) {
  auto record = std::make_shared<T>();
  record->user_key = account;
  return record;
}

std::shared_ptr<marlo::future::Order> Order(const std::string& account, const std::string& id,
                                            int unit = 0) {
  auto order = Record<marlo::future::Order>(account);
  order->order_id = id;
  order->unit_id = unit;
  order->exchange_id = "SHFE";
  order->instrument_id = "cu2201";
  return order;
}

std::shared_ptr<marlo::future::Trade> Trade(const std::string& account, const std::string& id,
                                            const std::string& second_order_id) {
  auto trade = Record<marlo::future::Trade>(account);
  trade->exchange_trade_id = id;
  trade->second_order_id = second_order_id;
  trade->order_id = "not the key";
  return trade;
}

std::shared_ptr<marlo::future::Position> Position(const std::string& account,
                                                  const std::string& exchange,
                                                  const std::string& instrument, int unit = 0) {
  auto position = Record<marlo::future::Position>(account);
  position->exchange_id = exchange;
  position->instrument_id = instrument;
  position->unit_id = unit;
  return position;
}

std::shared_ptr<marlo::future::Account> Account(const std::string& account, double balance) {
  auto record = Record<marlo::future::Account>(account);
  record->currency = "CNY";
  record->balance = balance;
  return record;
}

template <typename T>
std::vector<std::string> KeysOf(const std::shared_ptr<marlo::NodeDbView<T>>& view) {
  std::vector<std::string> keys;
  for (const auto& entry : view->GetContent()) keys.push_back(entry.first);
  return keys;
}

// The "data" element of a message.
rapidjson::Document DiffOf(const std::string& message) {
  rapidjson::Document document;
  document.Parse(message.c_str());
  EXPECT_FALSE(document.HasParseError()) << message;
  rapidjson::Document diff;
  if (!document.HasParseError() && document.IsObject() && document.HasMember("data")) {
    diff.CopyFrom(document["data"][0], diff.GetAllocator());
  }
  return diff;
}

class WebGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    marlo::MockDateTime(kNow);
    BexaApiData::SetCoreFactory([this](const marlo::BexaApiOptions& options, structlog::Logger*) {
      core = std::make_shared<ScriptedCore>(options);
      return core;
    });
    registry = std::make_shared<SubscribeSymbol>();
  }

  void TearDown() override {
    BexaApiData::CloseCore(BexaApiData::GetBexaApi());
    BexaApiData::SetCoreFactory(nullptr);
    marlo::MockDateTime(0);
  }

  std::shared_ptr<CWebGui> Make(const std::string& key,
                                marlo::BexaApiOptions options = marlo::BexaApiOptions()) {
    auto account = std::make_shared<TestAccount>();
    account->m_account_key = key;
    auto login = std::make_shared<marlo::future::ReqLogin>();
    login->user_id = key;
    login->user_name = "user-" + key;
    account->m_req_login = login;
    return std::make_shared<CWebGui>(options, account, registry);
  }

  void Step() { core->RunOnce(0); }

  std::shared_ptr<ScriptedCore> core;
  std::shared_ptr<SubscribeSymbol> registry;
};

TEST_F(WebGuiTest, TradeViewsHoldTheAccountsRecordsUnderTheirPageKeys) {
  // Records of the store before the GUI exists are in its views from the start.
  BexaApiData::GetInstance(marlo::BexaApiOptions(), nullptr);
  core->QueueRecord(Order("12", "1", 1));
  core->QueueRecord(Order("123", "2"));
  core->QueueRecord(Order("1", "3"));
  core->QueueRecord(Position("12", "SHFE", "cu2201", 1));
  Step();
  auto gui = Make("12");
  EXPECT_EQ(KeysOf(gui->m_order_view), (std::vector<std::string>{"1"}));
  EXPECT_EQ(KeysOf(gui->m_position_view), (std::vector<std::string>{"SHFE.cu2201"}));

  // Later records appear after the step that writes them; every unit of the account counts, a
  // symbol held in two units is one entry, and the owner key must match exactly.
  core->QueueRecord(Order("12", "4", 2));
  core->QueueRecord(Order("", "5"));
  core->QueueRecord(Order("12 ", "6"));
  core->QueueRecord(Trade("12", "T1", "O7"));
  core->QueueRecord(Trade("12", "T1", "O8"));
  core->QueueRecord(Trade("12", "", ""));
  core->QueueRecord(Trade("123", "T2", "O9"));
  core->QueueRecord(Position("12", "SHFE", "cu2201", 2));
  core->QueueRecord(Position("12", "", "", 0));
  core->QueueRecord(Position("123", "DCE", "m2205"));
  EXPECT_EQ(KeysOf(gui->m_trade_view), (std::vector<std::string>{}));
  Step();
  EXPECT_EQ(KeysOf(gui->m_order_view), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(KeysOf(gui->m_trade_view), (std::vector<std::string>{"T1|O7", "T1|O8", "|"}));
  EXPECT_EQ(KeysOf(gui->m_position_view), (std::vector<std::string>{".", "SHFE.cu2201"}));

  // The other account sees only its own.
  auto other = Make("123");
  EXPECT_EQ(KeysOf(other->m_order_view), (std::vector<std::string>{"2"}));
  EXPECT_EQ(KeysOf(other->m_trade_view), (std::vector<std::string>{"T2|O9"}));
  EXPECT_EQ(KeysOf(other->m_position_view), (std::vector<std::string>{"DCE.m2205"}));
}

TEST_F(WebGuiTest, FirstMessageHoldsTheWholeDocumentThenOnlyChanges) {
  BexaApiData::GetInstance(marlo::BexaApiOptions(), nullptr);
  core->QueueRecord(Account("12", 100.0));
  core->QueueRecord(Order("12", "7"));
  core->QueueRecord(Position("12", "SHFE", "cu2201"));
  Step();
  registry->QuoteAppend(std::vector<std::string>{"SHFE.cu2201", "SHFE.rb2205"});
  registry->klineAppend({"DCE.m2205"}, 60000000000);
  auto gui = Make("12");

  rapidjson::Document first = DiffOf(gui->GetLatestDiff("1"));
  ASSERT_TRUE(first.IsObject());
  EXPECT_STREQ(first["action"]["mode"].GetString(), "run");
  EXPECT_TRUE(first["action"]["md_url_status"].GetBool());
  EXPECT_STREQ(first["action"]["user_name"].GetString(), "user-12");
  const auto& descriptor = first["action"]["accounts"]["12"];
  EXPECT_STREQ(descriptor["account_key"].GetString(), "12");
  EXPECT_STREQ(descriptor["account_id"].GetString(), "user-12");
  EXPECT_STREQ(descriptor["account_type"].GetString(), "FUTURE");
  EXPECT_EQ(first["trade"]["12"]["accounts"]["CNY"]["balance"].GetDouble(), 100.0);
  EXPECT_TRUE(first["trade"]["12"]["orders"].HasMember("7"));
  EXPECT_TRUE(first["trade"]["12"]["positions"].HasMember("SHFE.cu2201"));
  EXPECT_EQ(first["subscribed"].Size(), 3u);
  EXPECT_TRUE(first["subscribed"][2]["symbol"].IsArray());
  // Outside a backtest the clock's zeros are integers and are sent; the snapshot is keyed by
  // the core clock's time.
  EXPECT_TRUE(first["_bexasdk_backtest"]["current_dt"].IsInt64());
  EXPECT_EQ(first["_bexasdk_backtest"]["current_dt"].GetInt64(), 0);
  EXPECT_EQ(first["snapshots"][std::to_string(kNow).c_str()]["accounts"]["CNY"]["balance"]
                .GetDouble(),
            100.0);

  // Nothing changed (the clock stands still): nothing to send.
  EXPECT_EQ(gui->GetLatestDiff("1"), "");

  // A status change and a tiny balance move: only the status is sent.
  auto finished = Order("12", "7");
  finished->status = marlo::future::kFinished;
  core->QueueRecord(finished);
  core->QueueRecord(Account("12", 100.0000005));
  Step();
  EXPECT_EQ(gui->GetLatestDiff("1"),
            R"({"aid":"rtn_data","data":[{"trade":{"12":{"orders":{"7":{"status":"FINISHED"}}}}}]})");

  // A fourth subscription: the unchanged three are null in the array.
  registry->TickAppend("CZCE.SR205", 0);
  EXPECT_EQ(gui->GetLatestDiff("1"),
            R"({"aid":"rtn_data","data":[{"subscribed":[null,null,null,)"
            R"({"symbol":"CZCE.SR205","dur_nano":0}]}]})");

  // Another connection, and a connection whose entry was removed on close, get everything.
  EXPECT_TRUE(DiffOf(gui->GetLatestDiff("2")).HasMember("action"));
  gui->m_last_docs.Remove("1");
  EXPECT_TRUE(DiffOf(gui->GetLatestDiff("1")).HasMember("action"));

  // A moving clock gives a new snapshot in every message.
  marlo::MockDateTime(kNow + 1);
  rapidjson::Document moved = DiffOf(gui->GetLatestDiff("1"));
  EXPECT_TRUE(moved["snapshots"].HasMember(std::to_string(kNow + 1).c_str()));
  EXPECT_FALSE(moved.HasMember("trade"));
}

TEST_F(WebGuiTest, AccountWithoutRecordsOrLogin) {
  BexaApiData::GetInstance(marlo::BexaApiOptions(), nullptr);
  auto account = std::make_shared<TestAccount>();
  account->m_account_key = "9";
  CWebGui gui(marlo::BexaApiOptions(), account, registry);
  rapidjson::Document first = DiffOf(gui.GetLatestDiff("1"));
  EXPECT_STREQ(first["action"]["user_name"].GetString(), "");
  EXPECT_STREQ(first["action"]["accounts"]["9"]["account_key"].GetString(), "");
  // No account record: null, so nothing under the account key is sent.
  EXPECT_FALSE(first.HasMember("trade"));
  EXPECT_FALSE(first["snapshots"].IsObject() && first["snapshots"].MemberCount() > 0);
}

TEST_F(WebGuiTest, BacktestClockAndTheOwnAccountsReport) {
  auto backtest = std::make_shared<FakeBacktest>();
  marlo::BexaApiOptions options;
  options.backtest_service = backtest;
  BexaApiData::GetInstance(options, nullptr);
  core->QueueRecord(Account("12", 100.0));
  Step();
  auto gui = Make("12", options);
  rapidjson::Document first = DiffOf(gui->GetLatestDiff("1"));
  EXPECT_STREQ(first["action"]["mode"].GetString(), "backtest");
  EXPECT_EQ(first["_bexasdk_backtest"]["start_dt"].GetInt64(), 1000);
  EXPECT_EQ(first["_bexasdk_backtest"]["end_dt"].GetInt64(), 9000);
  EXPECT_EQ(first["_bexasdk_backtest"]["current_dt"].GetInt64(), 5000);
  EXPECT_TRUE(first["snapshots"].HasMember("5000"));

  // Finished, no report yet: nothing new.
  backtest->status = marlo::md::BackTestService::kFinished;
  EXPECT_EQ(gui->GetLatestDiff("1"), "");

  // Another account's report is not shown; the GUI was never started, so each hand-over only
  // prints the finished line and returns.
  auto other = std::make_shared<ProfitReport>();
  other->account_key = "123";
  other->punchline = "other";
  auto own = std::make_shared<ProfitReport>();
  own->account_key = "12";
  own->punchline = "own";
  own->ror = 0.5f;
  {
    testing_support::PythonPrintCapture capture;
    gui->SendReport(other);
    EXPECT_EQ(gui->GetLatestDiff("1"), "");
    gui->SendReport(own);
    EXPECT_EQ(capture.Lines(),
              std::vector<std::string>(
                  2, "----------- Backtest finished, press [Ctrl + C] to exit. -----------"));
  }
  rapidjson::Document report = DiffOf(gui->GetLatestDiff("1"));
  const auto& stat = report["trade"]["12"]["accounts"]["CNY"]["_bexasdk_stat"];
  EXPECT_STREQ(stat["bexasdk_punchline"].GetString(), "own");
  EXPECT_EQ(stat["ror"].GetDouble(), 0.5);
  EXPECT_EQ(report["trade"]["12"]["accounts"]["CNY"].MemberCount(), 1u);
}

TEST_F(WebGuiTest, ReportUnderAnAccountWithoutRecordAndDigitKeys) {
  auto backtest = std::make_shared<FakeBacktest>();
  backtest->status = marlo::md::BackTestService::kFinished;
  marlo::BexaApiOptions options;
  options.backtest_service = backtest;
  BexaApiData::GetInstance(options, nullptr);
  auto gui = Make("0", options);
  auto report = std::make_shared<ProfitReport>();
  report->account_key = "0";
  report->finished = true;
  {
    testing_support::PythonPrintCapture capture;
    gui->SendReport(report);
  }
  rapidjson::Document diff = DiffOf(gui->GetLatestDiff("1"));
  // The account key made of digits stays a member name; the null account became an object.
  ASSERT_TRUE(diff["trade"].IsObject());
  EXPECT_TRUE(diff["trade"]["0"]["accounts"]["CNY"]["_bexasdk_stat"]["finished"].GetBool());
}

TEST(WebGuiAddressTest, Table) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    bool named;
    const char* printed;
  };
  const std::vector<Case> cases = {
      {"True", "127.0.0.1", 9001, false, ""},
      {"9002", "127.0.0.1", 9002, false, ""},
      {":9002", "127.0.0.1", 9002, false, ""},
      {"127.0.0.1:0", "127.0.0.1", 0, true, ""},
      {"0.0.0.0:9003", "0.0.0.0", 9003, true, ""},
      {"localhost:9004", "localhost", 9004, true, ""},
      {"http://localhost:8080", "localhost", 8080, true, "http://localhost:8080"},
      {"http://192.168.1.5:8080/page", "192.168.1.5", 8080, true, "http://192.168.1.5:8080/page"},
      {"http://localhost", "localhost", 0, true, ""},
      {"ws://localhost:8081", "localhost", 8081, true, ""},
      {"[::1]:9005", "::1", 9005, true, ""},
      {"9006abc", "127.0.0.1", 9006, false, ""},
      {"host:port", "host", 0, true, ""},
      {"", "127.0.0.1", 0, false, ""},
      {"99999999999", "127.0.0.1", 1000000, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const WebGuiAddress address = ParseWebGuiAddress(c.text);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.host_named, c.named);
    EXPECT_EQ(address.printed, c.printed);
  }
}

// A GET (or another method) over loopback; returns the status and fills `body`.
int Get(int port, const std::string& target, std::string* body,
        http::verb method = http::verb::get) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(10));
  beast::error_code ec;
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) return 0;
  const test_support::HttpReply reply = test_support::HttpExchange(stream, port, method, target);
  if (reply.status != 0) *body = reply.body;
  return reply.status;
}

TEST_F(WebGuiTest, StartedServerAnswersAndATakenPortIsReported) {
  BexaApiData::GetInstance(marlo::BexaApiOptions(), nullptr);
  core->QueueRecord(Account("12", 100.0));
  Step();
  auto gui = Make("12");
  {
    testing_support::PythonPrintCapture capture;
    ASSERT_TRUE(gui->Setup("127.0.0.1:0"));
    ASSERT_GT(gui->Port(), 0);
    EXPECT_EQ(gui->Address(), "http://127.0.0.1:" + std::to_string(gui->Port()));
    EXPECT_EQ(capture.Text(),
              " INFO - 您可以访问  " + gui->Address() + "  查看策略绘制出的 K 线图形.\n");
  }
  EXPECT_TRUE(gui->IsRunning());
  const int port = gui->Port();

  // The worker serves while this thread waits.
  py::gil_scoped_release release;
  std::string body;
  EXPECT_EQ(Get(port, "/url", &body), 200);
  EXPECT_NE(body.find(R"("ins_url": "https://)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"(", "md_url": "wss://)"), std::string::npos) << body;
  // "/url" answers GET and HEAD only.
  EXPECT_EQ(Get(port, "/url", &body, http::verb::head), 200);
  EXPECT_EQ(body, "");
  for (const auto method : {http::verb::post, http::verb::put, http::verb::delete_,
                            http::verb::patch, http::verb::options}) {
    SCOPED_TRACE(std::string(http::to_string(method)));
    EXPECT_EQ(Get(port, "/url", &body, method), 405);
    EXPECT_EQ(body.find("ins_url"), std::string::npos);
  }

  // The websocket gets the whole document first, and one message per request.
  {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    beast::flat_buffer buffer;
    ws.read(buffer);
    rapidjson::Document diff = DiffOf(beast::buffers_to_string(buffer.data()));
    EXPECT_EQ(diff["trade"]["12"]["accounts"]["CNY"]["balance"].GetDouble(), 100.0);
    ws.close(websocket::close_code::normal);
  }

  // A second GUI on the same port reports the failure and starts nothing.
  {
    py::gil_scoped_acquire acquire;
    auto second = Make("12");
    testing_support::PythonPrintCapture capture;
    EXPECT_FALSE(second->Setup("127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(capture.Text().rfind(" ERROR - 网页界面无法在 127.0.0.1:" + std::to_string(port), 0),
              0u)
        << capture.Text();
    EXPECT_EQ(capture.Text().find("您可以访问"), std::string::npos);
    EXPECT_FALSE(second->IsRunning());
    EXPECT_EQ(second->Port(), 0);
    second->SendReport(nullptr);  // returns at once: nothing to serve
  }
  // The first one still serves.
  EXPECT_EQ(Get(port, "/url", &body), 200);
}

TEST_F(WebGuiTest, WorkerReadsWhileCoreStepsWrite) {
  BexaApiData::GetInstance(marlo::BexaApiOptions(), nullptr);
  auto gui = Make("12");
  {
    testing_support::PythonPrintCapture capture;
    ASSERT_TRUE(gui->Setup("127.0.0.1:0"));
  }
  const int port = gui->Port();
  py::gil_scoped_release release;
  // A page that asks for every next message until it has seen the last order.
  std::atomic<bool> connected{false};
  std::atomic<int> count{0};
  std::vector<std::string> received;
  std::thread page([&] {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(60));
    beast::error_code ec;
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    if (ec) return;
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
    connected = !ec;
    while (!ec) {
      beast::flat_buffer buffer;
      ws.read(buffer, ec);
      if (ec) break;
      received.push_back(beast::buffers_to_string(buffer.data()));
      ++count;
      if (received.back().find(R"("last":{)") != std::string::npos) break;
      ws.write(asio::buffer(std::string("peek_message")), ec);
    }
    ws.close(websocket::close_code::normal, ec);
  });
  // Meanwhile the core steps on this thread, each writing an order and the account, until the
  // page has had three messages (at most 30 s); then a last order, which the page must get.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; count < 3 && std::chrono::steady_clock::now() < end; ++i) {
    core->QueueRecord(Order("12", std::to_string(i)));
    core->QueueRecord(Account("12", i));
    Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  core->QueueRecord(Order("12", "last"));
  Step();
  page.join();
  ASSERT_TRUE(connected);
  ASSERT_FALSE(received.empty());
  EXPECT_NE(received.back().find(R"("last":{)"), std::string::npos);
  for (const auto& message : received) {
    rapidjson::Document parsed;
    parsed.Parse(message.c_str());
    EXPECT_FALSE(parsed.HasParseError()) << message;
  }
}

TEST_F(WebGuiTest, SigintEndsTheServingAndTheHandlerGoesBack) {
  BexaApiData::GetInstance(marlo::BexaApiOptions(), nullptr);
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  {
    auto gui = Make("12");
    {
      testing_support::PythonPrintCapture capture;
      ASSERT_TRUE(gui->Setup("127.0.0.1:0"));
    }
    struct sigaction during {};
    sigaction(SIGINT, nullptr, &during);
    EXPECT_EQ(during.sa_handler, &ShutDownServer);
    // Ctrl+C while the report is served: the serving on this thread ends, the worker goes on.
    std::thread interrupt([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(getpid(), SIGINT);
    });
    {
      testing_support::PythonPrintCapture capture;
      gui->SendReport(nullptr);
    }
    interrupt.join();
    EXPECT_FALSE(gui->IsRunning());
    std::string body;
    {
      py::gil_scoped_release release;
      EXPECT_EQ(Get(gui->Port(), "/url", &body), 200);
    }
  }
  // The GUI is gone: SIGINT is handled as before it started.
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(ShutDownServerHandle.load(), nullptr);
}

TEST_F(WebGuiTest, ChromiumShowsTheBalanceAndPositionAndFollowsChanges) {
  const std::string chromium = web_gui_test::HeadlessChromium::Find();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  BexaApiData::GetInstance(marlo::BexaApiOptions(), nullptr);
  core->QueueRecord(Account("12", 1234567.89));
  auto position = Position("12", "SHFE", "cu2201");
  position->long_leg_1.volume_today = 2;  // shown in the long column
  core->QueueRecord(position);
  Step();
  // The page's sources (__FILE__ is relative to the build directory in this build), set before
  // the worker starts reading the setting.
  const char* saved = getenv("BEXASDK2_WEB_PATH");
  const std::string old = saved ? saved : "";
  const fs::path source = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "src" / "web_gui" / "static";
  const fs::path page =
      source.is_absolute() ? source : fs::canonical("/proc/self/exe").parent_path() / source;
  setenv("BEXASDK2_WEB_PATH", page.c_str(), 1);
  auto gui = Make("12");
  {
    testing_support::PythonPrintCapture capture;
    ASSERT_TRUE(gui->Setup("127.0.0.1:0"));
  }

  web_gui_test::HeadlessChromium browser;
  std::string dom;
  {
    py::gil_scoped_release release;
    ASSERT_TRUE(browser.Open(chromium, gui->Address() + "/")) << browser.error();
    dom = browser.WaitForDom(
        [](const std::string& d) {
          return d.find("1234567.89") != std::string::npos &&
                 d.find("SHFE.cu2201") != std::string::npos;
        },
        60);
  }
  EXPECT_NE(dom.find(R"(id="account-balance">1234567.89<)"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td class=\"text\">SHFE.cu2201</td>"), std::string::npos) << dom;

  // A core step while the page is open: the worker sends the change and the page shows it.
  core->QueueRecord(Account("12", 7654321.5));
  Step();
  {
    py::gil_scoped_release release;
    dom = browser.WaitForDom(
        [](const std::string& d) { return d.find("7654321.50") != std::string::npos; }, 60);
  }
  EXPECT_NE(dom.find(R"(id="account-balance">7654321.50<)"), std::string::npos) << dom;
  browser.Stop();
  gui.reset();
  if (saved) {
    setenv("BEXASDK2_WEB_PATH", old.c_str(), 1);
  } else {
    unsetenv("BEXASDK2_WEB_PATH");
  }
}

}  // namespace
