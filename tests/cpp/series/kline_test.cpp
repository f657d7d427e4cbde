// Tests of the K-line series buffer: key and column names, the cell rule and its flags, refreshes
// with a missing bar, a short series, a series not there yet, two symbols, and IsChanging.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "series/kline.h"

namespace {

using namespace chart_fixture;
using BexaSdk2::ApplyKlineCell;
using BexaSdk2::Kline;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// One minute in nanoseconds, the unit in which the tree's duration keys are written.
constexpr int64_t kMinute = 60000000000;

TEST(KlineTest, KeyAndColumnNames) {
  // The key joins the symbols with underscores and appends the duration in seconds; with no
  // symbols it is just the duration.
  EXPECT_EQ(Kline::MakeKey({"SHFE.cu2201"}, 60), "SHFE.cu2201_60");
  EXPECT_EQ(Kline::MakeKey({"A", "B"}, 300), "A_B_300");
  EXPECT_EQ(Kline::MakeKey({}, 60), "60");
  EXPECT_EQ(Kline::MakeKey({"A"}, 2147472000), "A_2147472000");

  // Each symbol takes 10 columns, so two symbols give 20 columns, and 4 rows give 80 cells, all
  // starting at 0 with flag 0.
  Kline two(300, 4, {"A", "B"});
  EXPECT_EQ(two.key, "A_B_300");
  EXPECT_EQ(two.rows, 4);
  EXPECT_EQ(two.cols, 20);
  const std::vector<std::string> expected = {
      "datetime", "id", "open", "high", "low", "close", "volume", "open_oi", "close_oi",
      "duration", "datetime1", "id1", "open1", "high1", "low1", "close1", "volume1", "open_oi1",
      "close_oi1", "duration1"};
  // The second symbol's columns repeat the first's names with the suffix 1.
  EXPECT_EQ(two.columns, expected);
  EXPECT_EQ(two.values, std::vector<double>(80, 0.0));
  EXPECT_EQ(two.flags, std::vector<uint8_t>(80, 0));
  // Each content keeps its symbol, its duration and the row count as data_length; its ids stay -1
  // until a refresh finds the series.
  ASSERT_EQ(two.contents.size(), 2u);
  EXPECT_EQ(two.contents[1]->symbol, "B");
  EXPECT_EQ(two.contents[1]->duration_seconds, 300);
  EXPECT_EQ(two.contents[1]->data_length, 4);
  EXPECT_EQ(two.contents[1]->first_id, -1);
  EXPECT_EQ(two.contents[1]->last_id, -1);
  EXPECT_FALSE(two.IsReady());

  // With no symbols there is nothing left to wait for, so the buffer is ready and nothing is
  // changing.
  Kline none(60, 3, {});
  EXPECT_EQ(none.key, "60");
  EXPECT_EQ(none.cols, 0);
  EXPECT_TRUE(none.IsReady());
  EXPECT_FALSE(none.IsChanging(nullptr));
}

TEST(KlineTest, CellRule) {
  struct Case {
    double stored, x, want;
    uint8_t flag;
  };
  // Each case gives the stored value, the incoming value, the value expected after the rule, and
  // the flag. A move of 5e-7 keeps the stored value with flag 0, while a move of 2e-6 is taken
  // with flag 1. NaN over NaN leaves flag 0, and NaN to a number or a number to NaN sets it.
  const std::vector<Case> cases = {
      {0.0, 1.0, 1.0, 1},         {1.0, 1.0000005, 1.0, 0},  {1.0, 0.9999995, 1.0, 0},
      {1.0, 1.000002, 1.000002, 1}, {kNaN, kNaN, kNaN, 0},   {1.0, kNaN, kNaN, 1},
      {kNaN, 2.0, 2.0, 1},        {kNaN, 0.0, 0.0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " <- " + std::to_string(c.x));
    double value = c.stored;
    uint8_t flag = 0;
    ApplyKlineCell(value, flag, c.x);
    // NaN never compares equal, so an expected NaN is checked with isnan.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(value));
    } else {
      EXPECT_EQ(value, c.want);
    }
    EXPECT_EQ(flag, c.flag);
  }
}

// A one-minute series of `symbol` in a fresh K-line tree.
struct Tree {
  std::shared_ptr<marlo::md::KlineTree> tree = std::make_shared<marlo::md::KlineTree>();
  std::shared_ptr<SeriesNode> Add(const std::string& symbol, int64_t duration_ns = kMinute) {
    // Each call puts a fresh series in the slot, replacing any series already there.
    return KlineSlot(*tree, symbol, duration_ns) = NewSeries();
  }
};

// Base time plus id minutes in nanoseconds, so consecutive bars are one minute apart.
int64_t T(int id) { return 1638322200000000000 + id * kMinute; }

// Bars ids from..to of a rising series: bar i opens at 100 + i, closes at 100.5 + i, trades i
// lots and holds 100 + i contracts open at its start and 110 + i at its end.
void Fill(SeriesNode& series, int from, int to) {
  for (int id = from; id <= to; ++id) {
    PutBar(series, id, Bar(T(id), 100 + id, 101 + id, 99 + id, 100.5 + id, id, 100 + id, 110 + id));
  }
  // The last id is set to `to`, so each Fill also moves the series' last id.
  SetLastId(series, to);
}

double Cell(const Kline& k, int row, const std::string& column) {
  const auto it = std::find(k.columns.begin(), k.columns.end(), column);
  // Cells are row-major: row times cols, plus the column's index in the name list.
  return k.values[row * k.cols + (it - k.columns.begin())];
}
int Flag(const Kline& k, int row, const std::string& column) {
  const auto it = std::find(k.columns.begin(), k.columns.end(), column);
  return k.flags[row * k.cols + (it - k.columns.begin())];
}

TEST(KlineTest, FirstRefreshFillsEveryRowAndFlagsIt) {
  Tree t;
  auto s = t.Add("SHFE.cu2201");
  Fill(*s, 0, 9);
  Kline k(60, 3, {"SHFE.cu2201"});
  // Before kline_tree is bound there is no series to find, so the buffer stays not ready.
  k.RunOnce();  // nothing bound yet
  EXPECT_FALSE(k.IsReady());
  k.kline_tree = t.tree;
  k.RunOnce();
  EXPECT_TRUE(k.IsReady());
  // Three rows ending at last id 9 start at 9 - 3 + 1 = 7.
  EXPECT_EQ(k.contents[0]->first_id, 7);
  EXPECT_EQ(k.contents[0]->last_id, 9);
  // Bar 7: datetime T(7), id 7, open 107, high 108, low 106, close 107.5, volume 7, open_oi 107,
  // close_oi 117, duration 60.
  const std::vector<double> row0 = {static_cast<double>(T(7)), 7, 107, 108, 106, 107.5, 7, 107,
                                    117, 60};
  EXPECT_EQ(std::vector<double>(k.values.begin(), k.values.begin() + 10), row0);
  EXPECT_EQ(Cell(k, 2, "id"), 9);
  // Every cell started at 0, so the first refresh flags the cells it fills.
  EXPECT_TRUE(k.IsChanging(nullptr));
  const std::string close = "close";
  EXPECT_TRUE(k.IsChanging(&close));

  // A refresh that changes nothing clears every flag.
  k.RunOnce();
  EXPECT_FALSE(k.IsChanging(nullptr));
  EXPECT_FALSE(k.IsChanging(&close));
}

TEST(KlineTest, APriceMoveFlagsOnlyTheLastRowAndANewBarMovesEveryRow) {
  Tree t;
  auto s = t.Add("X");
  Fill(*s, 0, 9);
  Kline k(60, 3, {"X"});
  k.kline_tree = t.tree;
  k.RunOnce();

  // The forming bar's close and high move, in its leaf's newer version.
  s->second->first[9]->newer = std::make_shared<const KlineData>(Bar(T(9), 109, 112, 108, 111.5, 9, 109, 119));
  k.RunOnce();
  for (int row = 0; row < 3; ++row) {
    for (const auto& column : k.columns) {
      const bool moved = row == 2 && (column == "high" || column == "close");
      EXPECT_EQ(Flag(k, row, column), moved ? 1 : 0) << row << " " << column;
    }
  }
  EXPECT_EQ(Cell(k, 2, "close"), 111.5);
  const std::string high = "high", low = "low", unknown = "nope";
  EXPECT_TRUE(k.IsChanging(&high));
  EXPECT_FALSE(k.IsChanging(&low));
  // A column name that is not in the buffer reads as not changing.
  EXPECT_FALSE(k.IsChanging(&unknown));

  // A new bar: every row moves up by one; only the duration column keeps flag 0.
  Fill(*s, 10, 10);
  k.RunOnce();
  EXPECT_EQ(Cell(k, 0, "id"), 8);
  EXPECT_EQ(Cell(k, 2, "id"), 10);
  for (int row = 0; row < 3; ++row) {
    for (const auto& column : k.columns) {
      EXPECT_EQ(Flag(k, row, column), column == "duration" ? 0 : 1) << row << " " << column;
    }
  }
}

TEST(KlineTest, AMissingBarShowsNaNWithItsIdAndDuration) {
  Tree t;
  auto s = t.Add("X");
  Fill(*s, 0, 9);
  // With bar 8 erased, row 1 still shows id 8 and the duration, and NaN everywhere else.
  s->second->first.erase(8);
  Kline k(60, 3, {"X"});
  k.kline_tree = t.tree;
  k.RunOnce();
  for (const auto& column : k.columns) {
    if (column == "id") {
      EXPECT_EQ(Cell(k, 1, column), 8);
    } else if (column == "duration") {
      EXPECT_EQ(Cell(k, 1, column), 60);
    } else {
      EXPECT_TRUE(std::isnan(Cell(k, 1, column))) << column;
    }
  }
  EXPECT_EQ(Cell(k, 2, "close"), 109.5);
}

TEST(KlineTest, AShortSeriesShowsNaNRowsAtTheTopWithIdsBelowTheFirstBar) {
  Tree t;
  auto s = t.Add("X");
  // With bars 0..1 and 4 rows, the first id is 1 - 4 + 1 = -2, so ids -2 and -1 have no bar.
  Fill(*s, 0, 1);
  Kline k(60, 4, {"X"});
  k.kline_tree = t.tree;
  k.RunOnce();
  EXPECT_EQ(k.contents[0]->first_id, -2);
  EXPECT_EQ(Cell(k, 0, "id"), -2);
  EXPECT_EQ(Cell(k, 1, "id"), -1);
  EXPECT_TRUE(std::isnan(Cell(k, 0, "close")) && std::isnan(Cell(k, 1, "open")));
  EXPECT_EQ(Cell(k, 2, "close"), 100.5);
  EXPECT_EQ(Cell(k, 3, "close"), 101.5);
}

TEST(KlineTest, TheLastIdIsCappedByTheHighestBar) {
  Tree t;
  auto s = t.Add("X");
  Fill(*s, 0, 5);
  // The last id is the smaller of the information's 7 and the highest bar 5.
  SetLastId(*s, 7);  // the information runs ahead of the bars
  Kline k(60, 2, {"X"});
  k.kline_tree = t.tree;
  k.RunOnce();
  EXPECT_EQ(k.contents[0]->last_id, 5);
  EXPECT_EQ(Cell(k, 1, "id"), 5);
}

TEST(KlineTest, ASeriesNotThereYetStaysNotReadyAndUnchanged) {
  Tree t;
  Kline k(60, 2, {"X", "Y"});
  k.kline_tree = t.tree;
  auto x = t.Add("X");
  Fill(*x, 0, 3);
  // X fills its cells (row 1 is bar 3, close 103.5). Y's cells keep their initial 0 with flag 0,
  // not NaN.
  k.RunOnce();  // Y is not in the tree
  EXPECT_FALSE(k.IsReady());
  EXPECT_EQ(Cell(k, 1, "close"), 103.5);
  EXPECT_EQ(Cell(k, 1, "close1"), 0.0);
  EXPECT_EQ(Flag(k, 1, "close1"), 0);

  auto y = t.Add("Y");  // there, but without bars in its first map
  // The highest bar id is read from the first map only, so a bar only in the second map leaves Y
  // without a last id.
  y->second->second[0] = Leaf(Bar(T(0), 1, 1, 1, 1));
  SetLastId(*y, 0);
  k.RunOnce();
  EXPECT_FALSE(k.IsReady());
  EXPECT_EQ(k.contents[1]->last_id, -1);

  // Bars in the first map give Y its ids, and the buffer becomes ready.
  Fill(*y, 0, 2);
  k.RunOnce();
  EXPECT_TRUE(k.IsReady());
}

TEST(KlineTest, TwoSymbolsAreReadByTheirOwnIdsNotAlignedByTime) {
  Tree t;
  auto a = t.Add("A", 300 * 1000000000LL);
  auto b = t.Add("B", 300 * 1000000000LL);
  Fill(*a, 0, 9);
  Fill(*b, 0, 4);
  Kline k(300, 2, {"A", "B"});
  k.kline_tree = t.tree;
  k.RunOnce();
  // A has bars 0..9 and B has bars 0..4. Each symbol's last row shows its own last id (9 and 4),
  // with no matching by datetime.
  EXPECT_EQ(Cell(k, 1, "id"), 9);
  EXPECT_EQ(Cell(k, 1, "id1"), 4);
  EXPECT_EQ(Cell(k, 1, "close1"), 104.5);
  EXPECT_EQ(Cell(k, 0, "duration1"), 300);
}

TEST(KlineTest, ADurationOfManyDaysIsLookedUpIn64Bits) {
  Tree t;
  const int64_t seconds = 2147472000;  // 24855 days, a multiple of 86400 near INT_MAX
  // The duration in nanoseconds, about 2.1e18, fits only in 64 bits, so the series is found only
  // if the seconds are converted without 32-bit overflow.
  auto s = t.Add("X", seconds * 1000000000LL);
  Fill(*s, 0, 0);
  Kline k(seconds, 1, {"X"});
  k.kline_tree = t.tree;
  k.RunOnce();
  EXPECT_TRUE(k.IsReady());
  EXPECT_EQ(Cell(k, 0, "duration"), 2147472000.0);
}

}  // namespace
