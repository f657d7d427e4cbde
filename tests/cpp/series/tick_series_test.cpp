// Tests of the tick series buffer: the refresh table (first fill, short history, jumps below and
// above the window, a missing id, a last id that goes down), the column order and the wrapper.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "series/kline.h"

namespace {

using namespace chart_fixture;
using BexaSdk2::TickWrapper;

// Columns per row: the id, datetime, trading day, four prices, five ask levels and five bid levels
// of price and volume, then volume, amount and open interest, as listed in the column test below.
constexpr int kWidth = 30;
constexpr int kZeroRow = -1000000;  // a row that must hold zeros only, id included

// The series as the core publishes it at one step: every tick from 0 to `last_id` except the
// missing ones, each with last_price id × 10 + step, so a row shows the step it was read in.
struct Step {
  int last_id;
  std::set<int> missing;
};

// `count` rows from `first_row` holding consecutive ids from `first_id` read at step `step`, or
// all-zero rows when first_id is kZeroRow.
struct Segment {
  int first_row;
  int count;
  int first_id;
  int step;
};

struct RefreshCase {
  const char* name;
  int rows;
  std::vector<Step> steps;
  std::vector<Segment> expected;
  int final_last_id;
};

// Replaces the whole series with one step's view, so each refresh sees exactly what that step
// published. For example, at step index 1, id 1001 gets last_price 10011.
void Publish(SeriesNode& series, const Step& step, int step_index) {
  // Without the clear, ticks from an earlier step would stay in the series with that step's price
  // digit, and a case could pass on stale leaves.
  series.third->first.clear();
  for (int id = 0; id <= step.last_id; ++id) {
    if (step.missing.count(id)) continue;
    TickData tick;
    tick.last_price = id * 10.0 + step_index;
    PutTick(series, id, tick);
  }
  SetLastId(series, step.last_id);
}

TEST(TickSeriesTest, RefreshTable) {
  // Each expected segment is {first row, row count, first id, step}. For example, "short history
  // then growth" goes from 50 to 120. That is a shift of 70, so the 149 zero rows shrink to 79.
  // Rows 79..129 keep ids 0..50 read at step 0, and rows 130..199 hold ids 51..120 read at step 1.
  const std::vector<RefreshCase> cases = {
      {"first fill writes the last rows ids", 200, {{1000, {}}}, {{0, 200, 801, 0}}, 1000},
      {"short history leaves the top rows zero", 200, {{50, {}}},
       {{0, 149, kZeroRow, 0}, {149, 51, 0, 0}}, 50},
      {"jump below the window moves the kept rows", 200, {{1000, {}}, {1100, {}}},
       {{0, 100, 901, 0}, {100, 100, 1001, 1}}, 1100},
      {"jump by the window rewrites every row", 200, {{1000, {}}, {1200, {}}},
       {{0, 200, 1001, 1}}, 1200},
      {"jump above the window rewrites every row", 200, {{1000, {}}, {1500, {}}},
       {{0, 200, 1301, 1}}, 1500},
      {"short history then growth keeps zero rows zero", 200, {{50, {}}, {120, {}}},
       {{0, 79, kZeroRow, 0}, {79, 51, 0, 0}, {130, 70, 51, 1}}, 120},
      {"a decreasing last id changes nothing", 200, {{1000, {}}, {990, {}}},
       {{0, 200, 801, 0}}, 1000},
      {"an unchanged last id reads nothing again", 5, {{10, {}}, {10, {}}},
       {{0, 5, 6, 0}}, 10},
      {"one new tick moves every row up by one", 5, {{10, {}}, {11, {}}},
       {{0, 4, 7, 0}, {4, 1, 11, 1}}, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh wrapper per case, so no rows or last id carry over from the previous case.
    TickWrapper wrapper(c.rows);
    wrapper.series = NewSeries();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      Publish(*wrapper.series, c.steps[i], static_cast<int>(i));
      // Refresh runs after every step, not only the last one. The step digit in each row then
      // shows which refresh wrote it, for example 9 for id 900 read at step 0 versus 11 for id
      // 1001 read at step 1.
      wrapper.Refresh();
    }
    EXPECT_EQ(wrapper.last_id, c.final_last_id);
    // The data is one flat row-major buffer of rows × kWidth doubles, and row r starts at r *
    // kWidth.
    ASSERT_EQ(wrapper.data.size(), static_cast<std::size_t>(c.rows) * kWidth);
    for (const auto& segment : c.expected) {
      for (int n = 0; n < segment.count; ++n) {
        const int row = segment.first_row + n;
        const double* cells = wrapper.data.data() + row * kWidth;
        // Zero rows are checked in all 30 cells. At step 0, id 0 also has 0 in cells 0 and 3, so
        // those two cells alone could not tell it from an empty row.
        if (segment.first_id == kZeroRow) {
          for (int col = 0; col < kWidth; ++col) ASSERT_EQ(cells[col], 0.0) << row << "," << col;
          continue;
        }
        const int id = segment.first_id + n;
        // Column 0 is the id and column 3 is last_price, as in the column order test.
        ASSERT_EQ(cells[0], id) << "row " << row;
        ASSERT_EQ(cells[3], id * 10.0 + segment.step) << "row " << row;
      }
    }
  }
}

TEST(TickSeriesTest, AMissingTickGivesItsIdAndZeros) {
  TickWrapper wrapper(5);
  wrapper.series = NewSeries();
  // Publishes ids 0..10 without 8 at step 3. With 5 rows the window is ids 6..10, so 6, 7 and 10
  // read 63, 73 and 103.
  Publish(*wrapper.series, {10, {8}}, 3);
  // Replaces id 9's filled leaf with one that has no record. Id 8 has no leaf at all, id 9 has a
  // leaf without a value, and both must come out as the id followed by zeros.
  wrapper.series->third->first[9] = std::make_shared<marlo::LeafNode<TickData>>();  // no value
  wrapper.Refresh();
  for (int row = 0; row < 5; ++row) {
    const double* cells = wrapper.data.data() + row * kWidth;
    const int id = 6 + row;
    EXPECT_EQ(cells[0], id);
    EXPECT_EQ(cells[3], id == 8 || id == 9 ? 0.0 : id * 10.0 + 3) << id;
  }
}

TEST(TickSeriesTest, NothingHappensWithoutASeriesOrWithoutData) {
  TickWrapper wrapper(3);
  // Without any series the refresh does nothing, and last_id keeps its starting value of -1.
  wrapper.Refresh();
  EXPECT_EQ(wrapper.last_id, -1);
  wrapper.series = NewSeries();  // last id still -1
  wrapper.Refresh();
  EXPECT_EQ(wrapper.last_id, -1);
  EXPECT_EQ(wrapper.data, std::vector<double>(3 * kWidth, 0.0));
}

TEST(TickSeriesTest, ColumnsGroupTheAskLevelsBeforeTheBidLevels) {
  TickWrapper wrapper(1);
  const std::vector<std::string>& names = wrapper.columns;
  const std::vector<std::string> expected = {
      "id", "datetime", "trading_day", "last_price", "average", "highest", "lowest",
      "ask_price1", "ask_volume1", "ask_price2", "ask_volume2", "ask_price3", "ask_volume3",
      "ask_price4", "ask_volume4", "ask_price5", "ask_volume5", "bid_price1", "bid_volume1",
      "bid_price2", "bid_volume2", "bid_price3", "bid_volume3", "bid_price4", "bid_volume4",
      "bid_price5", "bid_volume5", "volume", "amount", "open_interest"};
  EXPECT_EQ(names, expected);

  TickData t;
  t.datetime = 1638322205250000000;
  t.trading_day = 20211201;
  // Each field gets a distinct value, and bids and asks are set interleaved. Any swapped column,
  // or output that follows the order of assignment rather than the column list, changes the row.
  t.last_price = 3, t.average = 4, t.highest = 5, t.lowest = 6;
  t.bid_price1 = 101, t.ask_price1 = 201, t.bid_price2 = 102, t.ask_price2 = 202;
  t.bid_price3 = 103, t.ask_price3 = 203, t.bid_price4 = 104, t.ask_price4 = 204;
  t.bid_price5 = 105, t.ask_price5 = 205;
  t.bid_volume1 = 11, t.ask_volume1 = 21, t.bid_volume2 = 12, t.ask_volume2 = 22;
  t.bid_volume3 = 13, t.ask_volume3 = 23, t.bid_volume4 = 14, t.ask_volume4 = 24;
  t.bid_volume5 = 15, t.ask_volume5 = 25;
  // Volume and open interest are above the 32-bit integer range, so narrowing on the way to the
  // double row would show.
  t.volume = 5000000000LL, t.open_interest = 7000000000LL, t.amount = 1.5e12;
  wrapper.series = NewSeries();
  PutTick(*wrapper.series, 0, t);
  SetLastId(*wrapper.series, 0);
  wrapper.Refresh();
  // A one-row wrapper, so the whole buffer is exactly that row's 30 cells.
  const std::vector<double> row(wrapper.data.begin(), wrapper.data.end());
  const std::vector<double> want = {
      0, 1638322205250000000.0, 20211201, 3, 4, 5, 6, 201, 21, 202, 22, 203, 23, 204, 24, 205, 25,
      101, 11, 102, 12, 103, 13, 104, 14, 105, 15, 5000000000.0, 1.5e12, 7000000000.0};
  EXPECT_EQ(row, want);
}

}  // namespace
