// One symbol's block of a K-line frame and what its refresh remembers between steps, so that a step
// rewrites only the rows whose bars can have changed, with the result of rewriting every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "marlo/chart_data.h"

namespace BexaSdk2 {

// Where a block lives in the frame: row r's ten cells start at values + r × stride (and flags +
// r × stride); `rows` rows.
struct KlineBlockView {
  double* values;
  uint8_t* flags;
  int64_t rows;
  int64_t stride;
};

// The refresh of one block. Its result is always that of applying the cell rule to every cell
// of every row with the bar of the row's id (first_id + r): NaN cells with the id and the duration
// where the series lacks the bar. It reaches that result reading only:
//  - the rows whose bars can have changed since the last refresh: the bar that was the newest of
//    the series then (the forming bar: the core rewrites no other) and every later one, and the
//    bars the core dropped from the front of the series;
//  - when the window moved, every other row once: a row then shows the bar that the row `shift`
//    below showed, whose cells hold that bar's values exactly unless the rule kept a value within
//    0.000001 of them (such rows are remembered, and read from the series). For a move by one
//    bar, the flags of moving bar id − 1 to bar id are remembered per id, so that the move is one
//    memory move of the values and one copy of the flags.
// Anything else (another series node or bars map, bars in the second map, a newest leaf that is
// no longer there or no longer the same object, as when the core refills the series, a window
// that moved back or by the whole frame, bars added in front) makes it rewrite every row as the
// plain rule does. The cells are assumed to be written by the refresh alone.
class KlineBlock {
 public:
  // Clears the flags the last refresh set in this block and forgets it: the next refresh
  // rewrites every row.
  void Reset(const KlineBlockView& view);
  // Rows [FlagLo(), FlagHi()) hold every flag the last refresh set in this block; empty when it
  // set none.
  int64_t FlagLo() const { return m_flag_lo; }
  int64_t FlagHi() const { return m_flag_hi; }
  // Applies the rule to the block for the window of ids from first_id (one per row) over
  // `series`, which has bars in its first map; clears the flags of the last refresh first.
  void Refresh(const KlineBlockView& view, const std::shared_ptr<marlo::md::SeriesNode>& series,
               int64_t first_id, double duration);

 private:
  using Bars = marlo::DictNode<int, marlo::LeafNode<marlo::md::KlineData>>;
  using BarLeaf = marlo::LeafNode<marlo::md::KlineData>;

  // Clears the flags the last refresh set in rows `from` and after.
  void ClearFlags(const KlineBlockView& view, int64_t from);
  // Whether the last refresh's state allows rewriting only some rows.
  bool CanFollow(const Bars& bars, int64_t first_id, int64_t rows) const;
  // Rewrites every row (the plain rule).
  void RefreshAll(const KlineBlockView& view, const Bars& bars, int64_t first_id, double duration);
  // Rewrites the rows that need it after the window moved by `shift` bars (0 included).
  void RefreshMoved(const KlineBlockView& view, const Bars& bars, int64_t first_id,
                    int64_t shift, double duration);
  // The rows above `tail` after a move by more than one bar: the rule with the values of the row
  // `shift` below, row by row.
  void MoveRows(const KlineBlockView& view, const Bars& bars, int64_t first_id, int64_t shift,
                int64_t tail, int64_t drop_lo, int64_t drop_hi, double duration,
                const std::vector<int64_t>& previous);
  // The rows above `tail` after a move by one bar: values and flags moved as remembered per id,
  // and the few other rows by the rule.
  void MoveRowsByOne(const KlineBlockView& view, const Bars& bars, int64_t first_id,
                     int64_t tail, int64_t drop_lo, int64_t drop_hi, double duration,
                     const std::vector<int64_t>& previous);
  // Applies the rule to row `r` with the bar of `id` (null: missing); returns whether the row now
  // holds the bar's values exactly, and widens the flag range when a flag was set.
  bool ApplyRow(const KlineBlockView& view, int64_t r, int64_t id,
                const marlo::md::KlineData* bar, double duration);
  // Applies the rule to row `r` with the ten new values x; returns whether the row now holds them
  // exactly, and widens the flag range when a flag was set.
  bool ApplyCells(const KlineBlockView& view, int64_t r, const double* x);
  // Remembers, for rows [from, to), the flags of moving the bar of the row above to the row's bar,
  // from the cells as they are now (unknown where one of the two rows is not exact).
  void NotePairs(const KlineBlockView& view, int64_t first_id, int64_t from, int64_t to);
  bool IsInexact(int64_t id) const;
  // The slot of bar `id` in the pair arrays: a ring of one slot per row, so that the ids of the
  // window never share one and a move leaves every slot in place.
  std::size_t Slot(int64_t id) const {
    const int64_t rows = static_cast<int64_t>(m_pair_state.size());
    const int64_t slot = id % rows;
    return static_cast<std::size_t>(slot < 0 ? slot + rows : slot);
  }
  // Remembers the newest leaf, the front and the window after a refresh.
  void Keep(const std::shared_ptr<marlo::md::SeriesNode>& series, const Bars& bars,
            int64_t first_id);
  void WidenFlags(int64_t r) {
    if (m_flag_lo >= m_flag_hi) {
      m_flag_lo = r;
      m_flag_hi = r + 1;
      return;
    }
    if (r < m_flag_lo) m_flag_lo = r;
    if (r + 1 > m_flag_hi) m_flag_hi = r + 1;
  }

  bool m_valid = false;
  std::shared_ptr<marlo::md::SeriesNode> m_series;  // held: compared by address
  std::shared_ptr<Bars> m_bars;                     // held: compared by address
  std::shared_ptr<BarLeaf> m_newest;                // the newest bar's leaf, held
  int32_t m_newest_id = 0;
  int32_t m_front_id = 0;  // the smallest id of the first map
  int64_t m_first_id = 0;
  // Ids of the rows whose cells the rule kept within 0.000001 of (but not equal to) their bar's
  // values, ascending.
  std::vector<int64_t> m_inexact;
  // Rows [lo, hi) hold every flag the last refresh set; empty when it set none.
  int64_t m_flag_lo = 0;
  int64_t m_flag_hi = 0;
  // Per bar id of the window, in slot Slot(id): the ten flags of moving the exact values of bar
  // id − 1 to bar id, and kPair* bits saying whether they are known and whether any is set.
  std::vector<uint8_t> m_pair_flags;
  std::vector<uint8_t> m_pair_state;
  // Scratch of a move by one bar: the rows that take the rule, and their cells before the move.
  std::vector<int64_t> m_special;
  std::vector<double> m_saved;
};

}  // namespace BexaSdk2
