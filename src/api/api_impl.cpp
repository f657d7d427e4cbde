// The API object's start-up in its fixed order, the log file, the notice printer, the main-loop
// step and close. Every start-up failure closes what was set up and becomes a runtime error.
#include "api/api_impl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/eval.h>

#include <algorithm>
#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "accounts/bexa_account.h"
#include "accounts/bexa_auth.h"
#include "accounts/bexa_base_account.h"
#include "accounts/bexa_brook.h"
#include "accounts/bexa_brook_stock.h"
#include "accounts/bexa_ctp.h"
#include "accounts/bexa_rohon.h"
#include "accounts/bexa_sim.h"
#include "accounts/trading_unit.h"
#include "api/api_data.h"
#include "backtest/backtest.h"
#include "backtest/backtest_report.h"
#include "backtest/profit_report.h"
#include "common/common.h"
#include "marlo/backtest_service.h"
#include "marlo/commands.h"
#include "marlo/future_records.h"
#include "marlo/md_records.h"
#include "marlo/records.h"
#include "marlo/time.h"
#include "marlo/velmor_id.h"
#include "objects/entity_store_lock.h"
#include "trading_status/trading_status.h"
#include "web_gui/web_gui.h"

namespace BexaSdk2 {

namespace py = pybind11;

structlog::Logger logger = structlog::Logger::Root();

namespace {

// The log file and the logger's output stream over it. The file is opened with O_NOFOLLOW, so a
// symbolic link planted under its name is never followed.
boost::iostreams::file_descriptor_sink g_log_file;
boost::iostreams::filtering_ostream g_log_stream;

constexpr char kLogDirectory[] = "/tmp/bexasdk2/logs";
// The module's own directories on the way to the log directory: they must be the user's alone.
constexpr const char* kPrivateLogDirectories[] = {"/tmp/bexasdk2", "/tmp/bexasdk2/logs"};
constexpr std::streamsize kLogBufferSize = 4096;
constexpr char kVersion[] = "2.1.11";

constexpr char kDisclaimer[] =
    "bexasdk2 按原样提供, 不附带任何担保; 期货、期权和股票交易有风险, 请自行承担使用后果. "
    "使用说明见项目的 README.md.";
constexpr char kWrongAccountType[] = "账户类型填写错误, 请检查参数是否输入正确.";
constexpr char kBacktestNeedsSim[] = "回测时, 账户类型必须为 BexaSim.";
constexpr char kInstrumentsFailed[] = "订阅合约信息失败.";
constexpr char kQuotesFailed[] = "订阅合约行情信息失败";
constexpr char kWrongAuth[] = "用户权限认证失败, 请输入正确的Velmor账户信息.";
constexpr char kConnected[] = "通知: 与合约服务器的网络连接已建立.";
constexpr char kClosed[] = "BexaApi 实例已关闭.";
constexpr char kCoreGone[] = "BexaApi 实例的运行核心已关闭, 请重新创建 BexaApi 实例.";

constexpr uint64_t kSeedModulus = 2147483647;
constexpr double kDefaultSimBalance = 10000000.0;
constexpr char kDefaultSimAccount[] = "BEXASIM";
constexpr int64_t kSyncWaitMs = 60000;
constexpr int kReadySeconds = 60;
constexpr int32_t kInstrumentsTimeoutMs = 30000;
// The longest core wait of a live main-loop step that also waits for trading statuses.
constexpr int64_t kStatusPollMs = 10;

BexaPythonApi::BacktestLookup& BacktestLookupSlot() {
  static BexaPythonApi::BacktestLookup lookup;
  return lookup;
}

// Whether a file or directory of the log is safe to use: owned by the process's user, and
// writable by nobody else (another user could otherwise read the log or swap its files).
bool OwnedAndPrivate(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Refuses a log directory of the module's that is not a directory of the user's own (a link,
// another user's, or open to others' writes): nothing is then written into it.
void CheckLogDirectory(const std::filesystem::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !OwnedAndPrivate(info)) {
    throw std::runtime_error("日志目录 " + dir.string() +
                             " 不属于当前用户或可被其他用户写入, 拒绝在其中写日志.");
  }
}

// Creates every missing directory of `dir` owner-only (0700); existing ones are left as they are.
// Each of the module's own directories is checked before anything is made inside it.
void CreateOwnerOnlyDirectories(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0) {
      const int error = errno;
      struct stat info {};
      if (error != EEXIST || ::stat(partial.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw std::filesystem::filesystem_error(
            "create_directories", partial,
            std::error_code(error == EEXIST ? ENOTDIR : error, std::generic_category()));
      }
    }
    for (const char* own : kPrivateLogDirectories) {
      if (partial == own) CheckLogDirectory(partial);
    }
  }
}

// Gives the log stream a newly opened file; true when it did. A file that cannot be opened (a
// planted link included) leaves the stream as it was: false, the start-up goes on, and records
// are lost unless another object's log file is open. An existing file of another user, or one
// that others may write, is refused untouched.
bool OpenLogFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !OwnedAndPrivate(info)) {
    ::close(fd);
    throw std::runtime_error("日志文件 " + path.string() +
                             " 不属于当前用户或可被其他用户写入, 拒绝写入.");
  }
  if (::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return false;
  }
  if (g_log_stream.is_complete()) {
    // Another API object of the process still writes its log file.
    ::close(fd);
    throw std::logic_error("chain complete");
  }
  // Under the logger's lock: another thread may be writing a record through the stream.
  std::lock_guard<std::mutex> lock(structlog::g_structlog_lock);
  g_log_file.close();
  g_log_file = boost::iostreams::file_descriptor_sink(fd, boost::iostreams::close_handle);
  g_log_stream.push(g_log_file, kLogBufferSize);
  return true;
}

// Stops log output: detaches the stream, removes its device (writing what it buffered) and
// closes the file. Never fails.
void CloseLog() {
  structlog::SetOutput(nullptr);
  std::lock_guard<std::mutex> lock(structlog::g_structlog_lock);
  try {
    if (!g_log_stream.empty()) g_log_stream.pop();
  } catch (...) {
    // The device could not take the buffered records; they are lost, the file still closes.
  }
  try {
    g_log_file.close();
  } catch (...) {
  }
}

// The namespace the stock aliases run in: only the name "BexaApi", bound to the module's own
// class, so that neither the caller's globals nor a name of its own can change what they reach.
py::dict AliasScope() {
  py::dict scope;
  scope["BexaApi"] = py::type::of<BexaPythonApi>();
  return scope;
}

}  // namespace

namespace {

// Writes `line` and then a newline to sys.stdout through its `write`, as two calls, the way
// pybind11's print writes its joined arguments; nothing when sys.stdout is not set. False (with
// no Python error left) when the line is not valid UTF-8, so that the caller can fall back to
// pybind11's print and its own error. The Python lock must be held.
bool WriteStdoutLine(const std::string& line) {
  // Made once and never released: they must not be freed after the interpreter has shut down.
  static PyObject* const write_name = PyUnicode_InternFromString("write");
  static PyObject* const newline = PyUnicode_FromString("\n");
  if (write_name == nullptr || newline == nullptr) throw py::error_already_set();
  PyObject* text = PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), nullptr);
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  const py::object owned_text = py::reinterpret_steal<py::object>(text);
  PyObject* file = PySys_GetObject("stdout");  // borrowed
  if (file == nullptr) return true;
  const py::object write = py::reinterpret_borrow<py::object>(file).attr(write_name);
  write(owned_text);
  write(py::handle(newline));
  return true;
}

}  // namespace

void PrintNotice(bool disable_print, const std::string& text) {
  if (disable_print) return;
  const int64_t now = marlo::NowAsEpochNano();
  const std::string time_text = EpochNanoToHumanTime(now);
  std::string line;
  line.reserve(time_text.size() + 3 + text.size());
  line.append(time_text).append(" - ").append(text);
  py::gil_scoped_acquire acquire;
  // The line as Python's print writes the three texts "time", "-" and the notice joined by blanks.
  if (!WriteStdoutLine(line)) py::print(time_text, "-", text);
  // Let other Python threads run once before the lock goes back to its earlier state.
  py::gil_scoped_release yield;
}

bool MdSessionReady(marlo::BexaNodeDb& db) {
  const auto& sessions = db.readers.front()->GetRecords<marlo::md::Session>();
  const auto it = sessions.find("md_session");
  if (it == sessions.end() || !it->second) return false;
  const auto snapshot = it->second->snapshot;
  return snapshot && snapshot->status == 1;
}

int64_t ChooseCoreWait(bool backtest, bool trading_status_subscribed, double deadline,
                       int64_t now_ns, int64_t default_wait_ms) {
  if (backtest || trading_status_subscribed) return 0;
  if (std::isnan(deadline)) return 0;  // polls instead of blocking
  if (!(std::fabs(deadline) > 1e-6)) return default_wait_ms;
  const double left_ms = (deadline - static_cast<double>(now_ns) / 1e9) * 1000.0;
  const double limit = static_cast<double>(kDefaultWaitMs);
  if (left_ms >= limit) return kDefaultWaitMs;
  if (left_ms <= -limit) return -kDefaultWaitMs;
  return static_cast<int64_t>(left_ms);  // truncated toward zero
}

uint64_t SeedRequestIds(int srandom, int64_t now_seconds) {
  const int64_t start = srandom != 0 ? static_cast<int64_t>(srandom) : now_seconds;
  const uint64_t seed = static_cast<uint64_t>(start) % kSeedModulus;
  return seed == 0 ? 1 : seed;
}

uint64_t NextRequestSeed(uint64_t seed) { return seed * 16807u % kSeedModulus; }

void BexaPythonApi::SetBacktestLookup(BacktestLookup lookup) {
  BacktestLookupSlot() = std::move(lookup);
}

BexaPythonApi::BexaPythonApi(py::object& account, py::object& auth, py::object& backtest,
                             py::object& web_gui, py::object& debug, bool disable_print,
                             const std::string& md_url, int srandom, int64_t mock_date_time)
    : m_disable_print(disable_print), m_md_url(md_url) {
  m_options.enable = true;
  m_rand_seed = SeedRequestIds(srandom, static_cast<int64_t>(std::time(nullptr)));
  py::print(kDisclaimer);
  try {
    if (mock_date_time != 0) {
      marlo::MockDateTime(mock_date_time);
      m_mock_date_time = mock_date_time;
    }
    SetupLogger(debug, structlog::LogLevel::Info);
    SetupAuth(auth);
    SetupAccount(account);
    SetupBackTest(backtest);
    SetupApi();
    if (!m_is_backtest) SubscribeInstrumentsInfo();
    Login();
    SetupWebGui(web_gui);
    SetupTradingStatus();
    AliasFuncWhenSecurities();
  } catch (const std::exception& e) {
    // Keep the text before Close: a Python error's text needs the error still alive.
    std::string text = e.what();
    Close();
    throw std::runtime_error(text);
  }
}

BexaPythonApi::~BexaPythonApi() {
  try {
    Close();
  } catch (...) {
    // Close does not fail; a destructor must not throw in any case.
  }
}

void BexaPythonApi::SetupLogger(const py::object& debug, structlog::LogLevel level) {
  structlog::SetLevel(level);
  const std::string text = py::str(debug);
  if (text != "False") {
    const std::filesystem::path dir(kLogDirectory);
    CreateOwnerOnlyDirectories(dir);
    std::filesystem::path file = dir / text;
    if (text == "True") {
      char name[64];
      std::snprintf(name, sizeof(name), "-%d.log", static_cast<int>(GetPID()));
      file = dir / (NowAsString() + name);
    }
    // The stream may be complete with another object's file: only a file this object opened
    // is its own to close.
    m_owns_log = OpenLogFile(file);
  }
  // Without a device records go nowhere; the stream is not handed out then, since an emptied
  // filtering stream must not be written to.
  structlog::SetOutput(g_log_stream.is_complete() ? &g_log_stream : nullptr);

  py::module_ platform = py::module_::import("platform");
  const std::string os = py::str(platform.attr("platform")());
  const std::string python = py::str(platform.attr("python_version")());
  logger.With("os", os)
      .With("python", python)
      .With("version", kVersion)
      .With("level", "info")
      .With("msg", "process start")
      .Emit(structlog::LogLevel::Info);
}

void BexaPythonApi::SetupAuth(const py::object& auth) {
  if (py::isinstance<BexaAuth>(auth)) {
    // Our own copy: the same texts and the same account-service client.
    m_auth = std::make_shared<BexaAuth>(auth.cast<const BexaAuth&>());
    return;
  }
  if (py::isinstance<py::str>(auth)) {
    const std::string text = auth.cast<std::string>();
    const std::size_t comma = text.find(',');
    const std::string user_name = comma == std::string::npos ? text : text.substr(0, comma);
    const std::string password = comma == std::string::npos ? text : text.substr(comma + 1);
    m_auth = std::make_shared<BexaAuth>(user_name, password, "");
    return;
  }
  throw std::invalid_argument(kWrongAuth);
}

void BexaPythonApi::SetupAccount(const py::object& account) {
  std::vector<std::shared_ptr<BexaBaseAccount>> given;
  if (py::isinstance<py::list>(account)) {
    const py::list list = account;
    // Nothing can run without a first account (trading-unit path, web GUI).
    if (list.size() == 0) throw std::invalid_argument(kWrongAccountType);
    for (const py::handle item : list) {
      given.push_back(PyObjectToAccount(py::reinterpret_borrow<py::object>(item)));
    }
  } else {
    given.push_back(PyObjectToAccount(account));
  }
  // The login order: the paper accounts first (their key is only known after their login),
  // then the others by key, an account given twice under one key once (the later one). Each is
  // filed under its key once it has logged in.
  std::map<std::string, std::shared_ptr<BexaBaseAccount>> keyed;
  for (auto& converted : given) {
    if (!converted->m_account_key.empty()) {
      keyed[converted->m_account_key] = converted;
    } else if (std::find(m_login_accounts.begin(), m_login_accounts.end(), converted) ==
               m_login_accounts.end()) {
      m_login_accounts.push_back(converted);
    }
  }
  for (auto& entry : keyed) m_login_accounts.push_back(entry.second);
}

std::shared_ptr<BexaBaseAccount> BexaPythonApi::PyObjectToAccount(const py::object& object) {
  if (object.is_none()) return std::make_shared<BexaSim>(kDefaultSimBalance, kDefaultSimAccount);
  if (py::isinstance<BexaSim>(object)) return object.cast<std::shared_ptr<BexaSim>>();
  if (py::isinstance<BexaAccount>(object)) return object.cast<std::shared_ptr<BexaAccount>>();
  if (py::isinstance<BexaBrook>(object)) return object.cast<std::shared_ptr<BexaBrook>>();
  if (py::isinstance<BexaCtp>(object)) return object.cast<std::shared_ptr<BexaCtp>>();
  if (py::isinstance<BexaRohon>(object)) return object.cast<std::shared_ptr<BexaRohon>>();
  if (py::isinstance<BexaBrookStock>(object)) {
    return object.cast<std::shared_ptr<BexaBrookStock>>();
  }
  throw std::invalid_argument(kWrongAccountType);
}

void BexaPythonApi::SetupBackTest(const py::object& backtest) {
  const auto& lookup = BacktestLookupSlot();
  std::shared_ptr<marlo::md::BackTestService> service = lookup ? lookup(backtest) : nullptr;
  if (!service) {
    // Live mode, also for an account that ran a backtest under an earlier API object.
    for (auto& entry : m_login_accounts) entry->DisableBacktestMode();
    return;
  }
  for (auto& entry : m_login_accounts) {
    if (entry->m_kind != kKindSim) throw std::invalid_argument(kBacktestNeedsSim);
    entry->EnableBacktestMode();
  }
  m_is_backtest = true;
  m_timeout_ms = 0;
  m_options.backtest_service = std::move(service);
}

void BexaPythonApi::SetupApi() {
  m_options.trade_unit_db_path = m_login_accounts.front()->m_trading_unit->GetTradeUnitPath();
  m_options.md_url = m_md_url;
  m_options.enable = true;
  m_options.access_token = m_auth->m_access_token;
  m_options.use_access_token = true;
  m_api = BexaApiData::AcquireCore(m_options, &logger);
  if (!m_api) throw std::runtime_error(kClosed);
  // Entity reads on other Python threads lock this core's store against its steps.
  if (const auto db = m_api->GetNodeDb()) SetEntityStoreMutex(db->GetSharedMutex());
}

void BexaPythonApi::SubscribeInstrumentsInfo() {
  auto command = std::make_shared<marlo::md::SubscribeObjectInfo>();
  command->query_id = NextRequestId();
  command->product_classes = {marlo::md::kFuture, marlo::md::kStock};
  command->timeout_ms = kInstrumentsTimeoutMs;
  BexaSyncRequest(m_api, command, kSyncWaitMs);
  if (command->result != 0) throw std::runtime_error(kInstrumentsFailed);
  logger.With("level", "info").With("msg", "合约信息订阅完成.").Emit(structlog::LogLevel::Info);
}

void BexaPythonApi::Login() {
  const bool disable_print = m_disable_print;
  // The callbacks hold only what the printer needs, so an account that outlives this object
  // never calls into a destroyed one.
  auto notice = [disable_print](const std::string& text) { PrintNotice(disable_print, text); };
  for (const auto& account : m_login_accounts) {
    account->SetApi(m_api);
    account->SetAuth(m_auth);
    account->SubscribeNotice(notice);
    account->Login();
    account->TrackOrderStatus(notice);
    m_accounts[account->m_account_key] = account;
  }
  m_login_accounts.clear();

  const auto api = m_api;
  RunUntilReady(api, [api] { return MdSessionReady(*api->GetNodeDb()); }, kReadySeconds);
  Notify(kConnected);

  std::set<std::string> symbols;
  const auto db = m_api->GetNodeDb();
  for (const auto& entry : db->readers.front()->GetRecords<marlo::future::Position>()) {
    if (entry.second && entry.second->record) symbols.insert(entry.second->record->symbol());
  }
  if (symbols.empty()) return;
  auto command = std::make_shared<marlo::md::SubscribeQuote>();
  command->query_id = NextRequestId();
  command->symbols = std::move(symbols);
  BexaSyncRequest(m_api, command, kSyncWaitMs);
  if (command->result != 0) throw std::runtime_error(kQuotesFailed);
}

void BexaPythonApi::SetupWebGui(const py::object& web_gui) {
  m_subscribe_symbol = std::make_shared<SubscribeSymbol>();
  m_web_gui = std::make_shared<CWebGui>(m_options, m_accounts.begin()->second, m_subscribe_symbol);
  const std::string text = py::str(web_gui);
  if (text != "False") m_web_gui->Setup(text);
}

void BexaPythonApi::SetupTradingStatus() {
  // It connects on the first trading-status request; until then no thread runs.
  m_trading_status = std::make_shared<TradingStatusWorker>(m_api, logger, m_auth->m_access_token);
}

void BexaPythonApi::AliasFuncWhenSecurities() {
  if (m_accounts.size() != 1 || m_accounts.begin()->second->m_kind != kKindBrookStock) return;
  py::exec(
      "BexaApi.get_account = BexaApi._get_stock_account\n"
      "BexaApi.get_order = BexaApi._get_stock_order\n"
      "BexaApi.get_trade = BexaApi._get_stock_trade\n"
      "BexaApi.get_position = BexaApi._get_stock_position\n"
      "BexaApi.insert_order = BexaApi._insert_stock_order\n"
      "BexaApi.cancel_order = BexaApi._cancel_stock_order\n",
      AliasScope());
}

void BexaPythonApi::Close() {
  if (m_auth) {
    if (m_auth->m_client) m_auth->m_client->Close();
    m_auth.reset();
  }
  // The web GUI stops serving with the object that runs it.
  m_web_gui.reset();
  if (m_api) {
    // The core stays open while another open API object uses it.
    BexaApiData::ReleaseCore(m_api);
    m_api.reset();
  }
  // The fixed clock goes with the object that fixed it, unless another object has fixed it
  // since: a later API object of the process would otherwise run on a stale fake clock (and a
  // wait_update deadline would be measured against it).
  if (m_mock_date_time != 0 && marlo::NowAsEpochNano() == m_mock_date_time) {
    marlo::MockDateTime(0);
  }
  m_mock_date_time = 0;
  // The log file goes with the object that opened it; another open object's log stays.
  if (m_owns_log) {
    m_owns_log = false;
    CloseLog();
  } else if (!g_log_stream.is_complete()) {
    structlog::SetOutput(nullptr);
  }
}

void BexaPythonApi::Notify(const std::string& text) { PrintNotice(m_disable_print, text); }

std::string BexaPythonApi::NextRequestId() {
  m_rand_seed = NextRequestSeed(m_rand_seed);
  return std::to_string(m_rand_seed);
}

const std::shared_ptr<marlo::BexaApi>& BexaPythonApi::Core() const {
  if (!m_api) throw std::runtime_error(kClosed);
  if (!BexaApiData::IsCoreOpen(m_api.get())) throw std::runtime_error(kCoreGone);
  return m_api;
}

bool BexaPythonApi::TradingStatusSubscribed() const {
  return m_trading_status && !m_trading_status->GetStatuses().empty();
}

bool BexaPythonApi::RunOnce(double deadline) {
  const auto api = Core();
  const int64_t wait = ChooseCoreWait(m_is_backtest, TradingStatusSubscribed(), deadline,
                                      marlo::NowAsEpochNano(), m_timeout_ms);
  int worked = api->RunOnce(wait);
  if (m_is_backtest && worked == 0 &&
      m_options.backtest_service->GetStatus() == marlo::md::BackTestService::kRunning) {
    // The backtest clock moves only here, and the core is brought up to the new time before
    // this call returns: between two calls the clock is the time of the quotes and books the
    // script sees, so the steps that finish its orders and cancels run at that same time and
    // match against that same book.
    m_options.backtest_service->UpdateDateTime();
    worked = api->RunOnce(0);
  }
  if (!m_is_backtest && worked == 0) {
    // Status messages do not depend on the core having had work: a script that follows only
    // trading statuses must still see them change.
    if (!TradingStatusSubscribed()) return m_trading_status && m_trading_status->RunOnce() > 0;
    worked = WaitWorkOrStatus(deadline);
    if (worked == 0) return m_trading_status->RunOnce() > 0;
  }

  for (const auto& entry : m_tick_serials) entry.second->Refresh();
  for (const auto& entry : m_kline_serials) entry.second->RunOnce();
  for (const auto& maker : m_market_makers) maker->RunOnce();
  for (const auto& entry : m_target_pos_agents) {
    if (entry.second->RunOnce() < 0) throw std::runtime_error(entry.second->ErrorMessage());
  }
  // Hook (trading status): the statuses of this step's time, waited for in a backtest.
  SyncTradingStatus();

  if (!m_is_backtest) return true;
  const auto service = m_options.backtest_service;
  const int status = service->GetStatus();
  if (status == marlo::md::BackTestService::kFinished) FinishBacktest();
  return true;
}

int BexaPythonApi::WaitWorkOrStatus(double deadline) {
  // The whole wait the deadline (or its absence) gives, measured from now on a steady clock, as
  // the fixed clock of a test does not move.
  const int64_t budget_ms =
      ChooseCoreWait(false, false, deadline, marlo::NowAsEpochNano(), m_timeout_ms);
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (m_trading_status->HasMessages()) return 0;
    const int64_t spent_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
    const int64_t left_ms = budget_ms - spent_ms;
    if (left_ms <= 0) return 0;
    // Short core waits, so that a status message is seen soon after it arrives.
    const int worked = Core()->RunOnce(std::min(left_ms, kStatusPollMs));
    if (worked != 0) return worked;
  }
}

namespace {

// The balance of the account record keyed "<account key>|0|CNY" in the store's first reader; 0
// when the store holds no such record.
double FinalBalance(marlo::BexaNodeDb& db, const std::string& account_key) {
  if (db.readers.empty()) return 0.0;
  const auto& records = db.readers.front()->GetRecords<marlo::future::Account>();
  const auto it = records.find(account_key + "|0|CNY");
  if (it == records.end() || !it->second) return 0.0;
  const auto record = it->second->record;
  return record ? record->balance : 0.0;
}

}  // namespace

void BexaPythonApi::FinishBacktest() {
  // One profit report per account in key order, each computed from the account history and
  // printed unless printing is disabled.
  // Each report is also handed to the web GUI, which prints the finished line and, when its
  // server runs, serves the page until Ctrl+C.
  const auto service = m_options.backtest_service;
  for (const auto& entry : m_accounts) {
    auto report = std::make_shared<ProfitReport>();
    report->start_date = GetDateStr(service->GetStartDateTime());
    report->end_date = GetDateStr(service->GetEndDateTime());
    report->account_key = entry.first;
    report->start_balance = report->init_balance = entry.second->m_init_balance;
    // The balance the store holds now for unit 0; the daily snapshots, when there are any,
    // replace it with the last snapshot's balance.
    report->balance = FinalBalance(*m_api->GetNodeDb(), entry.first);
    BacktestReport(m_api, m_disable_print, report);
    if (m_web_gui) m_web_gui->SendReport(report);
  }
  Close();
  throw BacktestFinished(kBacktestFinishedMessage);
}

}  // namespace BexaSdk2
