// Benchmarks of the record store: futures orders applied through a store with ten order views,
// and one core step's publication with 100 touched nodes in a small and in a huge store.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "marlo/node_db.h"
#include "marlo/records.h"

namespace {

using marlo::future::Order;

// Records per second through ApplyActionContent with ten views of futures orders, each keeping
// one account's orders of one trading unit under the order id (as the accounts' views do), plus
// the core step every 1,000 records.
void BM_ApplyOrdersWithTenViews(benchmark::State& state) {
  marlo::BexaNodeDb db;
  std::vector<std::shared_ptr<marlo::NodeDbView<Order>>> views;
  for (int i = 0; i < 10; ++i) {
    const std::string account = "acc" + std::to_string(i % 5);
    const int unit = i / 5;
    views.push_back(db.CreateView<Order>(
        [account, unit](const std::shared_ptr<const Order>& order) {
          return order->user_key == account && order->unit_id == unit;
        },
        [](const std::shared_ptr<const Order>& order) { return order->order_id; }));
  }
  std::vector<std::shared_ptr<const Order>> records;
  for (int i = 0; i < 10000; ++i) {
    auto order = std::make_shared<Order>();
    order->user_key = "acc" + std::to_string(i % 5);
    order->unit_id = (i / 5) % 2;
    order->order_id = std::to_string(i % 2000);
    order->volume_orign = i;
    records.push_back(std::move(order));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.ReplaceRecord(records[next]));
    if (++next == records.size()) next = 0;
    if (next % 1000 == 0) db.FinishStep();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyOrdersWithTenViews);

// One FinishStep after 100 of the store's nodes were written; the store holds range(0) nodes.
// The cost should not depend on the store's size.
void BM_PublishStepWith100Touched(benchmark::State& state) {
  const int node_count = static_cast<int>(state.range(0));
  marlo::BexaNodeDb db;
  auto record = std::make_shared<const Order>();
  std::vector<std::string> keys;
  keys.reserve(node_count);
  for (int i = 0; i < node_count; ++i) {
    keys.push_back("k" + std::to_string(i));
    db.WriteRecord<Order>(keys.back(), record);
    if (i % 10000 == 9999) db.FinishStep();
  }
  db.FinishStep();
  db.FinishStep();
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 100; ++i) {
      db.WriteRecord<Order>(keys[next], record);
      next = (next + 9973) % node_count;
    }
    state.ResumeTiming();
    db.FinishStep();
  }
}
BENCHMARK(BM_PublishStepWith100Touched)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The same a fixed number of times, for instruction counts (valgrind --tool=callgrind, counting
// inside FinishStep only): the difference between the two counts divided by 200 is one step.
BENCHMARK(BM_PublishStepWith100Touched)->Arg(10000)->Arg(1000000)->Iterations(1);
BENCHMARK(BM_PublishStepWith100Touched)->Arg(10000)->Arg(1000000)->Iterations(201);

// One core step of a quote feed: 100 instrument records written under their symbols (a new
// record for each, as the market writes its quotes) and the step finished. Items = writes.
void BM_WriteQuotesAndFinishStep(benchmark::State& state) {
  marlo::BexaNodeDb db;
  constexpr int kSymbols = 100;
  constexpr int kRounds = 4;
  std::vector<std::shared_ptr<const marlo::md::Instrument>> records;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kSymbols; ++i) {
      auto record = std::make_shared<marlo::md::Instrument>();
      record->symbol = "SHFE.cu2" + std::to_string(400 + i);
      record->last_price = round;
      records.push_back(std::move(record));
    }
  }
  std::shared_ptr<marlo::ContentNode<marlo::md::Instrument>> kept;
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSymbols; ++i) {
      const auto& record = records[round * kSymbols + i];
      kept = db.WriteRecord<marlo::md::Instrument>(record->symbol, record);
    }
    db.FinishStep();
    round = (round + 1) % kRounds;
  }
  state.SetItemsProcessed(state.iterations() * kSymbols);
}
BENCHMARK(BM_WriteQuotesAndFinishStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteQuotesAndFinishStep)->Iterations(1);
BENCHMARK(BM_WriteQuotesAndFinishStep)->Iterations(201);

// Applies a fixed number of times: the difference divided by 20,000 is one apply.
BENCHMARK(BM_ApplyOrdersWithTenViews)->Iterations(10000);
BENCHMARK(BM_ApplyOrdersWithTenViews)->Iterations(30000);

}  // namespace
