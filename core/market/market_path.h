// Simulated prices: day levels (previous close, limits, the day's close) and the intraday path, a
// seeded random walk per product (or index) and trading day; options are priced from their underlying.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/market/market_calendar.h"
#include "core/market/market_catalogue.h"
#include "marlo/chart_data.h"

namespace marlo {
namespace core {

// splitmix64: the market's only source of randomness, identical on every machine.
inline uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// An approximately standard normal number from 64 random bits (sum of four 16-bit uniforms).
inline double NormalFromBits(uint64_t bits) {
  const double sum = static_cast<double>((bits & 0xFFFF) + ((bits >> 16) & 0xFFFF) +
                                         ((bits >> 32) & 0xFFFF) + (bits >> 48));
  return (sum - 131070.0) * (1.0 / 37837.23);
}

// std::round (halves away from zero) as a whole number, without the library call, for |x| below
// 2^62. With t = trunc(x), trunc(2x) is 2t, or 2t + 1 (2t - 1 below zero) exactly when x's
// fraction reaches a half, so trunc(2x) - trunc(x) is the rounded x (2x is exact). Two
// independent conversions and a subtraction: the open interest's walk, a chain from tick to
// tick, waits for every step of its rounding.
inline int64_t RoundHalfAwayToInt(double x) {
  return static_cast<int64_t>(x + x) - static_cast<int64_t>(x);
}

// The same as a double; the market rounds a few dozen times per tick.
inline double RoundHalfAway(double x) { return static_cast<double>(RoundHalfAwayToInt(x)); }

// An instrument's price grid: every price is a whole number of ticks, written with the
// instrument's price decimals, so that the published doubles print and compare as the exchange's
// prices do (4274.4, not 4274.400000000001).
struct PriceGrid {
  double tick = 1.0;
  double scale = 1.0;  // 10 to the power of the price decimals
  double units = 1.0;  // the tick in units of 1 / scale: a whole number

  explicit PriceGrid(double price_tick = 1.0);
  // The price of `n` ticks (n a whole number): a whole number of 1 / scale units, divided once.
  // (Dividing by 1 changes nothing, so grids of whole prices or of a tick of 1 skip the
  // division: the market divides a dozen times per tick otherwise.)
  double Ticks(double n) const {
    const double m = n * units;
    return scale == 1.0 ? m : m / scale;
  }
  double Nearest(double x) const { return Ticks(RoundHalfAway(tick == 1.0 ? x : x / tick)); }
  double Down(double x) const { return Ticks(std::floor(x / tick + 1e-9)); }
  double Up(double x) const { return Ticks(std::ceil(x / tick - 1e-9)); }
  // Rounds half up, as the stock exchanges round their limits.
  double HalfUp(double x) const { return Ticks(std::floor(x / tick + 0.5 + 1e-9)); }
};

// Where a day's levels find a future's previous settlement price, the volume-weighted average
// of the day before, which only a walk of that day tells.
class SettlementSource {
 public:
  virtual ~SettlementSource() = default;
  // The settlement price of future `entry` on the trading day before `trading_day`; NaN when it
  // has none (its first trading day: the levels then centre on the previous close).
  virtual double PreSettlement(int entry, int trading_day) const = 0;
};

// Day-level figures of an instrument on one trading day.
struct DayLevels {
  double pre_close = 0.0;
  double pre_settlement = 0.0;
  // The exchange's price limits: a future's band centred on its previous settlement, a share's
  // or a fund's on its previous close.
  double upper_limit = 0.0;
  double lower_limit = 0.0;
  // The band the model's own path keeps to, the same for any previous settlement (futures: twice
  // the limit ratio around the previous close; others: the limits).
  double model_low = 0.0;
  double model_high = 0.0;
  // The band every price of the day lies in: the model's band brought inside the limits.
  double path_low = 0.0;
  double path_high = 0.0;
  double open = 0.0;    // where the path starts
  double target = 0.0;  // where the path ends (the day's close)
  int32_t pre_open_interest = 0;    // the open interest at the previous trading day's close
  int32_t close_open_interest = 0;  // the open interest at this day's close
  double volume_rate = 0.0;  // expected volume per tick in lots (the book's lots for stocks)
};

// The open interest of `entry` at the close of a trading day: it grows after listing, is highest
// while the month is a main one and near the money, and falls toward expiry; 0 before listing and
// after expiry, and for instruments without open interest.
int32_t OpenInterestAt(const Catalogue& catalogue, int entry, int trading_day);

// Index futures: the annualised basis to the index on a trading day (a mean and a slow wave).
double AnnualBasis(const CatalogueEntry& future, int trading_day);
// Index futures: the ratio of the future's price to its index at time t of a trading day; the
// basis shrinks linearly in time to nothing at expiry.
double BasisFactor(const CatalogueEntry& future, int trading_day, int64_t t);

// The levels of `entry` (a future, index, stock, fund or option; not a continuous contract). A
// future's limits centre on its previous settlement from `settlements` (of a product index: its
// months'; of an option: its underlying's path band), on its previous close without one.
DayLevels ComputeDayLevels(const Catalogue& catalogue, int entry, int trading_day,
                           const SettlementSource* settlements = nullptr);

// Index futures and index options expire at one price: the arithmetic mean of the index's ticks
// over the last two hours of the trading day, written with `scale` (10 to the power of the
// decimals). NaN when the index does not trade that day.
double IndexFinalPrice(const Catalogue& catalogue, int index, int trading_day, double scale);

// The level `entry` closes at on a day before limits and rounding (not a continuous contract):
// a future its product's level times its place on the curve, a fund its index's level.
double LevelAt(const Catalogue& catalogue, int entry, int day);

// The price of an option (Black's formula, no rates) at underlying price `underlying` and time t.
double OptionValue(const md::Instrument& option, double underlying, int64_t t);

// The walk an instrument's day follows: its product's level for a future (every month a multiple
// of it), the index's for an index future or a fund, the instrument's own otherwise.
struct PathDrive {
  uint64_t seed = 0;
  double open = 0.0;
  double target = 0.0;
  double day_sigma = 0.0;  // the standard deviation of a day's move, in prices
  double beta = 0.0;       // the market's share of the moves
};
PathDrive DriveOf(const Catalogue& catalogue, int entry, int trading_day);

// Walks the ticks of one instrument over one trading day, one tick after the other.
class DayCursor {
 public:
  // Prepares the day: its ticks are those of the instrument's sessions, live as in backtests. A
  // continuous contract follows the day's main contract. An instrument that does not trade that
  // day has no ticks. Futures' limits centre on the previous settlements `settlements` gives
  // (see ComputeDayLevels).
  void Start(const Catalogue& catalogue, int entry, int trading_day,
             const SettlementSource* settlements = nullptr);

  bool Started() const { return m_started; }
  int TradingDay() const { return m_schedule.trading_day; }
  const Schedule& GetSchedule() const { return m_schedule; }
  int32_t NextIndex() const { return m_next; }
  bool Done() const { return m_next >= m_schedule.total; }
  int64_t NextTime() const { return m_next_time; }
  // The entry whose prices the day follows (the main contract of a continuous contract).
  int PathEntry() const { return m_path_entry; }
  const DayLevels& Levels() const { return m_levels; }
  double DayOpen() const { return m_day_open; }

  // Generates the next tick (requires !Done()).
  void Step();
  // The last generated tick without its book, and the volume it traded.
  const md::TickData& Tick() const {
    if (m_average_due) FinishAverage();
    return m_tick;
  }
  // The same tick for a bar, which reads its time, last price and open interest: its average
  // may not be worked out yet.
  const md::TickData& TickForBars() const { return m_tick; }
  int64_t VolumeDelta() const { return m_volume_delta; }
  // The last generated tick with its book, built on the first request after each step: a quote
  // and a tick series both take the same tick with one copy each.
  const md::TickData& TickWithBook() const;
  // Writes the book of the last generated tick into `tick`.
  void FillBook(md::TickData* tick) const;
  // The day's settlement price once the day is walked (Done): for futures the volume-weighted
  // average price of the day's trades (of the last hour for CFFEX), rounded to the tick, and on
  // an index future's last day its final price (IndexFinalPrice); the close for everything
  // else, and for a future whose day traded nothing.
  double Settlement() const;
  // Sets the previous trading day's close the day's levels carry, as that day's walk ended.
  void SetPreviousClose(double close) { m_levels.pre_close = close; }

 private:
  // A random walk from `open` that reaches `target` at its last step (a discrete Brownian
  // bridge), in prices; its steps may share a part with the market's.
  struct Bridge {
    double x = 0.0;
    double open = 0.0;
    double target = 0.0;
    double sigma = 0.0;
    double beta = 0.0;   // the market's share of each step
    double gamma = 1.0;  // the walk's own share: sqrt(1 - beta^2)
    int32_t steps = 0;
    uint64_t rng = 0;
    uint64_t market_rng = 0;
    void Init(const PathDrive& drive, int32_t steps, int day);
    template <bool kMarket>
    double At(int32_t k);  // called with k = 0, 1, 2, ...
  };
  // A product index's month: its price is the walk times `factor` (plus the index futures'
  // basis), within its limits, weighted by its open interest.
  struct Member {
    double factor = 1.0;
    double factor_step = 1.0;
    double basis_per_ns = 0.0;
    int64_t expire = 0;
    double lower = 0.0;
    double upper = 0.0;
    double weight = 0.0;       // at the first tick
    double weight_step = 0.0;  // the change per tick
  };

  double RoundPrice(double x) const;
  // Works out the average price of the last tick, which only quotes and tick series read.
  void FinishAverage() const;
  // A product index's price at the walk's value x.
  double MembersAverage(double x);
  // Writes the book of the last generated tick into the book fields of `tick`.
  void ComputeBook(md::TickData* tick) const;
  // The volume of the tick from its random bits; moves the open interest with it.
  int64_t DrawVolume(int32_t k, uint64_t bits);

  const Catalogue* m_catalogue = nullptr;
  const CatalogueEntry* m_entry = nullptr;  // the path entry
  const CatalogueEntry* m_source = nullptr; // the entry itself
  bool m_started = false;
  bool m_option = false;
  // Options: the underlying's grid and limits, which round its path as its own ticks do.
  PriceGrid m_underlying_grid;
  double m_underlying_low = 0.0;
  double m_underlying_high = 0.0;
  bool m_index_future = false;  // follows its index plus the basis
  bool m_product_index = false;  // the weighted average of `m_members`
  bool m_plain = false;  // none of the above, no option and no market share: walk times factor
  std::vector<Member> m_members;
  bool m_members_basis = false;  // the months are index futures, with a basis
  // While the walk stays within these, no month's price reaches a limit.
  double m_safe_low = 0.0;
  double m_safe_high = 0.0;
  // The price (an option: the underlying's) is the walk times this factor, which moves from the
  // open's to the close's ratio to the walk by `m_factor_step` per tick.
  double m_factor = 1.0;
  double m_factor_step = 1.0;
  int32_t m_spread_choices = 1;  // the book's spread is 1 to this many ticks
  double m_basis_per_ns = 0.0;  // index futures: the day's annual basis per ns to expiry
  int m_path_entry = -1;
  Schedule m_schedule;
  DayLevels m_levels;
  Bridge m_bridge;  // the instrument's own path, or its underlying's for an option
  uint64_t m_aux = 0;  // volumes, open interest and book
  uint64_t m_tick_bits = 0;  // the random bits of the last tick; its book derives from them
  double m_tick_size = 1.0;
  PriceGrid m_grid;
  int32_t m_lot = 1;  // book volumes in multiples of this
  double m_multiplier = 1.0;
  double m_day_open = 0.0;
  double m_inv_span = 0.0;  // 2 / (ticks of the day - 1): the time of day from -1 to 1
  int32_t m_next = 0;
  int64_t m_next_time = 0;
  std::size_t m_segment = 0;
  int32_t m_segment_left = 0;
  int64_t m_volume_delta = 0;
  // The settlement's window: ticks at or after m_settle_from, their lots and price x lots.
  bool m_settles_on_average = false;
  double m_final_settlement = 0.0;  // an index future's last day: its final price, else NaN
  int64_t m_settle_from = 0;
  int64_t m_settle_volume = 0;
  double m_settle_amount = 0.0;
  mutable md::TickData m_tick;  // its average is worked out on request (m_average_due)
  mutable bool m_average_due = false;
  mutable md::TickData m_full;       // TickWithBook: the tick before index m_full_index
  mutable int32_t m_full_index = -1;
  std::array<int32_t, 64> m_book_volumes{};  // a book level's volume by its six random bits
};

}  // namespace core
}  // namespace marlo
