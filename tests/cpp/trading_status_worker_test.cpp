// Tests of the trading-status worker against a loopback peer: the upgrade request, subscription
// bytes, peeks, the full ring, the peer closing, destruction and the bounded connect wait.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "trading_status.h"
#include "ws_test_peer.h"

namespace {

// The access token given to every worker. TearDown fails the test if this exact text appears
// anywhere in the captured log, so any log line that carries the token is caught.
constexpr char kToken[] = "tok-3f9a-never-logged";

// Builds one rtn_data push holding a single trading_status entry keyed by `symbol`. For example,
// ("SHFE.cu2201", "CONTINOUS") is expected to set that record's trade_status to "CONTINOUS" once
// the worker drains it.
std::string StatusMessage(const std::string& symbol, const std::string& status) {
  return "{\"aid\":\"rtn_data\",\"data\":[{\"trading_status\":{\"" + symbol +
         "\":{\"symbol\":\"" + symbol + "\",\"trade_status\":\"" + status + "\"}}}]}";
}

// Each test sends the structured log into `log_` while it runs and restores the earlier stream
// afterwards, so the token check in TearDown sees every line written during the test.
class TradingStatusWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before SetOutput replaces the global; otherwise TearDown would have only the test's
    // own buffer to restore.
    saved_ = structlog::g_structlog_out_stream;
    structlog::SetOutput(&log_);
  }
  void TearDown() override {
    structlog::SetOutput(saved_);
    // Runs after the output is restored, so the check covers everything logged up to this point.
    EXPECT_EQ(log_.str().find(kToken), std::string::npos) << "the access token reached the log";
  }
  // Every worker gets a null first argument and the fixture's logger. Only the timeout test
  // shortens the 20 s default connect wait.
  std::shared_ptr<TradingStatusWorker> Make(const std::string& url,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    TradingStatusWorkerOptions options;
    options.server_url = url;
    options.connect_timeout = timeout;
    return std::make_shared<TradingStatusWorker>(nullptr, logger_, kToken, options);
  }
  // Drains the worker until `done` holds, for at most 20 s.
  static bool DrainUntil(TradingStatusWorker& worker, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // Applies what the worker has received so far, then checks. A condition met after the first
      // drain therefore returns without sleeping.
      worker.RunOnce();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  static std::size_t Peeks(const std::vector<std::string>& texts) {
    std::size_t count = 0;
    // Only texts exactly equal to the peek message count; each comparison adds 0 or 1.
    for (const auto& text : texts) count += text == TradingStatusWorker::kPeekMessage;
    return count;
  }

  std::ostringstream log_;
  std::ostream* saved_ = nullptr;
  // Bound to the global lock, stream and level, so the SetOutput call in SetUp decides where this
  // logger writes.
  structlog::Logger logger_{&structlog::g_structlog_lock, &structlog::g_structlog_out_stream,
                            &structlog::g_structlog_out_level};
};

TEST_F(TradingStatusWorkerTest, UpgradeCarriesTargetAndBothHeadersAndConnectsOnce) {
  test_peer::Peer peer;
  auto worker = Make(peer.Url("/status"));
  EXPECT_FALSE(worker->IsConnected());
  // ConnectServer returns the worker itself. That is why later tests chain
  // Make(...)->ConnectServer().
  EXPECT_EQ(worker->ConnectServer(), worker);
  EXPECT_TRUE(worker->IsConnected());
  EXPECT_EQ(worker->ConnectServer(), worker);  // once connected: at once, no second connection

  const auto upgrades = peer.Upgrades();
  // Exactly one upgrade shows that the second ConnectServer call reused the open connection.
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].target, "/status");
  EXPECT_EQ(upgrades[0].headers.at("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(upgrades[0].headers.at("Agent"), "bexasdk2");
  EXPECT_TRUE(peer.Texts().empty()) << "nothing is sent on open";
}

TEST_F(TradingStatusWorkerTest, SubscriptionsNameEverySymbolSortedAndRepeatsSendNothing) {
  test_peer::Peer peer;
  auto worker = Make(peer.Url())->ConnectServer();
  worker->SubInstruments("SHFE.cu2201");
  worker->SubInstruments("CFFEX.IF2101");
  // Fetched after two subscriptions. The pointer comparison further down shows that subscribing
  // the same symbol again keeps the same shared record.
  auto record = worker->GetStatuses().at("SHFE.cu2201");
  worker->SubInstruments("SHFE.cu2201");
  worker->SubInstruments("DCE.m2205");
  // Four calls but only three texts, because the repeated SHFE.cu2201 sends nothing. Each text
  // lists the whole set in sorted order: after DCE.m2205 it is CFFEX.IF2101, DCE.m2205,
  // SHFE.cu2201.
  ASSERT_TRUE(peer.WaitForTexts(3));

  const std::vector<std::string> expected = {
      R"({"aid":"subscribe_trading_status", "ins_list":"SHFE.cu2201"})",
      R"({"aid":"subscribe_trading_status", "ins_list":"CFFEX.IF2101,SHFE.cu2201"})",
      R"({"aid":"subscribe_trading_status", "ins_list":"CFFEX.IF2101,DCE.m2205,SHFE.cu2201"})"};
  EXPECT_EQ(peer.Texts(), expected);
  EXPECT_EQ(worker->GetStatuses().at("SHFE.cu2201"), record) << "the same record stays";
  EXPECT_EQ(record->symbol, "SHFE.cu2201");
  // A record with an empty status exists as soon as a symbol is subscribed, before any push
  // arrives.
  EXPECT_EQ(record->trade_status, "");
}

TEST_F(TradingStatusWorkerTest, SubscriptionTextIsJsonEscaped) {
  const std::string prefix = R"({"aid":"subscribe_trading_status", "ins_list":")";
  // Pins the exact 47-character prefix, including the space after the comma.
  ASSERT_EQ(prefix.size(), 47u);
  const struct {
    std::string list;
    std::string escaped;
  } cases[] = {
      {"SHFE.cu2201", "SHFE.cu2201"},
      {"", ""},
      {"A\"B,C\\D", "A\\\"B,C\\\\D"},
      {std::string("X\n\x01", 3), "X\\n\\u0001"},
      {"沪铜", "沪铜"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TradingStatusWorker::SubscriptionText(c.list), prefix + c.escaped + "\"}") << c.list;
  }
}

TEST_F(TradingStatusWorkerTest, EveryReceivedMessageIsAnsweredWithOnePeekAndAppliedInOrder) {
  test_peer::Peer peer;
  auto worker = Make(peer.Url())->ConnectServer();
  worker->SubInstruments("SHFE.cu2201");
  ASSERT_TRUE(peer.WaitForTexts(1));
  peer.Send({StatusMessage("SHFE.cu2201", "AUCTIONORDERING"), "not json",
             StatusMessage("SHFE.cu2201", "CONTINOUS")});
  // Four texts: the subscription plus one peek for each of the three pushes, including the one
  // that is not JSON.
  ASSERT_TRUE(peer.WaitForTexts(4));
  const auto texts = peer.Texts();
  EXPECT_EQ(Peeks(texts), 3u);
  EXPECT_EQ(texts.back(), "{\"aid\":\"peek_message\"}");
  // 22 characters, the length of {"aid":"peek_message"}.
  EXPECT_EQ(std::string(TradingStatusWorker::kPeekMessage).size(), 22u);
  // Ending on CONTINOUS shows the pushes are applied in order, and that the unparseable one does
  // not stop the message after it.
  ASSERT_TRUE(DrainUntil(*worker, [&] {
    return worker->GetStatuses().at("SHFE.cu2201")->trade_status == "CONTINOUS";
  }));
}

TEST_F(TradingStatusWorkerTest, FullRingDropsTheNewestTextButStillPeeks) {
  test_peer::Peer peer;
  auto worker = Make(peer.Url())->ConnectServer();
  worker->SubInstruments("SHFE.cu2201");
  worker->SubInstruments("CFFEX.IF2101");
  ASSERT_TRUE(peer.WaitForTexts(2));

  // 10001 texts while nobody drains: the first and the 10000th are kept, the 10001st dropped.
  std::vector<std::string> texts;
  texts.push_back(StatusMessage("CFFEX.IF2101", "AUCTIONORDERING"));
  // 9998 empty pushes fill the slots between the first text and the 10000th. With the two SHFE
  // pushes that makes 1 + 9998 + 2 = 10001.
  for (int i = 1; i < 9999; ++i) texts.push_back("{\"aid\":\"rtn_data\",\"data\":[]}");
  texts.push_back(StatusMessage("SHFE.cu2201", "CONTINOUS"));
  texts.push_back(StatusMessage("SHFE.cu2201", "NOTRADING"));
  ASSERT_EQ(texts.size(), 10001u);
  peer.Send(texts);
  ASSERT_TRUE(peer.WaitForTexts(2 + 10001));
  // A peek is sent for all 10001 texts, including the one the full ring dropped.
  EXPECT_EQ(Peeks(peer.Texts()), 10001u);

  // One RunOnce is enough here. CFFEX comes from the first text, and SHFE stays CONTINOUS because
  // the NOTRADING text was dropped.
  worker->RunOnce();
  EXPECT_EQ(worker->GetStatuses().at("CFFEX.IF2101")->trade_status, "AUCTIONORDERING");
  EXPECT_EQ(worker->GetStatuses().at("SHFE.cu2201")->trade_status, "CONTINOUS");

  // The ring takes texts again once drained.
  peer.Send(StatusMessage("SHFE.cu2201", "NOTRADING"));
  ASSERT_TRUE(DrainUntil(*worker, [&] {
    return worker->GetStatuses().at("SHFE.cu2201")->trade_status == "NOTRADING";
  }));
}

TEST_F(TradingStatusWorkerTest, PeerClosingKeepsStatusesAndTheConnectedState) {
  test_peer::Peer peer;
  auto worker = Make(peer.Url())->ConnectServer();
  worker->SubInstruments("SHFE.cu2201");
  ASSERT_TRUE(peer.WaitForTexts(1));
  peer.Send(StatusMessage("SHFE.cu2201", "CONTINOUS"));
  ASSERT_TRUE(DrainUntil(*worker, [&] {
    return worker->GetStatuses().at("SHFE.cu2201")->trade_status == "CONTINOUS";
  }));

  peer.Close();
  // After the peer closes, HasSession turns false while IsConnected stays true, and ConnectServer
  // then returns at once without a new upgrade.
  ASSERT_TRUE(DrainUntil(*worker, [&] { return !worker->HasSession(); }));
  EXPECT_TRUE(worker->IsConnected());
  EXPECT_EQ(worker->ConnectServer(), worker);
  // With no session, subscribing still creates the local record, and the text count below shows
  // nothing is sent.
  worker->SubInstruments("CFFEX.IF2101");
  EXPECT_EQ(worker->GetStatuses().at("CFFEX.IF2101")->trade_status, "");
  EXPECT_EQ(worker->GetStatuses().at("SHFE.cu2201")->trade_status, "CONTINOUS");
  EXPECT_EQ(peer.Upgrades().size(), 1u) << "no reconnection";
  EXPECT_EQ(peer.Texts().size(), 2u) << "subscription and one peek, nothing after the close";
}

TEST_F(TradingStatusWorkerTest, DestroyingAConnectedWorkerStopsItsThreadAndKeepsHeldRecords) {
  test_peer::Peer peer;
  std::shared_ptr<TradingStatus> record;
  {
    auto worker = Make(peer.Url())->ConnectServer();
    worker->SubInstruments("SHFE.cu2201");
    ASSERT_TRUE(peer.WaitForTexts(1));
    peer.Send(StatusMessage("SHFE.cu2201", "AUCTIONORDERING"));
    ASSERT_TRUE(DrainUntil(*worker, [&] {
      return worker->GetStatuses().at("SHFE.cu2201")->trade_status == "AUCTIONORDERING";
    }));
    record = worker->GetStatuses().at("SHFE.cu2201");
    // Texts keep arriving while the worker goes away.
    peer.Send(std::vector<std::string>(200, StatusMessage("SHFE.cu2201", "CONTINOUS")));
  }
  // The destructor closes the connection. The record the test holds keeps its last applied status
  // even though 200 more pushes were in flight.
  ASSERT_TRUE(peer.WaitForClosed(1));
  EXPECT_EQ(record->trade_status, "AUCTIONORDERING");
}

TEST_F(TradingStatusWorkerTest, ANeverConnectedWorkerSubscribesNothingAndIsDestroyedQuietly) {
  // Nothing listens on port 9, and ConnectServer is never called. RunOnce and SubInstruments still
  // work without a session, and the record is still created.
  auto worker = Make("ws://127.0.0.1:9/status");
  worker->RunOnce();
  worker->SubInstruments("SHFE.cu2201");
  EXPECT_EQ(worker->GetStatuses().size(), 1u);
  EXPECT_FALSE(worker->IsConnected());
  EXPECT_FALSE(worker->HasSession());
  worker.reset();
}

TEST_F(TradingStatusWorkerTest, UnreachableServiceEndsTheConnectWaitWithRuntimeError) {
  // A port nobody listens on, and a listener that accepts but never answers the upgrade.
  unsigned short closed_port;
  {
    // The port is bound and then released when the block ends, so no listener is left on it.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  boost::asio::io_context io;
  // This acceptor listens but its io_context never runs, so the worker's upgrade request never
  // gets an answer.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string urls[] = {
      "ws://127.0.0.1:" + std::to_string(closed_port) + "/status",
      "ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/status"};
  for (const auto& url : urls) {
    // A 300 ms bound keeps each failing attempt short.
    auto worker = Make(url, std::chrono::milliseconds(300));
    try {
      worker->ConnectServer();
      ADD_FAILURE() << "connected to " << url;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "连接交易状态服务超时，请检查客户端及网络是否正常.");
    }
    EXPECT_FALSE(worker->IsConnected());
    // A second attempt waits again, bounded the same way.
    EXPECT_THROW(worker->ConnectServer(), std::runtime_error);
  }
}

TEST_F(TradingStatusWorkerTest, ABadAddressIsRefusedBeforeAnyThreadStarts) {
  // Three malformed addresses: a wrong scheme, a missing host and a port above 65535. Each makes
  // ConnectServer throw invalid_argument and leaves the worker unconnected.
  for (const char* url : {"http://127.0.0.1:1/status", "ws://", "ws://host:99999/status"}) {
    auto worker = Make(url);
    EXPECT_THROW(worker->ConnectServer(), std::invalid_argument) << url;
    EXPECT_FALSE(worker->IsConnected());
  }
}

}  // namespace
