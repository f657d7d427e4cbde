// Test helpers that build chart-data series the way the core fills them: the series information
// leaf, bars and ticks by id in the first or second map, values in the older or newer version, and
// a K-line series' place in its tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "marlo/chart_data.h"

namespace chart_fixture {

using marlo::LeafNode;
using marlo::md::KlineData;
using marlo::md::SeriesNode;
using marlo::md::TickData;

inline std::shared_ptr<SeriesNode> NewSeries() {
  auto node = std::make_shared<SeriesNode>();
  node->first = std::make_shared<LeafNode<marlo::md::KlineSeriesInfo>>();
  node->second = std::make_shared<marlo::DictNode<int, LeafNode<KlineData>>>();
  node->third = std::make_shared<marlo::DictNode<int, LeafNode<TickData>>>();
  return node;
}

// The first-map slot of the K-line series of `symbol` and `duration_ns` in `tree`, the symbol's
// durations node created when missing; empty until a series is put in it.
inline std::shared_ptr<SeriesNode>& KlineSlot(marlo::md::KlineTree& tree, const std::string& symbol,
                                              int64_t duration_ns) {
  auto& durations = tree.first[symbol];
  if (!durations) durations = std::make_shared<marlo::md::KlineDurations>();
  return durations->first[static_cast<long>(duration_ns)];
}

inline void SetLastId(SeriesNode& series, int32_t last_id) {
  auto info = std::make_shared<marlo::md::KlineSeriesInfo>();
  info->last_id = last_id;
  series.first->newer = info;
}

template <typename T>
std::shared_ptr<LeafNode<T>> Leaf(const T& value) {
  auto leaf = std::make_shared<LeafNode<T>>();
  leaf->older = std::make_shared<const T>(value);
  return leaf;
}

inline void PutTick(SeriesNode& series, int id, const TickData& tick) {
  series.third->first[id] = Leaf(tick);
}

inline void PutBar(SeriesNode& series, int id, const KlineData& bar) {
  series.second->first[id] = Leaf(bar);
}

inline KlineData Bar(int64_t datetime, double open, double high, double low, double close,
                     int64_t volume = 10, int32_t open_oi = 100, int32_t close_oi = 110) {
  KlineData bar;
  bar.datetime = datetime;
  bar.open = open;
  bar.high = high;
  bar.low = low;
  bar.close = close;
  bar.volume = volume;
  bar.open_oi = open_oi;
  bar.close_oi = close_oi;
  return bar;
}

}  // namespace chart_fixture
