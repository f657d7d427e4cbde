// The in-process trading-status server on Boost.Beast: upgrade on "/status" for the holder of the
// process's key, subscriptions and peeks per connection, and the changed statuses on each peek.
#include "core/net/trading_status_service.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/market/market_catalogue.h"
#include "core/net/trading_phase.h"
#include "marlo/time.h"
#include "marlo/trading_status_service.h"
#include "structlog/structlog.h"

namespace marlo {
namespace core {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr auto kRequestTimeout = std::chrono::seconds(30);
// The largest client message read; longer ones end the connection. A subscription of every
// catalogue symbol stays far below it.
constexpr std::size_t kMaxMessageBytes = 1 << 20;
// Client messages are flat objects; deeper nesting is ignored unparsed.
constexpr int kMaxMessageDepth = 8;
// How long the acceptor waits after a failed accept (descriptors exhausted) before it tries again.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// The process's key for the service: 32 random bytes as hex, made once. Only the engine's own
// client learns it, through the service's address.
const std::string& ProcessKey() {
  static const std::string key = [] {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::string text;
    for (int i = 0; i < 8; ++i) {
      const uint32_t word = device();
      for (int j = 0; j < 8; ++j) text.push_back(kHex[(word >> (4 * j)) & 0xfu]);
    }
    return text;
  }();
  return key;
}

// Compares in a time that depends only on the lengths, so that the key cannot be guessed a
// character at a time.
bool SameKey(const std::string& given, const std::string& key) {
  if (given.size() != key.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ key[i]);
  }
  return diff == 0;
}

// The value of the query parameter "key" in a request target, empty when there is none.
std::string KeyOf(const std::string& target) {
  const auto query = target.find('?');
  if (query == std::string::npos) return std::string();
  std::size_t begin = query + 1;
  while (begin <= target.size()) {
    std::size_t end = target.find('&', begin);
    if (end == std::string::npos) end = target.size();
    if (target.compare(begin, 4, "key=") == 0 && end >= begin + 4) {
      return target.substr(begin + 4, end - begin - 4);
    }
    begin = end + 1;
  }
  return std::string();
}

// Whether the JSON text nests arrays and objects deeper than `limit` (brackets inside strings
// do not count). Looked at before parsing, so no message can make the parser go deep.
bool NestsDeeperThan(const std::string& text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Sets close-on-exec on a descriptor, so that a child process started by the script (os.system)
// does not keep the connection or the port.
void CloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The statuses of catalogue symbols, with each symbol's sessions looked up once. Used on the
// service's thread only.
TradingStatusService::StatusFn CatalogueStatus() {
  auto cache = std::make_shared<std::unordered_map<std::string, std::optional<InstrumentSessions>>>();
  return [cache](const std::string& symbol, int64_t now_ns) -> std::string {
    auto it = cache->find(symbol);
    if (it == cache->end()) it = cache->emplace(symbol, CatalogueSessions(symbol)).first;
    if (!it->second) return TradingPhaseText(TradingPhase::kNoTrading);
    return TradingPhaseText(PhaseAt(it->second->hours, now_ns, it->second->listed));
  };
}

void Log(structlog::Logger& logger, structlog::LogLevel level, const char* level_text,
         const char* msg, const std::string& error = std::string()) noexcept {
  try {
    logger.With("level", level_text).With("msg", msg);
    if (!error.empty()) logger.With("error", error);
    logger.Emit(level);
  } catch (...) {
  }
}

class Service;

// One client connection: the upgrade request, then subscriptions, peeks and status messages.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Service& service)
      : m_ws(std::move(socket)), m_service(service) {}

  void Start() {
    beast::get_lowest_layer(m_ws).expires_after(kRequestTimeout);
    http::async_read(m_ws.next_layer(), m_buffer, m_request,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->OnRequest(ec);
                     });
  }

  // Sends the statuses that changed since the last message, when the client may receive one.
  void Push();

 private:
  void OnRequest(beast::error_code ec);
  void Refuse(http::status status);
  void OnAccept(beast::error_code ec);
  void Read();
  void Handle(const std::string& text);
  void Write(std::string text);

  websocket::stream<beast::tcp_stream> m_ws;
  Service& m_service;
  beast::flat_buffer m_buffer;
  http::request<http::string_body> m_request;
  std::shared_ptr<http::response<http::string_body>> m_refusal;
  std::vector<std::string> m_symbols;         // the subscription, in the client's order
  std::map<std::string, std::string> m_sent;  // the last status sent per symbol
  bool m_open = false;
  bool m_may_send = true;  // the first message needs no peek
  std::deque<std::string> m_outbox;
};

class Service : public TradingStatusService {
 public:
  explicit Service(Options options)
      : m_options(std::move(options)),
        m_logger(structlog::Logger::Root()),
        m_acceptor(m_io),
        m_timer(m_io),
        m_accept_timer(m_io) {
    if (!m_options.status) m_options.status = CatalogueStatus();
    if (!m_options.clock) m_options.clock = [] { return NowAsEpochNano(); };
    if (m_options.poll <= std::chrono::milliseconds(0)) m_options.poll = std::chrono::milliseconds(1);
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    beast::error_code ec;
    // Opened close-on-exec from the start: no child process ever holds the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
      ec.assign(errno, boost::system::system_category());
    } else {
      m_acceptor.assign(endpoint.protocol(), fd, ec);
      if (ec) ::close(fd);
    }
    if (!ec) m_acceptor.bind(endpoint, ec);
    if (!ec) m_acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("trading-status service cannot listen: " + ec.message());
    m_port = m_acceptor.local_endpoint().port();
    Accept();
    Tick();
    m_thread = std::thread([this] { Run(); });
  }

  ~Service() override {
    m_io.stop();
    if (m_thread.joinable()) m_thread.join();
  }

  std::string Url() const override {
    return "ws://127.0.0.1:" + std::to_string(m_port) + "/status?key=" + ProcessKey();
  }

  std::string StatusOf(const std::string& symbol, int64_t now_ns) {
    return m_options.status(symbol, now_ns);
  }
  int64_t Now() { return m_options.clock(); }
  structlog::Logger& Logger() { return m_logger; }
  void Add(const std::shared_ptr<Connection>& connection) { m_connections.push_back(connection); }

 private:
  // The thread's boundary: an exception from a handler is logged and the loop goes on.
  void Run() {
    for (;;) {
      try {
        m_io.run();
        return;
      } catch (const std::exception& e) {
        Log(m_logger, structlog::LogLevel::Error, "error", "trading-status service handler failed",
            e.what());
      } catch (...) {
        Log(m_logger, structlog::LogLevel::Error, "error", "trading-status service handler failed");
      }
    }
  }

  // A failed accept (out of descriptors, say) is tried again after a pause, not at once: the
  // pending connection stays queued and would fail the same way in a tight loop.
  void Accept() {
    m_acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        m_accept_timer.expires_after(kAcceptBackoff);
        m_accept_timer.async_wait([this](beast::error_code ec2) {
          if (!ec2) Accept();
        });
        return;
      }
      CloseOnExec(socket.native_handle());
      std::make_shared<Connection>(std::move(socket), *this)->Start();
      Accept();
    });
  }

  // Looks at every open connection again: a status may have changed with the clock.
  void Tick() {
    std::vector<std::weak_ptr<Connection>> alive;
    for (const auto& weak : m_connections) {
      if (auto connection = weak.lock()) {
        connection->Push();
        alive.push_back(weak);
      }
    }
    m_connections.swap(alive);
    m_timer.expires_after(m_options.poll);
    m_timer.async_wait([this](beast::error_code ec) {
      if (!ec) Tick();
    });
  }

  Options m_options;
  structlog::Logger m_logger;
  net::io_context m_io;  // destroyed after the acceptor, the timer and every connection
  tcp::acceptor m_acceptor;
  net::steady_timer m_timer;
  net::steady_timer m_accept_timer;
  unsigned short m_port = 0;
  std::vector<std::weak_ptr<Connection>> m_connections;
  std::thread m_thread;
};

void Connection::OnRequest(beast::error_code ec) {
  if (ec) return;
  const std::string target(m_request.target());
  const std::string path = target.substr(0, target.find('?'));
  if (!websocket::is_upgrade(m_request) || path != "/status") return Refuse(http::status::not_found);
  // Browsers always name the page they run in; this service is for the engine's own client only,
  // which alone knows the process's key.
  if (m_request.find(http::field::origin) != m_request.end()) return Refuse(http::status::forbidden);
  if (!SameKey(KeyOf(target), ProcessKey())) return Refuse(http::status::forbidden);
  beast::get_lowest_layer(m_ws).expires_never();
  m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  m_ws.read_message_max(kMaxMessageBytes);
  m_ws.async_accept(m_request, [self = shared_from_this()](beast::error_code ec2) {
    self->OnAccept(ec2);
  });
}

void Connection::Refuse(http::status status) {
  m_refusal = std::make_shared<http::response<http::string_body>>(status, m_request.version());
  m_refusal->set(http::field::content_type, "text/plain");
  m_refusal->keep_alive(false);
  m_refusal->body() = status == http::status::forbidden ? "forbidden\n" : "not found\n";
  m_refusal->prepare_payload();
  http::async_write(m_ws.next_layer(), *m_refusal,
                    [self = shared_from_this()](beast::error_code, std::size_t) {
                      beast::error_code ignored;
                      self->m_ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
                    });
}

void Connection::OnAccept(beast::error_code ec) {
  if (ec) return;
  m_open = true;
  m_ws.text(true);
  m_buffer.consume(m_buffer.size());
  m_service.Add(shared_from_this());
  Read();
}

void Connection::Read() {
  m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      self->m_open = false;
      return;
    }
    const std::string text = beast::buffers_to_string(self->m_buffer.data());
    self->m_buffer.consume(self->m_buffer.size());
    self->Handle(text);
    self->Read();
  });
}

void Connection::Handle(const std::string& text) {
  if (NestsDeeperThan(text, kMaxMessageDepth)) return;
  rapidjson::Document message;
  message.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (message.HasParseError() || !message.IsObject()) return;
  const auto aid = message.FindMember("aid");
  if (aid == message.MemberEnd() || !aid->value.IsString()) return;
  const std::string kind = aid->value.GetString();
  if (kind == "peek_message") {
    m_may_send = true;
  } else if (kind == "sync_trading_status") {
    const auto seq = message.FindMember("seq");
    if (seq == message.MemberEnd() || !seq->value.IsUint64()) return;
    // The statuses of this moment go out first, whether or not a peek is pending: the client
    // reads them before the answer.
    m_may_send = true;
    Push();
    Write("{\"aid\":\"trading_status_synced\",\"seq\":" + std::to_string(seq->value.GetUint64()) +
          "}");
    return;
  } else if (kind == "subscribe_trading_status") {
    const auto list = message.FindMember("ins_list");
    if (list == message.MemberEnd() || !list->value.IsString()) return;
    const std::string symbols(list->value.GetString(), list->value.GetStringLength());
    std::vector<std::string> wanted;
    std::size_t begin = 0;
    while (begin <= symbols.size()) {
      std::size_t end = symbols.find(',', begin);
      if (end == std::string::npos) end = symbols.size();
      std::string symbol = symbols.substr(begin, end - begin);
      bool known = symbol.empty();
      for (const auto& have : wanted) known = known || have == symbol;
      if (!known) wanted.push_back(std::move(symbol));
      begin = end + 1;
    }
    std::map<std::string, std::string> kept;
    for (const auto& symbol : wanted) {
      auto it = m_sent.find(symbol);
      if (it != m_sent.end()) kept.insert(*it);
    }
    m_symbols.swap(wanted);
    m_sent.swap(kept);
  } else {
    return;
  }
  Push();
}

void Connection::Push() {
  if (!m_open || !m_may_send || m_symbols.empty()) return;
  const int64_t now = m_service.Now();
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  bool changed = false;
  for (const auto& symbol : m_symbols) {
    const std::string status = m_service.StatusOf(symbol, now);
    auto sent = m_sent.find(symbol);
    if (sent != m_sent.end() && sent->second == status) continue;
    if (!changed) {
      writer.StartObject();
      writer.Key("aid");
      writer.String("rtn_data");
      writer.Key("data");
      writer.StartArray();
      writer.StartObject();
      writer.Key("trading_status");
      writer.StartObject();
      changed = true;
    }
    writer.Key(symbol.data(), static_cast<rapidjson::SizeType>(symbol.size()));
    writer.StartObject();
    writer.Key("symbol");
    writer.String(symbol.data(), static_cast<rapidjson::SizeType>(symbol.size()));
    writer.Key("trade_status");
    writer.String(status.data(), static_cast<rapidjson::SizeType>(status.size()));
    writer.EndObject();
    m_sent[symbol] = status;
  }
  if (!changed) return;
  writer.EndObject();
  writer.EndObject();
  writer.EndArray();
  writer.EndObject();
  m_may_send = false;
  Write(std::string(out.GetString(), out.GetSize()));
}

void Connection::Write(std::string text) {
  m_outbox.push_back(std::move(text));
  if (m_outbox.size() > 1) return;
  struct Next {
    std::shared_ptr<Connection> self;
    void operator()(beast::error_code ec, std::size_t) const {
      if (ec) {
        self->m_open = false;
        self->m_outbox.clear();
        return;
      }
      self->m_outbox.pop_front();
      if (!self->m_outbox.empty()) {
        self->m_ws.async_write(net::buffer(self->m_outbox.front()), Next{self});
      }
    }
  };
  m_ws.async_write(net::buffer(m_outbox.front()), Next{shared_from_this()});
}

}  // namespace

std::unique_ptr<TradingStatusService> TradingStatusService::Start(Options options) {
  return std::make_unique<Service>(std::move(options));
}

}  // namespace core

std::string LocalTradingStatusUrl() {
  // The catalogue and the root logger are made before the holder, so they are destroyed after
  // it: the service's thread is joined at exit while everything it uses is still there.
  static const std::shared_ptr<const core::Catalogue> catalogue = core::Catalogue::Embedded();
  static structlog::Logger& root = structlog::Logger::Root();
  (void)root;
  static std::mutex mutex;
  static std::unique_ptr<core::TradingStatusService> service;
  std::lock_guard<std::mutex> lock(mutex);
  if (!service) service = core::TradingStatusService::Start();
  return service->Url();
}

}  // namespace marlo
