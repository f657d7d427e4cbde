// Metrics of the profit report (winning rate, profit-loss ratio, rate of return, annual yield,
// Sharpe ratio), the tagline bands and the printed summary line.
#include "backtest/profit_report.h"

#include <cmath>
#include <cstddef>
#include <sstream>

namespace BexaSdk2 {

namespace {

// Trading days in a year, and its square root for annualising the daily Sharpe ratio.
constexpr double kTradingDaysPerYear = 250.0;
constexpr double kSqrtTradingDaysPerYear = 15.811388300841896;
// Daily risk-free return subtracted from the mean daily return.
constexpr double kDailyRiskFree = 0.0001;
// A rate within this much above a threshold still belongs to the band below it.
constexpr double kPunchTolerance = 0.000001;

constexpr double kPunchThresholds[] = {-1.0, -0.5, -0.2, 0.0, 0.2, 0.5, 1.0};
constexpr const char* kPunchLines[] = {
    "幸好是模拟账户，不然你就亏完啦",
    "触底反弹,与其执迷修改参数，不如改变策略思路去Bexa官网策略库进修",
    "越挫越勇，不如去Bexa量化官网策略库进修",
    "不要灰心，少侠重新来过",
    "策略看来小有所成",
    "策略看来的得心应手",
    "策略看来春风得意，堪比当代佩洛卡",
    "策略看来独孤求败，小心过拟合噢",
};
static_assert(sizeof kPunchLines / sizeof kPunchLines[0] ==
                  sizeof kPunchThresholds / sizeof kPunchThresholds[0] + 1,
              "one tagline per band and one above the last threshold");

double SharpeRatio(const std::vector<double>& returns) {
  const std::size_t n = returns.size();
  if (n <= 1) return 0.0;
  double sum = 0.0;
  for (double r : returns) sum += r;
  const double mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (double r : returns) squares += (r - mean) * (r - mean);
  const double deviation = std::sqrt(squares / static_cast<double>(n - 1));
  if (deviation == 0.0) return 0.0;
  return kSqrtTradingDaysPerYear * (mean - kDailyRiskFree) / deviation;
}

}  // namespace

void ProfitReport::GeneratorReport(std::vector<double> daily_returns) {
  const double volumes = profit_volumes + loss_volumes;
  winning_rate = volumes == 0.0 ? 0.0f : static_cast<float>(profit_volumes / volumes);

  const double average_profit = profit_volumes == 0.0 ? 0.0 : profit_value / profit_volumes;
  const double average_loss = loss_volumes == 0.0 ? 0.0 : loss_value / loss_volumes;
  profit_loss_ratio = average_loss == 0.0 ? 0.0 : std::fabs(average_profit / average_loss);

  const double growth = balance / init_balance;
  ror = static_cast<float>(growth - 1.0);
  punchline = GetPunchLines(static_cast<double>(ror));

  const std::size_t n = daily_returns.size();
  annual_yield = n == 0 ? 0.0
                        : std::pow(growth, kTradingDaysPerYear / static_cast<double>(n)) - 1.0;
  sharpe_ratio = static_cast<float>(SharpeRatio(daily_returns));
  finished = true;
}

std::string ProfitReport::GetPunchLines(double rate) const {
  std::size_t band = 0;
  for (double threshold : kPunchThresholds) {
    if (rate - threshold < kPunchTolerance) return kPunchLines[band];
    ++band;
  }
  return kPunchLines[band];
}

std::string ProfitReport::ToString() const {
  std::ostringstream out;
  out << "胜率:" << static_cast<double>(winning_rate) * 100 << "%, 盈亏额比例:" << profit_loss_ratio
      << ", 收益率:" << static_cast<double>(ror) * 100 << "%, 年化收益率:" << 100 * annual_yield
      << "%, 最大回撤:" << 100 * max_drawdown
      << "%, 年化夏普率:" << static_cast<double>(sharpe_ratio);
  return out.str();
}

}  // namespace BexaSdk2
