// The refresh of one symbol's block of a K-line frame: every row on the first refresh or after an
// unforeseen change of the series, otherwise only the rows whose bars can have changed, plus one
// pass that moves the stable rows up when the window moves.
#include "series/kline_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>

#include "series/kline.h"

namespace BexaSdk2 {

namespace {

constexpr int kWidth = kKlineBlockColumns;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Entries stepped back from the end of the bars map before a logarithmic search is cheaper.
constexpr int kStepsFromEnd = 32;
// Bits of a row's pair state: the pair flags are known and moving is a plain copy; a flag is set.
constexpr uint8_t kPairKnown = 1;
constexpr uint8_t kPairFlags = 2;

using BarMap = std::map<int, std::shared_ptr<marlo::LeafNode<marlo::md::KlineData>>>;

// The value of a leaf without touching its reference counts: newer when set, else older.
const marlo::md::KlineData* LatestOf(const marlo::LeafNode<marlo::md::KlineData>* leaf) {
  if (!leaf) return nullptr;
  return leaf->newer ? leaf->newer.get() : leaf->older.get();
}

bool InIntRange(int64_t id) {
  return id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max();
}

// The bar of `id` in the first map of the bars child, or null.
const marlo::md::KlineData* FirstMapBar(const BarMap& bars, int64_t id) {
  if (!InIntRange(id)) return nullptr;
  const auto found = bars.find(static_cast<int>(id));
  return found == bars.end() ? nullptr : LatestOf(found->second.get());
}

// The first entry whose key is `id` or more, stepping back from the end first: the ids a refresh
// asks for are at the end of the map.
BarMap::const_iterator FromEnd(const BarMap& bars, int64_t id) {
  auto it = bars.end();
  for (int steps = 0; it != bars.begin(); ++steps) {
    const auto before = std::prev(it);
    if (before->first < id) return it;
    if (steps == kStepsFromEnd) break;
    it = before;
  }
  if (it == bars.begin()) return it;
  if (id > std::numeric_limits<int>::max()) return bars.end();
  return bars.lower_bound(static_cast<int>(id));
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// A stored cell holds the value x exactly: the same bits, or both NaN (the rule treats every NaN
// alike, and every NaN it stores is kNaN).
bool SameCell(double stored, double x) {
  return SameBits(stored, x) || (std::isnan(stored) && std::isnan(x));
}

// Walks the bars child for consecutive ids from a start: each id is looked up in the first map
// (by stepping one iterator, since the ids only grow), then in the second map.
class BarWalker {
 public:
  using Bars = marlo::DictNode<int, marlo::LeafNode<marlo::md::KlineData>>;

  BarWalker(const Bars& bars, BarMap::const_iterator start) : m_bars(bars), m_it(start) {}
  BarWalker(const Bars& bars, int64_t first) : m_bars(bars) {
    m_it = first > std::numeric_limits<int>::max() ? bars.first.end()
           : first < std::numeric_limits<int>::min()
               ? bars.first.begin()
               : bars.first.lower_bound(static_cast<int>(first));
  }

  // The bar of `id` (ids asked in increasing order), or null.
  const marlo::md::KlineData* Next(int64_t id) {
    if (!InIntRange(id)) return nullptr;
    const int key = static_cast<int>(id);
    while (m_it != m_bars.first.end() && m_it->first < key) ++m_it;
    if (m_it != m_bars.first.end() && m_it->first == key) return LatestOf(m_it->second.get());
    if (m_bars.second.empty()) return nullptr;
    const auto found = m_bars.second.find(key);
    return found == m_bars.second.end() ? nullptr : LatestOf(found->second.get());
  }

 private:
  const Bars& m_bars;
  BarMap::const_iterator m_it;
};

// A row moved up by the rule, with as new values the cells of the row that showed the same bar
// before (exact copies of its values). Returns bit 0 when a flag was set and bit 1 when a kept
// cell differs from its new value.
inline unsigned MoveRow(double* __restrict value, const double* __restrict x,
                        uint8_t* __restrict flag) {
  unsigned flagged = 0;
  unsigned inexact = 0;
  for (int c = 0; c < kWidth; ++c) {
    const double a = value[c];
    const double b = x[c];
    const bool keep = KlineCellKeeps(a, b);
    value[c] = keep ? a : b;
    flag[c] = static_cast<uint8_t>(!keep);
    flagged |= static_cast<unsigned>(!keep);
    inexact |= static_cast<unsigned>(keep && !SameCell(a, b));
  }
  return flagged | (inexact << 1);
}

}  // namespace

void KlineBlock::Reset(const KlineBlockView& view) {
  ClearFlags(view, 0);
  m_valid = false;
  m_series.reset();
  m_bars.reset();
  m_newest.reset();
  m_inexact.clear();
}

void KlineBlock::ClearFlags(const KlineBlockView& view, int64_t from) {
  const int64_t lo = std::max(m_flag_lo, from);
  if (lo < m_flag_hi) {
    if (view.stride == kWidth) {
      std::memset(view.flags + lo * kWidth, 0,
                  static_cast<std::size_t>((m_flag_hi - lo) * kWidth));
    } else {
      for (int64_t r = lo; r < m_flag_hi; ++r) {
        std::memset(view.flags + r * view.stride, 0, kWidth);
      }
    }
  }
  m_flag_lo = 0;
  m_flag_hi = 0;
}

void KlineBlock::Refresh(const KlineBlockView& view,
                         const std::shared_ptr<marlo::md::SeriesNode>& series, int64_t first_id,
                         double duration) {
  const Bars& bars = *series->second;
  const bool same = m_valid && series == m_series && series->second == m_bars;
  if (same && CanFollow(bars, first_id, view.rows)) {
    RefreshMoved(view, bars, first_id, first_id - m_first_id, duration);
  } else {
    RefreshAll(view, bars, first_id, duration);
  }
  Keep(series, bars, first_id);
}

bool KlineBlock::CanFollow(const Bars& bars, int64_t first_id, int64_t rows) const {
  if (!bars.second.empty() || !m_newest || bars.first.empty()) return false;
  const int64_t shift = first_id - m_first_id;
  if (shift < 0 || shift >= rows) return false;
  if (bars.first.begin()->first < m_front_id) return false;  // bars added in front
  // The newest leaf of the last refresh, still the same object at its id: the core refills a
  // series with new leaves.
  const auto it = FromEnd(bars.first, m_newest_id);
  return it != bars.first.end() && it->first == m_newest_id && it->second == m_newest;
}

bool KlineBlock::ApplyCells(const KlineBlockView& view, int64_t r, const double* x) {
  double* value = view.values + r * view.stride;
  uint8_t* flag = view.flags + r * view.stride;
  bool exact = true;
  bool flagged = false;
  for (int c = 0; c < kWidth; ++c) {
    ApplyKlineCell(value[c], flag[c], x[c]);
    exact &= SameCell(value[c], x[c]);
    flagged |= flag[c] != 0;
  }
  if (flagged) WidenFlags(r);
  return exact;
}

bool KlineBlock::ApplyRow(const KlineBlockView& view, int64_t r, int64_t id,
                          const marlo::md::KlineData* bar, double duration) {
  double x[kWidth];
  if (bar) {
    x[0] = static_cast<double>(bar->datetime);
    x[2] = bar->open;
    x[3] = bar->high;
    x[4] = bar->low;
    x[5] = bar->close;
    x[6] = static_cast<double>(bar->volume);
    x[7] = static_cast<double>(bar->open_oi);
    x[8] = static_cast<double>(bar->close_oi);
  } else {
    for (int j : {0, 2, 3, 4, 5, 6, 7, 8}) x[j] = kNaN;
  }
  x[1] = static_cast<double>(id);
  x[9] = duration;
  return ApplyCells(view, r, x);
}

bool KlineBlock::IsInexact(int64_t id) const {
  return !m_inexact.empty() && std::binary_search(m_inexact.begin(), m_inexact.end(), id);
}

void KlineBlock::NotePairs(const KlineBlockView& view, int64_t first_id, int64_t from,
                           int64_t to) {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, view.rows);
  std::size_t slot = from < to ? Slot(first_id + from) : 0;
  for (int64_t r = from; r < to; ++r, slot = slot + 1 == m_pair_state.size() ? 0 : slot + 1) {
    uint8_t& state = m_pair_state[slot];
    state = 0;
    if (r == 0 || IsInexact(first_id + r - 1) || IsInexact(first_id + r)) continue;
    const double* a = view.values + (r - 1) * view.stride;
    const double* b = view.values + r * view.stride;
    uint8_t* flag = m_pair_flags.data() + slot * kWidth;
    bool plain = true;
    bool flagged = false;
    for (int c = 0; c < kWidth; ++c) {
      const bool keep = KlineCellKeeps(a[c], b[c]);
      flag[c] = static_cast<uint8_t>(!keep);
      flagged |= !keep;
      plain &= !keep || SameCell(a[c], b[c]);
    }
    if (plain) state = static_cast<uint8_t>(kPairKnown | (flagged ? kPairFlags : 0));
  }
}

void KlineBlock::RefreshAll(const KlineBlockView& view, const Bars& bars, int64_t first_id,
                            double duration) {
  ClearFlags(view, 0);
  m_inexact.clear();
  BarWalker walker(bars, first_id);
  for (int64_t r = 0; r < view.rows; ++r) {
    const int64_t id = first_id + r;
    if (!ApplyRow(view, r, id, walker.Next(id), duration)) m_inexact.push_back(id);
  }
  m_pair_flags.assign(static_cast<std::size_t>(std::max<int64_t>(view.rows, 0)) * kWidth, 0);
  m_pair_state.assign(static_cast<std::size_t>(std::max<int64_t>(view.rows, 0)), 0);
  NotePairs(view, first_id, 0, view.rows);
}

void KlineBlock::RefreshMoved(const KlineBlockView& view, const Bars& bars, int64_t first_id,
                              int64_t shift, double duration) {
  const int64_t rows = view.rows;
  const auto row_of = [&](int64_t id) { return std::clamp<int64_t>(id - first_id, 0, rows); };
  // From `tail` on, rows show the bar that was the newest at the last refresh, later bars, or
  // bars that were not in the window: read from the series.
  const int64_t tail = row_of(std::min<int64_t>(m_newest_id, m_first_id + rows));
  // Rows [drop_lo, drop_hi) showed bars the core has since dropped from the front.
  const int64_t drop_lo = row_of(m_front_id);
  const int64_t drop_hi = std::max(drop_lo, std::min(row_of(bars.first.begin()->first), tail));
  // A move by one bar writes every flag above the tail.
  ClearFlags(view, shift == 1 ? tail : 0);

  std::vector<int64_t> previous;
  previous.swap(m_inexact);
  m_special.clear();
  if (shift == 0) {
    // Rows above the tail show the same bars as before, unchanged: the rule leaves them as they
    // are, with flag 0, except those whose bar was dropped.
    for (const int64_t id : previous) {
      const int64_t r = id - first_id;
      if (r < tail && !(r >= drop_lo && r < drop_hi)) m_inexact.push_back(id);
    }
    for (int64_t r = drop_lo; r < drop_hi; ++r) {
      if (!ApplyRow(view, r, first_id + r, nullptr, duration)) m_inexact.push_back(first_id + r);
    }
  } else if (shift == 1) {
    MoveRowsByOne(view, bars, first_id, tail, drop_lo, drop_hi, duration, previous);
  } else {
    MoveRows(view, bars, first_id, shift, tail, drop_lo, drop_hi, duration, previous);
  }
  // The tail from the series, found from the end of the bars map.
  if (tail < rows) {
    BarWalker walker(bars, FromEnd(bars.first, first_id + tail));
    for (int64_t r = tail; r < rows; ++r) {
      const int64_t id = first_id + r;
      if (!ApplyRow(view, r, id, walker.Next(id), duration)) m_inexact.push_back(id);
    }
  }
  if (m_inexact.size() > 1) std::sort(m_inexact.begin(), m_inexact.end());
  // Pairs whose bars or cells changed.
  for (const int64_t r : m_special) NotePairs(view, first_id, r, r + 2);
  if (drop_lo < drop_hi) NotePairs(view, first_id, drop_lo, drop_hi + 1);
  NotePairs(view, first_id, tail, rows);
}

void KlineBlock::MoveRows(const KlineBlockView& view, const Bars& bars, int64_t first_id,
                          int64_t shift, int64_t tail, int64_t drop_lo, int64_t drop_hi,
                          double duration, const std::vector<int64_t>& previous) {
  // In ascending order, so that the row read below still holds what the last refresh left.
  auto next_inexact = std::lower_bound(previous.begin(), previous.end(), first_id);
  const int64_t stride = view.stride;
  const int64_t offset = shift * stride;
  int64_t r = 0;
  while (r < tail) {
    int64_t special = tail;
    if (drop_lo < drop_hi && r < drop_hi) special = std::max(r, drop_lo);
    if (next_inexact != previous.end()) special = std::min(special, *next_inexact - first_id);
    for (; r < special; ++r) {
      double* value = view.values + r * stride;
      const unsigned result = MoveRow(value, value + offset, view.flags + r * stride);
      if (result != 0) {
        if (result & 1u) WidenFlags(r);
        if (result & 2u) m_inexact.push_back(first_id + r);
      }
    }
    if (r >= tail) break;
    // A dropped bar (missing now), or a row whose stored cells are not its bar's exact values.
    const int64_t id = first_id + r;
    const marlo::md::KlineData* bar =
        r >= drop_lo && r < drop_hi ? nullptr : FirstMapBar(bars.first, id);
    if (!ApplyRow(view, r, id, bar, duration)) m_inexact.push_back(id);
    if (next_inexact != previous.end() && *next_inexact == id) ++next_inexact;
    ++r;
  }
}

void KlineBlock::MoveRowsByOne(const KlineBlockView& view, const Bars& bars, int64_t first_id,
                               int64_t tail, int64_t drop_lo, int64_t drop_hi, double duration,
                               const std::vector<int64_t>& previous) {
  const int64_t stride = view.stride;
  // Rows that take the rule: unknown or not plain pairs, dropped bars, and rows whose old or new
  // cells are not exact (an inexact id shows in its own row and in the one above it).
  std::vector<int64_t>& special = m_special;
  if (tail > 0) {
    // Slots of consecutive ids follow each other around the ring (no division per row).
    const std::size_t size = m_pair_state.size();
    std::size_t slot = Slot(first_id);
    for (int64_t r = 0; r < tail; ++r) {
      if (!(m_pair_state[slot] & kPairKnown)) special.push_back(r);
      if (++slot == size) slot = 0;
    }
  }
  const std::size_t known = special.size();
  for (int64_t r = drop_lo; r < drop_hi; ++r) special.push_back(r);
  for (const int64_t id : previous) {
    for (const int64_t r : {id - first_id, id + 1 - first_id}) {
      if (r >= 0 && r < tail) special.push_back(r);
    }
  }
  if (special.size() > known) {
    std::sort(special.begin(), special.end());
    special.erase(std::unique(special.begin(), special.end()), special.end());
  }
  m_saved.resize(special.size() * kWidth);
  for (std::size_t i = 0; i < special.size(); ++i) {
    std::memcpy(&m_saved[i * kWidth], view.values + special[i] * stride, kWidth * sizeof(double));
  }
  // Every row above the tail takes the cells of the row below, and the remembered flags.
  if (tail > 0) {
    if (stride == kWidth) {
      std::memmove(view.values, view.values + kWidth,
                   static_cast<std::size_t>(tail) * kWidth * sizeof(double));
      // The ring's slots of consecutive ids, up to its end and then from its start.
      const std::size_t slot = Slot(first_id);
      const std::size_t upper = std::min<std::size_t>(static_cast<std::size_t>(tail),
                                                      m_pair_state.size() - slot);
      std::memcpy(view.flags, m_pair_flags.data() + slot * kWidth, upper * kWidth);
      std::memcpy(view.flags + upper * kWidth, m_pair_flags.data(),
                  (static_cast<std::size_t>(tail) - upper) * kWidth);
    } else {
      for (int64_t r = 0; r < tail; ++r) {
        std::memcpy(view.values + r * stride, view.values + (r + 1) * stride,
                    kWidth * sizeof(double));
        std::memcpy(view.flags + r * stride, m_pair_flags.data() + Slot(first_id + r) * kWidth,
                    kWidth);
      }
    }
  }
  // The flag range of the plain rows; the special rows widen it as the rule flags them.
  const auto is_special = [&](int64_t r) {
    return std::binary_search(special.begin(), special.end(), r);
  };
  const auto flagged = [&](int64_t r) {
    return m_pair_state[Slot(first_id + r)] == (kPairKnown | kPairFlags) &&
           !is_special(r);
  };
  int64_t lo = 0;
  while (lo < tail && !flagged(lo)) ++lo;
  if (lo < tail) {
    int64_t hi = tail;
    while (!flagged(hi - 1)) --hi;
    WidenFlags(lo);
    WidenFlags(hi - 1);
  }
  // The special rows: their old cells back, then the rule with the bar read from the series (none
  // for a dropped bar) where the row's cells were not exact, else with the cells moved up.
  for (std::size_t i = 0; i < special.size(); ++i) {
    const int64_t r = special[i];
    const int64_t id = first_id + r;
    double* value = view.values + r * stride;
    const bool dropped = r >= drop_lo && r < drop_hi;
    const bool read = dropped || std::binary_search(previous.begin(), previous.end(), id);
    double x[kWidth];
    if (!read) std::memcpy(x, value, sizeof(x));  // the bar's exact values, moved up from below
    std::memcpy(value, &m_saved[i * kWidth], kWidth * sizeof(double));
    std::memset(view.flags + r * stride, 0, kWidth);
    const bool exact =
        read ? ApplyRow(view, r, id, dropped ? nullptr : FirstMapBar(bars.first, id), duration)
             : ApplyCells(view, r, x);
    if (!exact) m_inexact.push_back(id);
  }
}

void KlineBlock::Keep(const std::shared_ptr<marlo::md::SeriesNode>& series, const Bars& bars,
                      int64_t first_id) {
  // Bars in the second map are read by lookups only: a refresh after them rewrites every row.
  m_valid = bars.second.empty();
  m_series = series;
  m_bars = series->second;
  m_newest = bars.first.rbegin()->second;
  m_newest_id = bars.first.rbegin()->first;
  m_front_id = bars.first.begin()->first;
  m_first_id = first_id;
}

}  // namespace BexaSdk2
