// Tests of the market's realism: catalogue facts (months listed, expiry days, limits per board),
// the holiday calendar, and properties of a generated stretch (prices on the grid, no holiday ticks).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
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
      cursor.Start(*catalogue, entry, day, false);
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

}  // namespace
