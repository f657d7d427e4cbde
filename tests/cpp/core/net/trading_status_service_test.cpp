// Tests of the engine's trading-status service: trading phases from session hours, the protocol
// on the wire (clock synchronisation included), and a symbol moving from auction to continuous
// trading under the core clock.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../support/idle_child.h"
#include "core/net/trading_phase.h"
#include "core/net/trading_status_service.h"
#include "marlo/time.h"
#include "trading_status/trading_status.h"

namespace {

using marlo::core::PhaseAt;
using marlo::core::SessionHours;
using marlo::core::TradingPhase;

int64_t Local(const char* text) { return marlo::StringToEpochNano(text); }

TEST(TradingPhaseTest, PhasesFollowTheSessionsAndTheMarketCalendar) {
  // 2021-06-16 is a Wednesday, 2021-06-18 a Friday, 2021-06-21 a Monday. 2026-10-01 to 10-07
  // are holidays (Thursday to Wednesday); 2026-09-30 and 10-08 are trading days.
  const SessionHours day_only = marlo::core::SessionHoursFromTexts(
      {{"09:00:00", "10:15:00"}, {"10:30:00", "11:30:00"}, {"13:30:00", "15:00:00"}}, {});
  const SessionHours with_night = marlo::core::SessionHoursFromTexts(
      {{"09:00:00", "10:15:00"}, {"10:30:00", "11:30:00"}, {"13:30:00", "15:00:00"}},
      {{"21:00:00", "25:00:00"}});
  const struct {
    const SessionHours* hours;
    const char* at;
    TradingPhase phase;
  } cases[] = {
      {&day_only, "2021-06-16 08:54:59", TradingPhase::kNoTrading},
      {&day_only, "2021-06-16 08:55:00", TradingPhase::kAuction},
      {&day_only, "2021-06-16 08:59:59.999", TradingPhase::kAuction},
      {&day_only, "2021-06-16 09:00:00", TradingPhase::kContinuous},
      {&day_only, "2021-06-16 10:15:00", TradingPhase::kNoTrading},
      {&day_only, "2021-06-16 10:29:00", TradingPhase::kNoTrading},  // no auction after a break
      {&day_only, "2021-06-16 10:30:00", TradingPhase::kContinuous},
      {&day_only, "2021-06-16 14:59:59", TradingPhase::kContinuous},
      {&day_only, "2021-06-16 15:00:00", TradingPhase::kNoTrading},
      {&day_only, "2021-06-16 20:57:00", TradingPhase::kNoTrading},
      {&day_only, "2021-06-19 08:57:00", TradingPhase::kNoTrading},  // Saturday
      {&day_only, "2021-06-19 09:30:00", TradingPhase::kNoTrading},
      {&with_night, "2021-06-16 08:57:00", TradingPhase::kNoTrading},  // the night opened the day
      {&with_night, "2021-06-16 09:00:00", TradingPhase::kContinuous},
      {&with_night, "2021-06-16 20:55:00", TradingPhase::kAuction},
      {&with_night, "2021-06-16 21:00:00", TradingPhase::kContinuous},
      {&with_night, "2021-06-17 00:59:59", TradingPhase::kContinuous},
      {&with_night, "2021-06-17 01:00:00", TradingPhase::kNoTrading},
      {&with_night, "2021-06-18 20:56:00", TradingPhase::kAuction},  // Friday night for Monday
      {&with_night, "2021-06-18 23:00:00", TradingPhase::kContinuous},
      {&with_night, "2021-06-19 00:30:00", TradingPhase::kContinuous},
      {&with_night, "2021-06-19 20:56:00", TradingPhase::kNoTrading},  // Saturday evening
      {&with_night, "2021-06-20 21:30:00", TradingPhase::kNoTrading},  // Sunday evening
      {&with_night, "2021-06-21 09:00:00", TradingPhase::kContinuous},
      // Holidays: no sessions, no night session on the evening before the holiday or on the
      // one before the first trading day after it, whose day session opens with the auction.
      {&day_only, "2026-10-01 10:00:00", TradingPhase::kNoTrading},
      {&with_night, "2026-10-01 10:00:00", TradingPhase::kNoTrading},
      {&with_night, "2026-09-30 14:59:59", TradingPhase::kContinuous},
      {&with_night, "2026-09-30 20:57:00", TradingPhase::kNoTrading},
      {&with_night, "2026-09-30 21:30:00", TradingPhase::kNoTrading},
      {&with_night, "2026-10-07 20:57:00", TradingPhase::kNoTrading},
      {&with_night, "2026-10-07 21:30:00", TradingPhase::kNoTrading},
      {&with_night, "2026-10-08 08:55:00", TradingPhase::kAuction},
      {&day_only, "2026-10-08 08:55:00", TradingPhase::kAuction},
      {&with_night, "2026-10-08 09:00:00", TradingPhase::kContinuous},
      {&with_night, "2026-10-08 20:55:00", TradingPhase::kAuction},
      {&with_night, "2026-10-08 21:30:00", TradingPhase::kContinuous},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PhaseAt(*c.hours, Local(c.at)), c.phase) << c.at;
  }
  // A trading day on which the instrument is not listed has no phase but no trading.
  const auto unlisted = [](int) { return false; };
  EXPECT_EQ(PhaseAt(day_only, Local("2021-06-16 09:30:00"), unlisted), TradingPhase::kNoTrading);
  EXPECT_EQ(PhaseAt(SessionHours(), Local("2021-06-16 09:30:00")), TradingPhase::kNoTrading);
  EXPECT_STREQ(marlo::core::TradingPhaseText(TradingPhase::kContinuous), "CONTINOUS");
  EXPECT_STREQ(marlo::core::TradingPhaseText(TradingPhase::kAuction), "AUCTIONORDERING");
  EXPECT_STREQ(marlo::core::TradingPhaseText(TradingPhase::kNoTrading), "NOTRADING");
}

TEST(TradingPhaseTest, CatalogueSessionsOfAKnownAndAnUnknownSymbol) {
  const auto cu = marlo::core::CatalogueSessions("SHFE.cu2201");
  ASSERT_TRUE(cu.has_value());
  EXPECT_EQ(cu->hours.night.size(), 1u);
  EXPECT_EQ(PhaseAt(cu->hours, Local("2021-06-17 21:30:00"), cu->listed), TradingPhase::kContinuous);
  // After its last trading day the contract no longer trades.
  EXPECT_EQ(PhaseAt(cu->hours, Local("2022-06-16 21:30:00"), cu->listed), TradingPhase::kNoTrading);
  EXPECT_FALSE(marlo::core::CatalogueSessions("SHFE.xx0000").has_value());
}

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// A blocking client for looking at the service's bytes.
struct RawClient {
  explicit RawClient(const std::string& port, const std::string& target = "/status",
                     const std::string& origin = std::string())
      : ws(io) {
    tcp::resolver resolver(io);
    boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
    if (!origin.empty()) {
      ws.set_option(websocket::stream_base::decorator(
          [origin](websocket::request_type& request) { request.set("Origin", origin); }));
    }
    ws.handshake("127.0.0.1:" + port, target);
  }
  void Write(const std::string& text) { ws.write(boost::asio::buffer(text)); }
  std::string Read() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  boost::asio::io_context io;
  websocket::stream<tcp::socket> ws;
};

std::string PortOf(const std::string& url) {
  const auto begin = url.find(':', url.find("://") + 3) + 1;
  return url.substr(begin, url.find('/', begin) - begin);
}

// The request target of the service's address: "/status" with the process's key.
std::string TargetOf(const std::string& url) { return url.substr(url.find("/status")); }

TEST(TradingStatusServiceTest, SendsChangedStatusesAndWaitsForAPeekBetweenMessages) {
  auto statuses = std::make_shared<std::map<std::string, std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  (*statuses)["A.x"] = "NOTRADING";
  (*statuses)["B.\"q\""] = "AUCTIONORDERING";
  marlo::core::TradingStatusService::Options options;
  options.status = [statuses, mutex](const std::string& symbol, int64_t) {
    std::lock_guard<std::mutex> lock(*mutex);
    auto it = statuses->find(symbol);
    return it == statuses->end() ? std::string("NOTRADING") : it->second;
  };
  options.poll = std::chrono::milliseconds(2);
  auto service = marlo::core::TradingStatusService::Start(options);
  const std::string url = service->Url();
  ASSERT_EQ(url.rfind("ws://127.0.0.1:", 0), 0u);
  ASSERT_EQ(TargetOf(url).rfind("/status?key=", 0), 0u);

  RawClient client(PortOf(url), TargetOf(url));
  client.Write(R"({"aid":"subscribe_trading_status", "ins_list":"A.x,B.\"q\""})");
  EXPECT_EQ(client.Read(),
            R"({"aid":"rtn_data","data":[{"trading_status":{"A.x":{"symbol":"A.x","trade_status":"NOTRADING"},)"
            R"("B.\"q\"":{"symbol":"B.\"q\"","trade_status":"AUCTIONORDERING"}}}]})");
  {
    std::lock_guard<std::mutex> lock(*mutex);
    (*statuses)["B.\"q\""] = "CONTINOUS";
  }
  client.Write(R"({"aid":"peek_message"})");
  EXPECT_EQ(client.Read(),
            R"({"aid":"rtn_data","data":[{"trading_status":{"B.\"q\"":{"symbol":"B.\"q\"","trade_status":"CONTINOUS"}}}]})");
  // A new symbol in a later (cumulative) subscription comes with the next message.
  client.Write(R"({"aid":"peek_message"})");
  client.Write(R"({"aid":"subscribe_trading_status", "ins_list":"A.x,B.\"q\",C.y"})");
  EXPECT_EQ(client.Read(),
            R"({"aid":"rtn_data","data":[{"trading_status":{"C.y":{"symbol":"C.y","trade_status":"NOTRADING"}}}]})");
}

TEST(TradingStatusServiceTest, ASyncSendsTheStatusesOfTheClockNowThenItsAnswer) {
  // A clock the test moves; the service never polls on its own during the test.
  auto clock = std::make_shared<std::atomic<int64_t>>(0);
  marlo::core::TradingStatusService::Options options;
  options.clock = [clock] { return clock->load(); };
  options.status = [](const std::string& symbol, int64_t now) {
    if (symbol == "B.y") return std::string(now >= 20 ? "NOTRADING" : "CONTINOUS");
    return std::string(now >= 10 ? "CONTINOUS" : "AUCTIONORDERING");
  };
  options.poll = std::chrono::hours(1);
  auto service = marlo::core::TradingStatusService::Start(options);
  RawClient client(PortOf(service->Url()), TargetOf(service->Url()));

  // Without symbols the answer comes alone.
  client.Write(R"({"aid":"sync_trading_status","seq":1})");
  EXPECT_EQ(client.Read(), R"({"aid":"trading_status_synced","seq":1})");
  client.Write(R"({"aid":"subscribe_trading_status", "ins_list":"A.x,B.y"})");
  EXPECT_EQ(client.Read(),
            R"({"aid":"rtn_data","data":[{"trading_status":{"A.x":{"symbol":"A.x","trade_status":"AUCTIONORDERING"},)"
            R"("B.y":{"symbol":"B.y","trade_status":"CONTINOUS"}}}]})");
  // Each row: the clock, then a sync without any peek; the changes of that time come first.
  const struct {
    int64_t now;
    std::string seq;
    std::string changes;  // the rtn_data message expected before the answer, or none
  } rows[] = {
      {5, "2", ""},
      {10, "3", R"({"A.x":{"symbol":"A.x","trade_status":"CONTINOUS"}})"},
      {10, "4", ""},
      {25, "18446744073709551615", R"({"B.y":{"symbol":"B.y","trade_status":"NOTRADING"}})"},
      {3, "0", R"({"A.x":{"symbol":"A.x","trade_status":"AUCTIONORDERING"},)"
               R"("B.y":{"symbol":"B.y","trade_status":"CONTINOUS"}})"},
  };
  for (const auto& row : rows) {
    clock->store(row.now);
    client.Write(R"({"aid":"sync_trading_status","seq":)" + row.seq + "}");
    if (!row.changes.empty()) {
      EXPECT_EQ(client.Read(),
                R"({"aid":"rtn_data","data":[{"trading_status":)" + row.changes + "}]}")
          << row.now;
    }
    EXPECT_EQ(client.Read(), R"({"aid":"trading_status_synced","seq":)" + row.seq + "}") << row.now;
  }
  // Malformed requests are ignored; the next good one is answered.
  for (const char* seq : {"", R"(,"seq":-1)", R"(,"seq":"7")", R"(,"seq":1.5)"}) {
    client.Write(std::string(R"({"aid":"sync_trading_status")") + seq + "}");
  }
  client.Write(R"({"aid":"sync_trading_status","seq":9})");
  EXPECT_EQ(client.Read(), R"({"aid":"trading_status_synced","seq":9})");
}

TEST(TradingStatusServiceTest, RefusesOtherPathsAndBrowserPages) {
  auto service = marlo::core::TradingStatusService::Start();
  const std::string port = PortOf(service->Url());
  const std::string key = TargetOf(service->Url()).substr(std::string("/status?key=").size());
  EXPECT_THROW(RawClient(port, "/other?key=" + key), boost::system::system_error);
  EXPECT_THROW(RawClient(port, "/status?key=" + key, "http://evil.example"),
               boost::system::system_error);
  EXPECT_NO_THROW(RawClient(port, "/status?x=1&key=" + key));
}

// Only the module's own client, which has the process's key from the address, is served.
TEST(TradingStatusServiceTest, RefusesAClientWithoutTheProcessKey) {
  auto service = marlo::core::TradingStatusService::Start();
  const std::string url = service->Url();
  const std::string port = PortOf(url);
  const std::string key = TargetOf(url).substr(std::string("/status?key=").size());
  ASSERT_EQ(key.size(), 64u);
  std::string flipped = key;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  const std::vector<std::string> refused = {
      "/status", "/status?key=", "/status?key=" + key.substr(1), "/status?key=" + flipped,
      "/status?key=" + key + "0", "/status?xkey=" + key, "/status?key=" + key.substr(0, 32)};
  for (const std::string& target : refused) {
    SCOPED_TRACE(target);
    EXPECT_THROW(RawClient(port, target), boost::system::system_error);
  }
  // Every service of the process has the same key; the refusals left this one serving.
  EXPECT_EQ(TargetOf(marlo::core::TradingStatusService::Start()->Url()), TargetOf(url));
  RawClient client(port, TargetOf(url));
  client.Write(R"({"aid":"sync_trading_status","seq":5})");
  EXPECT_EQ(client.Read(), R"({"aid":"trading_status_synced","seq":5})");
}

// A message nesting a megabyte of brackets is ignored without deep recursion; one past the size
// bound ends its connection. The service goes on serving in both cases.
TEST(TradingStatusServiceTest, NestedAndOversizedMessagesLeaveTheServiceServing) {
  auto service = marlo::core::TradingStatusService::Start();
  const std::string port = PortOf(service->Url());
  const std::string target = TargetOf(service->Url());
  {
    RawClient client(port, target);
    for (const std::string& nested :
         {std::string(1 << 20, '['), std::string(1 << 19, '{'),
          R"({"aid":"sync_trading_status","seq":1,"x":)" + std::string(100, '[') + "}"}) {
      client.Write(nested);
    }
    client.Write(R"({"aid":"sync_trading_status","seq":2})");
    EXPECT_EQ(client.Read(), R"({"aid":"trading_status_synced","seq":2})");
  }
  {
    RawClient client(port, target);
    EXPECT_THROW(
        {
          client.Write(std::string((1 << 20) + 1, '['));
          client.Read();
        },
        boost::system::system_error);
  }
  RawClient client(port, target);
  client.Write(R"({"aid":"sync_trading_status","seq":3})");
  EXPECT_EQ(client.Read(), R"({"aid":"trading_status_synced","seq":3})");
}

// A child process started while the service runs (os.system in a script) does not hold its
// listening socket: the port is free once the service has gone.
TEST(TradingStatusServiceTest, AChildProcessDoesNotHoldThePort) {
  auto service = marlo::core::TradingStatusService::Start();
  const auto port = static_cast<uint16_t>(std::stoi(PortOf(service->Url())));
  test_support::IdleChild child;
  ASSERT_TRUE(child.Started());
  service.reset();
  EXPECT_TRUE(test_support::CanListenOn(port));
}

// The engine's own service, reached by a worker given no address: a symbol's status moves from
// call-auction order entry to continuous trading when its night session opens on the core clock.
TEST(TradingStatusServiceTest, WorkerSeesAuctionThenContinuousAtTheSessionStartUnderTheCoreClock) {
  ASSERT_TRUE(kTradingStatusServer.empty()) << "run without BEXASDK2_TRADING_STATUS_URL";
  struct ClockReset {
    ~ClockReset() { marlo::MockDateTime(0); }
  } reset;
  marlo::MockDateTime(Local("2021-06-17 20:57:00"));
  structlog::Logger logger(&structlog::g_structlog_lock, &structlog::g_structlog_out_stream,
                           &structlog::g_structlog_out_level);
  auto worker = std::make_shared<TradingStatusWorker>(nullptr, logger, "token");
  worker->ConnectServer()->SubInstruments("SHFE.cu2201");
  const auto record = worker->GetStatuses().at("SHFE.cu2201");
  const auto drain_until = [&](const std::string& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && record->trade_status != status) {
      worker->RunOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return record->trade_status;
  };
  EXPECT_EQ(drain_until("AUCTIONORDERING"), "AUCTIONORDERING");
  marlo::MockDateTime(Local("2021-06-17 21:00:00"));
  EXPECT_EQ(drain_until("CONTINOUS"), "CONTINOUS");
  marlo::MockDateTime(Local("2021-06-18 01:00:00"));
  EXPECT_EQ(drain_until("NOTRADING"), "NOTRADING");
}

}  // namespace
