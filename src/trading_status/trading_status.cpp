// The trading-status worker: connection with its bounded wait, the network thread, the ring of
// received texts, subscriptions, and the reading of status messages into the records.
#include "trading_status/trading_status.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "marlo/bexa_api.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/trading_status_service.h"
#include "marlo/websocket_client.h"

namespace {

// Read once by ReadAddressSetting into kTradingStatusServer; ServerUrl prefers a non-empty
// server_url option over it.
constexpr char kAddressSetting[] = "BEXASDK2_TRADING_STATUS_URL";
// SubscriptionText appends the JSON-escaped symbol list after this prefix, then closes the string
// and the object.
constexpr char kSubscriptionPrefix[] = "{\"aid\":\"subscribe_trading_status\", \"ins_list\":\"";
constexpr char kSyncPrefix[] = "{\"aid\":\"sync_trading_status\",\"seq\":";
// ParseSyncAnswer takes only this prefix followed by a decimal number and a closing brace: the
// prefix and "7}" give seq 7.
constexpr char kSyncAnswerPrefix[] = "{\"aid\":\"trading_status_synced\",\"seq\":";
constexpr char kConnectTimedOut[] = "连接交易状态服务超时，请检查客户端及网络是否正常.";

// The three texts a record can hold; BEFORETRADING is only ever received, and UpdateStatus maps it
// onto one of the others.
const std::string kAuctionOrdering = "AUCTIONORDERING";
const std::string kContinuous = "CONTINOUS";
const std::string kNoTrading = "NOTRADING";
const std::string kBeforeTrading = "BEFORETRADING";

// An unset variable gives the empty text, the same as one set to nothing; both mean there is no
// override.
std::string ReadAddressSetting() {
  const char* value = std::getenv(kAddressSetting);
  return value == nullptr ? std::string() : std::string(value);
}

// Any exception from the logger is swallowed here, so a failing log call cannot escape this
// noexcept function and end the process.
void LogFailure(structlog::Logger& logger, const char* msg, const char* error) noexcept {
  try {
    logger.With("level", "error").With("msg", msg).With("error", error);
    logger.Emit(structlog::LogLevel::Error);
  } catch (...) {
  }
}

}  // namespace

// Set during static initialisation of this translation unit, so later changes to the environment
// are not seen.
const std::string kTradingStatusServer = ReadAddressSetting();

TradingStatusWorker::TradingStatusWorker(std::shared_ptr<marlo::BexaApi> api,
                                         structlog::Logger& logger,
                                         const std::string& access_token,
                                         TradingStatusWorkerOptions options)
    : m_api(std::move(api)),
      m_logger(logger),
      m_python_logger(logger),
      m_access_token(access_token),
      m_options(std::move(options)),
      m_io_context(std::make_unique<boost::asio::io_context>()) {}

// Stopping first makes run return even while the connection still has work pending, so the join
// can finish.
TradingStatusWorker::~TradingStatusWorker() {
  if (m_io_thread.joinable()) {
    m_io_context->stop();
    m_io_thread.join();
  }
  // The fixed-size ring never destroys what it still holds, so the messages nobody read are
  // taken out here, once the network thread that pushed them is gone.
  m_messages.consume_all([](const std::string&) {});
}

// Order of precedence: the option, then the environment setting, then the engine's in-process
// service.
std::string TradingStatusWorker::ServerUrl() const {
  if (!m_options.server_url.empty()) return m_options.server_url;
  if (!kTradingStatusServer.empty()) return kTradingStatusServer;
  return marlo::LocalTradingStatusUrl();
}

std::shared_ptr<TradingStatusWorker> TradingStatusWorker::ConnectServer() {
  // Once the open handler has fired, later calls skip the connect and return the same worker.
  if (m_connected.load()) return shared_from_this();
  const std::string url = ServerUrl();
  // No address anywhere: the engine's own service, which answers clock synchronisations.
  m_clock_sync =
      m_options.clock_sync || (m_options.server_url.empty() && kTradingStatusServer.empty());
  {
    // Cleared before the new client exists, so a close recorded by an abandoned attempt cannot end
    // a later synchronisation wait early.
    std::lock_guard<std::mutex> lock(m_sync_mutex);
    m_sync_closed = false;
  }

  // After an abandoned attempt, StopIo has already replaced m_io_context, so this client runs on a
  // fresh event loop.
  m_client = marlo::WebsocketClient::Create(m_io_context.get(), m_logger);
  try {
    m_client->AddHeader("Authorization", "Bearer " + m_access_token);
    m_client->AddHeader("Agent", "bexasdk2");
    m_client
        ->OnOpen([this](std::weak_ptr<marlo::WebsocketSession>) { m_connected.store(true); })
        .OnClose([this](std::weak_ptr<marlo::WebsocketSession>) {
          {
            std::lock_guard<std::mutex> lock(m_sync_mutex);
            m_sync_closed = true;
          }
          m_sync_changed.notify_all();
        })
        .OnMessage([this](std::weak_ptr<marlo::WebsocketSession> weak, const std::string& text) {
          // If the session is already gone, no peek can be sent, so the text is dropped.
          const auto session = weak.lock();
          if (!session) return;
          // A synchronisation answer: every message sent before it is in the ring already. It
          // is no status message, so it is neither queued nor answered with a peek.
          uint64_t seq = 0;
          // m_clock_sync is fixed before the thread starts, so it is read here without the lock;
          // keeping the maximum means a late, smaller answer never lowers m_sync_answered.
          if (m_clock_sync && ParseSyncAnswer(text, &seq)) {
            {
              std::lock_guard<std::mutex> lock(m_sync_mutex);
              if (seq > m_sync_answered) m_sync_answered = seq;
            }
            m_sync_changed.notify_all();
            return;
          }
          m_messages.push(text);  // false when the ring is full: the text is dropped
          // The peek is sent even when the push above failed and the text was lost.
          session->Send(kPeekMessage);
        })
        .Connect(url);
  } catch (...) {
    // The thread has not started yet, so dropping the client is enough; m_connected stays false
    // and a later call starts over.
    m_client.reset();
    throw;
  }

  boost::asio::io_context* io = m_io_context.get();
  // The thread keeps the pointer it was started with, so it runs that context even after StopIo
  // swaps in a new one.
  m_io_thread = std::thread([this, io] { RunIo(*io); });

  // Polled every millisecond: with the default 60 s time-out that is roughly 60000 checks before
  // StopIo and the throw.
  const auto deadline = std::chrono::steady_clock::now() + m_options.connect_timeout;
  while (!m_connected.load()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      StopIo();
      throw std::runtime_error(kConnectTimedOut);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return shared_from_this();
}

// The network thread's boundary: whatever a handler throws is logged and the loop goes on.
void TradingStatusWorker::RunIo(boost::asio::io_context& io) {
  // run returns normally only when stopped or out of work; after an exception the loop calls run
  // again on the same context.
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      LogFailure(m_logger, "trading-status network thread caught an exception", e.what());
    } catch (...) {
      LogFailure(m_logger, "trading-status network thread caught an exception", "unknown");
    }
  }
}

// Abandons a connect attempt: the thread is stopped and joined, and the client with everything
// still pending on its event loop is dropped unrun.
void TradingStatusWorker::StopIo() {
  // Handlers still queued on the old context are dropped with it and never run.
  m_io_context->stop();
  if (m_io_thread.joinable()) m_io_thread.join();
  m_client.reset();
  m_io_context = std::make_unique<boost::asio::io_context>();
}

bool TradingStatusWorker::HasSession() const {
  // The session pointer expires when the connection closes.
  return m_client && !m_client->GetSession().expired();
}

// The writer quotes and escapes the list: a"b is written as "a\"b", and a\"b goes into the text.
std::string TradingStatusWorker::SubscriptionText(const std::string& ins_list) {
  rapidjson::StringBuffer quoted;
  rapidjson::Writer<rapidjson::StringBuffer> writer(quoted);
  writer.String(ins_list.data(), static_cast<rapidjson::SizeType>(ins_list.size()));
  std::string text(kSubscriptionPrefix);
  // The writer's text without its opening and closing quotes, then the closing quote and brace.
  text.append(quoted.GetString() + 1, quoted.GetSize() - 2);
  text.append("\"}");
  return text;
}

void TradingStatusWorker::SubInstruments(const std::string& symbol) {
  // A symbol already held returns before anything is sent, so the subscription is not repeated.
  if (m_statuses.count(symbol) != 0) return;
  auto record = std::make_shared<TradingStatus>();
  record->symbol = symbol;
  m_statuses.emplace(symbol, std::move(record));

  std::string list;
  bool first = true;
  // std::map iterates in key order, so the whole sorted list is sent each time: DCE.m2601 and
  // SHFE.cu2601 give "DCE.m2601,SHFE.cu2601".
  for (const auto& entry : m_statuses) {
    if (!first) list.push_back(',');
    list.append(entry.first);
    first = false;
  }
  // Without a client only the record is added; the symbol is in the list that any later
  // subscription sends.
  if (!m_client) return;
  if (const auto session = m_client->GetSession().lock()) session->Send(SubscriptionText(list));
}

std::string TradingStatusWorker::SyncText(uint64_t seq) {
  return kSyncPrefix + std::to_string(seq) + "}";
}

bool TradingStatusWorker::ParseSyncAnswer(const std::string& text, uint64_t* seq) {
  // The NUL is excluded from the prefix length; prefix + 2 leaves room for at least one digit and
  // the brace.
  const std::size_t prefix = sizeof(kSyncAnswerPrefix) - 1;
  if (text.size() < prefix + 2 || text.compare(0, prefix, kSyncAnswerPrefix) != 0 ||
      text.back() != '}') {
    return false;
  }
  const char* first = text.data() + prefix;
  const char* last = text.data() + text.size() - 1;
  // The pointer check makes the digits run right up to the brace, so "7x}" fails; a number too
  // large for uint64_t fails through ec.
  if (*first < '0' || *first > '9') return false;
  const auto result = std::from_chars(first, last, *seq);
  return result.ec == std::errc() && result.ptr == last;
}

bool TradingStatusWorker::SyncWithService() {
  if (!m_clock_sync || !m_client) return false;
  // Numbers rise from 1, so the answer to an older request, with a smaller number, cannot end this
  // wait.
  const uint64_t seq = ++m_sync_sent;
  {
    // The scope releases the session before the wait, so the connection is not held while blocked.
    const auto session = m_client->GetSession().lock();
    if (!session) return false;
    session->Send(SyncText(seq));
  }
  std::unique_lock<std::mutex> lock(m_sync_mutex);
  // The close flag is in the predicate so that a closed connection ends the wait at once instead
  // of at the time-out.
  m_sync_changed.wait_for(lock, m_options.sync_timeout,
                          [this, seq] { return m_sync_answered >= seq || m_sync_closed; });
  if (m_sync_answered >= seq) return true;
  // A close is not logged; only a time-out on an open connection is.
  if (!m_sync_closed) {
    LogFailure(m_python_logger, "trading-status service did not answer a clock synchronisation",
               "time-out");
  }
  return false;
}

std::size_t TradingStatusWorker::RunOnce() {
  std::size_t taken = 0;
  std::string text;
  // Each text is moved out of its ring slot into one reused string, oldest first.
  while (m_messages.consume_one([&text](std::string& queued) { text = std::move(queued); })) {
    ++taken;
    ProcessMsg(text);
  }
  return taken;
}

void TradingStatusWorker::ProcessMsg(const std::string& text) {
  TradingStatusRtnDataSerializer serializer;
  // Unparsable text and any part of the wrong shape are skipped without error; the remaining
  // elements are still applied.
  if (!serializer.ParseText(text)) return;
  const rapidjson::Value& root = *serializer.document;
  if (!root.IsObject()) return;
  const auto data = root.FindMember("data");
  if (data == root.MemberEnd() || !data->value.IsArray()) return;
  for (const auto& element : data->value.GetArray()) {
    if (!element.IsObject()) continue;
    const auto statuses = element.FindMember("trading_status");
    if (statuses == element.MemberEnd() || !statuses->value.IsObject()) continue;
    for (const auto& member : statuses->value.GetObject()) {
      if (!member.value.IsObject()) continue;
      const auto status = member.value.FindMember("trade_status");
      if (status == member.value.MemberEnd() || !status->value.IsString()) continue;
      // Both texts end at their first NUL character.
      UpdateStatus(std::string(member.name.GetString()), std::string(status->value.GetString()));
    }
  }
}

void TradingStatusWorker::UpdateStatus(const std::string& symbol, const std::string& status) {
  const auto it = m_statuses.find(symbol);
  // Statuses for symbols that were never subscribed are ignored.
  if (it == m_statuses.end()) return;
  TradingStatus& record = *it->second;
  if (status == kAuctionOrdering || status == kContinuous) {
    record.trade_status = status;
  } else if (status == kBeforeTrading) {
    // Before trading counts as auction order entry once the instrument has had an update.
    bool updated = false;
    if (m_api) {
      const auto db = m_api->GetNodeDb();
      // The first reader's instrument nodes are consulted: a node with a previous snapshot has had
      // an update, so BEFORETRADING becomes AUCTIONORDERING; without a core handle, a reader or a
      // node, it becomes NOTRADING.
      if (db && !db->readers.empty()) {
        const auto& nodes = db->readers.front()->GetRecords<marlo::md::Instrument>();
        const auto node = nodes.find(symbol);
        updated = node != nodes.end() && node->second && node->second->prev_snapshot != nullptr;
      }
    }
    record.trade_status = updated ? kAuctionOrdering : kNoTrading;
  } else {
    // Any other text, the empty one included, is stored as NOTRADING.
    record.trade_status = kNoTrading;
  }
}
