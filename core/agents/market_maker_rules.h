// Rules of the market-making strategy that depend only on their inputs: the quoting periods of
// the day and the prices of a pair of quotes around the market.
#pragma once

#include <cstdint>
#include <map>

#include "marlo/md_records.h"

namespace marlo {
namespace core {

// Whether `now` (ns) lies in a quoting period. `ranges` maps a time of day written HHMMSS as a
// number to true where a period starts and false where one ends; the latest entry at or before
// the time of day decides, and times after midnight are also read as 24 hours later (240000 and
// up), so a night period may be written "210000" to "250000". No entry before a time: outside.
bool InTimeRange(const std::map<int, bool>& ranges, int64_t now);

// A bid and an ask price of the strategy.
struct QuotePair {
  double bid = kNoValue;
  double ask = kNoValue;
};

// Quotes `spread` ticks apart around the middle of the best prices, the bid on a tick at or
// below the middle less half the spread. A side whose best volume is below its minimum (when the
// minimum is above 0) steps back one tick. The best prices must be finite, tick above 0.
QuotePair QuoteAround(const md::Instrument& quote, double tick, int spread, int bid_min_volume,
                      int ask_min_volume);

}  // namespace core
}  // namespace marlo
