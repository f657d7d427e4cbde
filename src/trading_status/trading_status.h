// The trading-status feed: the per-symbol status records and the worker that keeps one websocket
// to the trading-status service on a network thread of its own and applies its messages.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "marlo/serializer.h"
#include "structlog/structlog.h"

namespace marlo {
class BexaApi;
class WebsocketClient;
}  // namespace marlo

// The status of one subscribed symbol, updated in place by the worker on the Python thread.
// `trade_status` is empty until the first update, then "AUCTIONORDERING", "CONTINOUS" or
// "NOTRADING".
struct TradingStatus {
  std::string symbol;
  std::string trade_status;
};

// The trading-status service's address, read once when the module loads from the environment
// setting BEXASDK2_TRADING_STATUS_URL (a ws:// or wss:// address ending in "/status"). Empty when
// the setting is unset or empty: the worker then uses the engine's own in-process service.
extern const std::string kTradingStatusServer;

// The load direction of one trading-status message: a fresh document per message.
class TradingStatusRtnDataSerializer
    : public rapid_serialize::Serializer<TradingStatusRtnDataSerializer> {};

struct TradingStatusWorkerOptions {
  // Where to connect; empty: kTradingStatusServer, and when that is empty too the engine's own
  // service.
  std::string server_url;
  // How long ConnectServer waits for the connection to open.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(60)};
  // Whether the service is the engine's own, which answers clock synchronisations (see
  // SyncWithService). A worker that ends up at the engine's own service sets it by itself.
  bool clock_sync = false;
  // How long SyncWithService waits for the service's answer.
  std::chrono::milliseconds sync_timeout{std::chrono::seconds(10)};
};

// One websocket to the trading-status service, connected on first use. Received texts go from
// the network thread to the Python thread through a lock-free single-producer single-consumer
// ring of 10000 texts (a full ring drops the newest); the records are touched on the Python
// thread only. Must be owned by a std::shared_ptr.
class TradingStatusWorker : public std::enable_shared_from_this<TradingStatusWorker> {
 public:
  using StatusMap = std::map<std::string, std::shared_ptr<TradingStatus>>;
  static constexpr std::size_t kRingCapacity = 10000;

  // Keeps the core handle, a copy of the logger and the token; connects nothing.
  TradingStatusWorker(std::shared_ptr<marlo::BexaApi> api, structlog::Logger& logger,
                      const std::string& access_token,
                      TradingStatusWorkerOptions options = TradingStatusWorkerOptions());
  // Stops and joins the network thread when one was started, then frees everything; records
  // still held elsewhere keep their last status.
  ~TradingStatusWorker();

  TradingStatusWorker(const TradingStatusWorker&) = delete;
  TradingStatusWorker& operator=(const TradingStatusWorker&) = delete;

  // Connects on the first call: headers "Authorization" ("Bearer " and the token) and "Agent",
  // then the network thread, then waits for the connection to open. Returns this worker. When
  // the connection is not open within the connect time-out, the thread is stopped and joined and
  // std::runtime_error is thrown; a later call tries again. Once connected, returns at once.
  std::shared_ptr<TradingStatusWorker> ConnectServer();
  // Adds the symbol's record and sends the subscription of every symbol held so far; a symbol
  // already held changes nothing and sends nothing.
  void SubInstruments(const std::string& symbol);
  // Applies every waiting text, oldest first; returns how many were taken.
  std::size_t RunOnce();
  // Whether a received text waits for RunOnce.
  bool HasMessages() const { return m_messages.read_available() > 0; }
  // Makes the statuses follow a clock that moves faster than the service polls it (a backtest
  // step takes microseconds): asks the engine's own service to look at the subscribed symbols at
  // the core clock's current time, and waits until its answer has arrived. The service sends the
  // answer after the status message of that time, so the ring then holds every status of the
  // current time for RunOnce. Touches no record: the caller may release the Python lock around
  // it. Returns false at once when the service is not the engine's own or the connection is not
  // open, and false when the connection closes or no answer comes within the sync time-out
  // (logged); true when the service answered.
  bool SyncWithService();
  // Applies the statuses of one message text; ignores whatever does not fit.
  void ProcessMsg(const std::string& text);
  // Stores the status of a held symbol as one of the three status texts.
  void UpdateStatus(const std::string& symbol, const std::string& status);

  // The records by symbol (the API object reads whether it is empty and the record of a symbol).
  const StatusMap& GetStatuses() const { return m_statuses; }
  bool IsConnected() const { return m_connected.load(); }
  // Whether the connection is open now (false before connecting and after the service closed it).
  bool HasSession() const;

  // The subscription text for a comma-joined symbol list (the list JSON-escaped).
  static std::string SubscriptionText(const std::string& ins_list);
  static constexpr char kPeekMessage[] = "{\"aid\":\"peek_message\"}";
  // The clock synchronisation request with its number, and the number of a service's answer
  // (false when the text is no answer).
  static std::string SyncText(uint64_t seq);
  static bool ParseSyncAnswer(const std::string& text, uint64_t* seq);

 private:
  std::string ServerUrl() const;
  void RunIo(boost::asio::io_context& io);
  void StopIo();

  std::shared_ptr<marlo::BexaApi> m_api;
  std::atomic<bool> m_connected{false};
  structlog::Logger m_logger;  // used by the network thread once it runs
  structlog::Logger m_python_logger;  // used by the Python thread
  std::string m_access_token;
  TradingStatusWorkerOptions m_options;
  std::thread m_io_thread;
  boost::lockfree::spsc_queue<std::string, boost::lockfree::capacity<kRingCapacity>> m_messages;
  // Replaced by a fresh one when a connect attempt is abandoned, so that nothing of it runs later.
  std::unique_ptr<boost::asio::io_context> m_io_context;
  std::shared_ptr<marlo::WebsocketClient> m_client;
  StatusMap m_statuses;
  // Clock synchronisation: whether the service answers it (fixed before the network thread
  // starts), the number of the last request (Python thread), and, under the mutex, the highest
  // answered number and whether the connection closed (network thread).
  bool m_clock_sync = false;
  uint64_t m_sync_sent = 0;
  std::mutex m_sync_mutex;
  std::condition_variable m_sync_changed;
  uint64_t m_sync_answered = 0;
  bool m_sync_closed = false;
};
