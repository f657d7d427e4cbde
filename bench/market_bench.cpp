// Benchmarks of the simulated market in backtest mode: ticks generated and applied to the tick
// series of 100 subscribed symbols, K-line bars appended, and quotes written to the store.
#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/market/market.h"
#include "core/market/market_calendar.h"
#include "core/market/market_catalogue.h"
#include "marlo/chart_data.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace {

using marlo::core::StepContext;

// 100 instruments (futures, continuous contracts, indexes, stocks, funds) that trade on the
// benchmark's first day.
std::vector<std::string> Symbols(int64_t t) {
  auto catalogue = marlo::core::Catalogue::Embedded();
  const int td = marlo::core::TradingDayOf(t);
  std::vector<std::string> out;
  for (int i = 0; i < static_cast<int>(catalogue->entries.size()) && out.size() < 100; ++i) {
    const auto& e = catalogue->entries[i];
    if (!e.IsOption() && catalogue->Active(i, td)) {
      out.push_back(e.info->symbol);
    }
  }
  return out;
}

struct Bench {
  marlo::BexaNodeDb db;
  std::shared_ptr<marlo::ChartData> chart = std::make_shared<marlo::ChartData>();
  std::unique_ptr<marlo::core::Market> market =
      marlo::core::Market::Create(marlo::BexaApiOptions(), chart, nullptr);
  int64_t now = marlo::StringToEpochNano("2024-03-04 09:00:00");

  void Step(const std::vector<std::shared_ptr<marlo::UserCommand>>& commands = {}) {
    StepContext ctx{db, now, true};
    for (const auto& c : commands) market->HandleCommand(c, ctx);
    market->Advance(ctx);
    db.FinishStep();
  }

  // Steps to the market's next due time.
  void Next() {
    now = market->NextDueTime(now);
    Step();
  }

  // Sum of the last ids of the series of `duration` (0: ticks).
  int64_t Ids(const std::vector<std::string>& symbols, int64_t duration) {
    int64_t sum = 0;
    for (const auto& s : symbols) {
      std::shared_ptr<marlo::md::SeriesNode> node;
      if (duration == 0) {
        node = chart->root->tick_tree->Find(s);
      } else if (auto d = chart->root->kline_tree->Find(s)) {
        node = d->Find(duration);
      }
      if (node) sum += node->first->Latest()->last_id;
    }
    return sum;
  }
};

std::shared_ptr<marlo::md::SubscribeChartLatest> Chart(const std::vector<std::string>& symbols,
                                                       int64_t duration, int width) {
  auto c = std::make_shared<marlo::md::SubscribeChartLatest>();
  c->symbols = symbols;
  c->duration = duration;
  c->view_width = width;
  return c;
}

// One iteration = one backtest step at the next tick time; items = ticks applied.
void BM_BacktestTicks100Symbols(benchmark::State& state) {
  Bench b;
  const auto symbols = Symbols(b.now);
  b.Step({Chart(symbols, 0, 200)});
  const int64_t first = b.Ids(symbols, 0);
  for (auto _ : state) b.Next();
  state.SetItemsProcessed(b.Ids(symbols, 0) - first);
  state.counters["symbols"] = static_cast<double>(symbols.size());
}
BENCHMARK(BM_BacktestTicks100Symbols)->Unit(benchmark::kMicrosecond);

// One iteration = one backtest step at the next bar end; items = bars appended.
void BM_BacktestKlineBars100Symbols(benchmark::State& state) {
  Bench b;
  const auto symbols = Symbols(b.now);
  const int64_t minute = 60LL * 1000000000LL;
  b.Step({Chart(symbols, minute, 200)});
  const int64_t first = b.Ids(symbols, minute);
  for (auto _ : state) b.Next();
  state.SetItemsProcessed(b.Ids(symbols, minute) - first);
}
BENCHMARK(BM_BacktestKlineBars100Symbols)->Unit(benchmark::kMicrosecond);

// Ticks with the quotes of the same symbols subscribed too: each step also writes a quote
// record per symbol into the store. Items = ticks.
void BM_BacktestTicksAndQuotes100Symbols(benchmark::State& state) {
  Bench b;
  const auto symbols = Symbols(b.now);
  auto quotes = std::make_shared<marlo::md::SubscribeQuote>();
  quotes->symbols = std::set<std::string>(symbols.begin(), symbols.end());
  b.Step({Chart(symbols, 0, 200), quotes});
  const int64_t first = b.Ids(symbols, 0);
  for (auto _ : state) b.Next();
  state.SetItemsProcessed(b.Ids(symbols, 0) - first);
}
BENCHMARK(BM_BacktestTicksAndQuotes100Symbols)->Unit(benchmark::kMicrosecond);

// The same steps a fixed number of times, for instruction counts (valgrind --tool=callgrind):
// the difference between the two counts divided by 199 is the cost of one step.
BENCHMARK(BM_BacktestTicksAndQuotes100Symbols)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BacktestTicksAndQuotes100Symbols)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BacktestKlineBars100Symbols)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BacktestKlineBars100Symbols)->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace
