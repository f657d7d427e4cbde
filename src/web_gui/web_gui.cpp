// The web GUI object: its views, the state document of each message, the server's handler, the
// worker's cycle, the serving after a backtest and the SIGINT hook that ends it.
#include "web_gui/web_gui.h"

#include <pthread.h>
#include <signal.h>

#include <pybind11/pybind11.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "accounts/bexa_base_account.h"
#include "api/api_data.h"
#include "api/api_impl.h"
#include "api/subscribed_instrument.h"
#include "backtest/profit_report.h"
#include "marlo/backtest_service.h"
#include "marlo/node_db.h"
#include "marlo/time.h"
#include "web_gui/web_data.h"
#include "web_gui/web_data_serializer.h"
#include "web_gui/web_root.h"

namespace BexaSdk2 {

namespace py = pybind11;

std::atomic<std::atomic<bool>*> ShutDownServerHandle{nullptr};

namespace {
// How many SIGINT handlers are between reading the hook and storing through it. A GUI goes away
// only once its flag is out of the hook and this is back to 0.
std::atomic<int> g_handlers_in_flight{0};
}  // namespace

void ShutDownServer(int signal_number) {
  g_handlers_in_flight.fetch_add(1);
  std::atomic<bool>* running = ShutDownServerHandle.load();
  if (running != nullptr) running->store(false);
  g_handlers_in_flight.fetch_sub(1);
}

namespace {

constexpr int kDefaultPort = 9001;
constexpr char kDefaultHost[] = "127.0.0.1";
constexpr auto kPollTime = std::chrono::milliseconds(50);
constexpr auto kCycleSleep = std::chrono::milliseconds(500);
constexpr char kFinishedLine[] =
    "----------- Backtest finished, press [Ctrl + C] to exit. -----------";
// The fixed answer of "/url": where the page finds the symbol list and the market data.
constexpr char kUrlBody[] =
    R"({"ins_url": "https://files.bexasdk2.invalid/t/md/symbols/latest.json", )"
    R"("md_url": "wss://md.bexasdk2.invalid/t/nfmd/front/mobile"})";

// SIGINT as it was before the first started GUI took it; given back when the GUI whose flag the
// hook holds goes away. Written on the Python thread only.
struct sigaction g_saved_sigint;
bool g_sigint_taken = false;

void TakeSigint() {
  if (g_sigint_taken) return;
  struct sigaction action {};
  action.sa_handler = ShutDownServer;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, &g_saved_sigint) == 0) g_sigint_taken = true;
}

void GiveBackSigint() {
  if (!g_sigint_taken) return;
  sigaction(SIGINT, &g_saved_sigint, nullptr);
  g_sigint_taken = false;
}

// The leading decimal digits of `text` as a number, as strtol reads them (none: 0); values past
// the port range stay past it, so that listening refuses them.
int LeadingNumber(const std::string& text) {
  long long value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + (c - '0');
    if (value > 1000000) return 1000000;
  }
  return static_cast<int>(value);
}

// The address to bind for `host`: an address text unchanged, a name resolved (IPv4 first).
// Empty, with `*error` set, when the name does not resolve.
std::string BindAddress(const std::string& host, std::string* error) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (!ec) return host;
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  const auto results = resolver.resolve(host, "", ec);
  if (ec || results.empty()) {
    *error = "resolve: " + (ec ? ec.message() : std::string("no address"));
    return std::string();
  }
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint().address().to_string();
  }
  return results.begin()->endpoint().address().to_string();
}

std::string HostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Appends or finds the member `name` of `object` (made an object first when it is not one).
WebValue& MemberOf(WebValue& object, const std::string& name, WebDocument::AllocatorType& alloc) {
  if (!object.IsObject()) object.SetObject();
  auto it = object.FindMember(WebValue(rapidjson::StringRef(name.data(), name.size())));
  if (it != object.MemberEnd()) return it->value;
  object.AddMember(WebValue(name.data(), static_cast<rapidjson::SizeType>(name.size()), alloc),
                   WebValue(rapidjson::kObjectType), alloc);
  return (object.MemberEnd() - 1)->value;
}

}  // namespace

WebGuiAddress ParseWebGuiAddress(const std::string& text) {
  WebGuiAddress address;
  address.host = kDefaultHost;
  if (text == "True") {
    address.port = kDefaultPort;
    return address;
  }
  std::string rest = text;
  std::string scheme;
  const size_t scheme_end = rest.find("://");
  if (scheme_end != std::string::npos) {
    scheme = rest.substr(0, scheme_end);
    rest = rest.substr(scheme_end + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/ "));
  std::string host;
  std::string port_text;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    const std::string after = close == std::string::npos ? "" : rest.substr(close + 1);
    if (!after.empty() && after.front() == ':') port_text = after.substr(1);
  } else {
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
      host = rest.substr(0, colon);
      port_text = rest.substr(colon + 1);
    } else if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) {
      port_text = rest;
    } else {
      host = rest;
    }
  }
  address.port = LeadingNumber(port_text);
  if (!host.empty()) {
    address.host = host;
    address.host_named = true;
  }
  if (scheme == "http" && address.host_named && address.port != 0) address.printed = text;
  return address;
}

CWebGui::CWebGui(const marlo::BexaApiOptions& options, std::shared_ptr<BexaBaseAccount> account,
                 std::shared_ptr<SubscribeSymbol> subscribe_symbol)
    : m_subscribe_symbol(std::move(subscribe_symbol)),
      m_account(std::move(account)),
      m_logger(logger) {
  if (!m_account) throw std::invalid_argument("the web GUI needs an account");
  BexaApiData::GetInstance(options, nullptr);
  m_api = BexaApiData::GetBexaApi();
  if (!m_api) throw std::runtime_error("the web GUI has no core");
  if (options.backtest_service) {
    m_is_backtest = true;
    m_backtest = options.backtest_service;
  }
  m_account_key = m_account->m_account_key;
  py::object script = py::module_::import("sys").attr("argv")[py::int_(0)];
  py::object path = py::module_::import("os").attr("path");
  m_file_path = path.attr("abspath")(script).cast<std::string>();
  m_file_name = path.attr("basename")(script).cast<std::string>();
  InitTradeView();
}

CWebGui::~CWebGui() {
  if (m_worker.joinable()) {
    {
      std::lock_guard<std::mutex> lock(m_stop_lock);
      m_stop = true;
    }
    m_stop_signal.notify_all();
    m_worker.join();
  }
  std::atomic<bool>* mine = &m_running;
  if (ShutDownServerHandle.compare_exchange_strong(mine, nullptr)) GiveBackSigint();
  // No handler can reach the flag any more once it is out of the hook and none that read the
  // hook before is still storing through it.
  while (g_handlers_in_flight.load() != 0) std::this_thread::yield();
  m_server.reset();
}

void CWebGui::InitTradeView() {
  // The account key never changes after construction, so each function keeps its own copy.
  const std::string key = m_account_key;
  m_order_view = m_api->GetNodeDb()->CreateView<marlo::future::Order>(
      [key](const std::shared_ptr<const marlo::future::Order>& r) { return r->user_key == key; },
      [](const std::shared_ptr<const marlo::future::Order>& r) { return r->order_id; });
  m_trade_view = m_api->GetNodeDb()->CreateView<marlo::future::Trade>(
      [key](const std::shared_ptr<const marlo::future::Trade>& r) { return r->user_key == key; },
      [](const std::shared_ptr<const marlo::future::Trade>& r) {
        return r->exchange_trade_id + "|" + r->second_order_id;
      });
  m_position_view = m_api->GetNodeDb()->CreateView<marlo::future::Position>(
      [key](const std::shared_ptr<const marlo::future::Position>& r) {
        return r->user_key == key;
      },
      [](const std::shared_ptr<const marlo::future::Position>& r) {
        return r->exchange_id + "." + r->instrument_id;
      });
}

bool CWebGui::Setup(const std::string& text) {
  const WebGuiAddress address = ParseWebGuiAddress(text);
  m_server = std::make_unique<WebServer>(
      [this](WebConnection& connection, WebEvent event, const WebRequest* request,
             const std::string*) { OnEvent(connection, event, request); });
  std::string error;
  const std::string bind = BindAddress(address.host, &error);
  if (bind.empty() || !m_server->Listen(bind, address.port, &error)) {
    m_server.reset();
    const std::string where = HostForUrl(address.host) + ":" + std::to_string(address.port);
    logger.With("level", "error")
        .With("msg", "web gui listen failed")
        .With("address", where)
        .With("error", error)
        .Emit(structlog::LogLevel::Error);
    py::print(" ERROR - 网页界面无法在 " + where + " 上监听, 未启动: " + error);
    return false;
  }
  m_address = !address.printed.empty()
                  ? address.printed
                  : "http://" + HostForUrl(address.host) + ":" + std::to_string(Port());
  // The page may also be opened by the name it was told to listen on.
  m_server->AllowHost(address.host);
  py::print(" INFO - 您可以访问 ", m_address, " 查看策略绘制出的 K 线图形.");
  m_running.store(true);
  ShutDownServerHandle.store(&m_running);
  TakeSigint();
  m_worker = std::thread(&CWebGui::WorkerLoop, this);
  return true;
}

int CWebGui::Port() const { return m_server ? m_server->Port() : 0; }

void CWebGui::OnEvent(WebConnection& connection, WebEvent event, const WebRequest* request) {
  switch (event) {
    case WebEvent::kHttpRequest: {
      const auto target = request->target();
      const auto path = target.substr(0, target.find('?'));
      if (path == "/ws") {
        if (m_server->Upgrade(connection, *request)) connection.label = "connection";
      } else if (path == "/url") {
        const auto method = request->method();
        if (method == boost::beast::http::verb::get || method == boost::beast::http::verb::head) {
          m_server->Reply(connection, *request, 200, "application/json", kUrlBody);
        } else {
          m_server->Reply(connection, *request, 405, "text/plain", "Method Not Allowed");
        }
      } else {
        m_server->ServeDir(connection, *request, WebRoot());
      }
      break;
    }
    case WebEvent::kWsMessage:
      connection.label = "peek_message";
      break;
    case WebEvent::kClose:
      connection.label = "closed";
      m_last_docs.Remove(std::to_string(connection.Id()));
      break;
  }
}

int CWebGui::SendDiff() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_server) return 0;
  int sent = 0;
  for (const auto& connection : m_server->Connections()) {
    if (!connection->IsWebsocket()) continue;
    if (connection->label != "connection" && connection->label != "peek_message") continue;
    const std::string text = GetLatestDiff(std::to_string(connection->Id()));
    if (text.empty()) continue;
    m_server->SendText(*connection, text);
    connection->label = "ok";
    ++sent;
  }
  m_server->Poll(kPollTime);
  return sent;
}

void CWebGui::WorkerLoop() {
  // SIGINT belongs to the Python thread.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  std::unique_lock<std::mutex> stop(m_stop_lock);
  while (!m_stop) {
    stop.unlock();
    try {
      SendDiff();
    } catch (const std::exception& e) {
      // Logged; the next cycle tries again.
      structlog::Logger log = m_logger;
      log.With("level", "error").With("msg", "web gui cycle failed").With("error", e.what())
          .Emit(structlog::LogLevel::Error);
    }
    stop.lock();
    m_stop_signal.wait_for(stop, kCycleSleep, [this] { return m_stop; });
  }
}

void CWebGui::SendReport(std::shared_ptr<ProfitReport> report) {
  py::print(kFinishedLine);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Only the report of this GUI's own account is shown under it.
    if (report && report->account_key == m_account_key) m_report = std::move(report);
  }
  if (!m_running.load()) return;
  // Serving needs no Python; other Python threads may run meanwhile.
  py::gil_scoped_release release;
  while (m_running.load()) {
    try {
      SendDiff();
    } catch (const std::exception& e) {
      structlog::Logger log = m_logger;
      log.With("level", "error").With("msg", "web gui cycle failed").With("error", e.what())
          .Emit(structlog::LogLevel::Error);
    }
  }
}

std::string CWebGui::GetLatestDiff(const std::string& connection_id) {
  WebDocument current;
  BuildDocument(current);
  return m_last_docs.Diff(connection_id, current);
}

void CWebGui::BuildDocument(WebDocument& document) {
  WebData data;
  const std::string& key = m_account_key;
  const auto& login = m_account->m_req_login;
  const std::string user_name = login ? login->user_name : std::string();
  data.action.mode = m_is_backtest ? "backtest" : "run";
  data.action.md_url_status = true;
  data.action.user_name = user_name;
  data.action.file_path = m_file_path;
  data.action.file_name = m_file_name;
  ActionAccounts& descriptor = data.action.accounts[key];
  descriptor.md_url_status = true;
  descriptor.account_key = login ? login->user_id : std::string();
  descriptor.account_name = user_name;
  descriptor.account_id = user_name;
  descriptor.account_type = "FUTURE";
  if (m_subscribe_symbol) data.subscribed = m_subscribe_symbol->GetContent();
  int64_t snapshot_time = 0;
  if (m_is_backtest) {
    data.backtest.start_dt = m_backtest->GetStartDateTime();
    data.backtest.end_dt = m_backtest->GetEndDateTime();
    data.backtest.current_dt = m_backtest->GetCurrentDateTime();
    snapshot_time = m_backtest->GetCurrentDateTime();
  } else {
    snapshot_time = marlo::NowAsEpochNano();
  }

  const auto db = m_api->GetNodeDb();
  {
    // Nodes, view contents and type maps are read while no core step writes them.
    std::lock_guard<std::mutex> store(db->GetMutex());
    WebTrade& trade = data.trade[key];
    const auto& accounts = db->readers.front()->GetRecords<marlo::future::Account>();
    const auto account = accounts.find(key + "|0|CNY");
    trade.accounts["CNY"] = account == accounts.end() ? nullptr : account->second;
    trade.orders = m_order_view->GetContent();
    trade.trades = m_trade_view->GetContent();
    trade.positions = m_position_view->GetContent();
    WebTrade& snapshot = data.snapshots[std::to_string(snapshot_time)];
    snapshot.accounts = trade.accounts;
    snapshot.positions = trade.positions;
    auto serializer = std::make_unique<WebDataSerializer>();
    serializer->SaveStruct(data);
    document.CopyFrom(*serializer->document, document.GetAllocator());
  }

  if (m_is_backtest && m_backtest->GetStatus() == marlo::md::BackTestService::kFinished) {
    auto& alloc = document.GetAllocator();
    WebValue stat;
    if (m_report) {
      auto serializer = std::make_unique<WebDataSerializer>();
      serializer->SaveStruct(*m_report);
      stat.CopyFrom(*serializer->document, alloc);
    }
    WebValue* at = &document;
    for (const std::string& step : {std::string("trade"), key, std::string("accounts"),
                                    std::string("CNY")}) {
      at = &MemberOf(*at, step, alloc);
    }
    if (!at->IsObject()) at->SetObject();
    auto existing = at->FindMember("_bexasdk_stat");
    if (existing != at->MemberEnd()) {
      existing->value = stat;
    } else {
      at->AddMember("_bexasdk_stat", stat, alloc);
    }
  }
}

}  // namespace BexaSdk2
