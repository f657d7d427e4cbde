// A small HTTP and websocket server for the web GUI over Boost.Beast: listen, poll for a bounded
// time (handlers run only inside the poll, on the polling thread), connections with labels,
// websocket upgrade for the GUI's own hosts, plain replies, static files, and text frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace BexaSdk2 {

using WebRequest = boost::beast::http::request<boost::beast::http::string_body>;

class WebServer;

// One accepted connection. Owned by the server; stays valid while it is in the server's list.
class WebConnection {
 public:
  virtual ~WebConnection() = default;
  // Unique among all connections the server has accepted.
  uint64_t Id() const { return m_id; }
  // Free text kept for the server's user (the GUI keeps a websocket's state here).
  std::string label;
  // True once the connection has been upgraded to a websocket.
  virtual bool IsWebsocket() const = 0;

 protected:
  explicit WebConnection(uint64_t id) : m_id(id) {}

 private:
  uint64_t m_id;
};

enum class WebEvent {
  kHttpRequest,  // a complete HTTP request arrived; `request` is set
  kWsMessage,    // a websocket data message arrived; `message` is set
  kClose,        // the connection closed; it leaves the list after the handler returns
};

using WebHandler = std::function<void(WebConnection& connection, WebEvent event,
                                      const WebRequest* request, const std::string* message)>;

class WebServer {
 public:
  explicit WebServer(WebHandler handler);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Listens on `host` (an IPv4 or IPv6 address text) and `port` (0: a free port). Returns false
  // and sets `*error` when the address is not valid or cannot be bound (the port is taken). The
  // socket is close-on-exec, as is every accepted connection: child processes hold neither.
  bool Listen(const std::string& host, int port, std::string* error);
  // Adds a host name or address that the websocket upgrade accepts in the Host header, besides
  // the loopback addresses, "localhost" and the address listened on. Every interface's address
  // (0.0.0.0 or ::) admits any address, as an address cannot be rebound; names stay refused.
  void AllowHost(const std::string& host);
  // The port listened on, 0 when not listening.
  int Port() const;
  // How many accepts have failed (descriptors exhausted, say); each is followed by a pause of
  // 100 ms before the next try, so that a pending connection does not make the loop spin.
  int AcceptFailures() const { return m_accept_failures; }
  // Runs the network for `timeout`: accepts, reads, writes what was queued, and calls the
  // handler for each event, all on the calling thread. Returns after the whole time.
  void Poll(std::chrono::milliseconds timeout);
  // The open connections in the order they were accepted.
  std::list<std::shared_ptr<WebConnection>> Connections() const;

  // Replies to the request being handled: upgrades it to a websocket when its Host names one of
  // the server's own hosts (see AllowHost) with the port listened on (none: 80), and its Origin
  // header is absent or names the page itself (http:// and the request's Host); otherwise
  // replies 403 and returns false. The Host check keeps a page of a name that was rebound to
  // this machine's address off the websocket.
  bool Upgrade(WebConnection& connection, const WebRequest& request);
  // Replies to the request being handled with `status`, `content_type` (none when empty) and
  // `body`.
  void Reply(WebConnection& connection, const WebRequest& request, int status,
             const std::string& content_type, const std::string& body);
  // Replies with a file under `root`: only GET and HEAD (others 405); the path is decoded once
  // and must hold no "..", NUL or backslash; the file resolved (symbolic links followed) must
  // lie inside the resolved root (403 otherwise); an empty or missing root, or a missing file,
  // gives 404. A directory is served through its index.html.
  void ServeDir(WebConnection& connection, const WebRequest& request, const std::string& root);
  // Queues one text frame on a websocket connection; written during the next polls.
  void SendText(WebConnection& connection, const std::string& text);

  class Session;

 private:
  void Accept();
  void Remove(Session* session);
  // Whether `host` (lower case, no brackets) is one of the server's own: "localhost", a loopback
  // address, a host allowed by AllowHost, or any address when serving every interface.
  bool IsOwnHost(const std::string& host) const;

  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_accept_timer;
  int m_accept_failures = 0;
  // Lower-case host names and address texts allowed in the Host header.
  std::set<std::string> m_hosts;
  // Serving every interface (0.0.0.0 or ::): any address is accepted in Host.
  bool m_any_address = false;
  WebHandler m_handler;
  std::list<std::shared_ptr<Session>> m_sessions;
  uint64_t m_next_id = 1;
};

}  // namespace BexaSdk2
