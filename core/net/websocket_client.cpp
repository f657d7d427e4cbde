// The core's websocket client on Boost.Beast: ws and wss (peer certificate and host verified),
// extra upgrade headers, open/close/message callbacks on the caller's io_context, thread-safe Send.
#include "marlo/websocket_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/net/websocket_url.h"
#include "structlog/structlog.h"

namespace marlo {
namespace core {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// The same 30-second limit is set separately for the TCP connect and for the TLS handshake.
// Upgrade clears it, and from then on the websocket stream's own suggested timeouts apply.
constexpr auto kConnectTimeout = std::chrono::seconds(30);

// The client's current session, read by GetSession from any thread.
struct SessionSlot {
  // Guards `current`. OnUpgrade and Closed write it on the strand, while GetSession reads it from
  // other threads.
  std::mutex mutex;
  // Held weakly so the slot never keeps a session alive; a session lives only as long as its
  // pending handlers hold it.
  std::weak_ptr<WebsocketSession> current;
};

// What a session takes from its client when Connect creates it.
struct SessionSetup {
  // Copied from the client when Connect runs, so headers or callbacks changed afterwards apply
  // only to later connections.
  std::vector<std::pair<std::string, std::string>> headers;
  WebsocketClient::SessionCallback on_open;
  WebsocketClient::SessionCallback on_close;
  WebsocketClient::MessageCallback on_message;
  // Shared by every session one client creates; each session that completes its upgrade overwrites
  // `current` with itself.
  std::shared_ptr<SessionSlot> slot;
  WebsocketUrl url;
};

template <bool kSecure>
using StreamOf = std::conditional_t<kSecure,
                                    websocket::stream<beast::ssl_stream<beast::tcp_stream>>,
                                    websocket::stream<beast::tcp_stream>>;

// One connection: resolve, connect, TLS handshake (wss), upgrade, then a read loop until the
// connection ends. All its work runs on one strand of the io_context; pending handlers own it.
template <bool kSecure>
class Session : public WebsocketSession, public std::enable_shared_from_this<Session<kSecure>> {
 public:
  Session(net::io_context& io, SessionSetup setup, const structlog::Logger& logger,
          std::shared_ptr<ssl::context> tls)
      : m_setup(std::move(setup)),
        m_logger(logger),
        m_tls(std::move(tls)),
        m_strand(net::make_strand(io)),
        m_resolver(m_strand),
        m_ws(MakeStream()) {
    if constexpr (kSecure) PrepareTls();
  }

  // Nothing else owns the session once Connect returns, so the shared_ptr captured here is what
  // keeps it alive until the resolve completes.
  void Start() {
    net::post(m_strand, [self = this->shared_from_this()] {
      self->m_resolver.async_resolve(
          self->m_setup.url.host, self->m_setup.url.port,
          [self](beast::error_code ec, tcp::resolver::results_type results) {
            self->OnResolve(ec, std::move(results));
          });
    });
  }

  // Callable from any thread: the text is copied and the queue is touched only on the strand.
  // Before the upgrade or after Closed, the text is dropped without notice.
  void Send(const std::string& text) override {
    net::post(m_strand, [self = this->shared_from_this(), text] {
      if (!self->m_open) return;
      self->m_outbox.push_back(text);
      // Only the push that takes the queue from 0 to 1 starts a write. Otherwise a write is
      // already running and its handler continues the chain, so at most one async_write is
      // outstanding at a time.
      if (self->m_outbox.size() == 1) self->WriteNext();
    });
  }

 private:
  StreamOf<kSecure> MakeStream() {
    if constexpr (kSecure) {
      return StreamOf<kSecure>(m_strand, *m_tls);
    } else {
      return StreamOf<kSecure>(m_strand);
    }
  }

  // Server name for SNI and the name (or address) the certificate must be issued for.
  void PrepareTls() {
    SSL* handle = m_ws.next_layer().native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(handle);
    const std::string& host = m_setup.url.host;
    beast::error_code not_ip;
    // make_address succeeds only for an IP literal. In that case the certificate must carry that
    // address and no SNI name is set; otherwise the certificate must match the host name, with
    // partial wildcards such as "w*.example.com" refused, and the name is sent as SNI.
    net::ip::make_address(host, not_ip);
    bool ok;
    if (!not_ip) {
      ok = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      ok = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
           SSL_set_tlsext_host_name(handle, host.c_str()) == 1;
    }
    // Thrown from the constructor, so a wss Connect can fail synchronously before any network work
    // is queued.
    if (!ok) throw std::runtime_error("cannot set up TLS verification for the websocket host");
    m_ws.next_layer().set_verify_mode(ssl::verify_peer);
  }

  void OnResolve(beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return Fail("resolve", ec);
    // One expiry covers async_connect's attempts over all resolved endpoints together.
    beast::get_lowest_layer(m_ws).expires_after(kConnectTimeout);
    beast::get_lowest_layer(m_ws).async_connect(
        results, [self = this->shared_from_this()](beast::error_code ec2, const tcp::endpoint&) {
          self->OnConnect(ec2);
        });
  }

  void OnConnect(beast::error_code ec) {
    // Fail only logs and queues nothing further, so the session is freed when this handler
    // returns; on_open and on_close never run for a connection that did not open.
    if (ec) return Fail("connect", ec);
    if constexpr (kSecure) {
      beast::get_lowest_layer(m_ws).expires_after(kConnectTimeout);
      m_ws.next_layer().async_handshake(
          ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code ec2) {
            if (ec2) return self->Fail("tls handshake", ec2);
            self->Upgrade();
          });
    } else {
      Upgrade();
    }
  }

  void Upgrade() {
    // The tcp_stream's own expiry is turned off here before the websocket's suggested timeout
    // option is enabled.
    beast::get_lowest_layer(m_ws).expires_never();
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // Every header from AddHeader is set on the upgrade request. request.set replaces an existing
    // field, so when a name was added twice, the last value wins.
    m_ws.set_option(websocket::stream_base::decorator(
        [headers = m_setup.headers](websocket::request_type& request) {
          for (const auto& header : headers) request.set(header.first, header.second);
        }));
    m_ws.async_handshake(m_setup.url.host_header, m_setup.url.target,
                         [self = this->shared_from_this()](beast::error_code ec) {
                           self->OnUpgrade(ec);
                         });
  }

  void OnUpgrade(beast::error_code ec) {
    if (ec) return Fail("upgrade", ec);
    // Set before on_open runs, so a Send made from within on_open is queued rather than dropped.
    m_open = true;
    m_ws.text(true);
    std::weak_ptr<WebsocketSession> self = this->shared_from_this();
    {
      std::lock_guard<std::mutex> lock(m_setup.slot->mutex);
      // Published before on_open, so GetSession called inside the callback already returns this
      // session.
      m_setup.slot->current = self;
    }
    Log(structlog::LogLevel::Info, "info", "websocket open");
    Guarded("open", m_setup.on_open, self);
    Read();
  }

  void Read() {
    m_ws.async_read(m_buffer, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      // `closed` means the close handshake completed; any other read error is logged before the
      // session is treated as closed.
      if (ec != websocket::error::closed) {
        Log(structlog::LogLevel::Warning, "warning", "websocket read ended", ec.message());
      }
      return Closed();
    }
    std::weak_ptr<WebsocketSession> self = this->shared_from_this();
    // Binary frames are discarded and only text reaches on_message. The buffer is emptied either
    // way, so each read starts fresh.
    if (m_ws.got_text()) {
      const std::string text = beast::buffers_to_string(m_buffer.data());
      m_buffer.consume(m_buffer.size());
      Guarded("message", m_setup.on_message, self, text);
    } else {
      m_buffer.consume(m_buffer.size());
    }
    // The next read is queued only after the callback returns, so messages reach on_message one at
    // a time and in order.
    Read();
  }

  void Closed() {
    m_open = false;
    m_outbox.clear();
    std::weak_ptr<WebsocketSession> self = this->shared_from_this();
    {
      std::lock_guard<std::mutex> lock(m_setup.slot->mutex);
      // The two owner_before tests together mean "same owner". The slot is cleared only if it
      // still names this session, so an old session closing after a newer one opened leaves the
      // newer one in place.
      if (!m_setup.slot->current.owner_before(self) && !self.owner_before(m_setup.slot->current)) {
        m_setup.slot->current.reset();
      }
    }
    Log(structlog::LogLevel::Info, "info", "websocket closed");
    Guarded("close", m_setup.on_close, self);
  }

  void WriteNext() {
    m_ws.async_write(net::buffer(m_outbox.front()),
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) {
                         self->Log(structlog::LogLevel::Warning, "warning", "websocket write failed",
                                   ec.message());
                         // The unsent texts are dropped. Since m_open stays true, a later Send
                         // finds the queue empty and starts writing again.
                         self->m_outbox.clear();
                         return;
                       }
                       // The front is removed only after its write completes, because the write
                       // buffer points into that string; push_back on a deque keeps existing
                       // elements in place.
                       self->m_outbox.pop_front();
                       if (!self->m_outbox.empty()) self->WriteNext();
                     });
  }

  void Fail(const char* stage, beast::error_code ec) {
    Log(structlog::LogLevel::Warning, "warning", "websocket connection failed", ec.message(), stage);
  }

  // Runs a user callback; whatever it throws is logged here, at the io thread's boundary with
  // the caller's code, so the connection and the event loop carry on.
  template <typename F, typename... Args>
  void Guarded(const char* which, const F& callback, Args&&... args) {
    // An unset callback is simply skipped.
    if (!callback) return;
    try {
      callback(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      Log(structlog::LogLevel::Error, "error", "websocket callback failed", e.what(), which);
    } catch (...) {
      Log(structlog::LogLevel::Error, "error", "websocket callback failed", "unknown exception",
          which);
    }
  }

  // One record naming the peer by host, port and path only: header values (the access token)
  // never reach the log.
  void Log(structlog::LogLevel level, const char* level_text, const char* msg,
           const std::string& error = std::string(), const char* stage = nullptr) noexcept {
    try {
      m_logger.With("level", level_text)
          .With("msg", msg)
          .With("host", m_setup.url.host)
          .With("port", m_setup.url.port)
          .With("path", m_setup.url.target.substr(0, m_setup.url.target.find('?')));
      if (stage != nullptr) m_logger.With("stage", stage);
      if (!error.empty()) m_logger.With("error", error);
      m_logger.Emit(level);
    } catch (...) {
    }
  }

  SessionSetup m_setup;
  structlog::Logger m_logger;
  std::shared_ptr<ssl::context> m_tls;  // outlives the stream that refers to it
  net::strand<net::io_context::executor_type> m_strand;
  tcp::resolver m_resolver;
  StreamOf<kSecure> m_ws;
  beast::flat_buffer m_buffer;
  std::deque<std::string> m_outbox;
  bool m_open = false;
};

// A TLS client context that trusts the system's certificate store (or SSL_CERT_FILE /
// SSL_CERT_DIR when set) and requires TLS 1.2 or later.
std::shared_ptr<ssl::context> MakeTlsContext() {
  // A fresh context is made for each wss connection, and the session keeps it for its whole life.
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  context->set_default_verify_paths();
  context->set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  return context;
}

// CR or LF in a header would end that line of the upgrade request early and start another line, so
// AddHeader rejects both.
bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

class Client : public WebsocketClient {
 public:
  Client(net::io_context* io, structlog::Logger& logger)
      : m_io(io), m_logger(logger), m_slot(std::make_shared<SessionSlot>()) {
    if (m_io == nullptr) throw std::invalid_argument("websocket client needs an io_context");
  }

  WebsocketClient& AddHeader(const std::string& name, const std::string& value) override {
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value)) {
      throw std::invalid_argument("websocket header name is empty or a header holds a line break");
    }
    m_headers.emplace_back(name, value);
    return *this;
  }
  WebsocketClient& OnOpen(SessionCallback callback) override {
    m_on_open = std::move(callback);
    return *this;
  }
  WebsocketClient& OnClose(SessionCallback callback) override {
    m_on_close = std::move(callback);
    return *this;
  }
  WebsocketClient& OnMessage(MessageCallback callback) override {
    m_on_message = std::move(callback);
    return *this;
  }

  void Connect(const std::string& url) override {
    // ParseWebsocketUrl throws std::invalid_argument here, before any session exists, when the
    // address is bad.
    SessionSetup setup{m_headers, m_on_open, m_on_close, m_on_message, m_slot,
                       ParseWebsocketUrl(url)};
    if (setup.url.secure) {
      auto session = std::make_shared<Session<true>>(*m_io, std::move(setup), m_logger,
                                                     MakeTlsContext());
      // Connect returns at once; success or failure shows only through the callbacks, GetSession
      // and the log.
      session->Start();
    } else {
      auto session = std::make_shared<Session<false>>(*m_io, std::move(setup), m_logger, nullptr);
      session->Start();
    }
  }

  // Empty until a session completes its upgrade, and empty again after that session closes, unless
  // a newer one has replaced it.
  std::weak_ptr<WebsocketSession> GetSession() const override {
    std::lock_guard<std::mutex> lock(m_slot->mutex);
    return m_slot->current;
  }

 private:
  net::io_context* m_io;
  structlog::Logger m_logger;
  std::vector<std::pair<std::string, std::string>> m_headers;
  SessionCallback m_on_open;
  SessionCallback m_on_close;
  MessageCallback m_on_message;
  std::shared_ptr<SessionSlot> m_slot;
};

}  // namespace
}  // namespace core

std::shared_ptr<WebsocketClient> WebsocketClient::Create(boost::asio::io_context* io,
                                                         structlog::Logger& logger) {
  return std::make_shared<core::Client>(io, logger);
}

}  // namespace marlo
