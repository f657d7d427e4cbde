// The backtest report of one account: trade list and opening/closing lists from the history's
// trade records, balance, drawdown and daily returns from its daily snapshots, lot matching of
// closing against opening trades, then the profit report's metrics and summary line.
#include "backtest/backtest_report.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <charconv>
#include <iomanip>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "backtest/profit_report_parser.h"
#include "common/common.h"
#include "marlo/account_history.h"
#include "marlo/bexa_api.h"
#include "marlo/node_db.h"
#include "marlo/time.h"
#include "text/field_mapping.h"

namespace BexaSdk2 {

namespace {

constexpr int32_t kTradeRecord = 3;
constexpr int32_t kSnapshotRecord = 8;
// The grouping and filtering mode the history is read with.
constexpr int kHistoryMode = 2;

// Every history record of the backtest, in time order: the history is read between two days
// that bound any backtest.
std::vector<marlo::future::AccountHisRecord> AllRecords(const marlo::future::AccountHistory& history) {
  const int64_t from = marlo::StringToEpochNano("1970/01/01", nullptr, 8, 0);
  const int64_t to = marlo::StringToEpochNano("2099/12/31", nullptr, 8, 0);
  return history.GetRecords(from, to);
}

// `value` as a stream with default settings writes it: six significant digits, trailing zeros
// dropped, the "%g" conversion.
void AppendNumber(std::string& line, double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
  line.append(text, result.ptr);
}

std::string TradeLine(const marlo::future::Trade& trade) {
  std::string line;
  line.reserve(160);
  line += " INFO - 时间: ";
  line += EpochNanoToHumanTime(trade.trade_date_time);
  line += ", 合约: ";
  line += trade.exchange_id;
  line += '.';
  line += trade.instrument_id;
  line += ", 开平:";
  line += TextOf(g_offset_mapping, trade.offset);
  line += ", 方向:";
  line += TextOf(g_direction_mapping, trade.direction);
  line += ", 手数:";
  line += std::to_string(trade.volume);
  line += ", 价格:";
  AppendNumber(line, trade.price);
  line += ", 手续费:";
  AppendNumber(line, trade.commission);
  return line;
}

std::string DailyLine(int64_t datetime, const marlo::future::Account& account) {
  std::ostringstream line;
  line << std::fixed << std::setprecision(6) << " INFO - 日期: " << GetDateStr(datetime)
       << ", 账户权益: " << account.balance << ", 可用资金:" << account.available
       << ", 浮动盈亏:" << account.float_profit << ", 持仓盈亏:" << account.position_profit
       << ", 平仓盈亏:" << account.close_profit << ", 市值:" << account.market_value
       << ", 保证金:" << account.margin << ", 手续费:" << account.commission
       << ", 风险度:" << account.risk_ratio;
  return line.str();
}

}  // namespace

BacktestReport::BacktestReport(std::shared_ptr<marlo::BexaApi> api, bool disable_print,
                               std::shared_ptr<ProfitReport> report)
    : m_api(std::move(api)), m_disable_print(disable_print), m_report(std::move(report)) {
  if (!m_api) throw std::invalid_argument("backtest report: no core handle");
  if (!m_report) throw std::invalid_argument("backtest report: no profit report to fill");
  m_account_key = m_report->account_key;
  m_history = m_api->GetAccountHistory();
  ReportCalculate();
}

void BacktestReport::ReportCalculate() {
  GetTradesRecord();
  GetAccountRecords();
  CulProfitLoss();
  m_report->GeneratorReport(m_daily_returns);
  Print(m_report->ToString());
}

void BacktestReport::GetTradesRecord() {
  // A core without a history has no records: the lists stay empty.
  std::vector<marlo::future::AccountHisRecord> records;
  if (m_history != nullptr) records = AllRecords(*m_history);
  Print(" INFO - 模拟交易成交记录");
  if (m_history != nullptr) {
    auto groups = m_history->GroupRecords(
        records, kHistoryMode,
        [](const marlo::future::AccountHisRecord&, const marlo::future::AccountHisRecord& next) {
          return next.kind == kTradeRecord;
        });
    for (const auto& group : groups) {
      for (const auto& record : group) {
        if (record.kind != kTradeRecord) continue;
        marlo::future::Trade trade = ParseHistoryTrade(record.json);
        if (trade.offset == marlo::future::kOpen) {
          m_open_trades.push_back(trade);
        } else {
          m_close_trades.push_back(trade);
        }
        m_report->commission += trade.commission;
        Print(TradeLine(trade));
      }
    }
  }
  m_report->open_times = static_cast<int32_t>(m_open_trades.size());
  m_report->close_times = static_cast<int32_t>(m_close_trades.size());
}

void BacktestReport::GetAccountRecords() {
  Print(" INFO - 模拟交易账户资金");
  if (m_history == nullptr) return;
  auto snapshots = m_history->FilterRecords(
      AllRecords(*m_history), kHistoryMode,
      [](const marlo::future::AccountHisRecord&, const marlo::future::AccountHisRecord& next) {
        return next.kind == kSnapshotRecord;
      });
  double peak = 0.0;
  for (const auto& record : snapshots) {
    HistorySnapshot snapshot = ParseHistorySnapshot(record.json, m_account_key);
    const marlo::future::Account& account = snapshot.account;
    const double balance = account.balance;
    if (balance > peak) peak = balance;
    m_report->balance = balance;
    // Not a number (balance and peak both 0) never replaces the largest drawdown.
    const double drawdown = (peak - balance) / peak;
    if (drawdown > m_report->max_drawdown) m_report->max_drawdown = drawdown;
    m_daily_returns.push_back(balance / account.pre_balance - 1.0);
    Print(DailyLine(snapshot.datetime, account));
  }
}

void BacktestReport::CulProfitLoss() {
  auto db = m_api->GetNodeDb();
  // The opening trades of each symbol and direction, in trade order, and the first of them not
  // yet used up: each close uses up the earliest ones first, so the pairing is one pass. A trade
  // of negative volume (a malformed record) takes the plain walk over every opening trade.
  struct OpenQueue {
    std::vector<std::size_t> trades;  // indexes into m_open_trades
    std::size_t first = 0;
  };
  std::map<std::pair<std::string, marlo::future::Direction>, OpenQueue> queues;
  for (std::size_t i = 0; i < m_open_trades.size(); ++i) {
    const auto& open = m_open_trades[i];
    queues[{open.exchange_id + "." + open.instrument_id, open.direction}].trades.push_back(i);
  }
  const auto negative = [](const marlo::future::Trade& t) { return t.volume < 0; };
  const bool one_pass = std::none_of(m_open_trades.begin(), m_open_trades.end(), negative) &&
                        std::none_of(m_close_trades.begin(), m_close_trades.end(), negative);
  for (const auto& close : m_close_trades) {
    const std::string symbol = close.exchange_id + "." + close.instrument_id;
    // The multiplier as the core last published it. A symbol the store has no published
    // instrument for cannot be valued: its closing trade counts in no figure.
    if (!db || db->readers.empty()) continue;
    const auto& instruments = db->readers.front()->GetRecords<marlo::md::Instrument>();
    auto found = instruments.find(symbol);
    if (found == instruments.end() || !found->second || !found->second->snapshot) continue;
    const double multiplier = found->second->snapshot->volume_multiple;

    const marlo::future::Direction wanted =
        close.direction == marlo::future::kSell ? marlo::future::kBuy : marlo::future::kSell;
    const auto queue = queues.find({symbol, wanted});
    if (queue == queues.end()) continue;
    OpenQueue& q = queue->second;
    int32_t remaining = close.volume;
    for (std::size_t k = one_pass ? q.first : 0; k < q.trades.size(); ++k) {
      if (one_pass && remaining == 0) break;
      auto& open = m_open_trades[q.trades[k]];
      // The opening trade is used up in place, so later closes see only what is left of it.
      const int32_t lots = std::min(open.volume, remaining);
      if (lots == 0) continue;  // adds nothing
      remaining -= lots;
      open.volume -= lots;
      const double difference = close.direction == marlo::future::kSell
                                    ? close.price - open.price
                                    : open.price - close.price;
      const double result = difference * lots * multiplier;
      if (difference >= 0) {
        m_report->profit_value += result;
        m_report->profit_volumes += lots;
      } else {
        m_report->loss_value += result;
        m_report->loss_volumes += lots;
      }
    }
    while (one_pass && q.first < q.trades.size() && m_open_trades[q.trades[q.first]].volume == 0) {
      ++q.first;
    }
  }
}

void BacktestReport::Print(const std::string& text) const {
  if (m_disable_print) return;
  // The builtins module is fetched once and kept for the process (never released, so nothing is
  // freed after the interpreter has shut down); `print` is looked up on it for every line, so a
  // replaced builtins.print is still the one called.
  static PyObject* const builtins = PyImport_ImportModule("builtins");
  static PyObject* const print_name = PyUnicode_InternFromString("print");
  if (builtins == nullptr || print_name == nullptr) {
    PyErr_Clear();
    pybind11::module_::import("builtins").attr("print")(text);
    return;
  }
  pybind11::handle(builtins).attr(print_name)(text);
}

}  // namespace BexaSdk2
