// A backtest through the whole engine, driven as the API's main loop drives it: the simulated
// account trades during the window, and the account history holds its trades and daily snapshots
// in the JSON forms the report reads; the same window gives the same run twice.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_backtest_fixture.h"
#include "marlo/account_history.h"
#include "marlo/backtest_service.h"
#include "marlo/bexa_api.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace {

using engine_backtest::kAccount;
using engine_backtest::kSymbol;

// Holds what RunWindow leaves behind: the prices seen, the whole account history, and the sent
// order's id and final status. The status stays -1 when no order was sent.
struct BacktestRun {
  std::vector<double> prices;  // the quote's last price after every step that changed it
  std::vector<marlo::future::AccountHisRecord> history;
  std::string order_id;
  int trade_status = -1;
};

// Steps the engine through the window as the main loop does. It sends one buy-to-open order once
// ten price changes have been seen, then reads back the order's id and status and the full history
// before closing the API object.
BacktestRun RunWindow(const char* start, const char* end) {
  BacktestRun run;
  const auto engine = engine_backtest::StartEngine(start, end);
  const auto& service = engine.service;
  const auto& api = engine.api;
  auto db = api->GetNodeDb();

  std::shared_ptr<marlo::future::InsertOrder> insert;
  for (int steps = 0; service->GetStatus() != 3 && steps < 200000; ++steps) {
    const int worked = api->RunOnce(0);
    const auto& quotes = db->readers.front()->GetRecords<marlo::md::Instrument>();
    auto it = quotes.find(kSymbol);
    // A price is recorded only when it differs from the previous step's snapshot. So the first
    // snapshot, which has no previous one, and a repeated price add nothing.
    if (it != quotes.end() && it->second->snapshot && it->second->prev_snapshot &&
        it->second->snapshot->last_price != it->second->prev_snapshot->last_price) {
      run.prices.push_back(it->second->snapshot->last_price);
    }
    // The null check sends the order only once, in the step where the tenth price change is seen.
    if (!insert && run.prices.size() >= 10) {
      insert = std::make_shared<marlo::future::InsertOrder>();
      insert->user_id = kAccount;
      insert->exchange_id = "SHFE";
      insert->instrument_id = "cu2605";
      insert->direction = marlo::future::kBuy;
      insert->offset = marlo::future::kOpen;
      insert->volume = 1;
      insert->price_type = marlo::future::kAny;
      insert->time_condition = marlo::future::kIOC;
      api->SendCommand(insert);
    }
    // When a step did nothing and the service is running (status 2), the clock is moved on by
    // hand, as the API's main loop would move it.
    if (worked == 0 && service->GetStatus() == 2) service->UpdateDateTime();
  }
  EXPECT_EQ(service->GetStatus(), 3);
  if (insert) {
    run.order_id = insert->order_id;
    EXPECT_EQ(insert->result, 0) << insert->error_msg;
    // Orders are keyed by account and order id joined with '|'. at() throws if the order never
    // reached the store.
    auto node = db->readers.front()->GetRecords<marlo::future::Order>().at(
        std::string(kAccount) + "|" + insert->order_id);
    run.trade_status = node->record->status;
  }
  run.history = api->GetAccountHistory()->GetRecords(marlo::StringToEpochNano("1970/01/01"),
                                                     marlo::StringToEpochNano("2099/12/31"));
  api->Close();
  return run;
}

TEST(EngineBacktest, SimulatedAccountTradesAndTheHistoryHoldsTradesAndDailySnapshots) {
  marlo::MockDateTime(0);
  BacktestRun run = RunWindow("2026-03-02 09:00:00", "2026-03-04 15:00:00");
  // Needs at least a hundred price changes over the three days, and a non-empty order id showing
  // the buy was sent and assigned an id.
  ASSERT_GE(run.prices.size(), 100u);
  ASSERT_FALSE(run.order_id.empty());
  EXPECT_EQ(run.trade_status, marlo::future::kFinished);

  int trades = 0;
  std::vector<int64_t> snapshot_times;
  for (const auto& record : run.history) {
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(record.json.c_str()).HasParseError()) << record.json;
    if (record.kind == 3) {
      ++trades;
      const auto& trade = doc["trade"];
      // The trade must belong to the order this run sent, not to some other order.
      EXPECT_EQ(std::string(trade["order_id"].GetString()), run.order_id);
      EXPECT_STREQ(trade["direction"].GetString(), "kBuy");
      EXPECT_STREQ(trade["offset"].GetString(), "kOpen");
      EXPECT_EQ(trade["volume"].GetInt(), 1);
      EXPECT_TRUE(trade["price"].IsDouble()) << record.json;
      EXPECT_TRUE(trade["trade_date_time"].IsInt64()) << record.json;
      EXPECT_TRUE(trade["commission"].IsDouble()) << record.json;
    } else if (record.kind == 8) {
      snapshot_times.push_back(doc["datetime"].GetInt64());
      const auto& account = doc["snaps"][kAccount]["account"];
      // Every numeric account field checked here must be present and stored as a double.
      for (const char* field : {"pre_balance", "balance", "margin", "available", "commission",
                                "position_profit", "float_profit", "risk_ratio"}) {
        ASSERT_TRUE(account.HasMember(field)) << field;
        EXPECT_TRUE(account[field].IsDouble()) << field << " in " << record.json;
      }
    }
  }
  EXPECT_EQ(trades, 1);
  // One snapshot for each of the three trading days of the window, in time order.
  ASSERT_EQ(snapshot_times.size(), 3u);
  EXPECT_LT(snapshot_times[0], snapshot_times[1]);
  EXPECT_LT(snapshot_times[1], snapshot_times[2]);
}

TEST(EngineBacktest, TheSameWindowGivesTheSameRunTwice) {
  marlo::MockDateTime(0);
  // Two runs over the same morning window must give identical price sequences and identical
  // history texts record by record. This shows a run depends only on its window and not on an
  // earlier run in the same process.
  BacktestRun first = RunWindow("2026-03-03 09:00:00", "2026-03-03 11:30:00");
  BacktestRun second = RunWindow("2026-03-03 09:00:00", "2026-03-03 11:30:00");
  ASSERT_FALSE(first.prices.empty());
  EXPECT_EQ(first.prices, second.prices);
  ASSERT_EQ(first.history.size(), second.history.size());
  for (std::size_t i = 0; i < first.history.size(); ++i) {
    EXPECT_EQ(first.history[i].json, second.history[i].json);
  }
}

}  // namespace
