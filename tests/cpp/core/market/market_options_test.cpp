// Tests of the option chains: strikes listed around the money as the underlying moves (on every
// day of every listed expiry, from the next trading day, as the queries see them) and option
// prices that agree with their underlying (put-call parity, time value never negative).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/market/market_calendar.h"
#include "core/market/market_catalogue.h"
#include "core/market/market_path.h"
#include "core/market/market_strikes.h"
#include "market_harness.h"
#include "marlo/time.h"

namespace {

using marlo::core::Catalogue;
using marlo::core::CatalogueEntry;
using marlo::core::DayNumberFromYmd;
using marlo::core::YmdFromDayNumber;
using market_testing::MarketHarness;
using market_testing::Options;

constexpr int64_t kHour = 3600LL * 1000000000LL;

// Adjusted contracts (after a dividend) carry an "A" in their trading code; the exchanges list
// no new strikes of them.
bool Standard(const CatalogueEntry& e) {
  return e.info->trading_code.find('A') == std::string::npos;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The strikes of the calls and puts of one series listed on a day.
struct Chain {
  std::set<double> calls;
  std::set<double> puts;
};

// The chains listed on a trading day, by series (underlying, last day); adjusted contracts
// count with the standard ones.
std::map<std::tuple<int, int>, Chain> ChainsOn(const Catalogue& catalogue, int day) {
  std::map<std::tuple<int, int>, Chain> chains;
  for (int i = 0; i < static_cast<int>(catalogue.entries.size()); ++i) {
    const CatalogueEntry& e = catalogue.entries[i];
    if (!e.IsOption() || !catalogue.Active(i, day)) continue;
    Chain& chain = chains[std::make_tuple(e.underlying, e.last_day)];
    auto& strikes = e.info->option_class == marlo::md::kPut ? chain.puts : chain.calls;
    strikes.insert(e.info->strike_price);
  }
  return chains;
}

std::shared_ptr<const Catalogue> Unlisted() {
  return Catalogue::Parse(marlo::core::CatalogueJson(), marlo::core::CatalogueJsonSize());
}

// Every trading day of a generated month, every listed expiry of every underlying keeps at
// least kStrikesEachSide strikes above and below the underlying's previous close, with a call
// and a put at each strike. The later month holds the days the chains used to end below the
// money (510300 at 4.343 with strikes to 4.3, IO at 4362 to 4350, SR605 at 7092 to 6900).
TEST(MarketOptionChains, StrikesAroundTheMoneyOnEveryDayOfEveryExpiry) {
  auto catalogue = Catalogue::Embedded();
  const struct {
    int from, to;  // YYYYMMDD, both included
  } months[] = {{20250602, 20250630}, {20261116, 20261215}};
  std::set<std::string> underlyings;
  for (const auto& month : months) {
    int days = 0;
    for (int day = DayNumberFromYmd(month.from); day <= DayNumberFromYmd(month.to);
         day = marlo::core::NextTradingDay(day)) {
      if (!marlo::core::IsTradingDay(day)) continue;
      ++days;
      for (const auto& [key, chain] : ChainsOn(*catalogue, day)) {
        const int u = std::get<0>(key);
        const std::string& symbol = catalogue->entries[u].info->symbol;
        const double close = marlo::core::ComputeDayLevels(*catalogue, u, day).pre_close;
        const auto where = [&] {
          return symbol + " expiring " + std::to_string(YmdFromDayNumber(std::get<1>(key))) +
                 " on " + std::to_string(YmdFromDayNumber(day)) + " at " + std::to_string(close);
        };
        EXPECT_EQ(chain.calls, chain.puts) << where();
        const auto above = std::distance(chain.calls.upper_bound(close), chain.calls.end());
        const auto below = std::distance(chain.calls.begin(), chain.calls.lower_bound(close));
        EXPECT_GE(above, marlo::core::kStrikesEachSide) << where();
        EXPECT_GE(below, marlo::core::kStrikesEachSide) << where();
        underlyings.insert(symbol);
      }
    }
    EXPECT_GE(days, 19) << month.from;
  }
  // Fund, index and commodity options alike.
  for (const char* prefix : {"SSE.510050", "SSE.510300", "SZSE.159919", "SSE.000300", "CZCE.SR",
                             "DCE.m", "SHFE.cu"}) {
    EXPECT_TRUE(std::any_of(underlyings.begin(), underlyings.end(),
                            [&](const std::string& s) { return StartsWith(s, prefix); }))
        << prefix;
  }
}

// The options the chains gained: each listed on the trading day after the underlying's close
// moved toward it, named and coded as its exchange does, and the same every time the catalogue
// is built.
TEST(MarketOptionChains, NewStrikesListedFromTheNextTradingDayAndNamedAsTheExchangeDoes) {
  auto catalogue = Catalogue::Embedded();
  const int original = static_cast<int>(Unlisted()->entries.size());
  ASSERT_GT(static_cast<int>(catalogue->entries.size()), original);
  // The series' first listing day: strikes listed later follow a close.
  std::map<std::tuple<int, int>, int> first_listed;
  std::map<std::tuple<int, int>, std::set<double>> strikes;  // adjusted contracts' included
  for (int i = 0; i < original; ++i) {
    const auto& e = catalogue->entries[i];
    if (!e.IsOption()) continue;
    const auto key = std::make_tuple(e.underlying, e.last_day);
    auto it = first_listed.emplace(key, e.first_day).first;
    it->second = std::min(it->second, e.first_day);
    strikes[key].insert(e.info->strike_price);
  }
  int later = 0;
  std::set<std::string> codes;
  for (int i = original; i < static_cast<int>(catalogue->entries.size()); ++i) {
    const auto& e = catalogue->entries[i];
    const auto& info = *e.info;
    ASSERT_TRUE(e.IsOption()) << info.symbol;
    ASSERT_TRUE(marlo::core::IsTradingDay(e.first_day)) << info.symbol;
    ASSERT_LE(e.first_day, e.last_day) << info.symbol;
    EXPECT_EQ(catalogue->Find(info.symbol), i);
    EXPECT_EQ(info.symbol, info.exchange_id + "." + info.instrument_id);
    codes.insert(info.symbol);
    EXPECT_EQ(strikes.at(std::make_tuple(e.underlying, e.last_day)).count(info.strike_price), 0u)
        << info.symbol << " repeats a strike its series holds";
    if (e.first_day == first_listed.at(std::make_tuple(e.underlying, e.last_day))) continue;
    ++later;
    // Not listed the day before; the close before its first day is nearer to it than the one
    // before that.
    EXPECT_FALSE(catalogue->Active(i, marlo::core::PrevTradingDay(e.first_day))) << info.symbol;
    const int prev = marlo::core::PrevTradingDay(e.first_day);
    const auto close_on = [&](int day) {
      return marlo::core::ComputeDayLevels(*catalogue, e.underlying, day).pre_close;
    };
    const double close = close_on(e.first_day);
    const double close_before = close_on(prev);
    EXPECT_LT(std::fabs(info.strike_price - close), std::fabs(info.strike_price - close_before))
        << info.symbol;
  }
  EXPECT_GT(later, 0);
  EXPECT_EQ(codes.size(), catalogue->entries.size() - original) << "symbols are unique";

  // Names and codes by exchange, checked against the strike each option carries.
  const auto find_new = [&](const std::string& underlying, marlo::md::OptionClass cls) {
    for (int i = original; i < static_cast<int>(catalogue->entries.size()); ++i) {
      const auto& info = *catalogue->entries[i].info;
      if (StartsWith(info.underlying.key, underlying) && info.option_class == cls) {
        return catalogue->entries[i].info;
      }
    }
    return std::shared_ptr<const marlo::md::Instrument>();
  };
  const auto whole = [](double x) { return std::to_string(std::llround(x)); };
  const auto cu = find_new("SHFE.cu", marlo::md::kCall);
  ASSERT_TRUE(cu);
  EXPECT_EQ(cu->instrument_id, cu->underlying.key.substr(5) + "C" + whole(cu->strike_price));
  EXPECT_EQ(cu->trading_code, cu->instrument_id);
  EXPECT_EQ(cu->instrument_name,
            "沪铜" + cu->underlying.key.substr(7) + "购" + whole(cu->strike_price));
  const auto m = find_new("DCE.m", marlo::md::kPut);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->instrument_id, m->underlying.key.substr(4) + "-P-" + whole(m->strike_price));
  const auto io = find_new("SSE.000300", marlo::md::kCall);
  ASSERT_TRUE(io);
  EXPECT_EQ(io->instrument_id.substr(0, 2), "IO");
  EXPECT_EQ(io->instrument_id.substr(6), "-C-" + whole(io->strike_price));
  const auto etf = find_new("SSE.510300", marlo::md::kPut);
  ASSERT_TRUE(etf);
  const std::string thousandths = whole(etf->strike_price * 1000);
  EXPECT_EQ(etf->trading_code.substr(0, 7), "510300P");
  EXPECT_EQ(etf->trading_code.substr(11), thousandths.size() == 4 ? "M0" + thousandths
                                                                   : "M" + thousandths);
  EXPECT_EQ(etf->instrument_name.substr(etf->instrument_name.size() - thousandths.size()),
            thousandths);
  EXPECT_GT(std::stoll(etf->instrument_id), 10050792) << "numbered on from the last code";

  // Determinism: the same catalogue gains the same options.
  auto again = std::const_pointer_cast<Catalogue>(Unlisted());
  marlo::core::ListStrikes(*again);
  ASSERT_EQ(again->entries.size(), catalogue->entries.size());
  for (std::size_t i = original; i < again->entries.size(); ++i) {
    EXPECT_EQ(again->entries[i].info->symbol, catalogue->entries[i].info->symbol);
    EXPECT_EQ(again->entries[i].first_day, catalogue->entries[i].first_day);
    EXPECT_EQ(again->entries[i].info->strike_price, catalogue->entries[i].info->strike_price);
  }
}

// The option query sees a new strike as of the engine's clock: not on the trading day before
// its first, from its first day's first session on (a night session belongs to the next
// trading day), in backtests at the query's time and live at the step's time.
TEST(MarketOptionChains, QueriesSeeStrikesAsOfTheClock) {
  auto catalogue = Catalogue::Embedded();
  const int original = static_cast<int>(Unlisted()->entries.size());
  const int from = DayNumberFromYmd(20260601);
  for (const char* underlying_prefix : {"SHFE.cu", "SSE.510300"}) {
    // The first strike the underlyings' series gained after the start of June.
    int found = -1;
    for (int i = original; i < static_cast<int>(catalogue->entries.size()); ++i) {
      const auto& e = catalogue->entries[i];
      if (e.first_day > from && StartsWith(e.info->underlying.key, underlying_prefix) &&
          (found < 0 || e.first_day < catalogue->entries[found].first_day)) {
        found = i;
      }
    }
    ASSERT_GE(found, 0) << underlying_prefix;
    const auto& e = catalogue->entries[found];
    const std::string& symbol = e.info->symbol;
    const std::string& underlying = e.info->underlying.key;
    const int before = marlo::core::PrevTradingDay(e.first_day);
    const int64_t day_before = marlo::core::LocalMidnight(before) + 14 * kHour;
    const int64_t first_session =
        e.info->trading_time_night.empty()
            ? marlo::core::LocalMidnight(e.first_day) + 10 * kHour
            : marlo::core::LocalMidnight(before) + 21 * kHour + kHour / 60;
    for (const bool backtest : {true, false}) {
      const std::string mode = backtest ? " backtest" : " live";
      MarketHarness h(backtest);
      h.Step(day_before, {Options({underlying}, backtest ? day_before : -1)});
      EXPECT_FALSE(h.Snapshot(symbol)) << symbol << mode;
      h.Step(first_session, {Options({underlying}, backtest ? first_session : -1)});
      auto listed = h.Snapshot(symbol);
      ASSERT_TRUE(listed) << symbol << mode;
      EXPECT_EQ(listed->strike_price, e.info->strike_price);
      // It trades from then on.
      h.Step(first_session, {market_testing::Quotes({symbol})});
      h.Step(first_session + 1000000000LL);
      EXPECT_GT(h.Snapshot(symbol)->last_price, 0) << symbol << mode;
      EXPECT_EQ(h.Snapshot(symbol)->trading_day, std::to_string(YmdFromDayNumber(e.first_day)))
          << symbol << mode;
    }
  }
}

// Calls and puts of one strike over a generated day, deep in, at and far out of the money:
// put-call parity (no rates) to two of the option's ticks against the underlying's published
// price, and neither option ever below what exercising it gives.
TEST(MarketOptionPrices, ParityAndNoNegativeTimeValue) {
  auto catalogue = Catalogue::Embedded();
  const struct {
    const char* underlying;
    int day;  // YYYYMMDD
  } cases[] = {
      {"SSE.510300", 20261214}, {"SZSE.159919", 20261214}, {"SSE.000300", 20261214},
      {"CZCE.SR705", 20261214}, {"DCE.m2705", 20261214},   {"SHFE.cu2702", 20261214},
      {"SSE.510050", 20250616},
  };
  for (const auto& c : cases) {
    const int u = catalogue->Find(c.underlying);
    ASSERT_GE(u, 0) << c.underlying;
    const int day = DayNumberFromYmd(c.day);
    const double close = marlo::core::ComputeDayLevels(*catalogue, u, day).pre_close;
    // The nearest expiry's standard calls and puts by strike.
    std::map<double, std::pair<int, int>> by_strike;
    int expiry = 0;
    for (int i = 0; i < static_cast<int>(catalogue->entries.size()); ++i) {
      const auto& e = catalogue->entries[i];
      if (!e.IsOption() || e.underlying != u || !Standard(e)) continue;
      if (!catalogue->Active(i, day)) continue;
      if (e.last_day <= day) continue;
      if (expiry == 0 || e.last_day < expiry) {
        expiry = e.last_day;
        by_strike.clear();
      }
      if (e.last_day != expiry) continue;
      auto& pair = by_strike.emplace(e.info->strike_price, std::make_pair(-1, -1)).first->second;
      (e.info->option_class == marlo::md::kPut ? pair.second : pair.first) = i;
    }
    ASSERT_GE(by_strike.size(), 9u) << c.underlying;
    const auto at = by_strike.lower_bound(close);
    ASSERT_NE(at, by_strike.end()) << c.underlying;
    for (double strike : {by_strike.begin()->first, at->first, by_strike.rbegin()->first}) {
      const auto [call, put] = by_strike.at(strike);
      ASSERT_GE(call, 0);
      ASSERT_GE(put, 0);
      marlo::core::DayCursor under, cc, cp;
      under.Start(*catalogue, u, day);
      cc.Start(*catalogue, call, day);
      cp.Start(*catalogue, put, day);
      ASSERT_EQ(cc.GetSchedule().total, under.GetSchedule().total) << c.underlying;
      ASSERT_EQ(cp.GetSchedule().total, under.GetSchedule().total) << c.underlying;
      const double tick = catalogue->entries[call].info->price_tick;
      int64_t worst = 0;
      while (!under.Done()) {
        under.Step();
        cc.Step();
        cp.Step();
        ASSERT_EQ(cc.Tick().datetime, under.Tick().datetime);
        const double s = under.Tick().last_price;
        const double cv = cc.Tick().last_price;
        const double pv = cp.Tick().last_price;
        worst = std::max<int64_t>(worst, std::llround(std::fabs((cv - pv) - (s - strike)) / tick));
        ASSERT_GE(cv, std::max(0.0, s - strike) - 1e-9)
            << catalogue->entries[call].info->symbol << " at " << s;
        ASSERT_GE(pv, std::max(0.0, strike - s) - 1e-9)
            << catalogue->entries[put].info->symbol << " at " << s;
      }
      EXPECT_LE(worst, 2) << c.underlying << " strike " << strike << ": parity off, in ticks";
    }
  }
}

}  // namespace
