// The end-of-backtest report of one account: reads the core's account history (trades and daily
// account snapshots), fills the account's ProfitReport and prints the trade list, the daily
// account list and the summary line through Python's print.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backtest/profit_report.h"
#include "marlo/records.h"

namespace marlo {
class BexaApi;
namespace future {
class AccountHistory;
}
}  // namespace marlo

namespace BexaSdk2 {

// All work happens in the constructor; the object keeps nothing for later (the results live on in
// the ProfitReport) and is meant to be destroyed right after it has been built. Runs on the Python
// thread with the Python lock held (printing needs it).
//
// Use at the end of a backtest, once per account in account-key order:
//   auto report = std::make_shared<ProfitReport>();
//   report->start_date = GetDateStr(service->GetStartDateTime());
//   report->end_date = GetDateStr(service->GetEndDateTime());
//   report->account_key = account key;
//   report->start_balance = report->init_balance = the account's initial balance;
//   BacktestReport(core, disable_print, report);   // computes and prints
// A mistyped history record raises std::invalid_argument (ValueError in Python) out of the
// constructor; a record text that is not JSON reads as an all-zero record.
class BacktestReport {
 public:
  BacktestReport(std::shared_ptr<marlo::BexaApi> api, bool disable_print,
                 std::shared_ptr<ProfitReport> report);
  ~BacktestReport() = default;

  BacktestReport(const BacktestReport&) = delete;
  BacktestReport& operator=(const BacktestReport&) = delete;

 private:
  // The four steps in order, then the summary line.
  void ReportCalculate();
  // Trade records: the opening and closing lists, commission, counts and the trade list.
  void GetTradesRecord();
  // Daily snapshots of this account: balance, drawdown, daily returns and the daily list.
  void GetAccountRecords();
  // First-in-first-out matching of closing against opening lots: profit and loss totals.
  void CulProfitLoss();
  // Hands the text to Python's built-in print unless printing is disabled.
  void Print(const std::string& text) const;

  std::shared_ptr<marlo::BexaApi> m_api;
  std::string m_account_key;
  bool m_disable_print;
  marlo::future::AccountHistory* m_history = nullptr;
  std::vector<marlo::future::Trade> m_open_trades;
  std::vector<marlo::future::Trade> m_close_trades;
  std::vector<double> m_daily_returns;
  std::shared_ptr<ProfitReport> m_report;
};

}  // namespace BexaSdk2
