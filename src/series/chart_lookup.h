// The lookups through which tick and K-line series read the core's chart data: series by symbol
// (and bar duration), a series' last id, a bar or tick by id, and the highest bar id.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "marlo/chart_data.h"

namespace BexaSdk2 {

// The tick series of `symbol` in the tick tree, or null (also for a null tree).
std::shared_ptr<marlo::md::SeriesNode> FindTickSeries(const marlo::ChartData& chart,
                                                      const std::string& symbol);
// The K-line series of `symbol` and `duration_ns` in the K-line tree, or null.
std::shared_ptr<marlo::md::SeriesNode> FindKlineSeries(const marlo::md::KlineTree& tree,
                                                       const std::string& symbol,
                                                       int64_t duration_ns);
// The series' last id from its information leaf; -1 (no data yet) when the leaf holds no value.
int32_t SeriesLastId(const marlo::md::SeriesNode& series);
// The bar or tick of `id`, or null when the series lacks it or its leaf holds no value.
std::shared_ptr<const marlo::md::KlineData> BarOf(const marlo::md::SeriesNode& series, int id);
std::shared_ptr<const marlo::md::TickData> TickOf(const marlo::md::SeriesNode& series, int id);
// The largest key of the bars child's first map; none when that map is empty.
std::optional<int32_t> HighestBarId(const marlo::md::SeriesNode& series);

}  // namespace BexaSdk2
