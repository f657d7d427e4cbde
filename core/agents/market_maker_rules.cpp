// The market maker's quoting periods and quote prices.
#include "core/agents/market_maker_rules.h"

#include <cmath>
#include <iterator>

#include "marlo/time.h"

namespace marlo {
namespace core {
namespace {

bool StateAt(const std::map<int, bool>& ranges, int time_of_day) {
  auto it = ranges.upper_bound(time_of_day);
  if (it == ranges.begin()) return false;
  return std::prev(it)->second;
}

}  // namespace

bool InTimeRange(const std::map<int, bool>& ranges, int64_t now) {
  const LocalDateTime local = EpochNanoToLocalDateTime(now, 8);
  const int hhmmss = local.hour * 10000 + local.minute * 100 + local.second;
  return StateAt(ranges, hhmmss) || StateAt(ranges, hhmmss + 240000);
}

QuotePair QuoteAround(const md::Instrument& quote, double tick, int spread, int bid_min_volume,
                      int ask_min_volume) {
  // Work in whole ticks so that the prices stay on the price grid.
  const double mid_ticks = (quote.bid_price1 + quote.ask_price1) / 2.0 / tick;
  int64_t bid = static_cast<int64_t>(std::floor(mid_ticks - spread / 2.0 + 1e-6));
  int64_t ask = bid + spread;
  if (bid_min_volume > 0 && quote.bid_volume1 < bid_min_volume) --bid;
  if (ask_min_volume > 0 && quote.ask_volume1 < ask_min_volume) ++ask;
  QuotePair pair;
  pair.bid = static_cast<double>(bid) * tick;
  pair.ask = static_cast<double>(ask) * tick;
  return pair;
}

}  // namespace core
}  // namespace marlo
