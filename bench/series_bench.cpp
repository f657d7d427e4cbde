// Benchmark of the K-line series: the native refresh that keeps a frame current when a new bar
// starts or the forming bar moves, for several frame lengths, a closing bar beside a memmove of the
// frame, and appending one row to a pandas DataFrame (what a script would pay to keep its own).
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_python.h"
#include "marlo/chart_data.h"
#include "series/kline.h"

namespace {

namespace py = pybind11;

constexpr int kRows = 10000;
constexpr int kExtraBars = 20000;  // bars beyond the window, one per measured new bar
constexpr int64_t kMinuteNs = 60000000000;

using marlo::LeafNode;
using marlo::md::KlineData;
using marlo::md::KlineSeriesInfo;

// One symbol's one-minute series holding every bar it will ever show, and the series
// information of each last id, built before the measurement.
struct Series {
  std::shared_ptr<marlo::md::KlineTree> tree = std::make_shared<marlo::md::KlineTree>();
  std::shared_ptr<marlo::md::SeriesNode> node = std::make_shared<marlo::md::SeriesNode>();
  std::vector<std::shared_ptr<const KlineSeriesInfo>> infos;

  explicit Series(int bars) {
    node->first = std::make_shared<LeafNode<KlineSeriesInfo>>();
    node->second = std::make_shared<marlo::DictNode<int, LeafNode<KlineData>>>();
    node->third = std::make_shared<marlo::DictNode<int, LeafNode<marlo::md::TickData>>>();
    for (int id = 0; id < bars; ++id) {
      KlineData bar;
      bar.datetime = 1772413200000000000 + id * kMinuteNs;
      bar.open = 67000 + id % 17;
      bar.high = bar.open + 30;
      bar.low = bar.open - 20;
      bar.close = bar.open + 10;
      bar.volume = 100 + id % 7;
      bar.open_oi = 190000 + id;
      bar.close_oi = 190001 + id;
      auto leaf = std::make_shared<LeafNode<KlineData>>();
      leaf->older = std::make_shared<const KlineData>(bar);
      node->second->first.emplace_hint(node->second->first.end(), id, std::move(leaf));
      auto info = std::make_shared<KlineSeriesInfo>();
      info->last_id = id;
      infos.push_back(std::move(info));
    }
    auto durations = std::make_shared<marlo::md::KlineDurations>();
    durations->first[kMinuteNs] = node;
    tree->first["SHFE.cu2605"] = durations;
  }
  void SetLast(int id) { node->first->older = infos[static_cast<std::size_t>(id)]; }
};

// A new bar per iteration: every row moves up by one bar. Argument: the frame's rows.
void BM_KlineFrameNewBar(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Series series(rows + kExtraBars);
  BexaSdk2::Kline kline(60, rows, {"SHFE.cu2605"});
  kline.kline_tree = series.tree;
  int last = rows - 1;
  series.SetLast(last);
  kline.RunOnce();
  const double* buffer = kline.values.data();
  for (auto _ : state) {
    if (last + 1 >= rows + kExtraBars) {
      state.SkipWithError("more iterations than prepared bars");
      break;
    }
    series.SetLast(++last);
    kline.RunOnce();
  }
  if (kline.values.data() != buffer) state.SkipWithError("the buffer was reallocated");
  state.counters["rows"] = rows;
}
BENCHMARK(BM_KlineFrameNewBar)->Arg(200)->Arg(kRows)->Iterations(kExtraBars)
    ->Unit(benchmark::kMicrosecond);

// The forming bar's price moves; no new bar. Argument: the frame's rows; the cost should not
// depend on it.
void BM_KlineFrameFormingBar(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Series series(rows);
  BexaSdk2::Kline kline(60, rows, {"SHFE.cu2605"});
  kline.kline_tree = series.tree;
  series.SetLast(rows - 1);
  kline.RunOnce();
  auto& leaf = *series.node->second->first.rbegin()->second;
  KlineData bar = *leaf.older;
  for (auto _ : state) {
    bar.close += 1;
    leaf.newer = std::make_shared<const KlineData>(bar);
    kline.RunOnce();
  }
  state.counters["rows"] = rows;
}
BENCHMARK(BM_KlineFrameFormingBar)->Arg(200)->Arg(2000)->Arg(8000)->Arg(kRows)
    ->Unit(benchmark::kMicrosecond);

// A closing bar of an 8,000-row frame timed beside a memmove of the frame's bytes by one row,
// alternately in each iteration so that both see the same machine; counters in microseconds
// and their ratio (the goal is at most 2).
void BM_KlineCloseVsMemmove(benchmark::State& state) {
  constexpr int kCloseRows = 8000;
  Series series(kCloseRows + kExtraBars);
  BexaSdk2::Kline kline(60, kCloseRows, {"SHFE.cu2605"});
  kline.kline_tree = series.tree;
  int last = kCloseRows - 1;
  series.SetLast(last);
  kline.RunOnce();
  std::vector<double> frame(kline.values.size(), 1.0);
  const std::size_t row = BexaSdk2::kKlineBlockColumns;
  double close_seconds = 0.0;
  double move_seconds = 0.0;
  for (auto _ : state) {
    if (last + 1 >= kCloseRows + kExtraBars) {
      state.SkipWithError("more iterations than prepared bars");
      break;
    }
    series.SetLast(++last);
    auto begin = std::chrono::steady_clock::now();
    kline.RunOnce();
    auto middle = std::chrono::steady_clock::now();
    std::memmove(frame.data(), frame.data() + row, (frame.size() - row) * sizeof(double));
    benchmark::ClobberMemory();
    auto end = std::chrono::steady_clock::now();
    close_seconds += std::chrono::duration<double>(middle - begin).count();
    move_seconds += std::chrono::duration<double>(end - middle).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["close_us"] = 1e6 * close_seconds / n;
  state.counters["memmove_us"] = 1e6 * move_seconds / n;
  state.counters["ratio"] = move_seconds > 0 ? close_seconds / move_seconds : 0.0;
}
BENCHMARK(BM_KlineCloseVsMemmove)->Iterations(kExtraBars)->Unit(benchmark::kMicrosecond);

// A script keeping its own frame: one row appended to a 10,000-row DataFrame per bar.
void BM_PandasFrameAppendRow(benchmark::State& state) {
  bench_python::StartPython();
  py::gil_scoped_acquire gil;
  py::dict scope;
  try {
    py::exec(R"(
import numpy as np
import pandas as pd
columns = ["datetime", "id", "open", "high", "low", "close", "volume", "open_oi", "close_oi",
           "duration"]
frame = pd.DataFrame(np.random.default_rng(1).random((10000, 10)), columns=columns)
def append(frame=frame):
    row = pd.DataFrame([[1.7e18, 10000.0, 1.0, 2.0, 0.5, 1.5, 10.0, 5.0, 6.0, 60.0]],
                       columns=columns)
    return pd.concat([frame, row], ignore_index=True)
)",
             scope);
  } catch (const py::error_already_set& e) {
    state.SkipWithError(e.what());
    return;
  }
  py::object append = scope["append"];
  for (auto _ : state) {
    py::object grown = append();
    benchmark::DoNotOptimize(grown.ptr());
  }
  state.counters["rows"] = 10000;
}
BENCHMARK(BM_PandasFrameAppendRow)->Unit(benchmark::kMicrosecond);

}  // namespace
