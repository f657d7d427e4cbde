// Tests of the core's websocket client: address parsing, wss with the peer's certificate checked,
// callbacks that throw, concurrent senders, and the session after the peer closes.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../../support/temp_dir.h"
#include "../../support/ws_test_peer.h"
#include "core/net/websocket_url.h"
#include "marlo/websocket_client.h"
#include "structlog/structlog.h"

namespace {

// Each row gives an address and the parts it must split into. The default port comes from the
// scheme when none is given (80 for ws, 443 for wss), and the scheme matches case-insensitively.
// The fragment is dropped and an empty path becomes "/". host_header leaves out a port that was
// not written and keeps the brackets of an IPv6 host, which host loses.
TEST(WebsocketUrlTest, AddressesAreSplitOrRefused) {
  const struct {
    const char* url;
    bool secure;
    const char* host;
    const char* port;
    const char* target;
    const char* host_header;
  } good[] = {
      {"ws://127.0.0.1:8080/status", false, "127.0.0.1", "8080", "/status", "127.0.0.1:8080"},
      {"WSS://example.com/status?a=1#frag", true, "example.com", "443", "/status?a=1",
       "example.com"},
      {"ws://example.com", false, "example.com", "80", "/", "example.com"},
      {"ws://example.com?x", false, "example.com", "80", "/?x", "example.com"},
      {"ws://[::1]:9000/s", false, "::1", "9000", "/s", "[::1]:9000"},
  };
  for (const auto& c : good) {
    const auto url = marlo::core::ParseWebsocketUrl(c.url);
    EXPECT_EQ(url.secure, c.secure) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.target, c.target) << c.url;
    EXPECT_EQ(url.host_header, c.host_header) << c.url;
  }
  // Each of these must throw invalid_argument: a scheme other than ws or wss, no scheme, an empty
  // host or port, a port outside 1 to 65535 or with a non-digit, user credentials, and an unclosed
  // IPv6 bracket.
  for (const char* bad : {"http://a/b", "a/b", "ws://", "ws://:80/", "ws://a:/", "ws://a:0/",
                          "ws://a:65536/", "ws://a:8x/", "ws://user:pw@a/", "ws://[::1/"}) {
    EXPECT_THROW(marlo::core::ParseWebsocketUrl(bad), std::invalid_argument) << bad;
  }
}

// A client on an io_context run by a thread of the test.
class WebsocketClientTest : public ::testing::Test {
 protected:
  // The global log stream is saved before output goes to log_, so that TearDown can put it back.
  // The client is made on io_, which runs only once a test calls Run.
  void SetUp() override {
    saved_ = structlog::g_structlog_out_stream;
    structlog::SetOutput(&log_);
    client_ = marlo::WebsocketClient::Create(&io_, logger_);
  }
  // io_ is stopped so that run returns and the thread can be joined. The client is released only
  // after that thread has ended, and the log stream is restored last.
  void TearDown() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
    client_.reset();
    structlog::SetOutput(saved_);
  }
  void Run() {
    thread_ = std::thread([this] { io_.run(); });
  }
  // The logger may write to log_ from the io thread, so reading it takes the same structlog lock
  // the logger was given.
  std::string Log() {
    std::lock_guard<std::mutex> lock(structlog::g_structlog_lock);
    return log_.str();
  }
  // Polls every millisecond and gives false after 20 seconds, so a test fails instead of hanging.
  static bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  boost::asio::io_context io_;
  std::thread thread_;
  std::ostringstream log_;
  std::ostream* saved_ = nullptr;
  // The logger holds the addresses of the global lock, stream pointer and level, so the SetOutput
  // call in SetUp also redirects this logger.
  structlog::Logger logger_{&structlog::g_structlog_lock, &structlog::g_structlog_out_stream,
                            &structlog::g_structlog_out_level};
  std::shared_ptr<marlo::WebsocketClient> client_;
};

// Trusts the given certificate (and nothing else) for the client contexts made from now on.
class TrustedCertificate {
 public:
  // Writes the PEM text to a file in a fresh temporary directory and points SSL_CERT_FILE at it.
  // Any earlier value is remembered so the destructor can restore it, or unset the variable if
  // there was none.
  explicit TrustedCertificate(const std::string& pem) {
    path_ = (dir_.Path() / "ca.pem").string();
    std::ofstream(path_) << pem;
    const char* old = std::getenv("SSL_CERT_FILE");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("SSL_CERT_FILE", path_.c_str(), 1);
  }
  ~TrustedCertificate() {
    if (had_) {
      setenv("SSL_CERT_FILE", old_.c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }

 private:
  const test_support::TempDir dir_{"ws_test_ca_"};
  std::string path_;
  std::string old_;
  bool had_ = false;
};

// OnOpen must already find the session on the client, and it sends "hello". The Authorization
// header must reach the peer's upgrade request but never appear in the log.
TEST_F(WebsocketClientTest, WssTalksToAPeerWhoseCertificateIsTrusted) {
  const auto certificate = test_peer::TestCertificate::For("127.0.0.1");
  TrustedCertificate trust(certificate.cert_pem);
  test_peer::Peer peer(&certificate);
  std::atomic<int> opened{0};
  std::mutex mutex;
  std::vector<std::string> received;
  client_->AddHeader("Authorization", "Bearer secret-token-value")
      .OnOpen([&](std::weak_ptr<marlo::WebsocketSession> session) {
        EXPECT_FALSE(client_->GetSession().expired()) << "the session is set before open runs";
        session.lock()->Send("hello");
        ++opened;
      })
      .OnMessage([&](std::weak_ptr<marlo::WebsocketSession>, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(text);
      })
      .Connect(peer.Url("/status"));
  Run();
  ASSERT_TRUE(peer.WaitForTexts(1));
  EXPECT_EQ(peer.Texts()[0], "hello");
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(peer.Upgrades()[0].headers.at("Authorization"), "Bearer secret-token-value");
  peer.Send("from peer");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !received.empty();
  }));
  EXPECT_EQ(received[0], "from peer");
  EXPECT_EQ(Log().find("secret-token-value"), std::string::npos);
}

TEST_F(WebsocketClientTest, WssRefusesAPeerWhoseCertificateIsNotTrustedOrNamesAnotherHost) {
  const auto trusted = test_peer::TestCertificate::For("127.0.0.1");
  const auto other_address = test_peer::TestCertificate::For("127.0.0.2");
  TrustedCertificate trust(trusted.cert_pem + other_address.cert_pem);
  const auto stranger = test_peer::TestCertificate::For("127.0.0.1");
  for (const auto* certificate : {&stranger, &other_address}) {
    test_peer::Peer peer(certificate);
    std::atomic<bool> opened{false};
    auto client = marlo::WebsocketClient::Create(&io_, logger_);
    client->AddHeader("Authorization", "Bearer secret-token-value")
        .OnOpen([&](std::weak_ptr<marlo::WebsocketSession>) { opened = true; })
        .Connect(peer.Url());
    // run has already returned on this context in an earlier pass, so restart is needed before it
    // can run again. No thread is started here, so TearDown has nothing to join.
    io_.restart();
    io_.run();  // ends when the refused connection leaves no work
    EXPECT_FALSE(opened.load());
    EXPECT_TRUE(client->GetSession().expired());
    EXPECT_TRUE(peer.Upgrades().empty());
  }
  // The refusal is logged as a TLS handshake failure, and the token still never appears in the
  // log.
  EXPECT_NE(Log().find("tls handshake"), std::string::npos);
  EXPECT_EQ(Log().find("secret-token-value"), std::string::npos);
}

// The exception from OnOpen must not stop the session. The "throw" message is counted but gets no
// echo, so the peer's first text is "echo after" while two messages were seen.
TEST_F(WebsocketClientTest, ACallbackThatThrowsIsLoggedAndTheConnectionGoesOn) {
  test_peer::Peer peer;
  std::atomic<int> messages{0};
  client_->OnOpen([](std::weak_ptr<marlo::WebsocketSession>) { throw std::runtime_error("boom open"); })
      .OnMessage([&](std::weak_ptr<marlo::WebsocketSession> session, const std::string& text) {
        ++messages;
        if (text == "throw") throw std::logic_error("boom message");
        session.lock()->Send("echo " + text);
      })
      .Connect(peer.Url());
  Run();
  ASSERT_TRUE(WaitUntil([&] { return !client_->GetSession().expired(); }));
  peer.Send(std::vector<std::string>{"throw", "after"});
  ASSERT_TRUE(peer.WaitForTexts(1));
  EXPECT_EQ(peer.Texts()[0], "echo after");
  EXPECT_EQ(messages.load(), 2);
  const std::string log = Log();
  EXPECT_NE(log.find("boom open"), std::string::npos);
  EXPECT_NE(log.find("boom message"), std::string::npos);
}

// Two threads each send 500 texts made of a tag, a counter and 300 tag characters. The peer must
// get every text whole, never mixed with the other thread's, and each tag's counters in order 0 to
// 499.
TEST_F(WebsocketClientTest, SendersOnTwoThreadsEachKeepTheirOrderAndWholeTexts) {
  test_peer::Peer peer;
  client_->Connect(peer.Url());
  Run();
  ASSERT_TRUE(WaitUntil([&] { return !client_->GetSession().expired(); }));
  auto session = client_->GetSession();
  const int kEach = 500;
  auto sender = [&](char tag) {
    for (int i = 0; i < kEach; ++i) {
      // The session is locked again for every send, so if it ends during the loop the remaining
      // texts are skipped.
      if (auto s = session.lock()) s->Send(std::string(1, tag) + std::to_string(i) + std::string(300, tag));
    }
  };
  std::thread a(sender, 'a');
  std::thread b(sender, 'b');
  a.join();
  b.join();
  ASSERT_TRUE(peer.WaitForTexts(2 * kEach));
  int next[2] = {0, 0};
  for (const auto& text : peer.Texts()) {
    // The first character of a text tells which thread sent it: 'a' is slot 0 and anything else is
    // slot 1.
    const int which = text[0] == 'a' ? 0 : 1;
    EXPECT_EQ(text, std::string(1, text[0]) + std::to_string(next[which]) + std::string(300, text[0]));
    ++next[which];
  }
  EXPECT_EQ(next[0], kEach);
  EXPECT_EQ(next[1], kEach);
}

// When the peer closes, OnClose must run exactly once, and after that the client's weak session
// must expire.
TEST_F(WebsocketClientTest, ThePeerClosingEndsTheSessionAndRunsTheCloseCallback) {
  test_peer::Peer peer;
  std::atomic<int> closed{0};
  client_->OnClose([&](std::weak_ptr<marlo::WebsocketSession>) { ++closed; }).Connect(peer.Url());
  Run();
  ASSERT_TRUE(WaitUntil([&] { return !client_->GetSession().expired(); }));
  peer.Close();
  ASSERT_TRUE(WaitUntil([&] { return closed.load() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return client_->GetSession().expired(); }));
}

TEST_F(WebsocketClientTest, HeadersWithLineBreaksAreRefused) {
  // A CR LF inside a value could add a header of its own, so the value is refused. An empty header
  // name is refused too, and so is an address that is not ws or wss when Connect is called.
  EXPECT_THROW(client_->AddHeader("Authorization", "Bearer a\r\nX-Evil: 1"), std::invalid_argument);
  EXPECT_THROW(client_->AddHeader("", "x"), std::invalid_argument);
  EXPECT_THROW(client_->Connect("http://127.0.0.1/"), std::invalid_argument);
}

}  // namespace
