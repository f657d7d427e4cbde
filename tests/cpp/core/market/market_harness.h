// A simulated market over its own store and chart data, stepped as the core steps it, and the
// commands and series readers the market tests use.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/market/market.h"
#include "marlo/chart_data.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"

namespace market_testing {

// Holds a store, chart data and a market built over the chart; the store is not owned by the
// market but handed to it in each step's context.
class MarketHarness {
 public:
  explicit MarketHarness(bool backtest) : backtest(backtest) {
    // This runs in the body, after `chart` has been made by its member initializer, so the market
    // always receives a non-null chart.
    market = marlo::core::Market::Create(marlo::BexaApiOptions(), chart, nullptr);
  }

  // One core step at `now`: the commands first, then Advance, then publication.
  bool Step(int64_t now, const std::vector<std::shared_ptr<marlo::UserCommand>>& commands = {}) {
    // One context per step carries the store, the clock and the mode to every command and to
    // Advance alike.
    marlo::core::StepContext ctx{db, now, backtest};
    for (const auto& c : commands) {
      // Each command must finish within the step it is sent in; a failure is reported with its
      // command_id.
      EXPECT_EQ(market->HandleCommand(c, ctx), marlo::core::CommandOutcome::kFinished)
          << c->command_id;
      // Marked finished whatever the outcome, so a failed expectation does not leave the command
      // pending.
      c->status = marlo::kCommandFinished;
    }
    const bool wrote = market->Advance(ctx);
    // The step is closed only after Advance, the last writer of the step.
    db.FinishStep();
    return wrote;
  }

  const marlo::NodeDbNodeMap<marlo::md::Instrument>& Instruments() {
    // Reads through the store's first reader, so the store must have at least one.
    return db.readers.front()->GetRecords<marlo::md::Instrument>();
  }

  std::shared_ptr<const marlo::md::Instrument> Snapshot(const std::string& symbol) {
    auto it = Instruments().find(symbol);
    // Null when no record of the symbol has been published yet.
    return it == Instruments().end() ? nullptr : it->second->snapshot;
  }

  std::shared_ptr<marlo::md::SeriesNode> TickSeries(const std::string& symbol) {
    return chart->root->tick_tree->Find(symbol);
  }

  std::shared_ptr<marlo::md::SeriesNode> KlineSeries(const std::string& symbol, int64_t duration) {
    auto durations = chart->root->kline_tree->Find(symbol);
    // Two lookups, symbol then bar duration in nanoseconds; null if either is absent.
    return durations ? durations->Find(duration) : nullptr;
  }

  bool backtest;
  marlo::BexaNodeDb db;
  std::shared_ptr<marlo::ChartData> chart = std::make_shared<marlo::ChartData>();
  // Declared last, so it is destroyed before the chart and the store it uses.
  std::unique_ptr<marlo::core::Market> market;
};

inline std::shared_ptr<marlo::md::SubscribeChartLatest> Chart(std::vector<std::string> symbols,
                                                              int64_t duration, int width) {
  auto c = std::make_shared<marlo::md::SubscribeChartLatest>();
  c->symbols = std::move(symbols);
  c->chart_id = "chart";
  c->duration = duration;
  c->view_width = width;
  return c;
}

inline std::shared_ptr<marlo::md::SubscribeQuote> Quotes(std::set<std::string> symbols) {
  auto c = std::make_shared<marlo::md::SubscribeQuote>();
  c->query_id = "q";
  c->symbols = std::move(symbols);
  return c;
}

// The options of the underlyings as of `time` (-1: the step's time).
inline std::shared_ptr<marlo::md::SubscribeOptionsByUnderlyingSymbol> Options(
    std::vector<std::string> underlyings, int64_t time) {
  auto c = std::make_shared<marlo::md::SubscribeOptionsByUnderlyingSymbol>();
  c->underlying_symbols = std::move(underlyings);
  c->time = time;
  return c;
}

inline int32_t LastId(const marlo::md::SeriesNode& series) {
  // Tests compare this id across steps: a rise of one means one new tick.
  return series.first->Latest()->last_id;
}

inline std::vector<marlo::md::TickData> Ticks(const marlo::md::SeriesNode& series) {
  std::vector<marlo::md::TickData> out;
  // Copies the latest version of every entry, in the order of the map's keys.
  for (const auto& entry : series.third->first) out.push_back(*entry.second->Latest());
  return out;
}

inline std::vector<marlo::md::KlineData> Bars(const marlo::md::SeriesNode& series) {
  std::vector<marlo::md::KlineData> out;
  for (const auto& entry : series.second->first) out.push_back(*entry.second->Latest());
  return out;
}

}  // namespace market_testing
