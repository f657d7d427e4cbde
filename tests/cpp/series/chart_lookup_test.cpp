// Tests of the chart-data lookups: first map before second, newer leaf version before older,
// missing leaves and children as missing data, and the highest bar id of the first map only.
#include <gtest/gtest.h>

#include "chart_fixture.h"
#include "series/chart_lookup.h"

namespace {

using namespace chart_fixture;
using BexaSdk2::BarOf;
using BexaSdk2::FindKlineSeries;
using BexaSdk2::FindTickSeries;
using BexaSdk2::HighestBarId;
using BexaSdk2::SeriesLastId;
using BexaSdk2::TickOf;

// The same symbol is put in the second map and then in the first, so the second lookup shows that
// the first-map node wins over the one already in the second map.
TEST(ChartLookupTest, SeriesAreFoundInEitherMapOfTheirTree) {
  marlo::ChartData chart;
  auto in_second = NewSeries();
  chart.root->tick_tree->second["SHFE.cu2201"] = in_second;
  EXPECT_EQ(FindTickSeries(chart, "SHFE.cu2201"), in_second);
  EXPECT_EQ(FindTickSeries(chart, "SHFE.au2112"), nullptr);
  auto in_first = NewSeries();
  chart.root->tick_tree->first["SHFE.cu2201"] = in_first;
  EXPECT_EQ(FindTickSeries(chart, "SHFE.cu2201"), in_first);

  // K-line series are found by symbol, then by duration in nanoseconds: 60000000000 is one minute
  // and is the only duration entered, so 300000000000 finds nothing.
  auto durations = std::make_shared<marlo::md::KlineDurations>();
  auto bars = NewSeries();
  durations->second[60000000000L] = bars;
  chart.root->kline_tree->second["SHFE.cu2201"] = durations;
  EXPECT_EQ(FindKlineSeries(*chart.root->kline_tree, "SHFE.cu2201", 60000000000), bars);
  EXPECT_EQ(FindKlineSeries(*chart.root->kline_tree, "SHFE.cu2201", 300000000000), nullptr);
  EXPECT_EQ(FindKlineSeries(*chart.root->kline_tree, "SHFE.au2112", 60000000000), nullptr);

  // A chart whose root is null reads as having no series rather than failing.
  marlo::ChartData bare;
  bare.root = nullptr;
  EXPECT_EQ(FindTickSeries(bare, "SHFE.cu2201"), nullptr);
}

TEST(ChartLookupTest, AnIdInBothMapsIsReadFromTheFirst) {
  auto series = NewSeries();
  // Id 3 only in the second map reads close 2; once the first map also holds id 3 with close 5,
  // the read gives 5.
  series->second->second[3] = Leaf(Bar(1, 2, 2, 2, 2));
  EXPECT_EQ(BarOf(*series, 3)->close, 2);
  series->second->first[3] = Leaf(Bar(1, 5, 5, 5, 5));
  EXPECT_EQ(BarOf(*series, 3)->close, 5);
  EXPECT_EQ(BarOf(*series, 4), nullptr);

  TickData tick;
  tick.last_price = 7;
  // A tick found only in the second map is still returned.
  series->third->second[9] = Leaf(tick);
  EXPECT_EQ(TickOf(*series, 9)->last_price, 7);
  EXPECT_EQ(TickOf(*series, 8), nullptr);
}

TEST(ChartLookupTest, ALeafIsReadFromItsNewerVersionWhenSet) {
  auto series = NewSeries();
  auto leaf = Leaf(Bar(1, 1, 1, 1, 1));
  series->second->first[0] = leaf;
  // The newer version is set after the leaf is stored, and the lookup reads it through the same
  // shared leaf, giving close 3 instead of 1.
  leaf->newer = std::make_shared<const KlineData>(Bar(1, 1, 3, 1, 3));
  EXPECT_EQ(BarOf(*series, 0)->close, 3);
  // A leaf without any version holds no value: the entry reads as missing.
  series->second->first[1] = std::make_shared<LeafNode<KlineData>>();
  EXPECT_EQ(BarOf(*series, 1), nullptr);

  EXPECT_EQ(SeriesLastId(*series), -1);  // the information leaf holds no value yet
  // An older version holding a default-built information value still reads as -1.
  series->first->older = std::make_shared<const marlo::md::KlineSeriesInfo>();
  EXPECT_EQ(SeriesLastId(*series), -1);
  // SetLastId writes the newer version, which is read before the older one.
  SetLastId(*series, 41);
  EXPECT_EQ(SeriesLastId(*series), 41);
}

TEST(ChartLookupTest, TheHighestBarIdComesFromTheFirstMapOnly) {
  auto series = NewSeries();
  EXPECT_FALSE(HighestBarId(*series).has_value());
  // Id 50 in the second map does not count; with ids 7 and 12 in the first map, the answer is 12
  // although 50 is larger.
  series->second->second[50] = Leaf(Bar(1, 1, 1, 1, 1));
  EXPECT_FALSE(HighestBarId(*series).has_value());
  series->second->first[7] = Leaf(Bar(1, 1, 1, 1, 1));
  series->second->first[12] = Leaf(Bar(1, 1, 1, 1, 1));
  EXPECT_EQ(HighestBarId(*series), 12);
}

TEST(ChartLookupTest, MissingChildrenReadAsMissingData) {
  // A node built without NewSeries has null children, and each lookup must read that as missing
  // data.
  marlo::md::SeriesNode empty;
  EXPECT_EQ(SeriesLastId(empty), -1);
  EXPECT_EQ(BarOf(empty, 0), nullptr);
  EXPECT_EQ(TickOf(empty, 0), nullptr);
  EXPECT_FALSE(HighestBarId(empty).has_value());
}

}  // namespace
