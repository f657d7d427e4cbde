// A websocket client on a caller-owned io_context: connects to a ws:// or wss:// address with extra
// request headers and reports open, close and text messages on the io_context's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
}  // namespace boost

namespace structlog {
class Logger;
}

namespace marlo {

class WebsocketSession {
 public:
  virtual ~WebsocketSession() = default;
  // Sends one whole text message. Safe from any thread; messages of one caller keep their order.
  virtual void Send(const std::string& text) = 0;
};

class WebsocketClient {
 public:
  using SessionCallback = std::function<void(std::weak_ptr<WebsocketSession>)>;
  using MessageCallback = std::function<void(std::weak_ptr<WebsocketSession>, const std::string&)>;

  static std::shared_ptr<WebsocketClient> Create(boost::asio::io_context* io, structlog::Logger& logger);
  virtual ~WebsocketClient() = default;

  // Adds a header to the upgrade request. Header values are never logged.
  virtual WebsocketClient& AddHeader(const std::string& name, const std::string& value) = 0;
  virtual WebsocketClient& OnOpen(SessionCallback callback) = 0;
  virtual WebsocketClient& OnClose(SessionCallback callback) = 0;
  virtual WebsocketClient& OnMessage(MessageCallback callback) = 0;
  // Queues the connection on the io_context and returns at once.
  virtual void Connect(const std::string& url) = 0;
  // The open session, or an expired pointer. Safe from any thread; set before OnOpen runs.
  virtual std::weak_ptr<WebsocketSession> GetSession() const = 0;
};

}  // namespace marlo
