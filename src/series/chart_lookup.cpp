// The chart-data lookups: a keyed node is searched in its first map, then its second; a leaf's
// value is its newer version when set, else its older one; a missing child reads as missing data.
#include "series/chart_lookup.h"

namespace BexaSdk2 {

std::shared_ptr<marlo::md::SeriesNode> FindTickSeries(const marlo::ChartData& chart,
                                                      const std::string& symbol) {
  if (!chart.root || !chart.root->tick_tree) return nullptr;
  return chart.root->tick_tree->Find(symbol);
}

std::shared_ptr<marlo::md::SeriesNode> FindKlineSeries(const marlo::md::KlineTree& tree,
                                                       const std::string& symbol,
                                                       int64_t duration_ns) {
  const auto durations = tree.Find(symbol);
  if (!durations) return nullptr;
  return durations->Find(static_cast<long>(duration_ns));
}

int32_t SeriesLastId(const marlo::md::SeriesNode& series) {
  if (!series.first) return -1;
  const auto info = series.first->Latest();
  return info ? info->last_id : -1;
}

std::shared_ptr<const marlo::md::KlineData> BarOf(const marlo::md::SeriesNode& series, int id) {
  if (!series.second) return nullptr;
  const auto leaf = series.second->Find(id);
  return leaf ? leaf->Latest() : nullptr;
}

std::shared_ptr<const marlo::md::TickData> TickOf(const marlo::md::SeriesNode& series, int id) {
  if (!series.third) return nullptr;
  const auto leaf = series.third->Find(id);
  return leaf ? leaf->Latest() : nullptr;
}

std::optional<int32_t> HighestBarId(const marlo::md::SeriesNode& series) {
  if (!series.second || series.second->first.empty()) return std::nullopt;
  return series.second->first.rbegin()->first;
}

}  // namespace BexaSdk2
