// Tests of the web GUI's server over loopback on a port the test picks: "/url", one websocket
// message per request, the Host and Origin checks on the upgrade, static files kept inside their
// root, methods, a taken port, sockets a child process does not inherit, accepts out of
// descriptors, and connections leaving the list when they close.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

#include "../support/http_exchange.h"
#include "../support/idle_child.h"
#include "../support/temp_dir.h"
#include "web_gui/web_server.h"

namespace {

using namespace BexaSdk2;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

constexpr auto kClientTimeout = std::chrono::seconds(10);

// A server wired like the GUI: "/ws" upgrades, "/url" replies with a fixed text, anything else
// is a static file under `root`. Each cycle sends a numbered message to every websocket whose
// label allows it, then polls.
class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture()
      : server([this](WebConnection& c, WebEvent e, const WebRequest* r, const std::string*) {
          OnEvent(c, e, r);
        }) {}

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.Listen("127.0.0.1", 0, &error)) << error;
    port = server.Port();
    ASSERT_GT(port, 0);
  }

  void OnEvent(WebConnection& connection, WebEvent event, const WebRequest* request) {
    switch (event) {
      case WebEvent::kHttpRequest:
        if (request->target() == "/ws") {
          if (server.Upgrade(connection, *request)) connection.label = "connection";
        } else if (request->target() == "/url") {
          server.Reply(connection, *request, 200, "application/json", R"({"ins_url": "x"})");
        } else {
          server.ServeDir(connection, *request, root);
        }
        break;
      case WebEvent::kWsMessage:
        connection.label = "peek_message";
        break;
      case WebEvent::kClose:
        connection.label = "closed";
        ++closed;
        break;
    }
  }

  void Cycle() {
    for (const auto& connection : server.Connections()) {
      if (connection->IsWebsocket() &&
          (connection->label == "connection" || connection->label == "peek_message")) {
        server.SendText(*connection, std::to_string(++sent));
        connection->label = "ok";
      }
    }
    server.Poll(std::chrono::milliseconds(5));
  }

  // Runs `client` on a thread of its own while this thread serves; then serves `extra` more
  // cycles. Every client operation has a time-out, so this ends.
  void Run(const std::function<void()>& client, int extra = 0) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      client();
      done = true;
    });
    for (int i = 0; i < 4000 && !done; ++i) Cycle();
    // A client still blocked after all those cycles is woken up by shutting its socket.
    if (!done && client_fd >= 0) ::shutdown(client_fd, SHUT_RDWR);
    thread.join();
    for (int i = 0; i < extra; ++i) Cycle();
  }

  beast::tcp_stream Connect() {
    asio::io_context& io = client_io;
    beast::tcp_stream stream(io);
    stream.expires_after(kClientTimeout);
    stream.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    client_fd = stream.socket().native_handle();
    return stream;
  }

  using Response = test_support::HttpReply;

  // One request with the raw target as given.
  Response Request(http::verb method, const std::string& target) {
    Response out;
    Run([&] {
      beast::tcp_stream stream = Connect();
      out = test_support::HttpExchange(stream, port, method, target);
    });
    return out;
  }

  // Whether a websocket upgrade with this Host and Origin ("" for none) is accepted with 101.
  bool Upgrades(const std::string& host, const std::string& origin) {
    bool upgraded = false;
    int status = 0;
    Run([&] {
      beast::tcp_stream stream = Connect();
      websocket::stream<beast::tcp_stream> ws(std::move(stream));
      if (!origin.empty()) {
        ws.set_option(websocket::stream_base::decorator(
            [&](websocket::request_type& request) { request.set(http::field::origin, origin); }));
      }
      websocket::response_type response;
      beast::error_code ec;
      ws.handshake(response, host, "/ws", ec);
      status = response.result_int();
      upgraded = !ec;
      if (upgraded) ws.close(websocket::close_code::normal, ec);
    });
    return upgraded && status == 101;
  }

  asio::io_context client_io;
  WebServer server;
  int port = 0;
  std::string root;
  int sent = 0;
  int closed = 0;
  std::atomic<int> client_fd{-1};
};

TEST_F(ServerFixture, UrlRepliesWithItsText) {
  Response response = Request(http::verb::get, "/url");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"ins_url": "x"})");
  // Only the exact path: these go to the static files, here without a root.
  EXPECT_EQ(Request(http::verb::get, "/url/").status, 404);
  EXPECT_EQ(Request(http::verb::get, "/ws/").status, 404);
}

TEST_F(ServerFixture, OneMessagePerRequest) {
  std::vector<std::string> received;
  Run(
      [&] {
        beast::tcp_stream stream = Connect();
        websocket::stream<beast::tcp_stream> ws(std::move(stream));
        beast::error_code ec;
        ws.handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
        if (ec) return;
        for (int i = 0; i < 3; ++i) {
          beast::flat_buffer buffer;
          ws.read(buffer, ec);
          if (ec) return;
          received.push_back(beast::buffers_to_string(buffer.data()));
          if (i < 2) ws.write(asio::buffer(std::string("peek_message")), ec);
        }
        ws.close(websocket::close_code::normal, ec);
      },
      50);
  EXPECT_EQ(received, (std::vector<std::string>{"1", "2", "3"}));
  // The third message was not followed by a request, and the closed connection left.
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(server.Connections().empty());
}

TEST_F(ServerFixture, WebsocketOriginMustBeThePageItself) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string own = "http://" + host;
  const std::string other_port = "http://127.0.0.1:" + std::to_string(port == 1 ? 2 : port - 1);
  // Origin header ("" for none) and whether the upgrade is accepted.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true}, {own, true}, {"HTTP://127.0.0.1:" + std::to_string(port), true},
      {"http://evil.example", false}, {"null", false}, {other_port, false},
      {"https://" + host, false}};
  for (const auto& [origin, accepted] : cases) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(Upgrades(host, origin), accepted);
  }
}

// The Host header must name the server itself on its port, whatever Origin says: a page whose
// name was rebound to 127.0.0.1 sends its own name in both.
TEST_F(ServerFixture, WebsocketHostMustBeTheServersOwn) {
  const std::string p = std::to_string(port);
  const std::string other = std::to_string(port == 1 ? 2 : port - 1);
  server.AllowHost("GUI.example");  // as the GUI does with the host it was told to listen on
  struct Case {
    std::string host;
    std::string origin;  // "" for none
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + p, "", true},
      {"localhost:" + p, "http://localhost:" + p, true},
      {"LocalHost:" + p, "", true},
      {"[::1]:" + p, "http://[::1]:" + p, true},
      {"127.0.0.2:" + p, "", true},
      {"gui.example:" + p, "http://gui.example:" + p, true},
      {"evil.example:" + p, "http://evil.example:" + p, false},
      {"evil.example:" + p, "", false},
      {"localhost.evil.example:" + p, "", false},
      {"127.0.0.1.evil.example:" + p, "", false},
      {"localhost:" + p, "http://evil.example:" + p, false},
      {"127.0.0.1:" + other, "", false},
      {"127.0.0.1", "", false},  // port 80
      {"127.0.0.1:" + p + ":" + p, "", false},
      {"127.0.0.1:" + p + "x", "", false},
      {"[::1", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " / " + c.origin);
    EXPECT_EQ(Upgrades(c.host, c.origin), c.accepted);
  }
}

// Told to serve every interface, the page may be opened at any address of the machine; an
// address cannot be rebound, a name still can. (The test still listens on loopback only.)
TEST_F(ServerFixture, WebsocketHostOfAGuiOnEveryInterfaceMayBeAnyAddressButNoOtherName) {
  const std::string p = std::to_string(port);
  EXPECT_FALSE(Upgrades("192.0.2.7:" + p, ""));
  server.AllowHost("0.0.0.0");
  EXPECT_TRUE(Upgrades("192.0.2.7:" + p, "http://192.0.2.7:" + p));
  EXPECT_TRUE(Upgrades("[2001:db8::7]:" + p, ""));
  EXPECT_TRUE(Upgrades("localhost:" + p, ""));
  EXPECT_FALSE(Upgrades("evil.example:" + p, "http://evil.example:" + p));
  EXPECT_FALSE(Upgrades("192.0.2.7:" + std::to_string(port == 1 ? 2 : port - 1), ""));
}

class StaticFiles : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    fs::create_directories(base / "root" / "sub");
    fs::create_directories(base / "outside");
    Write(base / "root" / "index.html", "<p>index</p>");
    Write(base / "root" / "a.txt", "file a");
    Write(base / "root" / "sub" / "b.txt", "file b");
    Write(base / "root" / "%2e%2e", "literal name");
    Write(base / "outside" / "secret.txt", "secret");
    Write(base / "rootless.txt", "beside the root");
    fs::create_symlink(base / "outside" / "secret.txt", base / "root" / "out.txt");
    fs::create_directory_symlink(base / "outside", base / "root" / "outdir");
    fs::create_symlink(base / "root" / "a.txt", base / "root" / "in.txt");
    root = (base / "root").string();
  }

  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
  }

  const test_support::TempDir temp_{"webgui_static_"};
  const fs::path base{temp_.Path()};
};

TEST_F(StaticFiles, ContainmentAndMethods) {
  struct Case {
    http::verb method;
    const char* target;
    int status;
    const char* body;  // nullptr: not checked
  };
  const std::vector<Case> cases = {
      {http::verb::get, "/", 200, "<p>index</p>"},
      {http::verb::get, "/a.txt", 200, "file a"},
      {http::verb::get, "/a.txt?x=1", 200, "file a"},
      {http::verb::get, "/sub/b.txt", 200, "file b"},
      {http::verb::get, "/%61.txt", 200, "file a"},
      {http::verb::get, "/in.txt", 200, "file a"},
      {http::verb::get, "/sub/", 404, nullptr},
      {http::verb::get, "/missing", 404, nullptr},
      {http::verb::get, "/../rootless.txt", 403, nullptr},
      {http::verb::get, "/%2e%2e/outside/secret.txt", 403, nullptr},
      {http::verb::get, "/sub/%2E%2E/%2E%2E/outside/secret.txt", 403, nullptr},
      {http::verb::get, "/..%2foutside%2fsecret.txt", 403, nullptr},
      {http::verb::get, "/a.txt%00.html", 403, nullptr},
      {http::verb::get, "/sub%5cb.txt", 403, nullptr},
      {http::verb::get, "/out.txt", 403, nullptr},
      {http::verb::get, "/outdir/secret.txt", 403, nullptr},
      // Decoded once only: the file literally named %2e%2e.
      {http::verb::get, "/%252e%252e", 200, "literal name"},
      {http::verb::get, "/bad%zz", 400, nullptr},
      {http::verb::get, "/bad%4", 400, nullptr},
      {http::verb::post, "/a.txt", 405, nullptr},
      {http::verb::put, "/a.txt", 405, nullptr},
      {http::verb::delete_, "/a.txt", 405, nullptr},
      {http::verb::options, "/a.txt", 405, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
    Response response = Request(c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(response.body, c.body);
    }
    EXPECT_EQ(response.body.find("secret"), std::string::npos);
  }
  Response head = Request(http::verb::head, "/a.txt");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.content_length, "6");
  EXPECT_EQ(head.body, "");
}

TEST_F(StaticFiles, UnsetOrMissingRootServesNothing) {
  // The working directory holds a file, but an unset root never means the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(base / "root");
  for (const std::string& missing : {std::string(), (base / "nowhere").string(),
                                     (base / "rootless.txt").string()}) {
    SCOPED_TRACE(missing);
    root = missing;
    EXPECT_EQ(Request(http::verb::get, "/").status, 404);
    EXPECT_EQ(Request(http::verb::get, "/a.txt").status, 404);
  }
  fs::current_path(cwd);
}

TEST(WebServerTest, ListenFailuresAreReported) {
  WebServer first([](WebConnection&, WebEvent, const WebRequest*, const std::string*) {});
  std::string error;
  ASSERT_TRUE(first.Listen("127.0.0.1", 0, &error)) << error;
  WebServer second([](WebConnection&, WebEvent, const WebRequest*, const std::string*) {});
  EXPECT_FALSE(second.Listen("127.0.0.1", first.Port(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(second.Port(), 0);
  error.clear();
  EXPECT_FALSE(second.Listen("not an address", 0, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(second.Listen("127.0.0.1", 70000, &error));
  // Polling a server that does not listen returns after its time and does nothing.
  second.Poll(std::chrono::milliseconds(1));
}

// A child process started while the server runs (os.system in a script) holds neither the
// listening socket nor an accepted connection: the port is free once the server has gone.
TEST(WebServerTest, AChildProcessDoesNotHoldThePort) {
  auto server = std::make_unique<WebServer>(
      [](WebConnection&, WebEvent, const WebRequest*, const std::string*) {});
  std::string error;
  ASSERT_TRUE(server->Listen("127.0.0.1", 0, &error)) << error;
  const auto port = static_cast<uint16_t>(server->Port());
  asio::io_context io;
  tcp::socket client(io);
  client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  for (int i = 0; i < 100 && server->Connections().empty(); ++i) {
    server->Poll(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server->Connections().size(), 1u);
  test_support::IdleChild child;
  ASSERT_TRUE(child.Started());
  server.reset();
  client.close();
  EXPECT_TRUE(test_support::CanListenOn(port));
}

// Out of descriptors, a pending connection cannot be accepted: the server pauses between tries
// instead of retrying at once, and takes the connection once descriptors are free again.
TEST(WebServerDeathTest, AcceptsOutOfDescriptorsPauseAndRecover) {
  EXPECT_EXIT(
      {
        WebServer server([](WebConnection&, WebEvent, const WebRequest*, const std::string*) {});
        std::string error;
        if (!server.Listen("127.0.0.1", 0, &error)) ::_exit(2);
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(server.Port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
          ::_exit(3);
        }
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur > 4096) limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<int> spare;
        for (int fd; (fd = ::dup(client)) >= 0;) spare.push_back(fd);
        server.Poll(std::chrono::milliseconds(300));
        const int failures = server.AcceptFailures();
        for (int fd : spare) ::close(fd);
        server.Poll(std::chrono::milliseconds(300));
        // About three tries in 300 ms; a loop retrying at once makes thousands.
        const bool paused = failures >= 1 && failures <= 10;
        ::_exit(paused && server.Connections().size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
