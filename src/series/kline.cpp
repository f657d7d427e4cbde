// Refresh of the tick and K-line series buffers from the chart data, the K-line cell rule with
// its change flags, and the K-line DataFrame; the buffers are rewritten in place, never reallocated.
#include "series/kline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "series/chart_lookup.h"
#include "series/data_frame.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The 29 values of a tick after its id, in column order: five ask levels, then five bid levels,
// each as price then volume (the record alternates bid and ask).
void FillTick(const marlo::md::TickData& t, double* row) {
  const double values[kTickColumns - 1] = {
      static_cast<double>(t.datetime), static_cast<double>(t.trading_day),
      t.last_price, t.average, t.highest, t.lowest,
      t.ask_price1, static_cast<double>(t.ask_volume1),
      t.ask_price2, static_cast<double>(t.ask_volume2),
      t.ask_price3, static_cast<double>(t.ask_volume3),
      t.ask_price4, static_cast<double>(t.ask_volume4),
      t.ask_price5, static_cast<double>(t.ask_volume5),
      t.bid_price1, static_cast<double>(t.bid_volume1),
      t.bid_price2, static_cast<double>(t.bid_volume2),
      t.bid_price3, static_cast<double>(t.bid_volume3),
      t.bid_price4, static_cast<double>(t.bid_volume4),
      t.bid_price5, static_cast<double>(t.bid_volume5),
      static_cast<double>(t.volume), t.amount, static_cast<double>(t.open_interest)};
  std::copy(values, values + kTickColumns - 1, row + 1);
}

// The tick of `id` in the series' ticks child (first map, then second), read without touching
// reference counts; null when the series lacks it. The newest entry is tried first: a refresh
// asks for the ticks that have just arrived.
const marlo::md::TickData* TickAt(const marlo::md::SeriesNode& series, int id) {
  if (!series.third) return nullptr;
  const auto& ticks = *series.third;
  const marlo::LeafNode<marlo::md::TickData>* leaf = nullptr;
  if (!ticks.first.empty() && ticks.first.rbegin()->first == id) {
    leaf = ticks.first.rbegin()->second.get();
  } else {
    auto it = ticks.first.find(id);
    if (it == ticks.first.end()) {
      it = ticks.second.find(id);
      if (it == ticks.second.end()) return nullptr;
    }
    leaf = it->second.get();
  }
  if (!leaf) return nullptr;
  return leaf->newer ? leaf->newer.get() : leaf->older.get();
}

}  // namespace

void ApplyKlineCell(double& value, uint8_t& flag, double x) {
  if (KlineCellKeeps(value, x)) return;
  value = std::isnan(x) ? kNaN : x;  // every NaN the rule stores is the same one
  flag = 1;
}

const std::vector<std::string>& TickColumnNames() {
  static const std::vector<std::string> names = {
      "id",          "datetime",    "trading_day", "last_price",  "average",
      "highest",     "lowest",      "ask_price1",  "ask_volume1", "ask_price2",
      "ask_volume2", "ask_price3",  "ask_volume3", "ask_price4",  "ask_volume4",
      "ask_price5",  "ask_volume5", "bid_price1",  "bid_volume1", "bid_price2",
      "bid_volume2", "bid_price3",  "bid_volume3", "bid_price4",  "bid_volume4",
      "bid_price5",  "bid_volume5", "volume",      "amount",      "open_interest"};
  return names;
}

// ---- TickWrapper

TickWrapper::TickWrapper(int rows_)
    : rows(rows_),
      columns(TickColumnNames()),
      data(static_cast<std::size_t>(std::max(rows_, 0)) * kTickColumns, 0.0) {}

void TickWrapper::UpdateData(int from, int first, int to) {
  const std::size_t width = columns.size();
  for (int64_t id = from; id <= to; ++id) {
    double* row = data.data() + static_cast<std::size_t>(id - first) * width;
    row[0] = static_cast<double>(id);
    const marlo::md::TickData* tick = series ? TickAt(*series, static_cast<int>(id)) : nullptr;
    if (tick) {
      FillTick(*tick, row);
    } else {
      std::fill(row + 1, row + width, 0.0);
    }
  }
}

void TickWrapper::Refresh() {
  if (!series || rows < 1) return;
  const int64_t a = SeriesLastId(*series);
  const int64_t h = last_id;
  if (h >= a) return;  // ticks already in the buffer are never read again
  const int64_t first = a - rows + 1;
  if (h < first) {
    UpdateData(static_cast<int>(first), static_cast<int>(first), static_cast<int>(a));
  } else {
    const std::size_t width = columns.size();
    const std::size_t shift = static_cast<std::size_t>(a - h);
    const std::size_t kept = static_cast<std::size_t>(h - first + 1);
    std::memmove(data.data(), data.data() + shift * width, kept * width * sizeof(double));
    UpdateData(static_cast<int>(h + 1), static_cast<int>(first), static_cast<int>(a));
  }
  last_id = static_cast<int>(a);
}

// ---- Kline

std::string Kline::MakeKey(const std::vector<std::string>& symbols, int64_t duration_seconds) {
  std::string key;
  for (const auto& symbol : symbols) key += symbol + "_";
  return key + std::to_string(duration_seconds);
}

Kline::Kline(int64_t duration_seconds, int data_length, std::vector<std::string> symbols)
    : rows(data_length),
      cols(static_cast<int64_t>(kKlineBlockColumns) * static_cast<int64_t>(symbols.size())),
      values(static_cast<std::size_t>(std::max<int64_t>(rows, 0) * cols), 0.0),
      flags(values.size(), 0),
      key(MakeKey(symbols, duration_seconds)) {
  static const char* const kNames[kKlineBlockColumns] = {
      "datetime", "id", "open", "high", "low", "close", "volume", "open_oi", "close_oi",
      "duration"};
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    auto content = std::make_shared<KlineContent>();
    content->symbol = symbols[i];
    content->duration_seconds = duration_seconds;
    content->data_length = data_length;
    contents.push_back(std::move(content));
    const std::string suffix = i == 0 ? std::string() : std::to_string(i);
    for (const char* name : kNames) columns.push_back(name + suffix);
  }
}

bool Kline::IsReady() const {
  return std::none_of(contents.begin(), contents.end(),
                      [](const auto& content) { return content->last_id == -1; });
}

bool Kline::IsChanging(const std::string* column) const {
  if (!column) {
    // The rows where the last refresh set flags first (a forming bar flags only the last row),
    // then the whole array: a flag set by other means counts as well.
    const uint8_t* begin = flags.data();
    for (const KlineBlock& block : m_blocks) {
      if (block.FlagLo() >= block.FlagHi()) continue;
      const std::size_t from = static_cast<std::size_t>(block.FlagLo() * cols);
      const std::size_t to = static_cast<std::size_t>(block.FlagHi() * cols);
      if (to <= flags.size() && std::memchr(begin + from, 1, to - from)) return true;
    }
    return !flags.empty() && std::memchr(begin, 1, flags.size()) != nullptr;
  }
  if (rows < 1) return false;
  const auto it = std::find(columns.begin(), columns.end(), *column);
  if (it == columns.end()) return false;
  return flags[static_cast<std::size_t>((rows - 1) * cols + (it - columns.begin()))] == 1;
}

void Kline::RunOnce() {
  if (!kline_tree || contents.empty()) return;
  m_blocks.resize(contents.size());
  for (std::size_t k = 0; k < contents.size(); ++k) {
    KlineContent& c = *contents[k];
    KlineBlock& block = m_blocks[k];
    const KlineBlockView view{values.data() + k * kKlineBlockColumns,
                              flags.data() + k * kKlineBlockColumns, rows, cols};
    // A symbol whose series has no bars yet keeps its ids and cells, so the series stays not
    // ready until its data arrives.
    const auto s = FindKlineSeries(*kline_tree, c.symbol, c.duration_seconds * kNanosPerSecond);
    const std::optional<int32_t> top = s ? HighestBarId(*s) : std::nullopt;
    if (!top) {
      block.Reset(view);
      continue;
    }
    c.last_id = std::min(SeriesLastId(*s), *top);
    c.first_id = static_cast<int32_t>(static_cast<int64_t>(c.last_id) - c.data_length + 1);
    block.Refresh(view, s, c.first_id, static_cast<double>(c.duration_seconds));
  }
}

py::object Kline::GetDataFrame(py::object& base) {
  py::list names;
  for (const auto& name : columns) names.append(py::str(name));
  py::object frame = BufferFrame(rows, cols, values.data(), names, base);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string column = i == 0 ? "symbol" : "symbol" + std::to_string(i);
    frame.attr("__setitem__")(py::str(column), py::str(contents[i]->symbol));
  }
  std::shared_ptr<Kline> self = shared_from_this();
  MarkFrame(frame, [self] { return self->key; }, "kline");
  return frame;
}

}  // namespace BexaSdk2
