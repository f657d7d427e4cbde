// The backtest result of one account: who and when, trade and balance figures, the metrics derived
// from them, a tagline chosen by the rate of return, and the one-line printed summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace BexaSdk2 {

// A plain record, always held by std::shared_ptr. Filled in this order: identity, dates and
// balances by the API object; commission, counts, lots, balance and drawdown by BacktestReport;
// then GeneratorReport once; then ToString any number of times. Rates are fractions, lot counts
// whole numbers held in doubles. The three float fields are single precision on purpose: they are
// narrowed when stored and widened back for printing.
struct ProfitReport {
  std::string account_key;
  std::string start_date;  // "YYYY-MM-DD" at UTC+8
  std::string end_date;
  double start_balance = 0.0;
  double commission = 0.0;
  int32_t open_times = 0;
  int32_t close_times = 0;
  bool finished = false;
  double annual_yield = 0.0;
  double balance = 0.0;  // balance of the last daily account snapshot
  double init_balance = 0.0;
  double loss_value = 0.0;    // sum over lots closed at a loss (zero or negative)
  double loss_volumes = 0.0;  // lots closed at a loss
  double max_drawdown = 0.0;  // largest fall below the running peak, as a fraction of the peak
  double profit_loss_ratio = 0.0;
  double profit_value = 0.0;    // sum over lots closed at or above their opening price
  double profit_volumes = 0.0;  // such lots
  float ror = 0.0f;
  float sharpe_ratio = 0.0f;
  float winning_rate = 0.0f;
  std::string punchline;

  // Derives winning_rate, profit_loss_ratio, ror, punchline, annual_yield and sharpe_ratio from
  // the figures already filled and the daily returns, then sets finished. Nothing raises:
  // divisions the rules do not guard follow floating-point rules.
  void GeneratorReport(std::vector<double> daily_returns);
  // The tagline for a rate of return: the band of the first threshold t (-1, -0.5, -0.2, 0, 0.2,
  // 0.5, 1) with r - t below one millionth, else (above 1 or not a number) the eighth.
  std::string GetPunchLines(double ror) const;
  // "胜率:60%, 盈亏额比例:3, ..." in the stream's default number format, no newline.
  std::string ToString() const;
};

}  // namespace BexaSdk2
