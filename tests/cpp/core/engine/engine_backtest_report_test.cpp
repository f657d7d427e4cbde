// The backtest report over a real engine backtest: two trading days with one round trip through
// the simulated counter; every figure of the report is recomputed here from the history's own
// texts and the store, and two backtests in one process give the same report.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/python_print_capture.h"
#include "backtest/backtest_report.h"
#include "common/common.h"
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
// The starting balance is given to the report as both its start and its initial balance. The first
// day's snapshot is expected to show it as pre_balance, so it has to equal what the simulated
// account starts with.
constexpr double kInitBalance = 10000000.0;

// Holds everything one round-trip run leaves for the tests: the report and its printed lines, the
// whole account history, the contract's volume multiple read from the quote, and the account's
// balance in the store.
struct RoundTrip {
  std::shared_ptr<BexaSdk2::ProfitReport> report;
  std::vector<std::string> lines;
  std::vector<marlo::future::AccountHisRecord> history;
  double multiplier = 0;
  double final_balance = 0;  // the account record in the store at the end
};

// Builds a one-lot IOC order at any price on the fixture's contract for the simulated account. The
// caller picks direction and offset, so the same helper makes the opening order (kBuy/kOpen) and
// the closing order (kSell/kClose).
std::shared_ptr<marlo::future::InsertOrder> MarketOrder(marlo::future::Direction direction,
                                                         marlo::future::Offset offset) {
  auto insert = std::make_shared<marlo::future::InsertOrder>();
  insert->user_id = kAccount;
  insert->exchange_id = "SHFE";
  insert->instrument_id = "cu2605";
  insert->direction = direction;
  insert->offset = offset;
  insert->volume = 1;
  insert->price_type = marlo::future::kAny;
  insert->time_condition = marlo::future::kIOC;
  return insert;
}

// Buys one lot on the first day and sells it on the second, steps the clock to the window's end
// as the API object's main loop does, then builds the report as the API object does.
RoundTrip RunRoundTrip() {
  RoundTrip run;
  const auto engine = engine_backtest::StartEngine("2026-03-02 09:00:00", "2026-03-03 15:00:00");
  const auto& service = engine.service;
  const auto& api = engine.api;
  auto db = api->GetNodeDb();

  // The close goes out in the first step whose engine clock has reached this time on the window's
  // second day. This puts the open and the close on different trading days, which the test checks
  // through their fill dates.
  const int64_t close_after = marlo::StringToEpochNano("2026-03-03 10:00:00");
  std::shared_ptr<marlo::future::InsertOrder> open, close;
  // Counts steps that end with a quote snapshot present, not distinct prices. The open waits for
  // ten such steps, so it is sent only after quotes have been arriving for a while.
  int quotes_seen = 0;
  // Steps until the service reports status 3, which it does once its clock has reached the
  // window's end with nothing left due. The step cap makes a run that never gets there fail
  // instead of hanging.
  for (int steps = 0; service->GetStatus() != 3 && steps < 400000; ++steps) {
    const int worked = api->RunOnce(0);
    const auto& instruments = db->readers.front()->GetRecords<marlo::md::Instrument>();
    auto it = instruments.find(kSymbol);
    if (it != instruments.end() && it->second->snapshot) ++quotes_seen;
    // The null check sends the open exactly once. The close below is guarded the same way and also
    // waits for the open to have been sent.
    if (!open && quotes_seen >= 10) {
      open = MarketOrder(marlo::future::kBuy, marlo::future::kOpen);
      api->SendCommand(open);
    }
    if (open && !close && marlo::NowAsEpochNano() >= close_after) {
      close = MarketOrder(marlo::future::kSell, marlo::future::kClose);
      api->SendCommand(close);
    }
    // A step that did no work means nothing is pending at the current time. While the service is
    // in status 2, the running state seen after the first step, the clock is moved on by hand, as
    // the API's main loop would move it.
    if (worked == 0 && service->GetStatus() == 2) service->UpdateDateTime();
  }
  EXPECT_EQ(service->GetStatus(), 3);
  EXPECT_TRUE(open && close);

  const auto& instruments = db->readers.front()->GetRecords<marlo::md::Instrument>();
  // at() throws if the quote never arrived. The multiplier feeds the profit recomputed by hand in
  // the test.
  run.multiplier = instruments.at(kSymbol)->snapshot->volume_multiple;
  const auto& accounts = db->readers.front()->GetRecords<marlo::future::Account>();
  // Account records are keyed by the account, a 0 and the currency, joined with '|'. If the record
  // is missing, final_balance stays 0 and the balance check in the test fails.
  auto account = accounts.find(std::string(kAccount) + "|0|CNY");
  if (account != accounts.end() && account->second->record) {
    run.final_balance = account->second->record->balance;
  }
  // The range is wide enough to take in any record the run could write, so the whole history comes
  // back.
  run.history = api->GetAccountHistory()->GetRecords(marlo::StringToEpochNano("1970/01/01"),
                                                     marlo::StringToEpochNano("2099/12/31"));

  // Fills the report the way the API object fills it before calling BacktestReport: the dates come
  // from the service's window and both balances from kInitBalance.
  run.report = std::make_shared<BexaSdk2::ProfitReport>();
  run.report->start_date = BexaSdk2::GetDateStr(service->GetStartDateTime());
  run.report->end_date = BexaSdk2::GetDateStr(service->GetEndDateTime());
  run.report->account_key = kAccount;
  run.report->start_balance = kInitBalance;
  run.report->init_balance = kInitBalance;
  {
    // Captures what BacktestReport prints, so the transcript can be compared line by line. The
    // capture ends with the block, before Close.
    testing_support::PythonPrintCapture capture;
    BexaSdk2::BacktestReport(api, false, run.report);
    run.lines = capture.Lines();
  }
  // The second test runs this twice in one process, so each run closes its API object before
  // returning.
  api->Close();
  return run;
}

// Formats as a default ostream does, with six significant digits. For example, 80120 stays 80120
// and 1.23456789 becomes 1.23457. The expected transcript lines are built with it for prices and
// commissions.
std::string General(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(EngineBacktestReport, TwoDaysWithOneRoundTripGiveFiguresCheckedByHand) {
  marlo::MockDateTime(0);
  RoundTrip run = RunRoundTrip();
  const BexaSdk2::ProfitReport& report = *run.report;

  // The history's own texts, read independently of the report's parser.
  struct Fill {
    int64_t time;
    std::string direction, offset;
    int volume;
    double price, commission;
  };
  std::vector<Fill> fills;
  std::vector<std::pair<int64_t, rapidjson::Document>> snapshots;
  // Kind 3 records carry a "trade" object and kind 8 records carry a "datetime" and per-account
  // "snaps". Records of any other kind are skipped.
  for (const auto& record : run.history) {
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(record.json.c_str()).HasParseError()) << record.json;
    if (record.kind == 3) {
      const auto& t = doc["trade"];
      fills.push_back({t["trade_date_time"].GetInt64(), t["direction"].GetString(),
                       t["offset"].GetString(), t["volume"].GetInt(), t["price"].GetDouble(),
                       t["commission"].GetDouble()});
    } else if (record.kind == 8) {
      snapshots.emplace_back(doc["datetime"].GetInt64(), std::move(doc));
    }
  }
  // Expects exactly the two fills of the round trip and one snapshot for each of the window's two
  // trading days.
  ASSERT_EQ(fills.size(), 2u);
  ASSERT_EQ(snapshots.size(), 2u);
  const Fill& open = fills[0];
  const Fill& close = fills[1];
  EXPECT_EQ(open.direction, "kBuy");
  EXPECT_EQ(open.offset, "kOpen");
  EXPECT_EQ(close.direction, "kSell");
  EXPECT_EQ(close.offset, "kClose");
  EXPECT_EQ(BexaSdk2::GetDateStr(open.time), "2026-03-02");
  EXPECT_EQ(BexaSdk2::GetDateStr(close.time), "2026-03-03");
  EXPECT_EQ(run.multiplier, 5);  // copper: 5 tonnes a lot

  // Trades, lots and commission.
  EXPECT_EQ(report.open_times, 1);
  EXPECT_EQ(report.close_times, 1);
  EXPECT_DOUBLE_EQ(report.commission, open.commission + close.commission);
  EXPECT_GT(report.commission, 0);
  // Worked example: an open at 80000 and a close at 80100 give a difference of 100 and a result of
  // 100 × 1 lot × 5 = 500. A falling price gives a negative result, which the report is expected
  // to keep in loss_value.
  const double difference = close.price - open.price;
  const double result = difference * 1 * run.multiplier;
  if (difference >= 0) {
    EXPECT_EQ(report.profit_value, result);
    EXPECT_EQ(report.profit_volumes, 1);
    EXPECT_EQ(report.loss_volumes, 0);
    EXPECT_EQ(report.winning_rate, 1.0f);
  } else {
    EXPECT_EQ(report.loss_value, result);
    EXPECT_EQ(report.loss_volumes, 1);
    EXPECT_EQ(report.profit_volumes, 0);
    EXPECT_EQ(report.winning_rate, 0.0f);
  }
  EXPECT_EQ(report.profit_loss_ratio, 0);  // one side only

  // Balances: the round trip is the account's only business, so the closing balance is the
  // initial balance plus the lot's result less both commissions.
  const auto& day1 = snapshots[0].second["snaps"][kAccount]["account"];
  const auto& day2 = snapshots[1].second["snaps"][kAccount]["account"];
  // Each day's pre_balance is the previous day's closing balance; the first day's is the starting
  // balance.
  const double b1 = day1["balance"].GetDouble();
  const double b2 = day2["balance"].GetDouble();
  EXPECT_DOUBLE_EQ(day1["pre_balance"].GetDouble(), kInitBalance);
  EXPECT_DOUBLE_EQ(day2["pre_balance"].GetDouble(), b1);
  EXPECT_NEAR(b2, kInitBalance + result - open.commission - close.commission, 1e-6);
  EXPECT_NEAR(run.final_balance, b2, 1e-6);
  EXPECT_EQ(report.balance, b2);
  // With only two daily balances the peak is the larger one. For example, b1 = 10,000,500 and b2 =
  // 10,000,200 give a drawdown of 300 / 10,000,500, while a rising balance gives zero.
  const double peak = std::max(b1, b2);
  EXPECT_DOUBLE_EQ(report.max_drawdown, std::max(0.0, (peak - b2) / peak));

  // Derived metrics from the two daily returns.
  const double r1 = b1 / kInitBalance - 1.0;
  const double r2 = b2 / b1 - 1.0;
  const double growth = b2 / kInitBalance;
  // ror is a float in the report, so the expected value is narrowed the same way before the exact
  // comparison.
  EXPECT_EQ(report.ror, static_cast<float>(growth - 1.0));
  EXPECT_DOUBLE_EQ(report.annual_yield, std::pow(growth, 125.0) - 1.0);
  const double mean = (r1 + r2) / 2;
  // The square root of the summed squared deviations, without dividing by the count, is the form
  // the expected Sharpe figure is built from. Equal daily returns give zero, and then the report's
  // figure must be zero as well.
  const double deviation = std::sqrt((r1 - mean) * (r1 - mean) + (r2 - mean) * (r2 - mean));
  if (deviation == 0) {
    EXPECT_EQ(report.sharpe_ratio, 0.0f);
  } else {
    EXPECT_FLOAT_EQ(report.sharpe_ratio,
                    static_cast<float>(15.811388300841896 * (mean - 0.0001) / deviation));
  }
  EXPECT_TRUE(report.finished);
  EXPECT_EQ(report.start_date, "2026-03-02");
  EXPECT_EQ(report.end_date, "2026-03-03");

  // The printed transcript.
  ASSERT_EQ(run.lines.size(), 7u);
  EXPECT_EQ(run.lines[0], " INFO - 模拟交易成交记录");
  EXPECT_EQ(run.lines[1], " INFO - 时间: " + BexaSdk2::EpochNanoToHumanTime(open.time) +
                              ", 合约: SHFE.cu2605, 开平:OPEN, 方向:BUY, 手数:1, 价格:" +
                              General(open.price) + ", 手续费:" + General(open.commission));
  EXPECT_EQ(run.lines[2], " INFO - 时间: " + BexaSdk2::EpochNanoToHumanTime(close.time) +
                              ", 合约: SHFE.cu2605, 开平:CLOSE, 方向:SELL, 手数:1, 价格:" +
                              General(close.price) + ", 手续费:" + General(close.commission));
  EXPECT_EQ(run.lines[3], " INFO - 模拟交易账户资金");
  char balance_text[64];
  // Balances are printed with six decimals. Only the start of each line is compared, because the
  // available funds that follow are not recomputed here.
  std::snprintf(balance_text, sizeof balance_text, "%.6f", b1);
  EXPECT_EQ(run.lines[4].rfind(std::string(" INFO - 日期: 2026-03-02, 账户权益: ") + balance_text +
                                   ", 可用资金:",
                               0),
            0u)
      << run.lines[4];
  std::snprintf(balance_text, sizeof balance_text, "%.6f", b2);
  EXPECT_EQ(run.lines[5].rfind(std::string(" INFO - 日期: 2026-03-03, 账户权益: ") + balance_text +
                                   ", 可用资金:",
                               0),
            0u)
      << run.lines[5];
  EXPECT_EQ(run.lines[6], report.ToString());
}

// The second run in one process must print the same transcript line for line as the first. So
// nothing a closed run leaves behind may change the next one's figures.
TEST(EngineBacktestReport, TwoBacktestsInOneProcessGiveTheSameReport) {
  marlo::MockDateTime(0);
  RoundTrip first = RunRoundTrip();
  RoundTrip second = RunRoundTrip();
  EXPECT_EQ(second.report->open_times, 1);
  EXPECT_EQ(second.report->close_times, 1);
  EXPECT_EQ(first.lines, second.lines);
}

}  // namespace
