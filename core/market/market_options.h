// Option prices on the exchange's grid from the underlying's published price: Black's value,
// never below what exercising would give, so that put-call parity holds to a tick or two.
#pragma once

#include <cstdint>

#include "core/market/market_path.h"
#include "marlo/md_records.h"

namespace marlo {
namespace core {

// The price of an option on its grid when its underlying trades at `underlying` (a price of the
// underlying's own grid) at time t: OptionValue to the nearest tick, raised to the intrinsic
// value rounded up to the grid (time value is never negative) and to one tick at least.
double OptionTickPrice(const md::Instrument& option, const PriceGrid& grid, double underlying,
                       int64_t t);

}  // namespace core
}  // namespace marlo
