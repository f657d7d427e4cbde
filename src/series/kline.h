// The tick and K-line series of an API object: native row-major buffers that each wait_update step
// refreshes in place from the core's chart data, viewed by pandas DataFrames without copying.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marlo/chart_data.h"
#include "series/kline_block.h"

namespace BexaSdk2 {

// Nanoseconds in one second: the factor from a bar duration in seconds to the core's.
inline constexpr int64_t kNanosPerSecond = 1000000000;
// Columns of a tick series, and of one symbol's block in a K-line series.
inline constexpr int kTickColumns = 30;
inline constexpr int kKlineBlockColumns = 10;

// The last `rows` ticks of one symbol. Row r holds tick id last_id − rows + 1 + r, so the last row
// is the newest tick; cell (r, c) is data[r × 30 + c]. The buffer is never resized.
struct TickWrapper {
  // `rows` rows of zeros, last_id -1, the 30 column names, no series.
  explicit TickWrapper(int rows);

  // Writes the rows of the ids from `from` to `to` (row = id − first): the id, then the tick's
  // 29 values, or zeros when the series lacks the tick.
  void UpdateData(int from, int first, int to);
  // Brings the buffer up to the series' last id: moves the rows that stay up with one overlapping
  // move and reads only the new ticks. A last id that did not grow changes nothing.
  void Refresh();

  int rows;
  int last_id = -1;
  std::vector<std::string> columns;  // the 30 column names, also the frame's columns
  std::vector<double> data;
  std::shared_ptr<marlo::md::SeriesNode> series;  // bound by GetTickSerial
};

// The 30 column names of a tick series, in order.
const std::vector<std::string>& TickColumnNames();

// Whether the cell rule of a K-line refresh keeps the stored value for the new value x: both NaN,
// or both numbers less than 0.000001 apart.
inline bool KlineCellKeeps(double value, double x) {
  return value == x || std::fabs(value - x) < 0.000001 || (std::isnan(value) && std::isnan(x));
}

// The cell rule of a K-line refresh for new value x over the stored value: NaN replaces a number
// (flag 1) and leaves a NaN as it is (flag 0); a number replaces a NaN or a value it differs from
// by 0.000001 or more (flag 1) and is otherwise dropped (flag 0). Sets the flag only to 1.
void ApplyKlineCell(double& value, uint8_t& flag, double x);

// One symbol of a K-line series.
struct KlineContent {
  std::string symbol;
  int64_t duration_seconds = 0;
  int32_t data_length = 0;
  int32_t first_id = -1;  // id of the bar in row 0
  int32_t last_id = -1;   // id of the bar in the last row; -1 while not ready
};

// The last `rows` bars of one or more symbols, ten columns per symbol, with a change flag per cell
// set by the last refresh. Symbol k's row r holds bar first_id + r of its own series: the blocks
// are not aligned by time. Both arrays are allocated once and never reallocated.
class Kline : public std::enable_shared_from_this<Kline> {
 public:
  Kline(int64_t duration_seconds, int data_length, std::vector<std::string> symbols);

  // True when no symbol's last id is -1 (also for a series without symbols).
  bool IsReady() const;
  // Null column: whether any cell changed in the last refresh. A column name: whether the last
  // row's cell of the first column of that name changed (false for a name not in the series).
  bool IsChanging(const std::string* column) const;
  // Refreshes values and flags from the bound K-line tree: clears every flag, then rewrites each
  // cell whose value moved by 0.000001 or more (or became or stopped being NaN) and flags it.
  // Does nothing while no tree is bound or the series has no symbols. Each symbol's block reads
  // only the bars that can have changed since the last refresh (see KlineBlock), so that the
  // cost of a forming bar does not grow with the rows.
  void RunOnce();
  // A new DataFrame over `values` with `base` (the Python API object) as owner, the symbol
  // columns after the numeric ones, marked with df_type "kline" and the series key. The object
  // must be held by a std::shared_ptr.
  pybind11::object GetDataFrame(pybind11::object& base);

  // The series key: each symbol followed by "_", then the decimal duration in seconds.
  static std::string MakeKey(const std::vector<std::string>& symbols, int64_t duration_seconds);

  int64_t rows;
  int64_t cols;
  std::vector<double> values;
  std::vector<uint8_t> flags;
  std::vector<std::shared_ptr<KlineContent>> contents;
  std::vector<std::string> columns;
  std::string key;
  std::shared_ptr<marlo::md::KlineTree> kline_tree;  // bound by GetKlineSerial

 private:
  // The refresh state of each symbol's block, in the order of `contents`.
  std::vector<KlineBlock> m_blocks;
};

}  // namespace BexaSdk2
