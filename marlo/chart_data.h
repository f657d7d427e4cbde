// The chart data: the core's versioned tree of tick and K-line series, which it updates in place
// during its steps and hands out through BexaApi::GetChartData.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace marlo {

// A keyed node. Lookups search `first`, then `second`. The core keeps every entry in `first`;
// `second` stays empty.
template <typename K, typename V>
struct DictNode {
  int64_t version = 0;  // update serial of the last change (no reader uses it)
  std::map<K, std::shared_ptr<V>> first;
  std::map<K, std::shared_ptr<V>> second;

  // The entry of `key` (first map, then second), or null.
  std::shared_ptr<V> Find(const K& key) const {
    auto it = first.find(key);
    if (it != first.end()) return it->second;
    it = second.find(key);
    return it != second.end() ? it->second : nullptr;
  }
};

// A node with three children of fixed kinds, named by `Key`.
template <typename Key, typename A, typename B, typename C>
struct EnumNode {
  // Update serial of the step that last changed the node: a version at least the chart data's
  // current serial means "changed in the last step".
  int64_t version = 0;
  std::shared_ptr<A> first;
  std::shared_ptr<B> second;
  std::shared_ptr<C> third;
};

// One value in two versions. The core writes `older` when the value is created and `newer` when
// it changes afterwards (a forming bar); readers take Latest().
template <typename T>
struct LeafNode {
  int64_t version = 0;  // update serial of the last change (no reader uses it)
  std::shared_ptr<const T> older;
  std::shared_ptr<const T> newer;

  // The newer version when set, else the older one; null when the leaf holds no value.
  std::shared_ptr<const T> Latest() const { return newer ? newer : older; }
};

namespace md {

// Names of the three children of a series node.
enum class MdInfoDataKey : int32_t {
  kSeriesInfo = 0,
  kKlines = 1,
  kTicks = 2,
};

// What a series holds as a whole.
struct KlineSeriesInfo {
  int32_t last_id = -1;    // id of the newest bar or tick; -1 while the series has no data
  int32_t view_width = 0;  // how many bars or ticks the series keeps
  int64_t duration = 0;    // bar duration in ns; 0 for a tick series
};

// One bar.
struct KlineData {
  int64_t datetime = 0;  // bar start, ns since the Unix epoch
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  int64_t volume = 0;     // traded in the bar
  int32_t open_oi = 0;    // open interest at the bar's first tick
  int32_t close_oi = 0;   // open interest at the bar's last tick
};

// One tick: the quote at one instant. Book levels alternate bid and ask.
struct TickData {
  int64_t datetime = 0;     // ns since the Unix epoch
  int32_t trading_day = 0;  // YYYYMMDD
  double last_price = 0.0;
  double average = 0.0;
  double highest = 0.0;
  double lowest = 0.0;
  double bid_price1 = 0.0;
  double ask_price1 = 0.0;
  double bid_price2 = 0.0;
  double ask_price2 = 0.0;
  double bid_price3 = 0.0;
  double ask_price3 = 0.0;
  double bid_price4 = 0.0;
  double ask_price4 = 0.0;
  double bid_price5 = 0.0;
  double ask_price5 = 0.0;
  int32_t bid_volume1 = 0;
  int32_t ask_volume1 = 0;
  int32_t bid_volume2 = 0;
  int32_t ask_volume2 = 0;
  int32_t bid_volume3 = 0;
  int32_t ask_volume3 = 0;
  int32_t bid_volume4 = 0;
  int32_t ask_volume4 = 0;
  int32_t bid_volume5 = 0;
  int32_t ask_volume5 = 0;
  int64_t volume = 0;         // traded in the trading day so far
  int64_t open_interest = 0;
  double amount = 0.0;        // turnover of the trading day so far
};

// A series: its information, its bars by id and its ticks by id (a K-line series fills the
// bars, a tick series the ticks).
using SeriesNode = EnumNode<MdInfoDataKey, LeafNode<KlineSeriesInfo>,
                            DictNode<int, LeafNode<KlineData>>, DictNode<int, LeafNode<TickData>>>;
// Tick series by symbol.
using TickTree = DictNode<std::string, SeriesNode>;
// K-line series by symbol, then by bar duration in ns.
using KlineDurations = DictNode<long, SeriesNode>;
using KlineTree = DictNode<std::string, KlineDurations>;

}  // namespace md

// The root of the chart data: the tick tree, then the K-line tree.
struct ChartRoot {
  int64_t version = 0;  // update serial of the last change (no reader uses it)
  std::shared_ptr<md::TickTree> tick_tree = std::make_shared<md::TickTree>();
  std::shared_ptr<md::KlineTree> kline_tree = std::make_shared<md::KlineTree>();
};

// What GetChartData hands out: the serial of the core's latest update and the tree. Both trees
// exist from construction and are never replaced.
struct ChartData {
  int64_t update_serial = 0;
  std::shared_ptr<ChartRoot> root = std::make_shared<ChartRoot>();
};

}  // namespace marlo
