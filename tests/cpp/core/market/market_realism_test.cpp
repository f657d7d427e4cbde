// Tests of the market's realism: catalogue facts (months listed, expiry days, limits per board),
// the holiday calendar, properties of generated days (prices on the grid, no holiday ticks, open
// interest, the index futures' basis, volumes, determinism) and how series hang together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "core/market/market_calendar.h"
#include "core/market/market_catalogue.h"
#include "core/market/market_path.h"
#include "marlo/time.h"

namespace {

using marlo::core::Catalogue;
using marlo::core::DayNumberFromYmd;
using marlo::core::YmdFromDayNumber;

int64_t At(const char* text) { return marlo::StringToEpochNano(text); }

const marlo::core::CatalogueEntry* Entry(const std::string& symbol) {
  auto catalogue = Catalogue::Embedded();
  const int i = catalogue->Find(symbol);
  return i < 0 ? nullptr : &catalogue->entries[i];
}

TEST(MarketCatalogueFacts, ContractMonthsAndExpiryDays) {
  const struct {
    const char* symbol;
    int expire;  // YYYYMMDD of the last trading day; 0: the contract is not listed
  } cases[] = {
      {"SHFE.cu2604", 20260415},        // copper lists every month; the 15th
      {"SHFE.cu2602", 20260224},        // the 15th is in the Spring Festival: next trading day
      {"CFFEX.IF2603", 20260320},       // third Friday
      {"CFFEX.IF2604", 20260417},       // index futures list the current and next month too
      {"CFFEX.IF2602", 20260224},       // third Friday on a holiday: next trading day
      {"CFFEX.T2606", 20260612},        // bond futures: second Friday, quarterly only
      {"CFFEX.T2605", 0},
      {"INE.sc2605", 20260430},         // crude: last trading day of the month before
      {"DCE.m2605", 20260519},          // tenth trading day (after Labour Day)
      {"DCE.m2604", 0},                 // soybean meal has no April contract
      {"CZCE.SR605", 20260519},
      {"GFEX.lc2307", 0},               // before the product was listed
      {"SHFE.cu2605C80000", 20260424},  // copper options: fifth last trading day before
      {"DCE.m2605-C-3200", 20260417},   // soybean meal options: twelfth trading day before
      {"CFFEX.IO2604-C-3800", 20260417},
  };
  for (const auto& c : cases) {
    const auto* e = Entry(c.symbol);
    if (c.expire == 0) {
      EXPECT_EQ(e, nullptr) << c.symbol;
      continue;
    }
    ASSERT_NE(e, nullptr) << c.symbol;
    EXPECT_EQ(YmdFromDayNumber(e->last_day), c.expire) << c.symbol;
    EXPECT_TRUE(marlo::core::IsTradingDay(e->last_day)) << c.symbol;
    EXPECT_LT(e->first_day, e->last_day) << c.symbol;
  }
  // The product start bounds the first listing.
  EXPECT_GE(YmdFromDayNumber(Entry("GFEX.lc2401")->first_day), 20230721);
}

TEST(MarketCatalogueFacts, IndexFuturesListFourContractsAtOnce) {
  auto catalogue = Catalogue::Embedded();
  const struct {
    int day;
    std::vector<std::string> listed;
  } cases[] = {
      {20260105, {"CFFEX.IF2601", "CFFEX.IF2602", "CFFEX.IF2603", "CFFEX.IF2606"}},
      {20260325, {"CFFEX.IF2604", "CFFEX.IF2605", "CFFEX.IF2606", "CFFEX.IF2609"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> listed;
    for (int i = 0; i < static_cast<int>(catalogue->entries.size()); ++i) {
      const auto& info = *catalogue->entries[i].info;
      if (info.ins_class == marlo::md::kFuture && info.exchange_id == "CFFEX" &&
          info.product_id == "IF" && catalogue->Active(i, DayNumberFromYmd(c.day))) {
        listed.push_back(info.symbol);
      }
    }
    EXPECT_EQ(listed, c.listed) << c.day;
  }
}

// Continuous contracts follow the product's main months (the ones holding most), not a thin
// month in between.
TEST(MarketCatalogueFacts, ContinuousContractsFollowMainMonths) {
  auto catalogue = Catalogue::Embedded();
  const struct {
    const char* cont;
    int day;
    const char* main;
  } cases[] = {
      {"KQ.m@SHFE.cu", 20260303, "SHFE.cu2605"},  // every copper month is a main one
      {"KQ.m@SHFE.rb", 20260303, "SHFE.rb2605"},  // rebar: January, May, October
      {"KQ.m@DCE.m", 20260303, "DCE.m2605"},
      {"KQ.m@DCE.m", 20260615, "DCE.m2609"},     // not the July contract
      {"KQ.m@SHFE.au", 20260303, "SHFE.au2606"},  // gold: June and December
  };
  for (const auto& c : cases) {
    const int main = catalogue->MainContract(catalogue->Find(c.cont), DayNumberFromYmd(c.day));
    ASSERT_GE(main, 0) << c.cont;
    EXPECT_EQ(catalogue->entries[main].info->symbol, c.main) << c.cont << " " << c.day;
  }
}

TEST(MarketCatalogueFacts, LimitsPerBoard) {
  const struct {
    const char* symbol;
    double ratio;
  } cases[] = {
      {"SSE.600000", 0.1}, {"SZSE.000001", 0.1}, {"SZSE.300750", 0.2},  // ChiNext
      {"SSE.688981", 0.2},                                              // STAR
  };
  auto catalogue = Catalogue::Embedded();
  for (const auto& c : cases) {
    const auto* e = Entry(c.symbol);
    ASSERT_NE(e, nullptr) << c.symbol;
    EXPECT_DOUBLE_EQ(e->limit_ratio, c.ratio) << c.symbol;
    // Limits round half up to the tick and sit on the price grid.
    const auto levels =
        marlo::core::ComputeDayLevels(*catalogue, catalogue->Find(c.symbol), DayNumberFromYmd(20260303));
    const marlo::core::PriceGrid grid(e->info->price_tick);
    EXPECT_EQ(levels.upper_limit, grid.HalfUp(levels.pre_close * (1 + c.ratio))) << c.symbol;
    EXPECT_EQ(levels.lower_limit, grid.HalfUp(levels.pre_close * (1 - c.ratio))) << c.symbol;
  }
}

TEST(MarketCalendar, HolidaysHaveNoTradingAndNoNightBefore) {
  const struct {
    int day;
    bool trading;
  } days[] = {{20260101, false}, {20260216, false}, {20260223, false}, {20260224, true},
              {20261001, false}, {20261008, true},  {20260213, true},  {20260214, false}};
  for (const auto& d : days) {
    EXPECT_EQ(marlo::core::IsTradingDay(DayNumberFromYmd(d.day)), d.trading) << d.day;
  }
  // The evening before the Spring Festival belongs to the first day after it, without a night.
  const int after = marlo::core::TradingDayOf(At("2026-02-13 21:30:00"));
  EXPECT_EQ(YmdFromDayNumber(after), 20260224);
  marlo::core::TradingTimes night;
  night.day = {{9 * 3600, 15 * 3600}};
  night.night = {{21 * 3600, 25 * 3600}};
  EXPECT_EQ(marlo::core::SessionSchedule(night, after).Begin(), At("2026-02-24 09:00:00"));
  EXPECT_EQ(marlo::core::SessionSchedule(night, marlo::core::NextTradingDay(after)).Begin(),
            At("2026-02-24 21:00:00"));
  // Trading-day numbers skip holidays and map back.
  for (int day = DayNumberFromYmd(20260101); day < DayNumberFromYmd(20270101); ++day) {
    if (!marlo::core::IsTradingDay(day)) continue;
    const int index = marlo::core::TradingDayIndex(day);
    EXPECT_EQ(marlo::core::DayFromTradingDayIndex(index), day);
    EXPECT_EQ(marlo::core::TradingDayIndex(marlo::core::NextTradingDay(day)), index + 1);
  }
}

// A generated stretch around National Day: every price on the grid and written with the price
// decimals, stock volumes in round lots, no tick on a holiday.
TEST(MarketWeek, PricesOnTheGridAndNoTradingOnHolidays) {
  auto catalogue = Catalogue::Embedded();
  const std::vector<std::string> symbols = {"CFFEX.IF2610", "SHFE.au2612", "DCE.i2701",
                                            "SSE.510050",   "SSE.000300",  "SSE.600000",
                                            "INE.sc2612"};
  for (const auto& symbol : symbols) {
    const int entry = catalogue->Find(symbol);
    ASSERT_GE(entry, 0) << symbol;
    const auto& info = *catalogue->entries[entry].info;
    const marlo::core::PriceGrid grid(info.price_tick);
    auto on_grid = [&](double p) {
      return std::isnan(p) ||
             (p == grid.Nearest(p) && p == std::round(p * grid.scale) / grid.scale);
    };
    int days = 0;
    for (int day = DayNumberFromYmd(20260924); day <= DayNumberFromYmd(20261013);
         day = marlo::core::NextTradingDay(day)) {
      if (!marlo::core::IsTradingDay(day)) continue;
      marlo::core::DayCursor cursor;
      cursor.Start(*catalogue, entry, day);
      const auto& levels = cursor.Levels();
      EXPECT_TRUE(on_grid(levels.upper_limit) && on_grid(levels.lower_limit)) << symbol;
      EXPECT_TRUE(on_grid(levels.pre_close)) << symbol;
      ++days;
      while (!cursor.Done()) {
        cursor.Step();
        marlo::md::TickData tick = cursor.Tick();
        cursor.FillBook(&tick);
        const int local = marlo::core::LocalDayOf(tick.datetime);
        ASSERT_TRUE(marlo::core::IsTradingDay(local) || !marlo::core::IsWeekday(local))
            << symbol << " trades on holiday " << YmdFromDayNumber(local);
        for (double p : {tick.last_price, tick.highest, tick.lowest, tick.bid_price1,
                         tick.ask_price1, tick.bid_price5, tick.ask_price5}) {
          ASSERT_TRUE(on_grid(p)) << symbol << " " << p;
        }
        if (info.ins_class == marlo::md::kStock || info.ins_class == marlo::md::kFund) {
          ASSERT_EQ(tick.bid_volume1 % 100, 0) << symbol;
          ASSERT_EQ(tick.volume % 100, 0) << symbol;
        }
      }
    }
    EXPECT_EQ(days, 8) << symbol;  // Sep 24 to Oct 13 less the National Day week
  }
}

// What one generated trading day of an instrument shows.
struct DaySummary {
  int32_t pre_open_interest = 0;
  int64_t first_open_interest = 0;  // before the first tick
  int64_t close_open_interest = 0;  // after the last tick
  int64_t volume = 0;
  double close = 0.0;
  int64_t ticks = 0;
  int64_t oi_jumps = 0;  // ticks (but the last) whose open interest moved more than their volume
  int64_t first_hour_volume = 0;
  int64_t midday_hour_volume = 0;  // 10:30 to 11:30 local
};

DaySummary RunDay(const std::string& symbol, int ymd) {
  auto catalogue = Catalogue::Embedded();
  const int entry = catalogue->Find(symbol);
  EXPECT_GE(entry, 0) << symbol;
  DaySummary out;
  if (entry < 0) return out;
  const int day = DayNumberFromYmd(ymd);
  marlo::core::DayCursor cursor;
  cursor.Start(*catalogue, entry, day);
  out.pre_open_interest = cursor.Levels().pre_open_interest;
  out.first_open_interest = cursor.Tick().open_interest;
  const int64_t begin = cursor.GetSchedule().Begin();
  const int64_t midday = marlo::core::LocalMidnight(day) + (10 * 3600 + 1800) * 1000000000LL;
  int64_t oi = out.first_open_interest;
  while (!cursor.Done()) {
    cursor.Step();
    const auto& tick = cursor.Tick();
    ++out.ticks;
    const int64_t moved = std::llabs(tick.open_interest - oi);
    oi = tick.open_interest;
    if (!cursor.Done() && moved > cursor.VolumeDelta()) ++out.oi_jumps;
    if (tick.datetime < begin + 3600 * 1000000000LL) out.first_hour_volume += cursor.VolumeDelta();
    if (tick.datetime >= midday && tick.datetime < midday + 3600 * 1000000000LL) {
      out.midday_hour_volume += cursor.VolumeDelta();
    }
    out.volume = tick.volume;
    out.close = tick.last_price;
  }
  out.close_open_interest = oi;
  return out;
}

// Open interest over a generated week: each day starts where the day before closed, moves only
// as far as the volume traded, and changes from day to day (options too).
TEST(MarketWeek, OpenInterestCarriesOverAndMovesWithVolume) {
  const std::vector<std::string> symbols = {"SHFE.cu2606", "CFFEX.IF2606", "DCE.m2609",
                                            "SHFE.cu2606C70000", "CFFEX.IO2606-P-3600",
                                            "KQ.i@SHFE.cu"};
  const int week[] = {20260302, 20260303, 20260304, 20260305, 20260306, 20260309};
  for (const auto& symbol : symbols) {
    DaySummary before = RunDay(symbol, week[0]);
    EXPECT_GT(before.close_open_interest, 0) << symbol;
    int changed = 0;
    for (std::size_t i = 1; i < std::size(week); ++i) {
      const DaySummary day = RunDay(symbol, week[i]);
      EXPECT_EQ(day.pre_open_interest, before.close_open_interest) << symbol << " " << week[i];
      EXPECT_EQ(day.first_open_interest, day.pre_open_interest) << symbol << " " << week[i];
      EXPECT_EQ(day.oi_jumps, 0) << symbol << " " << week[i];
      if (day.close_open_interest != day.pre_open_interest) ++changed;
      before = day;
    }
    EXPECT_GE(changed, 3) << symbol;
  }
  // Nothing is open before the first day a contract is listed.
  auto catalogue = Catalogue::Embedded();
  const auto* cu = Entry("SHFE.cu2606");
  EXPECT_EQ(marlo::core::OpenInterestAt(*catalogue, catalogue->Find("SHFE.cu2606"),
                                        marlo::core::PrevTradingDay(cu->first_day)),
            0);
}

// An index future's close over the months before its expiry: within the basis the time left
// allows, and at the index itself on its last day.
TEST(MarketWeek, IndexFutureBasisShrinksTowardExpiry) {
  const struct {
    const char* future;
    const char* index;
    int day;
  } cases[] = {
      {"CFFEX.IF2606", "SSE.000300", 20260302}, {"CFFEX.IF2606", "SSE.000300", 20260415},
      {"CFFEX.IF2606", "SSE.000300", 20260605}, {"CFFEX.IF2606", "SSE.000300", 20260619},
      {"CFFEX.IC2609", "SSE.000905", 20260601}, {"CFFEX.IC2609", "SSE.000905", 20260918},
      {"CFFEX.IH2603", "SSE.000016", 20260320},
  };
  for (const auto& c : cases) {
    const auto* e = Entry(c.future);
    ASSERT_NE(e, nullptr) << c.future;
    const DaySummary future = RunDay(c.future, c.day);
    const DaySummary index = RunDay(c.index, c.day);
    ASSERT_GT(future.ticks, 0) << c.future << " " << c.day;
    ASSERT_GT(index.close, 0.0) << c.index;
    const double years = (e->last_day - DayNumberFromYmd(c.day)) / 365.0;
    const double allowed = (std::fabs(e->basis) + std::fabs(e->basis_wave)) * years;
    const double basis = future.close / index.close - 1.0;
    EXPECT_LE(std::fabs(basis), allowed + 2 * e->info->price_tick / index.close)
        << c.future << " " << c.day;
    if (DayNumberFromYmd(c.day) == e->last_day) {
      // Expiry: the future closes on its index (to the future's tick).
      EXPECT_LE(std::fabs(future.close - index.close), e->info->price_tick) << c.future;
    }
  }
  // Far from expiry the basis is there, and wider than close to it.
  const double far = RunDay("CFFEX.IF2606", 20260302).close / RunDay("SSE.000300", 20260302).close;
  const double near = RunDay("CFFEX.IF2606", 20260612).close / RunDay("SSE.000300", 20260612).close;
  EXPECT_GT(std::fabs(far - 1.0), std::fabs(near - 1.0));
}

// Volumes follow the contract, the time of day, the price level and the moneyness.
TEST(MarketWeek, VolumeShape) {
  const int day = 20260303;
  auto catalogue = Catalogue::Embedded();
  const int main = catalogue->MainContract(catalogue->Find("KQ.m@SHFE.cu"), DayNumberFromYmd(day));
  ASSERT_GE(main, 0);
  const std::string main_symbol = catalogue->entries[main].info->symbol;
  const struct {
    std::string more;
    std::string less;
  } pairs[] = {
      {main_symbol, "SHFE.cu2702"},            // main month over a far month
      {main_symbol, "SHFE.cu2603"},            // main month over the expiring month
      {"CFFEX.IF2603", "CFFEX.IF2609"},       // index futures: current month over a quarterly one
      {"DCE.m2605", "DCE.m2607"},             // a main month over an other month
      {"SHFE.cu2606C70000", "SHFE.cu2606C80000"},  // at the money over far out of it
      {"SSE.601398", "SSE.600519"},           // cheap shares trade more of them
  };
  for (const auto& p : pairs) {
    const DaySummary more = RunDay(p.more, day);
    const DaySummary less = RunDay(p.less, day);
    EXPECT_GT(more.volume, less.volume) << p.more << " vs " << p.less;
  }
  // Far out-of-the-money options (strike 12% or more away from the underlying) trade less than
  // they hold.
  int far_options = 0;
  for (const char* underlying : {"SHFE.cu2606", "CFFEX.IF2606", "DCE.m2609"}) {
    const int u = catalogue->Find(underlying);
    ASSERT_GE(u, 0) << underlying;
    const int link = catalogue->entries[u].index >= 0 ? catalogue->entries[u].index : u;
    const double price =
        marlo::core::ComputeDayLevels(*catalogue, link, DayNumberFromYmd(day)).pre_close;
    for (int i = 0; i < static_cast<int>(catalogue->entries.size()); ++i) {
      const auto& e = catalogue->entries[i];
      if (!e.IsOption() || e.underlying != link || !catalogue->Active(i, DayNumberFromYmd(day))) continue;
      if (link != u && e.info->delivery_month != catalogue->entries[u].info->delivery_month) continue;
      const double x = std::log(e.info->strike_price / price);
      const bool otm = e.info->option_class == marlo::md::kCall ? x > 0.12 : x < -0.12;
      if (!otm) continue;
      const DaySummary option = RunDay(e.info->symbol, day);
      EXPECT_GT(option.pre_open_interest, 0) << e.info->symbol;
      EXPECT_LT(option.volume, option.pre_open_interest) << e.info->symbol;
      ++far_options;
    }
  }
  EXPECT_GE(far_options, 4);
  // The open trades more than midday.
  for (const char* symbol : {"SSE.600000", "CFFEX.IF2603", "SHFE.cu2605"}) {
    const DaySummary d = RunDay(symbol, day);
    EXPECT_GT(d.first_hour_volume, d.midday_hour_volume) << symbol;
  }
}

// The same window gives the same ticks, book included.
TEST(MarketWeek, Deterministic) {
  auto catalogue = Catalogue::Embedded();
  for (const char* symbol : {"CFFEX.IF2606", "SHFE.cu2606C70000", "SZSE.300750", "KQ.m@DCE.m",
                             "KQ.i@SHFE.rb", "SSE.510300", "INE.sc2903"}) {
    const int entry = catalogue->Find(symbol);
    ASSERT_GE(entry, 0) << symbol;
    marlo::core::DayCursor a, b;
    a.Start(*catalogue, entry, DayNumberFromYmd(20260304));
    b.Start(*catalogue, entry, DayNumberFromYmd(20260304));
    while (!a.Done()) {
      ASSERT_FALSE(b.Done()) << symbol;
      a.Step();
      b.Step();
      marlo::md::TickData x = a.Tick(), y = b.Tick();
      a.FillBook(&x);
      b.FillBook(&y);
      // (A product index has no book: its prices hold no value, which compares unequal.)
      auto book = [](double p) { return std::isnan(p) ? -1.0 : p; };
      auto fields = [&](const marlo::md::TickData& t) {
        return std::make_tuple(t.datetime, t.last_price, t.highest, t.lowest, t.volume, t.amount,
                               t.open_interest, book(t.bid_price1), book(t.ask_price5),
                               t.bid_volume3, t.ask_volume1);
      };
      ASSERT_EQ(fields(x), fields(y)) << symbol << " at " << x.datetime;
    }
    EXPECT_TRUE(b.Done()) << symbol;
  }
}

// ---- How series hang together: months of a product, funds and indexes, product indexes, the
// main contract, and volumes and books that follow the liquidity. ----

int Find(const std::string& symbol) {
  const int i = Catalogue::Embedded()->Find(symbol);
  EXPECT_GE(i, 0) << symbol;
  return i;
}

double Correlation(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n = std::min(x.size(), y.size());
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= n;
  my /= n;
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

std::vector<double> LogReturns(const std::vector<double>& prices) {
  std::vector<double> out;
  for (std::size_t i = 1; i < prices.size(); ++i) out.push_back(std::log(prices[i] / prices[i - 1]));
  return out;
}

// The trading days from `from` to `to` (YYYYMMDD, both included).
std::vector<int> TradingDays(int from, int to) {
  std::vector<int> days;
  for (int d = DayNumberFromYmd(from); d <= DayNumberFromYmd(to); ++d) {
    if (marlo::core::IsTradingDay(d)) days.push_back(d);
  }
  return days;
}

// Two instruments walked tick by tick over one day: the last price of each at every minute's
// last tick (both trade the same schedule), and each one's close.
struct PairDay {
  std::vector<double> a, b;
};

PairDay WalkPair(int a, int b, int day) {
  auto catalogue = Catalogue::Embedded();
  marlo::core::DayCursor x, y;
  x.Start(*catalogue, a, day);
  y.Start(*catalogue, b, day);
  PairDay out;
  while (!x.Done() && !y.Done()) {
    x.Step();
    y.Step();
    EXPECT_EQ(x.Tick().datetime, y.Tick().datetime);
    if (x.Tick().datetime % (60 * marlo::core::kNanosPerSecond) == 59500000000LL || x.Done()) {
      out.a.push_back(x.Tick().last_price);
      out.b.push_back(y.Tick().last_price);
    }
  }
  return out;
}

// Months of one product move together minute by minute, and their spread wanders from day to
// day instead of closing at the same place every day.
TEST(MarketMonths, AdjacentMonthsMoveTogetherAndSpreadsWander) {
  const struct {
    const char* near;
    const char* far;
  } pairs[] = {
      {"SHFE.rb2605", "SHFE.rb2610"}, {"SHFE.cu2605", "SHFE.cu2606"},
      {"DCE.m2605", "DCE.m2609"},     {"INE.sc2605", "INE.sc2606"},
      {"CZCE.SR605", "CZCE.SR609"},   {"SHFE.au2606", "SHFE.au2612"},
  };
  const std::vector<int> days = TradingDays(20260302, 20260331);
  for (const auto& p : pairs) {
    std::vector<double> ra, rb, close_ratio;
    double restart = 0.0;  // the farthest a day's first spread lies from the close before
    for (int day : days) {
      const PairDay d = WalkPair(Find(p.near), Find(p.far), day);
      ASSERT_GT(d.a.size(), 100u) << p.near;
      const auto xa = LogReturns(d.a), xb = LogReturns(d.b);
      ra.insert(ra.end(), xa.begin(), xa.end());
      rb.insert(rb.end(), xb.begin(), xb.end());
      if (!close_ratio.empty()) {
        restart = std::max(restart, std::fabs(std::log(d.b.front() / d.a.front()) - close_ratio.back()));
      }
      close_ratio.push_back(std::log(d.b.back() / d.a.back()));
    }
    EXPECT_GE(Correlation(ra, rb), 0.9) << p.near << " " << p.far;
    // The closing spread moves over the month, and each day starts where the day before closed.
    const auto [low, high] = std::minmax_element(close_ratio.begin(), close_ratio.end());
    EXPECT_GT(*high - *low, 0.002) << p.near << " " << p.far;
    EXPECT_LT(restart, 0.3 * (*high - *low)) << p.near << " " << p.far;
  }
}

// The curve: a month a year further out is not priced by its month of the year alone, its carry
// differs by product and changes over the year.
TEST(MarketMonths, TermStructureDiffersByProductAndOverTheYear) {
  auto catalogue = Catalogue::Embedded();
  const struct {
    const char* near;
    const char* far;
  } products[] = {
      {"INE.sc2609", "INE.sc2709"}, {"SHFE.cu2609", "SHFE.cu2709"}, {"SHFE.rb2610", "SHFE.rb2710"},
      {"DCE.m2609", "DCE.m2709"},   {"SHFE.au2612", "SHFE.au2712"}, {"DCE.i2609", "DCE.i2709"},
  };
  const int dates[] = {DayNumberFromYmd(20260105), DayNumberFromYmd(20260401),
                       DayNumberFromYmd(20260701)};
  double lowest = 1.0, highest = -1.0;
  int changing = 0;
  int flat = 0;  // a month priced as the same month a year later
  for (const auto& p : products) {
    std::vector<double> carry;
    for (int day : dates) {
      const double near = marlo::core::LevelAt(*catalogue, Find(p.near), day);
      const double far = marlo::core::LevelAt(*catalogue, Find(p.far), day);
      carry.push_back(std::log(far / near));
      if (std::fabs(far - near) <= Entry(p.near)->info->price_tick) ++flat;
    }
    lowest = std::min(lowest, carry[0]);
    highest = std::max(highest, carry[0]);
    const auto [low, high] = std::minmax_element(carry.begin(), carry.end());
    if (*high - *low > 0.01) ++changing;
  }
  EXPECT_GT(highest - lowest, 0.03);  // contango for some, backwardation or less for others
  EXPECT_GE(changing, 3);
  EXPECT_LE(flat, 1);
}

// Daily closes of a year, from the day levels.
std::vector<double> YearCloses(const std::string& symbol) {
  auto catalogue = Catalogue::Embedded();
  std::vector<double> out;
  for (int day : TradingDays(20260101, 20261231)) {
    out.push_back(marlo::core::ComputeDayLevels(*catalogue, Find(symbol), day).target);
  }
  return out;
}

// Funds follow their index; the broad indexes share the market's moves; shares follow the market
// in part.
TEST(MarketFundsAndIndexes, FundsTrackIndexesThatShareTheMarket) {
  const struct {
    const char* fund;
    const char* index;
  } funds[] = {{"SSE.510050", "SSE.000016"},
               {"SSE.510300", "SSE.000300"},
               {"SSE.510500", "SSE.000905"},
               {"SZSE.159919", "SSE.000300"},
               {"SZSE.159915", "SZSE.399006"}};
  for (const auto& f : funds) {
    const auto fund = YearCloses(f.fund), index = YearCloses(f.index);
    EXPECT_GE(Correlation(LogReturns(fund), LogReturns(index)), 0.95) << f.fund;
    double low = 1e9, high = 0.0;
    for (std::size_t i = 0; i < fund.size(); ++i) {
      low = std::min(low, fund[i] / index[i]);
      high = std::max(high, fund[i] / index[i]);
    }
    EXPECT_LT(high / low, 1.02) << f.fund;
  }
  const struct {
    const char* a;
    const char* b;
    double low, high;
  } pairs[] = {
      {"SSE.000016", "SSE.000300", 0.8, 0.95}, {"SSE.000905", "SSE.000300", 0.8, 0.95},
      {"SSE.000016", "SSE.000905", 0.75, 0.95}, {"SZSE.399001", "SSE.000001", 0.8, 0.95},
      {"SSE.600036", "SSE.000300", 0.3, 0.85}, {"SZSE.300750", "SSE.000300", 0.3, 0.85},
  };
  for (const auto& p : pairs) {
    const double c = Correlation(LogReturns(YearCloses(p.a)), LogReturns(YearCloses(p.b)));
    EXPECT_GE(c, p.low) << p.a << " " << p.b;
    EXPECT_LE(c, p.high) << p.a << " " << p.b;
  }
}

// A product index lies, tick by tick, within the range of the months it averages.
TEST(MarketFundsAndIndexes, ProductIndexInsideItsMonths) {
  auto catalogue = Catalogue::Embedded();
  for (const char* symbol : {"KQ.i@SHFE.rb", "KQ.i@CFFEX.IF", "KQ.i@INE.sc", "KQ.i@DCE.m"}) {
    const int entry = Find(symbol);
    for (int day : {DayNumberFromYmd(20260303), DayNumberFromYmd(20260320)}) {
      marlo::core::DayCursor index;
      index.Start(*catalogue, entry, day);
      std::vector<marlo::core::DayCursor> months;
      for (int m : catalogue->entries[entry].members) {
        if (!catalogue->Active(m, day)) continue;
        months.emplace_back();
        months.back().Start(*catalogue, m, day);
      }
      ASSERT_GE(months.size(), 2u) << symbol;
      int ticks = 0;
      while (!index.Done()) {
        index.Step();
        double low = 1e18, high = -1e18;
        for (auto& m : months) {
          m.Step();
          low = std::min(low, m.Tick().last_price);
          high = std::max(high, m.Tick().last_price);
        }
        const double p = index.Tick().last_price;
        ASSERT_TRUE(p >= low && p <= high) << symbol << " " << p << " outside " << low << "-"
                                           << high << " at " << index.Tick().datetime;
        ++ticks;
      }
      EXPECT_GT(ticks, 1000) << symbol;
      EXPECT_GE(index.Levels().pre_close, index.Levels().lower_limit) << symbol;
    }
  }
}

// The continuous contract follows the month with the largest open interest at the previous
// close: it moves on once a later month holds more, and never goes back.
TEST(MarketContinuous, MainContractFollowsOpenInterestWithoutGoingBack) {
  auto catalogue = Catalogue::Embedded();
  int conts = 0;
  for (int c = 0; c < static_cast<int>(catalogue->entries.size()); ++c) {
    const auto& cont = catalogue->entries[c];
    if (!cont.IsCont()) continue;
    ++conts;
    const auto& members = cont.members;
    int last_rank = -1;
    int switches = 0;
    for (int day : TradingDays(20250101, 20261231)) {
      const int main = catalogue->MainContract(c, day);
      if (main < 0) continue;
      ASSERT_TRUE(catalogue->Active(main, day)) << cont.info->symbol << " " << YmdFromDayNumber(day);
      const int rank = static_cast<int>(std::find(members.begin(), members.end(), main) - members.begin());
      ASSERT_GE(rank, last_rank) << cont.info->symbol << " goes back on " << YmdFromDayNumber(day);
      const int prev = marlo::core::PrevTradingDay(day);
      const int32_t main_oi = marlo::core::OpenInterestAt(*catalogue, main, prev);
      for (std::size_t r = rank + 1; r < members.size(); ++r) {
        if (!catalogue->Active(members[r], day)) continue;
        ASSERT_LE(marlo::core::OpenInterestAt(*catalogue, members[r], prev), main_oi)
            << cont.info->symbol << " keeps " << catalogue->entries[main].info->symbol << " on "
            << YmdFromDayNumber(day) << " under " << catalogue->entries[members[r]].info->symbol;
      }
      if (last_rank >= 0 && rank != last_rank) ++switches;
      last_rank = rank;
    }
    EXPECT_GE(switches, 2) << cont.info->symbol;
    EXPECT_LE(switches, 30) << cont.info->symbol;  // one switch per main month, no flips
  }
  EXPECT_GE(conts, 20);
}

// Commodity exchanges make individual traders close before the delivery month: the main month of
// a commodity product moves on before its delivery month starts, every day of 2025 and 2026,
// while an index future's stays until the days before its expiry inside its month.
TEST(MarketContinuous, CommodityMainMonthsNeverInTheirDeliveryMonth) {
  auto catalogue = Catalogue::Embedded();
  int products = 0;
  for (int c = 0; c < static_cast<int>(catalogue->entries.size()); ++c) {
    const auto& cont = catalogue->entries[c];
    if (!cont.IsCont()) continue;
    const bool commodity = catalogue->entries[cont.members.front()].delivery_day != 0;
    if (!commodity) continue;
    ++products;
    for (int day : TradingDays(20250101, 20261231)) {
      const int main = catalogue->MainContract(c, day);
      if (main < 0) continue;
      const auto& month = catalogue->entries[main];
      ASSERT_LT(day, month.delivery_day)
          << cont.info->symbol << " follows " << month.info->symbol << " on "
          << YmdFromDayNumber(day);
    }
  }
  EXPECT_GE(products, 15);
  const struct {
    const char* cont;
    int day;
    const char* main;
  } cases[] = {
      {"KQ.m@SHFE.rb", 20260506, "SHFE.rb2610"},   // not May's in May
      {"KQ.m@SHFE.rb", 20260430, "SHFE.rb2610"},   // nor on the last day before it
      {"KQ.m@DCE.m", 20260506, "DCE.m2609"},
      {"KQ.m@CFFEX.IF", 20260227, "CFFEX.IF2603"},  // index futures: weeks before expiry,
      {"KQ.m@CFFEX.IF", 20260302, "CFFEX.IF2606"},  // inside the month of expiry
  };
  for (const auto& k : cases) {
    const int main = catalogue->MainContract(catalogue->Find(k.cont), DayNumberFromYmd(k.day));
    ASSERT_GE(main, 0) << k.cont;
    EXPECT_EQ(catalogue->entries[main].info->symbol, k.main) << k.cont << " " << k.day;
  }
}

// Daily volumes at realistic levels that fit a 32-bit count; thin months and far options trade
// a little, not thousands of lots on an open interest of one; their books are wider and thinner.
TEST(MarketVolumes, DailyVolumesFitAndBooksFollowLiquidity) {
  auto catalogue = Catalogue::Embedded();
  const int day = DayNumberFromYmd(20260303);
  // Shares, indexes and funds on a busy and a quiet day: inside 32 bits.
  for (int i = 0; i < static_cast<int>(catalogue->entries.size()); ++i) {
    const auto& e = catalogue->entries[i];
    const auto cls = e.info->ins_class;
    if (e.info->exchange_id == "KQ" ||
        (cls != marlo::md::kStock && cls != marlo::md::kFund && cls != marlo::md::kIndex)) {
      continue;
    }
    for (int ymd : {20260303, 20260304, 20260305}) {
      const DaySummary d = RunDay(e.info->symbol, ymd);
      EXPECT_GT(d.volume, 0) << e.info->symbol;
      EXPECT_LT(d.volume, 2147483647LL) << e.info->symbol;
    }
  }
  const struct {
    const char* symbol;
    int64_t low, high;  // a day's volume
  } ranges[] = {
      {"SSE.510300", 100000000, 1500000000},  // shares
      {"SSE.600519", 500000, 20000000},
      {"SHFE.rb2605", 300000, 5000000},       // lots
  };
  for (const auto& r : ranges) {
    const DaySummary d = RunDay(r.symbol, 20260303);
    EXPECT_GE(d.volume, r.low) << r.symbol;
    EXPECT_LE(d.volume, r.high) << r.symbol;
  }
  // Thin instruments trade a few lots a day, varying from day to day, and show a wide, thin
  // book; liquid ones a book one tick wide.
  const int u = Find("SSE.510300");
  const double u_level = marlo::core::LevelAt(*catalogue, u, day);
  std::string far_option;
  double farthest = 0.0;
  for (int i = 0; i < static_cast<int>(catalogue->entries.size()); ++i) {
    const auto& e = catalogue->entries[i];
    if (!e.IsOption() || e.underlying != u || !catalogue->Active(i, day)) continue;
    const double x = std::log(e.info->strike_price / u_level);
    const double otm = e.info->option_class == marlo::md::kCall ? x : -x;
    if (otm > farthest) {
      farthest = otm;
      far_option = e.info->symbol;
    }
  }
  ASSERT_FALSE(far_option.empty());
  const struct {
    std::string symbol;
    bool thin;
  } books[] = {
      {"INE.sc2903", true}, {far_option, true}, {"KQ.m@SHFE.rb", false}, {"KQ.m@CFFEX.IF", false},
  };
  for (const auto& b : books) {
    const int entry = Find(b.symbol);
    const double tick = catalogue->entries[entry].info->price_tick;
    std::vector<int64_t> volumes;
    int64_t wide = 0, ticks = 0, depth = 0;
    for (int ymd : {20260303, 20260304, 20260305, 20260306, 20260309}) {
      marlo::core::DayCursor c;
      c.Start(*catalogue, entry, DayNumberFromYmd(ymd));
      int64_t oi = 0;
      while (!c.Done()) {
        c.Step();
        const auto& t = c.TickWithBook();
        oi = std::max<int64_t>(oi, t.open_interest);
        ++ticks;
        depth += t.bid_volume1;
        if (t.ask_price1 - t.bid_price1 > tick * 1.5) ++wide;
      }
      volumes.push_back(c.Tick().volume);
      if (b.thin) {
        EXPECT_LE(c.Tick().volume, 20 * std::max<int64_t>(oi, 5)) << b.symbol << " " << ymd;
      }
    }
    const auto [low, high] = std::minmax_element(volumes.begin(), volumes.end());
    if (b.thin) {
      EXPECT_LT(*low, *high) << b.symbol;  // varying
      EXPECT_GT(wide, ticks / 10) << b.symbol;
      EXPECT_LT(depth, 20 * ticks) << b.symbol;
    } else {
      EXPECT_GT(*low, 10000) << b.symbol;
      EXPECT_EQ(wide, 0) << b.symbol;
    }
  }
}

}  // namespace
