// The profit report's metrics, tagline bands and summary line: the documented example line
// verbatim, the tagline boundaries, and the edge cases of empty, one-sided and degenerate data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "backtest/profit_report.h"

namespace {

using BexaSdk2::ProfitReport;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const char* const kTaglines[] = {
    "幸好是模拟账户，不然你就亏完啦",
    "触底反弹,与其执迷修改参数，不如改变策略思路去Bexa官网策略库进修",
    "越挫越勇，不如去Bexa量化官网策略库进修",
    "不要灰心，少侠重新来过",
    "策略看来小有所成",
    "策略看来的得心应手",
    "策略看来春风得意，堪比当代佩洛卡",
    "策略看来独孤求败，小心过拟合噢",
};

TEST(ProfitReport, ExampleSummaryLineVerbatim) {
  ProfitReport report;
  report.profit_volumes = 3;
  report.loss_volumes = 2;
  report.profit_value = 4500;
  report.loss_value = -1000;
  report.init_balance = 10000000;
  report.start_balance = 10000000;
  report.balance = 10500000;
  report.max_drawdown = 0.0123;
  report.GeneratorReport(std::vector<double>(20, 0.0025));
  report.sharpe_ratio = 2.5f;
  EXPECT_EQ(report.ToString(),
            "胜率:60%, 盈亏额比例:3, 收益率:5%, 年化收益率:84.0205%, 最大回撤:1.23%, "
            "年化夏普率:2.5");
  // The stored rate is single precision; the line shows it widened and rounded to 6 digits.
  EXPECT_EQ(report.winning_rate, 0.6f);
  EXPECT_NE(static_cast<double>(report.winning_rate), 0.6);
  EXPECT_TRUE(report.finished);
  EXPECT_EQ(report.punchline, kTaglines[4]);
}

TEST(ProfitReport, TaglineBoundaries) {
  struct Case {
    double ror;
    int tagline;
  };
  const Case cases[] = {
      {-kInf, 0},       {-1.5, 0},      {-1.0, 0},      {-0.9999995, 0}, {-0.999998, 1},
      {-0.5, 1},        {-0.4999995, 1}, {-0.3, 2},     {-0.2, 2},       {-0.1999995, 2},
      {-0.1, 3},        {0.0, 3},       {0.0000005, 3}, {0.000002, 4},   {0.1, 4},
      {0.2, 4},         {0.2000005, 4}, {0.2000015, 5}, {0.5, 5},        {0.7, 6},
      {1.0, 6},         {1.0000005, 6}, {1.000002, 7},  {2.0, 7},        {kInf, 7},
      {kNaN, 7},
  };
  ProfitReport report;
  for (const Case& c : cases) {
    EXPECT_EQ(report.GetPunchLines(c.ror), kTaglines[c.tagline]) << "ror " << c.ror;
  }
}

TEST(ProfitReport, RatesTaglinesAndYieldsFromTheFilledFigures) {
  struct Case {
    const char* name;
    double profit_volumes, loss_volumes, profit_value, loss_value;
    double balance, init_balance;
    std::vector<double> returns;
    float winning_rate;
    double profit_loss_ratio;
    float ror;
    int tagline;
    double annual_yield;
  };
  const double g = 1.1;  // growth of the cases that look at the annual yield
  const Case cases[] = {
      {"no closed lots", 0, 0, 0, 0, 100, 100, {}, 0.0f, 0.0, 0.0f, 3, 0.0},
      {"only winning lots", 4, 0, 800, 0, 100, 100, {}, 1.0f, 0.0, 0.0f, 3, 0.0},
      {"only losing lots", 0, 2, 0, -300, 100, 100, {}, 0.0f, 0.0, 0.0f, 3, 0.0},
      {"balance zero", 1, 1, 10, -20, 0, 100, {}, 0.5f, 0.5, -1.0f, 0, 0.0},
      {"balance three times", 0, 0, 0, 0, 300, 100, {}, 0.0f, 0.0, 2.0f, 7, 0.0},
      {"ror just above 0.2", 0, 0, 0, 0, 1.2000005, 1, {}, 0.0f, 0.0, 0.2000005f, 4, 0.0},
      {"one daily return", 0, 0, 0, 0, 110, 100, {0.1}, 0.0f, 0.0, 0.1f, 4,
       std::pow(g, 250.0) - 1.0},
      {"250 daily returns", 0, 0, 0, 0, 110, 100, std::vector<double>(250, 0.0), 0.0f, 0.0,
       0.1f, 4, 110.0 / 100.0 - 1.0},
      {"500 daily returns", 0, 0, 0, 0, 110, 100, std::vector<double>(500, 0.0), 0.0f, 0.0,
       0.1f, 4, std::sqrt(110.0 / 100.0) - 1.0},
      {"100 daily returns", 0, 0, 0, 0, 110, 100, std::vector<double>(100, 0.0), 0.0f, 0.0,
       0.1f, 4, std::pow(110.0 / 100.0, 2.5) - 1.0},
  };
  for (const Case& c : cases) {
    ProfitReport report;
    report.profit_volumes = c.profit_volumes;
    report.loss_volumes = c.loss_volumes;
    report.profit_value = c.profit_value;
    report.loss_value = c.loss_value;
    report.balance = c.balance;
    report.init_balance = c.init_balance;
    report.commission = 7.5;
    report.GeneratorReport(c.returns);
    EXPECT_EQ(report.winning_rate, c.winning_rate) << c.name;
    EXPECT_DOUBLE_EQ(report.profit_loss_ratio, c.profit_loss_ratio) << c.name;
    EXPECT_EQ(report.ror, c.ror) << c.name;
    EXPECT_EQ(report.punchline, kTaglines[c.tagline]) << c.name;
    EXPECT_DOUBLE_EQ(report.annual_yield, c.annual_yield) << c.name;
    EXPECT_TRUE(report.finished) << c.name;
    // Nothing but the derived fields changes.
    EXPECT_EQ(report.commission, 7.5) << c.name;
    EXPECT_EQ(report.balance, c.balance) << c.name;
  }
}

TEST(ProfitReport, SharpeRatioOfTheDailyReturns) {
  struct Case {
    const char* name;
    std::vector<double> returns;
    double sharpe;  // NaN: not a number expected
  };
  const Case cases[] = {
      {"none", {}, 0.0},
      {"one", {0.05}, 0.0},
      {"all equal", {0.01, 0.01, 0.01, 0.01}, 0.0},
      // mean 0.02, sample deviation 0.01
      {"three", {0.01, 0.02, 0.03}, 15.811388300841896 * (0.02 - 0.0001) / 0.01},
      // mean 0, sample deviation sqrt(2 * 0.0001 / 1) = 0.0141421...
      {"two", {0.01, -0.01}, 15.811388300841896 * (0.0 - 0.0001) / std::sqrt(0.0002)},
      {"not a number", {0.01, kNaN, 0.02}, kNaN},
  };
  for (const Case& c : cases) {
    ProfitReport report;
    report.balance = 100;
    report.init_balance = 100;
    report.GeneratorReport(c.returns);
    if (std::isnan(c.sharpe)) {
      EXPECT_TRUE(std::isnan(report.sharpe_ratio)) << c.name;
    } else {
      EXPECT_FLOAT_EQ(report.sharpe_ratio, static_cast<float>(c.sharpe)) << c.name;
    }
  }
}

TEST(ProfitReport, ZeroInitialBalanceFollowsFloatingPointRules) {
  ProfitReport positive;
  positive.balance = 100;
  positive.GeneratorReport({0.1, 0.2});
  EXPECT_TRUE(std::isinf(positive.ror));
  EXPECT_TRUE(std::isinf(positive.annual_yield));
  EXPECT_EQ(positive.punchline, kTaglines[7]);
  EXPECT_NE(positive.ToString().find(", 收益率:inf%, 年化收益率:inf%"), std::string::npos)
      << positive.ToString();

  ProfitReport negative;
  negative.balance = -5;
  negative.GeneratorReport({});
  EXPECT_TRUE(std::isinf(negative.ror) && negative.ror < 0);
  EXPECT_EQ(negative.punchline, kTaglines[0]);

  ProfitReport both_zero;
  both_zero.GeneratorReport({0.0});
  EXPECT_TRUE(std::isnan(both_zero.ror));
  EXPECT_TRUE(std::isnan(both_zero.annual_yield));
  EXPECT_EQ(both_zero.punchline, kTaglines[7]);
}

TEST(ProfitReport, SummaryLineInTheDefaultNumberFormat) {
  ProfitReport report;
  report.winning_rate = 0.987654321f;
  report.profit_loss_ratio = 60.0000024;
  report.ror = -0.25f;
  report.annual_yield = kInf;
  report.max_drawdown = 0.5;
  report.sharpe_ratio = 1.0f / 3.0f;
  EXPECT_EQ(report.ToString(),
            "胜率:98.7654%, 盈亏额比例:60, 收益率:-25%, 年化收益率:inf%, 最大回撤:50%, "
            "年化夏普率:0.333333");
  EXPECT_EQ(ProfitReport().ToString(),
            "胜率:0%, 盈亏额比例:0, 收益率:0%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0");
}

}  // namespace
