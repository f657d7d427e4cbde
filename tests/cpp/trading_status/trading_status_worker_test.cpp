// Tests of the trading-status worker against a loopback peer: the upgrade request, subscription
// bytes, peeks, the full ring, the peer closing, destruction, the bounded connect wait, and the
// clock synchronisation with the engine's own service.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/ws_test_peer.h"
#include "core/net/trading_status_service.h"
#include "trading_status/trading_status.h"

namespace {

// A distinctive token lets TearDown search the captured log for it.
constexpr char kToken[] = "tok-3f9a-never-logged";

// Shaped like the service's rtn_data push, including the aid and symbol members.
std::string StatusMessage(const std::string& symbol, const std::string& status) {
  return "{\"aid\":\"rtn_data\",\"data\":[{\"trading_status\":{\"" + symbol +
         "\":{\"symbol\":\"" + symbol + "\",\"trade_status\":\"" + status + "\"}}}]}";
}

class TradingStatusWorkerTest : public ::testing::Test {
 protected:
  // Sends all structlog output into log_ for the test's duration; the previous stream is kept so
  // TearDown can restore it.
  void SetUp() override {
    saved_ = structlog::g_structlog_out_stream;
    structlog::SetOutput(&log_);
  }
  void TearDown() override {
    structlog::SetOutput(saved_);
    // Every test ends by checking that the token sent in the upgrade never reached the log.
    EXPECT_EQ(log_.str().find(kToken), std::string::npos) << "the access token reached the log";
  }
  // Builds a worker with no core, only an address and a connect timeout; these tests use statuses
  // that the messages name outright.
  std::shared_ptr<TradingStatusWorker> Make(const std::string& url,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    TradingStatusWorkerOptions options;
    options.server_url = url;
    options.connect_timeout = timeout;
    return std::make_shared<TradingStatusWorker>(nullptr, logger_, kToken, options);
  }
  // A worker that synchronises with the service at `url` as with the engine's own.
  std::shared_ptr<TradingStatusWorker> MakeSyncing(const std::string& url,
                                                   std::chrono::milliseconds sync_timeout) {
    TradingStatusWorkerOptions options;
    options.server_url = url;
    options.connect_timeout = std::chrono::seconds(20);
    options.clock_sync = true;
    options.sync_timeout = sync_timeout;
    return std::make_shared<TradingStatusWorker>(nullptr, logger_, kToken, options);
  }
  // Drains the worker until `done` holds, for at most 20 s.
  static bool DrainUntil(TradingStatusWorker& worker, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      worker.RunOnce();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Counts the texts equal to kPeekMessage, wherever they appear among subscriptions and sync
  // requests.
  static std::size_t Peeks(const std::vector<std::string>& texts) {
    std::size_t count = 0;
    for (const auto& text : texts) count += text == TradingStatusWorker::kPeekMessage;
    return count;
  }

  std::ostringstream log_;
  std::ostream* saved_ = nullptr;
  structlog::Logger logger_{&structlog::g_structlog_lock, &structlog::g_structlog_out_stream,
                            &structlog::g_structlog_out_level};
};

TEST_F(TradingStatusWorkerTest, UpgradeCarriesTargetAndBothHeadersAndConnectsOnce) {
  test_peer::Peer peer;
  auto worker = Make(peer.Url("/status"));
  EXPECT_FALSE(worker->IsConnected());
  // ConnectServer returns the worker itself, which makes the chained Make(...)->ConnectServer()
  // used below possible.
  EXPECT_EQ(worker->ConnectServer(), worker);
  EXPECT_TRUE(worker->IsConnected());
  // A second call on a connected worker returns at once, and the peer still sees one upgrade.
  EXPECT_EQ(worker->ConnectServer(), worker);  // once connected: at once, no second connection

  const auto upgrades = peer.Upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].target, "/status");
  EXPECT_EQ(upgrades[0].headers.at("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(upgrades[0].headers.at("Agent"), "bexasdk2");
  EXPECT_TRUE(peer.Texts().empty()) << "nothing is sent on open";
}

// Each new symbol resends the whole subscribed list, sorted. After cu2201 and IF2101 the list
// reads "CFFEX.IF2101,SHFE.cu2201"; repeating cu2201 sends nothing, so four calls give three
// texts.
TEST_F(TradingStatusWorkerTest, SubscriptionsNameEverySymbolSortedAndRepeatsSendNothing) {
  test_peer::Peer peer;
  auto worker = Make(peer.Url())->ConnectServer();
  worker->SubInstruments("SHFE.cu2201");
  worker->SubInstruments("CFFEX.IF2101");
  auto record = worker->GetStatuses().at("SHFE.cu2201");
  worker->SubInstruments("SHFE.cu2201");
  worker->SubInstruments("DCE.m2205");
  ASSERT_TRUE(peer.WaitForTexts(3));

  const std::vector<std::string> expected = {
      R"({"aid":"subscribe_trading_status", "ins_list":"SHFE.cu2201"})",
      R"({"aid":"subscribe_trading_status", "ins_list":"CFFEX.IF2101,SHFE.cu2201"})",
      R"({"aid":"subscribe_trading_status", "ins_list":"CFFEX.IF2101,DCE.m2205,SHFE.cu2201"})"};
  EXPECT_EQ(peer.Texts(), expected);
  // Resubscribing keeps the existing record, so a caller's pointer stays live.
  EXPECT_EQ(worker->GetStatuses().at("SHFE.cu2201"), record) << "the same record stays";
  EXPECT_EQ(record->symbol, "SHFE.cu2201");
  EXPECT_EQ(record->trade_status, "");
}

TEST_F(TradingStatusWorkerTest, SubscriptionTextIsJsonEscaped) {
  const std::string prefix = R"({"aid":"subscribe_trading_status", "ins_list":")";
  // Pinning the prefix length also pins the single space after the comma.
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
  // The middle text is not JSON, yet it is still answered with a peek: peeks follow received
  // texts, not valid messages.
  peer.Send({StatusMessage("SHFE.cu2201", "AUCTIONORDERING"), "not json",
             StatusMessage("SHFE.cu2201", "CONTINOUS")});
  // Four texts: one subscription plus one peek for each of the three received texts.
  ASSERT_TRUE(peer.WaitForTexts(4));
  const auto texts = peer.Texts();
  EXPECT_EQ(Peeks(texts), 3u);
  EXPECT_EQ(texts.back(), "{\"aid\":\"peek_message\"}");
  // 22 is the length of {"aid":"peek_message"}, so the constant carries no padding or trailing
  // newline.
  EXPECT_EQ(std::string(TradingStatusWorker::kPeekMessage).size(), 22u);
  // Received texts only wait in the ring until RunOnce applies them in order, so the last status
  // wins.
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
  // The filler texts are valid rtn_data with empty data, so they take ring slots but change no
  // status.
  for (int i = 1; i < 9999; ++i) texts.push_back("{\"aid\":\"rtn_data\",\"data\":[]}");
  texts.push_back(StatusMessage("SHFE.cu2201", "CONTINOUS"));
  texts.push_back(StatusMessage("SHFE.cu2201", "NOTRADING"));
  ASSERT_EQ(texts.size(), 10001u);
  peer.Send(texts);
  // Two subscriptions plus one peek for each of the 10001 texts, including the dropped one.
  ASSERT_TRUE(peer.WaitForTexts(2 + 10001));
  EXPECT_EQ(Peeks(peer.Texts()), 10001u);

  // One RunOnce drains the whole ring. The 10000th text (CONTINOUS) was kept and the 10001st
  // (NOTRADING) was dropped, so cu2201 ends at CONTINOUS.
  worker->RunOnce();
  EXPECT_EQ(worker->GetStatuses().at("CFFEX.IF2101")->trade_status, "AUCTIONORDERING");
  EXPECT_EQ(worker->GetStatuses().at("SHFE.cu2201")->trade_status, "CONTINOUS");

  // The ring takes texts again once drained.
  peer.Send(StatusMessage("SHFE.cu2201", "NOTRADING"));
  // Once the ring is empty, a later NOTRADING is taken and applied.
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
  // HasSession reports the live connection, while IsConnected stays true after the peer closes.
  ASSERT_TRUE(DrainUntil(*worker, [&] { return !worker->HasSession(); }));
  EXPECT_TRUE(worker->IsConnected());
  // The worker still counts as connected, so ConnectServer neither waits nor reconnects.
  EXPECT_EQ(worker->ConnectServer(), worker);
  // Subscribing after the close only adds a record; no text goes out.
  worker->SubInstruments("CFFEX.IF2101");
  EXPECT_EQ(worker->GetStatuses().at("CFFEX.IF2101")->trade_status, "");
  EXPECT_EQ(worker->GetStatuses().at("SHFE.cu2201")->trade_status, "CONTINOUS");
  EXPECT_EQ(peer.Upgrades().size(), 1u) << "no reconnection";
  // The two texts are the first subscription and the peek for the status.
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
    // The record is copied out so it outlives the worker at the end of this scope.
    record = worker->GetStatuses().at("SHFE.cu2201");
    // Texts keep arriving while the worker goes away.
    peer.Send(std::vector<std::string>(200, StatusMessage("SHFE.cu2201", "CONTINOUS")));
  }
  ASSERT_TRUE(peer.WaitForClosed(1));
  // The record keeps the last applied status: texts still in the ring are not applied when the
  // worker goes.
  EXPECT_EQ(record->trade_status, "AUCTIONORDERING");
}

TEST_F(TradingStatusWorkerTest, ANeverConnectedWorkerSubscribesNothingAndIsDestroyedQuietly) {
  auto worker = Make("ws://127.0.0.1:9/status");
  // RunOnce on a worker that never connected has nothing to drain and returns normally.
  worker->RunOnce();
  worker->SubInstruments("SHFE.cu2201");
  // Subscribing without a connection still creates the record.
  EXPECT_EQ(worker->GetStatuses().size(), 1u);
  EXPECT_FALSE(worker->IsConnected());
  EXPECT_FALSE(worker->HasSession());
  worker.reset();
}

TEST_F(TradingStatusWorkerTest, UnreachableServiceEndsTheConnectWaitWithRuntimeError) {
  // A port nobody listens on, and a listener that accepts but never answers the upgrade.
  unsigned short closed_port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  boost::asio::io_context io;
  // This acceptor listens but never accepts or reads, so the TCP connect can succeed while the
  // upgrade gets no answer.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string urls[] = {
      "ws://127.0.0.1:" + std::to_string(closed_port) + "/status",
      "ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/status"};
  for (const auto& url : urls) {
    // A 300 ms connect timeout keeps both failing cases short.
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
  // The three addresses are a wrong scheme, no host, and a port above 65535. Each is rejected with
  // invalid_argument, not runtime_error, and nothing connects.
  for (const char* url : {"http://127.0.0.1:1/status", "ws://", "ws://host:99999/status"}) {
    auto worker = Make(url);
    EXPECT_THROW(worker->ConnectServer(), std::invalid_argument) << url;
    EXPECT_FALSE(worker->IsConnected());
  }
}

// ---- Clock synchronisation.

TEST_F(TradingStatusWorkerTest, SyncedStepsSeeTheStatusesOfTheirClockTimeEveryTime) {
  // The engine's own service under a clock the test steps like a backtest; it never polls during
  // the test, so only the synchronisation can bring a status that changed with the clock.
  auto clock = std::make_shared<std::atomic<int64_t>>(0);
  marlo::core::TradingStatusService::Options options;
  options.clock = [clock] { return clock->load(); };
  // The same function drives the service and gives the expected values. For example, at t=150 both
  // symbols read CONTINOUS, and at t=300 A.x reads NOTRADING.
  const auto status_at = [](const std::string& symbol, int64_t now) {
    // "A.x": auction before 100, continuous until 300, then no trading; "B.y" trades from 150.
    if (symbol == "B.y") return std::string(now >= 150 ? "CONTINOUS" : "NOTRADING");
    if (now < 100) return std::string("AUCTIONORDERING");
    return std::string(now < 300 ? "CONTINOUS" : "NOTRADING");
  };
  options.status = status_at;
  // An hour-long poll means the service never pushes on its own during the test.
  options.poll = std::chrono::hours(1);
  auto service = marlo::core::TradingStatusService::Start(options);

  auto worker = MakeSyncing(service->Url(), std::chrono::seconds(60))->ConnectServer();
  worker->SubInstruments("A.x");
  worker->SubInstruments("B.y");
  const auto a = worker->GetStatuses().at("A.x");
  const auto b = worker->GetStatuses().at("B.y");
  // Steps of one time unit across every change, then a jump back and forward again.
  std::vector<int64_t> times;
  // Unit steps from 0 to 320 cross every change, at 100, 150 and 300.
  for (int64_t t = 0; t <= 320; ++t) times.push_back(t);
  // Jumping from 320 back to 99 checks that the statuses follow the clock backwards too.
  times.insert(times.end(), {99, 100, 149, 150, 299, 300});
  for (const int64_t t : times) {
    clock->store(t);
    // The sync returns after its own answer arrives. Statuses the service sent before that answer
    // are already in the ring, so one RunOnce shows them.
    ASSERT_TRUE(worker->SyncWithService()) << t;
    worker->RunOnce();
    ASSERT_EQ(a->trade_status, status_at("A.x", t)) << t;
    ASSERT_EQ(b->trade_status, status_at("B.y", t)) << t;
  }
}

TEST_F(TradingStatusWorkerTest, SyncingWithAnOutsideServiceOrWithoutAConnectionSendsNothing) {
  test_peer::Peer peer;
  auto outside = Make(peer.Url())->ConnectServer();
  outside->SubInstruments("SHFE.cu2201");
  // A worker made without clock sync returns false and sends no sync request.
  EXPECT_FALSE(outside->SyncWithService());
  auto never_connected = MakeSyncing("ws://127.0.0.1:9/status", std::chrono::seconds(60));
  never_connected->SubInstruments("SHFE.cu2201");
  // A worker that never connected returns false without waiting.
  EXPECT_FALSE(never_connected->SyncWithService());
  ASSERT_TRUE(peer.WaitForTexts(1));
  outside.reset();
  ASSERT_TRUE(peer.WaitForClosed(1));
  // The peer received only the outside worker's subscription: no sync request from either worker.
  EXPECT_EQ(peer.Texts(),
            std::vector<std::string>{TradingStatusWorker::SubscriptionText("SHFE.cu2201")});
}

TEST_F(TradingStatusWorkerTest, ASyncWaitsForItsOwnAnswerAtMostTheSyncTimeOutAndNotPastAClose) {
  test_peer::Peer peer;
  // A service that never answers: the wait ends at the time-out.
  {
    // With a 100 ms sync timeout, a peer that never answers makes the sync return false.
    auto worker = MakeSyncing(peer.Url(), std::chrono::milliseconds(100))->ConnectServer();
    EXPECT_FALSE(worker->SyncWithService());
    ASSERT_TRUE(peer.WaitForTexts(1));
    // A worker's first sync request carries seq 1.
    EXPECT_EQ(peer.Texts()[0], R"({"aid":"sync_trading_status","seq":1})");
  }
  ASSERT_TRUE(peer.WaitForClosed(1));

  auto worker = MakeSyncing(peer.Url(), std::chrono::seconds(60))->ConnectServer();
  worker->SubInstruments("SHFE.cu2201");
  // The second worker also starts at seq 1, which shows the counter belongs to each worker.
  ASSERT_TRUE(peer.WaitForTexts(2));
  // A status, an answer to an older request and then the answer: the wait ends with the last,
  // after which the status waits in the ring. Only the status is answered with a peek.
  std::thread answer([&] {
    // The third text is this worker's sync request; the answers are sent only after it arrives.
    if (!peer.WaitForTexts(3)) return;
    // The seq 0 answer is older than the request and is ignored; only seq 1 ends the wait.
    peer.Send({StatusMessage("SHFE.cu2201", "CONTINOUS"),
               R"({"aid":"trading_status_synced","seq":0})",
               R"({"aid":"trading_status_synced","seq":1})"});
  });
  const bool answered = worker->SyncWithService();
  answer.join();
  EXPECT_TRUE(answered);
  // RunOnce returns 1: only the status entered the ring, and neither sync answer did.
  EXPECT_EQ(worker->RunOnce(), 1u);
  EXPECT_EQ(worker->GetStatuses().at("SHFE.cu2201")->trade_status, "CONTINOUS");
  ASSERT_TRUE(peer.WaitForTexts(4));
  auto texts = peer.Texts();
  EXPECT_EQ(texts[2], R"({"aid":"sync_trading_status","seq":1})");
  // Only the status got a peek; the two sync answers got none.
  EXPECT_EQ(texts[3], TradingStatusWorker::kPeekMessage);

  // The service closing the connection ends a waiting sync; later ones return at once.
  std::thread close([&] {
    // The fifth text is the next sync request (seq 2); closing then ends that wait with false.
    if (peer.WaitForTexts(5)) peer.Close();
  });
  EXPECT_FALSE(worker->SyncWithService());
  close.join();
  // After the close, a sync returns false at once and sends nothing, so the text count stays at
  // five.
  EXPECT_FALSE(worker->SyncWithService());
  EXPECT_EQ(peer.Texts().size(), 5u);
  EXPECT_EQ(peer.Texts()[4], R"({"aid":"sync_trading_status","seq":2})");
}

TEST_F(TradingStatusWorkerTest, SyncTextsAndAnswers) {
  EXPECT_EQ(TradingStatusWorker::SyncText(0), R"({"aid":"sync_trading_status","seq":0})");
  // The largest uint64 value is printed in full, with no wrap-around.
  EXPECT_EQ(TradingStatusWorker::SyncText(18446744073709551615ull),
            R"({"aid":"sync_trading_status","seq":18446744073709551615})");
  const struct {
    const char* text;
    bool answer;
    uint64_t seq;
  } cases[] = {
      {R"({"aid":"trading_status_synced","seq":7})", true, 7},
      {R"({"aid":"trading_status_synced","seq":18446744073709551615})", true,
       18446744073709551615ull},
      {R"({"aid":"trading_status_synced","seq":18446744073709551616})", false, 0},  // too big
      {R"({"aid":"trading_status_synced","seq":})", false, 0},
      {R"({"aid":"trading_status_synced","seq":-1})", false, 0},
      {R"({"aid":"trading_status_synced","seq":7 })", false, 0},
      {R"({"aid":"trading_status_synced","seq":7)", false, 0},
      {R"({"aid":"rtn_data","data":[]})", false, 0},
  };
  // An answer is accepted only with a plain non-negative decimal that fits in uint64, directly
  // followed by the closing brace. 18446744073709551616 overflows, so it is refused, as are an
  // empty value, a minus sign, a trailing space, a missing brace and another aid.
  for (const auto& c : cases) {
    uint64_t seq = 0;
    EXPECT_EQ(TradingStatusWorker::ParseSyncAnswer(c.text, &seq), c.answer) << c.text;
    if (c.answer) EXPECT_EQ(seq, c.seq) << c.text;
  }
}

}  // namespace
