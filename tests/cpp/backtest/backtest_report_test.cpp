// The backtest report over a scripted core's account history: the whole printed transcript of a
// FIFO and drawdown example, lot matching rules, empty and malformed histories, closing trades
// that cannot be valued, mistyped records, and accounts read apart inside shared snapshots.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/python_print_capture.h"
#include "backtest/backtest_report.h"
#include "core/counter/counter_book.h"
#include "core/engine/scripted_core.h"
#include "marlo/time.h"

namespace {

using BexaSdk2::BacktestReport;
using BexaSdk2::ProfitReport;
using marlo::core::ScriptedCore;
using testing_support::PythonPrintCapture;

// Every trade and every single-account snapshot is filed under this key, and NewReport asks for it
// by default; reports for other keys still count these trades, as
// EachAccountReadsItsOwnSnapshotEntryButEveryTrade shows.
constexpr char kAccount[] = "BEXASIM";

// Turns wall-clock text into epoch nanoseconds; fractions of a second are kept, so "09:30:00.25"
// comes back in the transcript as 09:30:00.250000.
int64_t At(const char* text) { return marlo::StringToEpochNano(text); }

// One trade row; the exchange and the instrument are given separately, and the report prints them
// joined as "SHFE.cu2201".
struct TradeSpec {
  const char* time;
  const char* symbol_exchange;
  const char* symbol_instrument;
  marlo::future::Direction direction;
  marlo::future::Offset offset;
  int volume;
  double price;
  double commission;
};

// The account figures in the order the brace initialisers give them, so {100, 120, 115, ...} means
// pre_balance 100, balance 120, available 115, and risk_ratio comes last.
struct AccountSpec {
  double pre_balance, balance, available, float_profit, position_profit, close_profit,
      market_value, margin, commission, risk_ratio;
};

// A scripted core whose store holds published instruments and whose history the test fills.
class ReportFixture : public ::testing::Test {
 protected:
  // Each test gets its own core, so history and published instruments never carry over between
  // tests; the number-format test goes further and replaces the core for every value.
  ReportFixture() : m_core(std::make_shared<ScriptedCore>()) {}

  // Queues the instrument and runs the core once so that it is published; the report takes the
  // volume multiplier from published instruments, so a closing trade on anything else is valued in
  // no profit or loss figure.
  void PublishInstrument(const std::string& exchange, const std::string& instrument,
                         double multiplier) {
    auto record = std::make_shared<marlo::md::Instrument>();
    record->exchange_id = exchange;
    record->instrument_id = instrument;
    record->symbol = exchange + "." + instrument;
    record->volume_multiple = multiplier;
    m_core->QueueRecord(record);
    // Running the core once after queueing is what leaves this record published, unlike the record
    // stored with ReplaceRecord in ClosingTradesWithoutAPublishedInstrumentCountInNoFigure.
    m_core->RunOnce(0);
  }

  void AddTrade(const TradeSpec& spec) {
    marlo::future::Trade trade;
    trade.user_id = kAccount;
    trade.exchange_id = spec.symbol_exchange;
    trade.instrument_id = spec.symbol_instrument;
    trade.direction = spec.direction;
    trade.offset = spec.offset;
    trade.volume = spec.volume;
    trade.price = spec.price;
    trade.commission = spec.commission;
    // The trade's own time is also its history timestamp, and the history kind is 3, the kind the
    // report reads trades from.
    trade.trade_date_time = At(spec.time);
    m_core->History().Append(trade.trade_date_time, 3, marlo::core::TradeHistoryJson(trade));
  }

  // A daily snapshot holding one entry per (key, account) pair.
  void AddSnapshot(const char* time,
                   const std::vector<std::pair<std::string, AccountSpec>>& accounts) {
    // All records are pushed first and pointers taken only afterwards, because a push_back may
    // reallocate the vector and leave earlier pointers dangling.
    std::vector<marlo::future::Account> records;
    for (const auto& [key, spec] : accounts) {
      marlo::future::Account account;
      // The key is stored as both user_key and user_id; a report picks its entry inside a shared
      // snapshot by its account key.
      account.user_key = key;
      account.user_id = key;
      account.currency = "CNY";
      account.pre_balance = spec.pre_balance;
      account.balance = spec.balance;
      account.available = spec.available;
      account.float_profit = spec.float_profit;
      account.position_profit = spec.position_profit;
      account.close_profit = spec.close_profit;
      account.market_value = spec.market_value;
      account.margin = spec.margin;
      account.commission = spec.commission;
      account.risk_ratio = spec.risk_ratio;
      records.push_back(account);
    }
    std::vector<const marlo::future::Account*> pointers;
    for (const auto& record : records) pointers.push_back(&record);
    // Kind 8 is the snapshot kind; the history time and the snapshot's own time are the same
    // instant, and the pointers stay valid until this function returns.
    m_core->History().Append(At(time), 8, marlo::core::SnapshotHistoryJson(At(time), pointers));
  }

  // The single-account form files the figures under kAccount.
  void AddSnapshot(const char* time, const AccountSpec& spec) {
    AddSnapshot(time, {{kAccount, spec}});
  }

  // Fills only the fields the API object fills: the key, the dates, and both start_balance and
  // init_balance. The report computes the rest. With the default of 100, a final balance of 130 is
  // a 30% return and a balance of 0 is -100%.
  std::shared_ptr<ProfitReport> NewReport(const std::string& key = kAccount,
                                          double init_balance = 100) {
    auto report = std::make_shared<ProfitReport>();
    report->account_key = key;
    report->start_date = "2021-06-01";
    report->end_date = "2021-06-04";
    report->start_balance = init_balance;
    report->init_balance = init_balance;
    return report;
  }

  // Builds the report and returns what it printed.
  std::vector<std::string> Run(const std::shared_ptr<ProfitReport>& report,
                               bool disable_print = false) {
    // The capture is created before BacktestReport and read after it, so every line printed in
    // between is collected, in print order.
    PythonPrintCapture capture;
    BacktestReport(m_core, disable_print, report);
    return capture.Lines();
  }

  std::shared_ptr<ScriptedCore> m_core;
};

// Two opening BUYs of 2 lots at 100 and 110, a closing SELL of 3 lots at 120 (2 lots at +20 and
// 1 at +10: profit 500 over 3 lots), then a closing SELL of 1 lot at 105 that takes the lot left
// of the second opening trade (a loss of 50); balances 100, 120, 90, 130 on four days.
TEST_F(ReportFixture, FifoAndDrawdownExampleWithTheWholeTranscript) {
  // With a multiplier of 10, the SELL of 3 lots at 120 matches lots opened at 100, 100 and 110.
  // That gives (20 + 20 + 10) * 10 = 500 over 3 lots.
  PublishInstrument("SHFE", "cu2201", 10);
  AddTrade({"2021-06-01 09:30:00", "SHFE", "cu2201", marlo::future::kBuy, marlo::future::kOpen,
            2, 100, 1.5});
  AddTrade({"2021-06-01 10:00:00", "SHFE", "cu2201", marlo::future::kBuy, marlo::future::kOpen,
            2, 110, 1.5});
  AddSnapshot("2021-06-01 15:00:00", {100, 100, 80, 0, 1.5, 0, 0, 20, 3, 0.2});
  AddTrade({"2021-06-02 09:30:00", "SHFE", "cu2201", marlo::future::kSell, marlo::future::kClose,
            3, 120, 2.25});
  AddSnapshot("2021-06-02 15:00:00", {100, 120, 115, -2, -2, 500, 0, 5, 2.25, 0.0416666667});
  // This closes the one lot left from the 110 opening, so the result is (105 - 110) * 10 = -50. A
  // CLOSETODAY offset is counted as a closing trade.
  AddTrade({"2021-06-03 09:30:00.25", "SHFE", "cu2201", marlo::future::kSell,
            marlo::future::kCloseToday, 1, 105, 0.75});
  AddSnapshot("2021-06-03 15:00:00", {120, 90, 90, 0, 0, -50, 0, 0, 0.75, 0});
  // The balances run 100, 120, 90, 130. The fall from the 120 peak to 90 is 30 / 120 = 25%
  // drawdown, and 130 / 100 - 1 = 30% return.
  AddSnapshot("2021-06-04 15:00:00", {90, 130, 130, 0, 0, 0, 12.5, 0, 0, 0});

  auto report = NewReport();
  const std::vector<std::string> expected = {
      " INFO - 模拟交易成交记录",
      " INFO - 时间: 2021-06-01 09:30:00.000000, 合约: SHFE.cu2201, 开平:OPEN, 方向:BUY, "
      "手数:2, 价格:100, 手续费:1.5",
      " INFO - 时间: 2021-06-01 10:00:00.000000, 合约: SHFE.cu2201, 开平:OPEN, 方向:BUY, "
      "手数:2, 价格:110, 手续费:1.5",
      " INFO - 时间: 2021-06-02 09:30:00.000000, 合约: SHFE.cu2201, 开平:CLOSE, 方向:SELL, "
      "手数:3, 价格:120, 手续费:2.25",
      " INFO - 时间: 2021-06-03 09:30:00.250000, 合约: SHFE.cu2201, 开平:CLOSETODAY, 方向:SELL, "
      "手数:1, 价格:105, 手续费:0.75",
      " INFO - 模拟交易账户资金",
      " INFO - 日期: 2021-06-01, 账户权益: 100.000000, 可用资金:80.000000, 浮动盈亏:0.000000, "
      "持仓盈亏:1.500000, 平仓盈亏:0.000000, 市值:0.000000, 保证金:20.000000, "
      "手续费:3.000000, 风险度:0.200000",
      " INFO - 日期: 2021-06-02, 账户权益: 120.000000, 可用资金:115.000000, "
      "浮动盈亏:-2.000000, 持仓盈亏:-2.000000, 平仓盈亏:500.000000, 市值:0.000000, "
      "保证金:5.000000, 手续费:2.250000, 风险度:0.041667",
      " INFO - 日期: 2021-06-03, 账户权益: 90.000000, 可用资金:90.000000, 浮动盈亏:0.000000, "
      "持仓盈亏:0.000000, 平仓盈亏:-50.000000, 市值:0.000000, 保证金:0.000000, "
      "手续费:0.750000, 风险度:0.000000",
      " INFO - 日期: 2021-06-04, 账户权益: 130.000000, 可用资金:130.000000, "
      "浮动盈亏:0.000000, 持仓盈亏:0.000000, 平仓盈亏:0.000000, 市值:12.500000, "
      "保证金:0.000000, 手续费:0.000000, 风险度:0.000000",
      "胜率:75%, 盈亏额比例:3.33333, 收益率:30%, 年化收益率:1.32269e+09%, 最大回撤:25%, "
      "年化夏普率:5.27939",
  };
  // Win rate 75% is 3 winning lots out of 4 matched. The 3.33333 ratio is the average win per lot
  // (500 / 3) over the average loss per lot (50 / 1).
  EXPECT_EQ(Run(report), expected);

  // Opens and closes are counted per trade, not per lot. Commission is 1.5 + 1.5 + 2.25 + 0.75 =
  // 6.
  EXPECT_EQ(report->open_times, 2);
  EXPECT_EQ(report->close_times, 2);
  EXPECT_DOUBLE_EQ(report->commission, 6.0);
  EXPECT_EQ(report->profit_value, 500);
  EXPECT_EQ(report->profit_volumes, 3);
  EXPECT_EQ(report->loss_value, -50);
  EXPECT_EQ(report->loss_volumes, 1);
  EXPECT_EQ(report->balance, 130);
  EXPECT_EQ(report->max_drawdown, 0.25);
  EXPECT_EQ(report->punchline, "策略看来的得心应手");
  EXPECT_TRUE(report->finished);
  // What the API object filled stays as it was.
  EXPECT_EQ(report->start_date, "2021-06-01");
  EXPECT_EQ(report->init_balance, 100);

  // With printing disabled nothing at all is printed and the figures are the same.
  auto quiet = NewReport();
  EXPECT_TRUE(Run(quiet, true).empty());
  // Equal ToString output shows that disable_print changes only the printing, never a figure.
  EXPECT_EQ(quiet->ToString(), report->ToString());
  EXPECT_EQ(quiet->profit_value, 500);
}

// An empty history leaves the balance at 0, so the return is 0 / 100 - 1 = -1, printed as -100%.
TEST_F(ReportFixture, EmptyHistoryPrintsHeadingsAndAZeroSummary) {
  auto report = NewReport();
  EXPECT_EQ(Run(report), (std::vector<std::string>{
                             " INFO - 模拟交易成交记录",
                             " INFO - 模拟交易账户资金",
                             "胜率:0%, 盈亏额比例:0, 收益率:-100%, 年化收益率:0%, 最大回撤:0%, "
                             "年化夏普率:0",
                         }));
  EXPECT_EQ(report->open_times, 0);
  EXPECT_EQ(report->close_times, 0);
  EXPECT_EQ(report->commission, 0);
  EXPECT_EQ(report->balance, 0);
  EXPECT_EQ(report->max_drawdown, 0);
  // The comparison is against -1.0f because ror is compared as a float here.
  EXPECT_EQ(report->ror, -1.0f);
  EXPECT_EQ(report->punchline, "幸好是模拟账户，不然你就亏完啦");
}

// Four trades close and are counted in close_times, but only two lots are matched. The unmatched
// closes still count as closing trades.
TEST_F(ReportFixture, LotMatchingRules) {
  PublishInstrument("SHFE", "cu2201", 10);
  PublishInstrument("SHFE", "al2201", 5);
  // An opening BUY of 1 lot at 100 closed by a SELL at 90: a loss of 100 on one lot.
  AddTrade({"2021-06-01 09:30:00", "SHFE", "cu2201", marlo::future::kBuy, marlo::future::kOpen, 1,
            100, 0});
  // A closing SELL of another symbol matches nothing.
  AddTrade({"2021-06-01 09:31:00", "SHFE", "al2201", marlo::future::kSell, marlo::future::kClose,
            1, 50, 0});
  // A closing BUY looks for opening SELLs: none.
  AddTrade({"2021-06-01 09:32:00", "SHFE", "cu2201", marlo::future::kBuy, marlo::future::kClose,
            1, 80, 0});
  // Closes 1 lot; the second lot asked for has nothing left to match and is not counted.
  AddTrade({"2021-06-01 09:33:00", "SHFE", "cu2201", marlo::future::kSell, marlo::future::kClose,
            2, 90, 0});
  // Closed at exactly the opening price: a winning lot worth 0.
  AddTrade({"2021-06-01 09:34:00", "SHFE", "al2201", marlo::future::kSell, marlo::future::kOpen,
            1, 40, 0});
  // With a multiplier of 5, the lot is worth (40 - 40) * 5 = 0. A lot worth exactly zero counts as
  // a winning lot.
  AddTrade({"2021-06-01 09:35:00", "SHFE", "al2201", marlo::future::kBuy,
            marlo::future::kCloseToday, 1, 40, 0});
  auto report = NewReport();
  Run(report, true);
  EXPECT_EQ(report->open_times, 2);
  EXPECT_EQ(report->close_times, 4);
  // The loss is (90 - 100) * 1 lot * 10 = -100.
  EXPECT_EQ(report->loss_value, -100);
  EXPECT_EQ(report->loss_volumes, 1);
  EXPECT_EQ(report->profit_value, 0);
  EXPECT_EQ(report->profit_volumes, 1);
  // One winning lot out of two matched lots gives 0.5.
  EXPECT_EQ(report->winning_rate, 0.5f);
}

TEST_F(ReportFixture, ClosingTradesWithoutAPublishedInstrumentCountInNoFigure) {
  PublishInstrument("SHFE", "cu2201", 10);
  // In the store but never published: no snapshot to take the multiplier from.
  auto unpublished = std::make_shared<marlo::md::Instrument>();
  unpublished->exchange_id = "DCE";
  unpublished->instrument_id = "m2201";
  unpublished->symbol = "DCE.m2201";
  unpublished->volume_multiple = 10;
  // ReplaceRecord puts the instrument in the store without publishing it, and the assertion below
  // checks that this premise holds before any trade is added.
  m_core->GetNodeDb()->ReplaceRecord(std::shared_ptr<const marlo::md::Instrument>(unpublished));
  ASSERT_FALSE(
      m_core->GetNodeDb()->readers.front()->GetRecords<marlo::md::Instrument>().at("DCE.m2201")
          ->snapshot);

  // Each exchange gets the same pair: open at 100, close at 103. Only the published SHFE
  // instrument is valued, giving 3 * 10 = 30. All three closes are still counted and all six
  // trades printed.
  for (const char* exchange : {"DCE", "CZCE", "SHFE"}) {
    const char* instrument = std::string(exchange) == "DCE"    ? "m2201"
                             : std::string(exchange) == "CZCE" ? "SR201"  // not in the store
                                                               : "cu2201";
    AddTrade({"2021-06-01 09:30:00", exchange, instrument, marlo::future::kBuy,
              marlo::future::kOpen, 1, 100, 0});
    AddTrade({"2021-06-01 10:30:00", exchange, instrument, marlo::future::kSell,
              marlo::future::kClose, 1, 103, 0});
  }
  auto report = NewReport();
  const auto lines = Run(report);
  EXPECT_EQ(lines.size(), 9u);  // two headings, six trades, the summary
  EXPECT_EQ(report->close_times, 3);
  EXPECT_EQ(report->profit_value, 30);  // only SHFE.cu2201
  EXPECT_EQ(report->profit_volumes, 1);
  EXPECT_EQ(report->loss_volumes, 0);
}

TEST_F(ReportFixture, RecordTextsThatDoNotParseReadAsZeroRecords) {
  // Both unparsable texts, the trade and the snapshot, are still read and printed as all-zero
  // records. That is why six lines appear: the heading, the zero trade, the heading, the zero
  // snapshot, the real snapshot and the summary.
  m_core->History().Append(At("2021-06-01 09:30:00"), 3, "not json");
  m_core->History().Append(At("2021-06-01 15:00:00"), 8, "{\"datetime\":");
  AddSnapshot("2021-06-02 15:00:00", {100, 110, 110, 0, 0, 0, 0, 0, 0, 0});
  // Kinds other than 3 and 8 are not read.
  m_core->History().Append(At("2021-06-02 16:00:00"), 5, "{\"trade\":{\"volume\":7}}");
  auto report = NewReport();
  const auto lines = Run(report);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1],
            " INFO - 时间: 1970-01-01 08:00:00.000000, 合约: ., 开平:OPEN, 方向:BUY, 手数:0, "
            "价格:0, 手续费:0");
  EXPECT_EQ(lines[3],
            " INFO - 日期: 1970-01-01, 账户权益: 0.000000, 可用资金:0.000000, 浮动盈亏:0.000000, "
            "持仓盈亏:0.000000, 平仓盈亏:0.000000, 市值:0.000000, 保证金:0.000000, "
            "手续费:0.000000, 风险度:0.000000");
  // The zeroed trade reads as an OPEN BUY (as printed above), so it counts as one opening.
  EXPECT_EQ(report->open_times, 1);
  // The balance comes from the last snapshot, 110, not from the zero one.
  EXPECT_EQ(report->balance, 110);
  // The zero snapshot's return is 0 / 0 - 1, not a number, which makes the Sharpe ratio one.
  EXPECT_TRUE(std::isnan(report->sharpe_ratio));
  EXPECT_EQ(report->max_drawdown, 0);
}

TEST_F(ReportFixture, AMistypedRecordRaisesInvalidArgumentAndEndsTheReport) {
  AddTrade({"2021-06-01 09:30:00", "SHFE", "cu2201", marlo::future::kBuy, marlo::future::kOpen, 1,
            100, 0});
  // The report's enum reading rejects this offset value. The exception leaves the report
  // unfinished, and only the lines printed before it remain.
  m_core->History().Append(At("2021-06-01 09:31:00"), 3,
                           R"({"trade":{"direction":"kSell","offset":"kCloseYesterday"}})");
  AddSnapshot("2021-06-01 15:00:00", {100, 100, 100, 0, 0, 0, 0, 0, 0, 0});
  auto report = NewReport();
  PythonPrintCapture capture;
  try {
    BacktestReport(m_core, false, report);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "enum match failed");
  }
  // The trade list stopped at the bad record; no account list and no summary.
  EXPECT_EQ(capture.Lines().size(), 2u);
  EXPECT_FALSE(report->finished);
}

TEST_F(ReportFixture, EachAccountReadsItsOwnSnapshotEntryButEveryTrade) {
  PublishInstrument("SHFE", "cu2201", 10);
  AddTrade({"2021-06-01 09:30:00", "SHFE", "cu2201", marlo::future::kBuy, marlo::future::kOpen, 1,
            100, 1});
  AddTrade({"2021-06-01 10:30:00", "SHFE", "cu2201", marlo::future::kSell, marlo::future::kClose,
            1, 101, 1});
  // Both accounts share one snapshot. Account "c" has no entry in it, so its balance stays 0.
  AddSnapshot("2021-06-01 15:00:00", {{"a", {1000, 1200, 0, 0, 0, 0, 0, 0, 0, 0}},
                                      {"b", {500, 400, 0, 0, 0, 0, 0, 0, 0, 0}}});
  auto a = NewReport("a", 1000);
  auto b = NewReport("b", 500);
  auto c = NewReport("c", 10);
  Run(a, true);
  Run(b, true);
  Run(c, true);
  EXPECT_EQ(a->balance, 1200);
  EXPECT_EQ(b->balance, 400);
  EXPECT_EQ(c->balance, 0);
  // The trades are filed under kAccount, yet every report counts them: (101 - 100) * 10 = 10
  // profit and 1 + 1 commission.
  for (const auto& report : {a, b, c}) {
    EXPECT_EQ(report->open_times, 1);
    EXPECT_EQ(report->close_times, 1);
    EXPECT_EQ(report->profit_value, 10);
    EXPECT_EQ(report->commission, 2);
  }
  // For "a", 1200 / 1000 - 1 = 0.2. For "b", 400 / 500 - 1 = -0.2.
  EXPECT_FLOAT_EQ(a->ror, 0.2f);
  EXPECT_FLOAT_EQ(b->ror, -0.2f);
}

TEST_F(ReportFixture, DrawdownAgainstAPeakOfZero) {
  struct Case {
    const char* name;
    std::vector<double> balances;
    double max_drawdown;
  };
  // In the recovering case, the drop from 100 to 50 is 0.5, which outweighs the later drop from
  // 200 to 150 (0.25). When balances never rise above zero, a drop measured against a zero peak
  // yields infinity, while a zero balance there reports 0.
  const Case cases[] = {
      {"negative balance under a zero peak", {-10, -20}, std::numeric_limits<double>::infinity()},
      {"zero balance under a zero peak", {0, 0}, 0.0},
      {"recovering", {100, 50, 200, 150}, 0.5},
      {"rising", {100, 110, 120}, 0.0},
  };
  for (const Case& c : cases) {
    auto core = std::make_shared<ScriptedCore>();
    int day = 1;
    // Each pre_balance is the previous snapshot's balance, starting from 100.
    double pre = 100;
    for (double balance : c.balances) {
      marlo::future::Account account;
      account.user_key = kAccount;
      account.pre_balance = pre;
      account.balance = balance;
      pre = balance;
      // Snapshots are one day (86400 s in nanoseconds) apart. Because day starts at 1, the first
      // snapshot falls on 2 June.
      const int64_t time = At("2021-06-01 15:00:00") + (day++) * 86400LL * 1000000000LL;
      // The account lives only inside the loop body, but its JSON is built and appended before the
      // body ends.
      core->History().Append(time, 8, marlo::core::SnapshotHistoryJson(time, {&account}));
    }
    auto report = NewReport();
    BacktestReport(core, true, report);
    EXPECT_EQ(report->max_drawdown, c.max_drawdown) << c.name;
    EXPECT_EQ(report->balance, c.balances.back()) << c.name;
  }
}

// Prices and commissions in the trade list read as a stream with default settings writes them:
// six significant digits, trailing zeros dropped, exponents for large and small values.
TEST_F(ReportFixture, TradeListNumbersAsADefaultStreamWritesThem) {
  // The values cross the six-significant-digit limit: 1234567 prints as 1.23457e+06, 999999.5
  // rounds to 1e+06, 0.0000123 becomes 1.23e-05, and 0.1 + 0.2 shows as 0.3.
  const double values[] = {3517,     3517.5,   0.1 + 0.2, 1234567.0, 999999.5, 0.0000123,
                           -2.5,     0,        71230.55,  1e21,      6.6,      123456789.0};
  for (double value : values) {
    // A fresh core per value keeps this value's trade as the only one, so it is always lines[1],
    // right after the heading.
    m_core = std::make_shared<ScriptedCore>();
    AddTrade({"2021-06-01 09:30:00", "SHFE", "cu2201", marlo::future::kBuy, marlo::future::kOpen,
              1, value, value / 3});
    std::ostringstream expected;
    expected << " INFO - 时间: 2021-06-01 09:30:00.000000, 合约: SHFE.cu2201, 开平:OPEN, "
                "方向:BUY, 手数:1, 价格:"
             << value << ", 手续费:" << value / 3;
    const auto lines = Run(NewReport());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], expected.str()) << value;
  }
}

TEST(BacktestReport, RefusesAMissingCoreOrReport) {
  auto core = std::make_shared<ScriptedCore>();
  // A null core or a null report raises invalid_argument; the null-report call gets a real core so
  // that only the report is missing.
  EXPECT_THROW(BacktestReport(nullptr, true, std::make_shared<ProfitReport>()),
               std::invalid_argument);
  EXPECT_THROW(BacktestReport(core, true, nullptr), std::invalid_argument);
}

}  // namespace
