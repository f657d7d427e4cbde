// Tests of the market's day-end prices: the settlement price by the exchange's rule over the
// generated day, the next day's previous close and settlement, and the expired flag of quotes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/market/market.h"
#include "core/market/market_calendar.h"
#include "core/market/market_catalogue.h"
#include "core/market/market_path.h"
#include "marlo/chart_data.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace {

using marlo::core::DayCursor;
using marlo::core::StepContext;
namespace md = marlo::md;

constexpr int64_t kHour = 3600LL * 1000000000LL;

int64_t At(const char* text) { return marlo::StringToEpochNano(text); }

// The settlement worked out from the day's ticks: the volume-weighted average of the prices
// traded from `from` on (every tick for commodity futures, the last hour for CFFEX), rounded to
// the tick; the close when nothing traded then.
double AverageFrom(const md::TickData* ticks, const std::vector<int64_t>& volumes, int64_t from,
                   double tick) {
  double amount = 0.0;
  int64_t lots = 0;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    if (ticks[i].datetime < from) continue;
    amount += ticks[i].last_price * static_cast<double>(volumes[i]);
    lots += volumes[i];
  }
  return lots > 0 ? marlo::core::PriceGrid(tick).Nearest(amount / lots) : ticks[volumes.size() - 1].last_price;
}

TEST(MarketSettlement, FuturesSettleAtTheAverageOfTheDayOrOfCffexsLastHour) {
  const auto catalogue = marlo::core::Catalogue::Embedded();
  struct Case {
    const char* symbol;
    bool last_hour;  // CFFEX
  };
  const int day = marlo::core::DayNumberFromYmd(20260305);
  for (const Case& c : {Case{"SHFE.rb2605", false}, Case{"DCE.m2605", false},
                        Case{"CZCE.MA605", false}, Case{"CFFEX.IF2603", true},
                        Case{"CFFEX.T2606", true}}) {
    SCOPED_TRACE(c.symbol);
    const int entry = catalogue->Find(c.symbol);
    ASSERT_GE(entry, 0);
    for (bool live : {false, true}) {
      DayCursor cursor;
      cursor.Start(*catalogue, entry, day, live);
      ASSERT_GT(cursor.GetSchedule().total, 0);
      std::vector<md::TickData> ticks;
      std::vector<int64_t> volumes;
      while (!cursor.Done()) {
        cursor.Step();
        ticks.push_back(cursor.Tick());
        volumes.push_back(cursor.VolumeDelta());
      }
      const int64_t from = c.last_hour ? cursor.GetSchedule().End() - kHour : INT64_MIN;
      const double tick = catalogue->entries[entry].info->price_tick;
      const double expected = AverageFrom(ticks.data(), volumes, from, tick);
      EXPECT_EQ(cursor.Settlement(), expected) << live;
      // A settlement by average differs from the close on most days; not on all of them.
      EXPECT_TRUE(std::isfinite(expected));
    }
  }
  // Options and stocks settle at their close.
  for (const char* symbol : {"SSE.600519", "SHFE.cu2604C70000"}) {
    DayCursor cursor;
    cursor.Start(*catalogue, catalogue->Find(symbol), day, false);
    while (!cursor.Done()) cursor.Step();
    EXPECT_EQ(cursor.Settlement(), cursor.Tick().last_price) << symbol;
  }
}

// A backtest market quoting a few symbols over consecutive trading days.
class QuotedDays {
 public:
  explicit QuotedDays(std::set<std::string> symbols) {
    market = marlo::core::Market::Create(marlo::BexaApiOptions(), chart, nullptr);
    auto q = std::make_shared<md::SubscribeQuote>();
    q->query_id = "q";
    q->symbols = std::move(symbols);
    Step(q);
  }

  void Step(std::shared_ptr<marlo::UserCommand> command = nullptr) {
    StepContext ctx{db, now, true};
    if (command) market->HandleCommand(command, ctx);
    market->Advance(ctx);
    db.FinishStep();
  }
  void StepTo(int64_t end) {
    while (true) {
      const int64_t due = market->NextDueTime(now);
      if (due > end) break;
      now = std::max(due, now + 1);
      Step();
    }
    now = end;
    Step();
  }
  std::shared_ptr<const md::Instrument> Quote(const std::string& symbol) {
    return db.readers.front()->GetRecords<md::Instrument>().at(symbol)->snapshot;
  }

  marlo::BexaNodeDb db;
  std::shared_ptr<marlo::ChartData> chart = std::make_shared<marlo::ChartData>();
  std::unique_ptr<marlo::core::Market> market;
  int64_t now = At("2026-03-04 10:00:00");
};

TEST(MarketSettlement, TheNextDayOpensFromThePreviousCloseAndSettlement) {
  const std::vector<std::string> symbols = {"SHFE.rb2605", "CFFEX.IF2603", "SHFE.cu2604C70000",
                                            "SSE.600519", "CFFEX.IO2603-C-4000"};
  QuotedDays days(std::set<std::string>(symbols.begin(), symbols.end()));
  days.StepTo(At("2026-03-04 16:00:00"));
  std::vector<double> closes, settlements;
  for (const auto& symbol : symbols) {
    auto quote = days.Quote(symbol);
    SCOPED_TRACE(symbol);
    ASSERT_TRUE(std::isfinite(quote->close));
    EXPECT_EQ(quote->close, quote->last_price);
    EXPECT_EQ(quote->settlement, days.market->SettlementPrice(symbol, 20260304));
    closes.push_back(quote->close);
    settlements.push_back(quote->settlement);
  }
  days.StepTo(At("2026-03-05 10:00:00"));
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    auto quote = days.Quote(symbols[i]);
    SCOPED_TRACE(symbols[i]);
    EXPECT_EQ(quote->pre_close, closes[i]);
    EXPECT_EQ(quote->pre_settlement, settlements[i]);
  }
  // A market that starts on the second day gives the same previous-day prices.
  QuotedDays fresh(std::set<std::string>(symbols.begin(), symbols.end()));
  fresh.now = At("2026-03-05 10:00:00");
  fresh.Step();
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    EXPECT_EQ(fresh.Quote(symbols[i])->pre_close, closes[i]) << symbols[i];
    EXPECT_EQ(fresh.Quote(symbols[i])->pre_settlement, settlements[i]) << symbols[i];
  }
}

TEST(MarketSettlement, AQuoteTurnsExpiredAtTheCloseOfItsLastDay) {
  QuotedDays days({"SHFE.rb2603", "SHFE.rb2605"});
  days.now = At("2026-03-16 14:00:00");
  days.Step();
  EXPECT_FALSE(days.Quote("SHFE.rb2603")->expired);
  days.StepTo(At("2026-03-16 15:00:00"));
  EXPECT_TRUE(days.Quote("SHFE.rb2603")->expired);
  EXPECT_FALSE(days.Quote("SHFE.rb2605")->expired);
  EXPECT_EQ(days.Quote("SHFE.rb2603")->settlement,
            days.market->SettlementPrice("SHFE.rb2603", 20260316));
}

}  // namespace
