// The K-line and tick series refreshes against the plain algorithms they replace, kept here as the
// reference: long random sequences of chart changes as the core makes them, compared cell by cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "series/chart_lookup.h"
#include "series/kline.h"

namespace {

using namespace chart_fixture;
using BexaSdk2::ApplyKlineCell;
using BexaSdk2::Kline;
using BexaSdk2::TickWrapper;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kMinute = 60000000000;
constexpr int kWidth = BexaSdk2::kKlineBlockColumns;

// ---- The reference K-line refresh: every cell of every row, every step.

struct ReferenceKline {
  int64_t rows;
  int64_t cols;
  std::vector<double> values;
  std::vector<uint8_t> flags;
  std::vector<std::string> symbols;
  int64_t duration_seconds;
  std::vector<int32_t> first_ids;
  std::vector<int32_t> last_ids;

  ReferenceKline(int64_t seconds, int rows_, std::vector<std::string> symbols_)
      : rows(rows_),
        cols(kWidth * static_cast<int64_t>(symbols_.size())),
        values(static_cast<std::size_t>(rows * cols), 0.0),
        flags(values.size(), 0),
        symbols(std::move(symbols_)),
        duration_seconds(seconds),
        first_ids(symbols.size(), -1),
        last_ids(symbols.size(), -1) {}

  static const KlineData* BarAt(const SeriesNode& s, int64_t id) {
    if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) {
      return nullptr;
    }
    const auto bar = BexaSdk2::BarOf(s, static_cast<int>(id));
    return bar.get();  // the tree holds the value while the refresh reads it
  }

  void RunOnce(const marlo::md::KlineTree& tree) {
    std::vector<std::shared_ptr<SeriesNode>> series(symbols.size());
    for (std::size_t k = 0; k < symbols.size(); ++k) {
      const auto s =
          BexaSdk2::FindKlineSeries(tree, symbols[k], duration_seconds * 1000000000LL);
      if (!s) continue;
      const auto top = BexaSdk2::HighestBarId(*s);
      if (!top) continue;
      last_ids[k] = std::min(BexaSdk2::SeriesLastId(*s), *top);
      first_ids[k] = static_cast<int32_t>(static_cast<int64_t>(last_ids[k]) - rows + 1);
      series[k] = s;
    }
    std::fill(flags.begin(), flags.end(), 0);
    for (std::size_t k = 0; k < symbols.size(); ++k) {
      if (!series[k]) continue;
      for (int64_t r = 0; r < rows; ++r) {
        double* value = values.data() + r * cols + k * kWidth;
        uint8_t* flag = flags.data() + r * cols + k * kWidth;
        const int64_t id = first_ids[k] + r;
        const KlineData* bar = BarAt(*series[k], id);
        double x[kWidth] = {kNaN, static_cast<double>(id), kNaN, kNaN, kNaN, kNaN, kNaN, kNaN,
                            kNaN, static_cast<double>(duration_seconds)};
        if (bar) {
          x[0] = static_cast<double>(bar->datetime);
          x[2] = bar->open;
          x[3] = bar->high;
          x[4] = bar->low;
          x[5] = bar->close;
          x[6] = static_cast<double>(bar->volume);
          x[7] = static_cast<double>(bar->open_oi);
          x[8] = static_cast<double>(bar->close_oi);
        }
        for (int c = 0; c < kWidth; ++c) ApplyKlineCell(value[c], flag[c], x[c]);
      }
    }
  }

  bool AnyFlag() const { return std::find(flags.begin(), flags.end(), 1) != flags.end(); }
};

// Same bits, or both NaN.
bool SameCell(double a, double b) {
  return std::memcmp(&a, &b, sizeof(double)) == 0 || (std::isnan(a) && std::isnan(b));
}

// ---- A core-like writer of one symbol's series: a forming bar that moves, bars that close,
// gaps in the ids, jumps of the last id, a front dropped beyond the width, refills with new
// leaves, an information leaf that lags or runs ahead of the bars.

class SeriesWriter {
 public:
  SeriesWriter(std::mt19937_64& rng, std::shared_ptr<SeriesNode> node, int width, int history)
      : m_rng(rng), m_node(std::move(node)), m_width(width) {
    for (int i = 0; i < history; ++i) NewBar(i);
    Info(history - 1);
  }

  // One random change of the kinds above.
  void Step() {
    const int pick = Roll(100);
    if (m_next_id == 0 || pick < 55) {
      Forming();
    } else if (pick < 80) {
      Close(1);
    } else if (pick < 84) {
      Close(2 + Roll(3));
    } else if (pick < 87) {
      Gap();
    } else if (pick < 89) {
      Jump();
    } else if (pick < 92) {
      InfoLag();
    } else if (pick < 94) {
      Refill();
    } else {
      // nothing changes in this series this step
    }
  }

 private:
  int Roll(int n) { return static_cast<int>(m_rng() % static_cast<uint64_t>(n)); }

  // A price on a 0.5 grid, now and then moved by less than the rule's threshold, negative zero
  // or NaN, so that the rule keeps some values that differ from the bar.
  double Price(double base) {
    const int kind = Roll(40);
    if (kind == 0) return kNaN;
    if (kind == 1) return base + 3e-7;
    if (kind == 2) return base - 4e-7;
    if (kind == 3) return -0.0;
    if (kind == 4) return 0.0;
    return base + 0.5 * Roll(6);
  }

  KlineData RandomBar(int id) {
    const double base = 100.0 + Roll(3);
    return Bar(1638322200000000000 + id * kMinute, Price(base), Price(base), Price(base),
               Price(base), Roll(3), 100 + Roll(2), 100 + Roll(2));
  }

  void NewBar(int id) {
    PutBar(*m_node, id, RandomBar(id));
    m_next_id = id + 1;
    auto& bars = m_node->second->first;
    while (static_cast<int>(bars.size()) > m_width) bars.erase(bars.begin());
  }

  void Info(int last_id) { SetLastId(*m_node, last_id); }

  void Forming() {
    auto& bars = m_node->second->first;
    if (bars.empty()) return;
    auto& leaf = *bars.rbegin()->second;
    KlineData bar = *leaf.Latest();
    switch (Roll(4)) {
      case 0: bar.close = Price(bar.close); break;
      case 1: bar.high = Price(bar.high); bar.volume += Roll(2); break;
      case 2: bar.close_oi += Roll(3) - 1; break;
      default: bar.low = bar.close; break;
    }
    leaf.newer = std::make_shared<const KlineData>(bar);
  }

  void Close(int count) {
    for (int i = 0; i < count; ++i) {
      Forming();  // the closing bar's last version
      NewBar(m_next_id);
    }
    Info(m_next_id - 1);
  }

  // Bars skipped: ids with no bar between the last bar and the new one.
  void Gap() {
    m_next_id += 1 + Roll(3);
    NewBar(m_next_id);
    Info(m_next_id - 1);
  }

  // The last id jumps further than most windows.
  void Jump() {
    m_next_id += 20 + Roll(60);
    NewBar(m_next_id);
    Info(m_next_id - 1);
  }

  // The information leaf names a last id behind the newest bar, or ahead of it.
  void InfoLag() {
    if (Roll(2) == 0) {
      Info(m_next_id - 1 - Roll(4));
    } else {
      NewBar(m_next_id);
      Info(m_next_id - 1 + Roll(3));
    }
  }

  // The series refilled with new leaves, the last bars possibly rewritten, as a wider request
  // makes the core do.
  void Refill() {
    auto& bars = m_node->second->first;
    for (auto& entry : bars) {
      KlineData bar = *entry.second->Latest();
      if (Roll(4) == 0) bar.open = Price(bar.open);
      entry.second = Leaf(bar);
    }
  }

  std::mt19937_64& m_rng;
  std::shared_ptr<SeriesNode> m_node;
  int m_width;
  int m_next_id = 0;
};

void ExpectSameFrame(const Kline& k, const ReferenceKline& ref, int step) {
  ASSERT_EQ(k.values.size(), ref.values.size());
  for (std::size_t i = 0; i < k.values.size(); ++i) {
    ASSERT_TRUE(SameCell(k.values[i], ref.values[i]))
        << "step " << step << " cell " << i << ": " << k.values[i] << " vs " << ref.values[i];
    ASSERT_EQ(k.flags[i], ref.flags[i]) << "step " << step << " flag " << i;
  }
  for (std::size_t s = 0; s < k.contents.size(); ++s) {
    ASSERT_EQ(k.contents[s]->first_id, ref.first_ids[s]) << "step " << step;
    ASSERT_EQ(k.contents[s]->last_id, ref.last_ids[s]) << "step " << step;
  }
  ASSERT_EQ(k.IsChanging(nullptr), ref.AnyFlag()) << "step " << step;
  for (const auto& column : k.columns) {
    const auto it = std::find(k.columns.begin(), k.columns.end(), column);
    const bool want =
        ref.rows > 0 && ref.flags[static_cast<std::size_t>((ref.rows - 1) * ref.cols +
                                                           (it - k.columns.begin()))] == 1;
    ASSERT_EQ(k.IsChanging(&column), want) << "step " << step << " " << column;
  }
}

// One random run: `symbols` series of `history` bars each (at most `width` kept), a frame of
// `rows` rows, `steps` steps; series appear one by one in the first steps.
void RunRandom(uint64_t seed, int rows, int history, int width, int symbols, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed) + " rows " + std::to_string(rows));
  std::mt19937_64 rng(seed);
  auto tree = std::make_shared<marlo::md::KlineTree>();
  std::vector<std::string> names;
  for (int s = 0; s < symbols; ++s) names.push_back("SHFE.x" + std::to_string(s));
  Kline k(60, rows, names);
  ReferenceKline ref(60, rows, names);
  k.kline_tree = tree;
  std::vector<std::unique_ptr<SeriesWriter>> writers;
  for (int step = 0; step < steps; ++step) {
    if (static_cast<int>(writers.size()) < symbols && (step % 3 == 0)) {
      auto node = NewSeries();
      KlineSlot(*tree, names[writers.size()], kMinute) = node;
      writers.push_back(std::make_unique<SeriesWriter>(rng, node, width, history));
    }
    for (auto& writer : writers) writer->Step();
    k.RunOnce();
    ref.RunOnce(*tree);
    ExpectSameFrame(k, ref, step);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(KlineRefreshTest, MatchesTheFullRefreshOverRandomSequences) {
  struct Case {
    int rows, history, width, symbols, steps;
  };
  const std::vector<Case> cases = {
      {40, 200, 400, 1, 4000},  // a long history, one symbol
      {40, 5, 400, 1, 3000},    // short history: NaN rows at the top
      {30, 100, 25, 1, 3000},   // the core keeps fewer bars than the frame shows
      {25, 80, 300, 3, 3000},   // several symbols, each by its own ids
      {1, 10, 50, 2, 1000},     // a frame of one row
  };
  uint64_t seed = 7;
  for (const auto& c : cases) {
    for (int run = 0; run < 3; ++run) {
      RunRandom(seed++, c.rows, c.history, c.width, c.symbols, c.steps);
      if (HasFatalFailure()) return;
    }
  }
}

// Changes outside what the core does still give the full refresh's result when they come with a
// new leaf, bars in the second map, a new series node or bars added in front.
TEST(KlineRefreshTest, MatchesTheFullRefreshAfterStructuralChanges) {
  auto tree = std::make_shared<marlo::md::KlineTree>();
  auto node = NewSeries();
  KlineSlot(*tree, "X", kMinute) = node;
  const auto fill = [](SeriesNode& s, int from, int to, double base) {
    for (int id = from; id <= to; ++id) {
      PutBar(s, id, Bar(1638322200000000000 + id * kMinute, base + id, base + id + 1,
                        base + id - 1, base + id + 0.5));
    }
  };
  fill(*node, 0, 30, 100);
  SetLastId(*node, 30);
  Kline k(60, 8, {"X"});
  ReferenceKline ref(60, 8, {"X"});
  k.kline_tree = tree;
  int step = 0;
  const auto check = [&] {
    k.RunOnce();
    ref.RunOnce(*tree);
    ExpectSameFrame(k, ref, step++);
  };
  check();
  fill(*node, 25, 30, 200);  // every leaf of the window replaced, values rewritten
  check();
  node->second->second[31] = Leaf(Bar(0, 1, 2, 3, 4));  // a bar in the second map
  SetLastId(*node, 31);
  fill(*node, 30, 30, 300);
  check();
  node->second->second.clear();
  fill(*node, 31, 31, 300);
  check();
  fill(*node, -5, -1, 50);  // bars added in front
  check();
  auto other = NewSeries();  // another node for the same series
  fill(*other, 0, 33, 400);
  SetLastId(*other, 33);
  KlineSlot(*tree, "X", kMinute) = other;
  check();
  tree->first.erase("X");  // the series gone: its cells stay, its flags clear
  check();
  KlineSlot(*tree, "X", kMinute) = other;  // back in a new durations node
  check();
}

// ---- The reference tick refresh: the buffer rewritten from the series' ticks when the last id
// grew, rows that stay moved up.

TickData RandomTick(std::mt19937_64& rng, int id) {
  TickData t;
  t.datetime = 1638322200000000000 + id * 500000000LL;
  t.trading_day = 20211201;
  t.last_price = 100 + static_cast<double>(rng() % 50) * 0.5;
  t.ask_price1 = t.last_price + 0.5;
  t.bid_price1 = t.last_price - 0.5;
  t.ask_volume1 = static_cast<int32_t>(rng() % 9);
  t.bid_volume5 = static_cast<int32_t>(rng() % 9);
  t.volume = id * 3;
  t.amount = t.volume * t.last_price;
  t.open_interest = 1000 + id % 7;
  return t;
}

void ReferenceTickRefresh(std::vector<double>& data, int& last_id, int rows,
                          const SeriesNode& series) {
  const int64_t a = BexaSdk2::SeriesLastId(series);
  if (last_id >= a) return;
  const int64_t first = a - rows + 1;
  // Rows that stay: moved up; new ticks: read (zeros where the series lacks the tick).
  const int64_t h = last_id;
  std::vector<double> next(data.size(), 0.0);
  for (int64_t id = first; id <= a; ++id) {
    double* row = next.data() + (id - first) * BexaSdk2::kTickColumns;
    if (id <= h && id >= h - rows + 1 && h >= first) {
      const double* old = data.data() + (id - (h - rows + 1)) * BexaSdk2::kTickColumns;
      std::copy(old, old + BexaSdk2::kTickColumns, row);
      continue;
    }
    row[0] = static_cast<double>(id);
    const auto tick = BexaSdk2::TickOf(series, static_cast<int>(id));
    if (!tick) continue;
    const double values[] = {
        static_cast<double>(tick->datetime), static_cast<double>(tick->trading_day),
        tick->last_price, tick->average, tick->highest, tick->lowest,
        tick->ask_price1, static_cast<double>(tick->ask_volume1),
        tick->ask_price2, static_cast<double>(tick->ask_volume2),
        tick->ask_price3, static_cast<double>(tick->ask_volume3),
        tick->ask_price4, static_cast<double>(tick->ask_volume4),
        tick->ask_price5, static_cast<double>(tick->ask_volume5),
        tick->bid_price1, static_cast<double>(tick->bid_volume1),
        tick->bid_price2, static_cast<double>(tick->bid_volume2),
        tick->bid_price3, static_cast<double>(tick->bid_volume3),
        tick->bid_price4, static_cast<double>(tick->bid_volume4),
        tick->bid_price5, static_cast<double>(tick->bid_volume5),
        static_cast<double>(tick->volume), tick->amount,
        static_cast<double>(tick->open_interest)};
    std::copy(std::begin(values), std::end(values), row + 1);
  }
  data.swap(next);
  last_id = static_cast<int>(a);
}

TEST(TickRefreshTest, MatchesTheReferenceOverRandomSequences) {
  constexpr int kRows = 200;
  std::mt19937_64 rng(11);
  auto series = NewSeries();
  int next_id = 0;
  const auto add = [&](int id) {
    PutTick(*series, id, RandomTick(rng, id));
    auto& ticks = series->third->first;
    while (ticks.size() > 400) ticks.erase(ticks.begin());
  };
  for (; next_id < 150; ++next_id) add(next_id);  // fewer ticks than rows at first
  SetLastId(*series, next_id - 1);
  TickWrapper wrapper(kRows);
  wrapper.series = series;
  std::vector<double> ref(static_cast<std::size_t>(kRows) * BexaSdk2::kTickColumns, 0.0);
  int ref_last = -1;
  const double* buffer = wrapper.data.data();
  for (int step = 0; step < 5000; ++step) {
    const int pick = static_cast<int>(rng() % 100);
    if (pick < 70) {
      add(next_id++);  // one tick per step
    } else if (pick < 85) {
      for (int n = 1 + static_cast<int>(rng() % 5); n > 0; --n) add(next_id++);
    } else if (pick < 88) {
      next_id += 1 + static_cast<int>(rng() % 3);  // ids without ticks
      add(next_id++);
    } else if (pick < 90) {
      next_id += 150 + static_cast<int>(rng() % 200);  // a jump past most of the buffer
      add(next_id++);
    }  // else: no new tick
    SetLastId(*series, next_id - 1);
    wrapper.Refresh();
    ReferenceTickRefresh(ref, ref_last, kRows, *series);
    ASSERT_EQ(wrapper.last_id, ref_last) << step;
    for (std::size_t i = 0; i < ref.size(); ++i) {
      ASSERT_TRUE(SameCell(wrapper.data[i], ref[i])) << "step " << step << " cell " << i;
    }
  }
  EXPECT_EQ(wrapper.data.data(), buffer);
}

}  // namespace
