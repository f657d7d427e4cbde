// The web GUI's server over Boost.Beast: one session per accepted connection, HTTP requests
// handed to the user's handler, websocket sessions with an outgoing queue, and the checks that
// keep static files inside their root and browsers of other pages and hosts off the websocket.
#include "web_gui/web_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace BexaSdk2 {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

// Largest request body and websocket message the server reads; the page sends short texts.
constexpr size_t kMaxBody = 64 * 1024;
// An HTTP connection that sends nothing for this long is closed.
constexpr std::chrono::seconds kHttpIdle{60};
// The pause after a failed accept before the next one.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// Sets close-on-exec on an accepted connection, so that a child process started by the script
// does not keep it open.
void CloseOnExec(int fd) {
  // A failed read of the flags leaves the descriptor as it is; otherwise the flags it already has
  // are kept and only FD_CLOEXEC is added.
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Value of one hex digit in either case, or -1 for any other character, which DecodeOnce treats as
// a malformed escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `text` once; false when an escape is malformed.
bool DecodeOnce(beast::string_view text, std::string* out) {
  // Cleared first, so a reused string holds only this result.
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    // An escape needs two characters after the '%': in "a%4" (size 3) the '%' is at 1 and 1 + 2 >=
    // 3, so the text is refused.
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    // "%2F" gives 2 * 16 + 15 = 47, a '/', so an encoded separator becomes a real one before
    // ResolveStatic checks it; decoding runs once, so "%252e" becomes the literal "%2e".
    out->push_back(static_cast<char>(high * 16 + low));
    // Skips the two hex digits; the loop's ++i then moves past the escape.
    i += 2;
  }
  return true;
}

// Whether `inner` lies strictly inside the directory `outer` (both resolved paths).
bool IsInside(const fs::path& outer, const fs::path& inner) {
  // Walks both paths element by element; each non-empty element of outer must equal inner's
  // element at the same place. With canonical paths, "/srv/web" and "/srv/web/a.js" give true,
  // while "/srv/web" against itself gives false.
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator of the root
    if (i == inner.end() || *o != *i) return false;
  }
  return i != inner.end();
}

// The file that the request target names under `root`, or the HTTP status that refuses it.
http::status ResolveStatic(const std::string& root, beast::string_view target, fs::path* file) {
  // Drops the query and fragment; with neither present find_first_of gives npos and the whole
  // target is kept.
  beast::string_view path = target.substr(0, target.find_first_of("?#"));
  std::string decoded;
  // Decoding comes before the checks, so an escaped "..", NUL or backslash is refused like a plain
  // one.
  if (!DecodeOnce(path, &decoded)) return http::status::bad_request;
  if (decoded.empty() || decoded.front() != '/') return http::status::bad_request;
  // Any ".." in the text is refused, even inside a name such as "a..b".
  if (decoded.find("..") != std::string::npos || decoded.find('\0') != std::string::npos ||
      decoded.find('\\') != std::string::npos) {
    return http::status::forbidden;
  }
  if (root.empty()) return http::status::not_found;
  std::error_code ec;
  // The root is resolved again on every request, so a symlinked root is followed and a root
  // removed since the last request gives 404.
  const fs::path base = fs::canonical(root, ec);
  if (ec || !fs::is_directory(base, ec)) return http::status::not_found;
  // The leading '/' is dropped because joining an absolute path would replace base rather than
  // extend it.
  fs::path candidate = base / fs::path(decoded.substr(1));
  // A trailing slash or a directory leads to its index.html: "/" serves base/index.html.
  if (decoded.back() == '/' || fs::is_directory(candidate, ec)) candidate /= "index.html";
  // canonical also resolves symlinks and fails for a missing file, which gives 404.
  const fs::path resolved = fs::canonical(candidate, ec);
  if (ec) return http::status::not_found;
  // Checked after resolution, so a symlink under the root that leads outside it is refused with
  // 403.
  if (!IsInside(base, resolved)) return http::status::forbidden;
  // A resolved entry that is not a regular file, such as a FIFO, gets 404.
  if (!fs::is_regular_file(resolved, ec)) return http::status::not_found;
  *file = resolved;
  return http::status::ok;
}

// The extension is compared as written, so ".HTML" is served as application/octet-stream.
const char* ContentTypeOf(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string Lower(beast::string_view text) {
  std::string out(text.begin(), text.end());
  // The cast to unsigned char keeps bytes above 127 valid input for std::tolower.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Splits a Host header value into its lower-case host (an IPv6 address without its brackets)
// and port (80 when absent). False when the value is malformed.
bool SplitHost(beast::string_view value, std::string* host, int* port) {
  const std::string text = Lower(value);
  std::string port_text;
  // A bracketed host ends at ']': "[::1]:9001" gives host "::1" and port 9001, and "[]" is refused
  // below for its empty host.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    *host = text.substr(1, close - 1);
    const std::string after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port_text = after.substr(1);
      if (port_text.empty()) return false;
    }
  } else {
    // Without brackets the first colon splits, so an unbracketed "::1" gives an empty host and is
    // refused.
    const size_t colon = text.find(':');
    *host = text.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = text.substr(colon + 1);
      if (port_text.empty()) return false;
    }
  }
  if (host->empty()) return false;
  if (port_text.empty()) {
    *port = 80;
    return true;
  }
  // At most five digits keeps the number below 100000 and the int from overflowing; a value above
  // 65535 passes here but can never equal the bound port.
  if (port_text.size() > 5) return false;
  int number = 0;
  for (char c : port_text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    number = number * 10 + (c - '0');
  }
  *port = number;
  return true;
}

}  // namespace

// Starts as an HTTP connection and may become a websocket through Accept. The server's list and
// each pending completion handler (through its captured self) hold the session, so it outlives
// Remove until its last handler has run.
class WebServer::Session : public WebConnection, public std::enable_shared_from_this<Session> {
 public:
  Session(WebServer* server, uint64_t id, tcp::socket socket)
      : WebConnection(id), m_server(server), m_stream(std::move(socket)) {}

  bool IsWebsocket() const override { return m_ws != nullptr; }

  void Start() { ReadRequest(); }

  // Ends the connection without telling the handler (the server is going away).
  void Shut() {
    // Set first, so Close, ReadRequest, Queue and Write do nothing afterwards; after Accept the
    // socket lives inside m_ws, because the stream was moved there.
    m_closed = true;
    beast::error_code ec;
    if (m_ws) {
      beast::get_lowest_layer(*m_ws).socket().close(ec);
    } else {
      m_stream.socket().close(ec);
    }
  }

  template <typename Body>
  void Send(http::response<Body>&& response) {
    // Tells OnRequest that the handler answered.
    m_responded = true;
    // The response lives in a shared_ptr captured by the completion handler, because async_write
    // needs it until the write ends.
    auto message = std::make_shared<http::response<Body>>(std::move(response));
    auto self = shared_from_this();
    http::async_write(m_stream, *message, [self, message](beast::error_code ec, size_t) {
      // need_eof is true when the response does not keep the connection alive; otherwise the next
      // request is read on the same connection.
      if (ec || message->need_eof()) {
        self->Close();
        return;
      }
      self->ReadRequest();
    });
  }

  void Accept(const WebRequest& request) {
    m_responded = true;
    // The HTTP idle limit is lifted; the websocket's suggested server timeouts take over.
    m_stream.expires_never();
    // m_stream is moved into the websocket and is not used again on this session.
    m_ws = std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(m_stream));
    m_ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_ws->read_message_max(kMaxBody);
    auto self = shared_from_this();
    m_ws->async_accept(request, [self](beast::error_code ec) {
      if (ec) {
        self->Close();
        return;
      }
      // Write waits for this flag, so texts queued before the handshake ends stay in m_outbox and
      // are sent by the Write call below.
      self->m_accepted = true;
      self->ReadMessage();
      self->Write();
    });
  }

  void Queue(const std::string& text) {
    // Text for a plain HTTP connection or for a closed one is dropped.
    if (!m_ws || m_closed) return;
    m_outbox.push_back(text);
    Write();
  }

 private:
  void ReadRequest() {
    if (m_closed) return;
    // Each request gets a fresh parser, since a parser reads one message; m_buffer keeps any bytes
    // already read past the previous request.
    m_parser.emplace();
    m_parser->body_limit(kMaxBody);
    // Each request restarts the 60 s limit; when it runs out, async_read fails and Close ends the
    // session.
    m_stream.expires_after(kHttpIdle);
    auto self = shared_from_this();
    http::async_read(m_stream, m_buffer, *m_parser, [self](beast::error_code ec, size_t) {
      if (ec) {
        self->Close();
        return;
      }
      self->OnRequest(self->m_parser->release());
    });
  }

  void OnRequest(WebRequest request) {
    m_responded = false;
    try {
      m_server->m_handler(*this, WebEvent::kHttpRequest, &request, nullptr);
    } catch (const std::exception&) {
      // Answered below like a request nobody took.
    }
    // A handler that threw or did not answer still leaves the client with a 500, and Send's
    // completion then reads the next request.
    if (!m_responded) m_server->Reply(*this, request, 500, "text/plain", "Internal Server Error");
  }

  void ReadMessage() {
    auto self = shared_from_this();
    m_ws->async_read(m_read_buffer, [self](beast::error_code ec, size_t) {
      if (ec) {
        self->Close();
        return;
      }
      std::string message = beast::buffers_to_string(self->m_read_buffer.data());
      // The whole buffer is consumed, so the next message starts empty.
      self->m_read_buffer.consume(self->m_read_buffer.size());
      try {
        self->m_server->m_handler(*self, WebEvent::kWsMessage, nullptr, &message);
      } catch (const std::exception&) {
        self->Close();
        return;
      }
      self->ReadMessage();
    });
  }

  void Write() {
    // Only one async_write may be pending on a websocket stream; later texts wait in the queue.
    if (!m_accepted || m_writing || m_outbox.empty() || m_closed) return;
    m_writing = true;
    m_ws->text(true);
    auto self = shared_from_this();
    // The front string stays in the deque until the write completes; push_back on a deque keeps
    // references to existing elements valid, so Queue may add texts meanwhile.
    m_ws->async_write(asio::buffer(m_outbox.front()), [self](beast::error_code ec, size_t) {
      self->m_writing = false;
      // The sent text is popped even when the write failed.
      self->m_outbox.pop_front();
      if (ec) {
        self->Close();
        return;
      }
      self->Write();
    });
  }

  // The connection ends: the handler hears of it once, and the server lets it go.
  void Close() {
    // The guard means the handler hears kClose once, however many pending operations fail.
    if (m_closed) return;
    Shut();
    // Keeps the session alive past Remove, which drops the server's reference.
    auto self = shared_from_this();
    try {
      m_server->m_handler(*this, WebEvent::kClose, nullptr, nullptr);
    } catch (const std::exception&) {
    }
    m_server->Remove(this);
  }

  WebServer* m_server;
  beast::tcp_stream m_stream;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::string_body>> m_parser;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> m_ws;
  beast::flat_buffer m_read_buffer;
  std::deque<std::string> m_outbox;
  bool m_accepted = false;
  bool m_writing = false;
  bool m_responded = false;
  bool m_closed = false;
};

// The work guard keeps m_io from running out of work, so Poll's run_for waits its full timeout
// even while no handler is ready.
WebServer::WebServer(WebHandler handler)
    : m_work(asio::make_work_guard(m_io)),
      m_acceptor(m_io),
      m_accept_timer(m_io),
      m_handler(std::move(handler)) {}

// The acceptor and timer are closed first so their handlers see an aborted operation; sessions are
// Shut rather than Closed, so the user's handler is not called while the server goes away.
WebServer::~WebServer() {
  beast::error_code ec;
  m_acceptor.close(ec);
  m_accept_timer.cancel();
  for (const auto& session : m_sessions) session->Shut();
  m_sessions.clear();
  m_work.reset();
  m_io.stop();
}

bool WebServer::Listen(const std::string& host, int port, std::string* error) {
  beast::error_code ec;
  // Records the failing step and its error, and closes the acceptor so Port() reports 0.
  auto fail = [&](const char* what) {
    if (error != nullptr) *error = std::string(what) + ": " + ec.message();
    beast::error_code ignored;
    m_acceptor.close(ignored);
    return false;
  };
  if (port < 0 || port > 65535) {
    ec = asio::error::invalid_argument;
    return fail("port");
  }
  // make_address takes only numeric addresses, so a name such as "localhost" fails here as
  // "address".
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return fail("address");
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  // Opened close-on-exec from the start: a child process (os.system in the script) must not
  // keep the port after the GUI has gone.
  const int fd = ::socket(address.is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC,
                          IPPROTO_TCP);
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
    return fail("open");
  }
  // If the acceptor fails to take the descriptor, the descriptor is closed here instead.
  m_acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return fail("open");
  }
  // Lets a restarted program bind the port while connections of an earlier one are still in
  // TIME_WAIT.
  m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return fail("set_option");
  m_acceptor.bind(endpoint, ec);
  if (ec) return fail("bind");
  m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  // The listening host joins the hosts the websocket Host check accepts.
  AllowHost(host);
  // The accept loop runs only while Poll runs the io_context.
  Accept();
  return true;
}

void WebServer::AllowHost(const std::string& host) {
  std::string text = Lower(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  // An address is kept in its canonical form, so that "::0001" and "::1" compare equal.
  beast::error_code ec;
  const auto address = asio::ip::make_address(text, ec);
  // A text that is not an address is kept as it stands, lower-cased.
  if (ec) {
    m_hosts.insert(text);
    return;
  }
  if (address.is_unspecified()) m_any_address = true;
  m_hosts.insert(address.to_string());
}

// "localhost" and loopback addresses always pass; other addresses pass when the server listens on
// all addresses or was given them; names pass only when given.
bool WebServer::IsOwnHost(const std::string& host) const {
  if (host == "localhost") return true;
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return m_hosts.count(host) > 0;
  return address.is_loopback() || m_any_address || m_hosts.count(address.to_string()) > 0;
}

// After Listen with port 0 this reports the port the system chose.
int WebServer::Port() const {
  beast::error_code ec;
  if (!m_acceptor.is_open()) return 0;
  auto endpoint = m_acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void WebServer::Poll(std::chrono::milliseconds timeout) {
  // An io_context that has stopped runs nothing until it is restarted.
  if (m_io.stopped()) m_io.restart();
  m_io.run_for(timeout);
}

// Returns a copy, so a caller may go through it while sessions are removed.
std::list<std::shared_ptr<WebConnection>> WebServer::Connections() const {
  return std::list<std::shared_ptr<WebConnection>>(m_sessions.begin(), m_sessions.end());
}

void WebServer::Accept() {
  m_acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // The destructor's close of the acceptor ends the loop here instead of re-arming it.
    if (ec == asio::error::operation_aborted || !m_acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors the pending connection stays queued and the next accept would fail
      // at once again: wait a moment instead of spinning.
      ++m_accept_failures;
      m_accept_timer.expires_after(kAcceptBackoff);
      m_accept_timer.async_wait([this](beast::error_code ec2) {
        if (!ec2 && m_acceptor.is_open()) Accept();
      });
      return;
    }
    // Accepted sockets are not opened through Listen's socket call, so close-on-exec is set on
    // them here.
    CloseOnExec(socket.native_handle());
    auto session = std::make_shared<Session>(this, m_next_id++, std::move(socket));
    m_sessions.push_back(session);
    session->Start();
    // Re-armed after each connection, so the server keeps accepting.
    Accept();
  });
}

void WebServer::Remove(Session* session) {
  m_sessions.remove_if([session](const auto& item) { return item.get() == session; });
}

bool WebServer::Upgrade(WebConnection& connection, const WebRequest& request) {
  auto& session = static_cast<Session&>(connection);
  if (!websocket::is_upgrade(request)) {
    Reply(connection, request, 400, "text/plain", "Bad Request");
    return false;
  }
  // Only a Host of the server's own, on its port: a page whose name was rebound to this
  // machine's address names its own host there.
  std::string host;
  int port = 0;
  if (!SplitHost(request[http::field::host], &host, &port) || port != Port() ||
      !IsOwnHost(host)) {
    Reply(connection, request, 403, "text/plain", "Forbidden");
    return false;
  }
  // Only the page itself (or a client that is not a browser page) may open the websocket.
  auto origin = request.find(http::field::origin);
  if (origin != request.end()) {
    const std::string own = "http://" + Lower(request[http::field::host]);
    if (Lower(origin->value()) != own) {
      Reply(connection, request, 403, "text/plain", "Forbidden");
      return false;
    }
  }
  // async_accept answers the upgrade request itself, and the session becomes a websocket.
  session.Accept(request);
  return true;
}

void WebServer::Reply(WebConnection& connection, const WebRequest& request, int status,
                      const std::string& content_type, const std::string& body) {
  http::response<http::string_body> response{static_cast<http::status>(status), request.version()};
  if (!content_type.empty()) response.set(http::field::content_type, content_type);
  if (status == 405) response.set(http::field::allow, "GET, HEAD");
  response.keep_alive(request.keep_alive());
  response.body() = body;
  // Content-Length is set before HEAD clears the body, so a HEAD reply states the length a GET
  // would get.
  response.prepare_payload();
  if (request.method() == http::verb::head) response.body().clear();
  static_cast<Session&>(connection).Send(std::move(response));
}

void WebServer::ServeDir(WebConnection& connection, const WebRequest& request,
                         const std::string& root) {
  const http::verb method = request.method();
  if (method != http::verb::get && method != http::verb::head) {
    Reply(connection, request, 405, "text/plain", "Method Not Allowed");
    return;
  }
  fs::path file;
  const http::status status = ResolveStatic(root, request.target(), &file);
  if (status != http::status::ok) {
    Reply(connection, request, static_cast<int>(status), "text/plain",
          std::string(http::obsolete_reason(status)));
    return;
  }
  beast::error_code ec;
  http::file_body::value_type body;
  // A file that vanished or became unreadable after ResolveStatic gives 404.
  body.open(file.c_str(), beast::file_mode::scan, ec);
  if (ec) {
    Reply(connection, request, 404, "text/plain", "Not Found");
    return;
  }
  // The size is read before the body is moved into the response.
  const auto size = body.size();
  auto& session = static_cast<Session&>(connection);
  if (method == http::verb::head) {
    http::response<http::empty_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, ContentTypeOf(file));
    response.content_length(size);
    response.keep_alive(request.keep_alive());
    session.Send(std::move(response));
    return;
  }
  // The open file is moved into the response's body.
  http::response<http::file_body> response{std::piecewise_construct, std::make_tuple(std::move(body)),
                                           std::make_tuple(http::status::ok, request.version())};
  response.set(http::field::content_type, ContentTypeOf(file));
  response.content_length(size);
  response.keep_alive(request.keep_alive());
  session.Send(std::move(response));
}

void WebServer::SendText(WebConnection& connection, const std::string& text) {
  // Texts for a connection that is not a websocket are dropped by Queue.
  static_cast<Session&>(connection).Queue(text);
}

}  // namespace BexaSdk2
