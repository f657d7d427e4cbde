// Option prices on the grid: the model value rounded, floored at the intrinsic value and at one
// tick.
#include "core/market/market_options.h"

#include <algorithm>

namespace marlo {
namespace core {

double OptionTickPrice(const md::Instrument& option, const PriceGrid& grid, double underlying,
                       int64_t t) {
  const double strike = option.strike_price;
  const double intrinsic =
      option.option_class == md::kPut ? strike - underlying : underlying - strike;
  const double value = grid.Nearest(OptionValue(option, underlying, t));
  return std::max({grid.tick, value, intrinsic > 0 ? grid.Up(intrinsic) : 0.0});
}

}  // namespace core
}  // namespace marlo
