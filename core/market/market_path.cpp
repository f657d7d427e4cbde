// The price model: day levels from a seeded trend per product, intraday Brownian bridges to the
// day's close, option values from Black's formula, volumes, open interest and a five-level book.
#include "core/market/market_path.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/market/market_options.h"

namespace marlo {
namespace core {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kNanosPerYear = 365.0 * 86400.0 * 1e9;
constexpr int64_t kCloseOfDayNs = 15LL * 3600 * kNanosPerSecond;
// CFFEX futures settle at the average price of the session's last hour.
constexpr int64_t kSettleHourNs = 3600LL * kNanosPerSecond;

uint64_t Mix(uint64_t a, uint64_t b) {
  uint64_t state = a ^ (b * 0xD1B54A32D192ED03ULL);
  return NextRandom(state);
}

// The level an instrument closes at on a day, before rounding: a product-wide trend made of two
// slow waves and a day-to-day wobble, times the instrument's base price.
double TrendLevel(const CatalogueEntry& e, int day) {
  const uint64_t s = e.trend_seed;
  const double p1 = 220.0 + static_cast<double>(s % 240);
  const double p2 = 35.0 + static_cast<double>((s >> 9) % 50);
  const double f1 = static_cast<double>((s >> 17) & 0xFFFF) / 65536.0 * kTwoPi;
  const double f2 = static_cast<double>((s >> 33) & 0xFFFF) / 65536.0 * kTwoPi;
  const double wobble = NormalFromBits(Mix(s, static_cast<uint64_t>(day) + 0x51ED270B));
  const double x = 0.13 * std::sin(kTwoPi * day / p1 + f1) + 0.05 * std::sin(kTwoPi * day / p2 + f2) +
                   0.6 * e.daily_vol * wobble;
  return e.base_price * std::exp(x);
}

double RoundTo(double x, double tick) { return PriceGrid(tick).Nearest(x); }

bool IsStockLike(const CatalogueEntry& e) {
  return e.info->ins_class == md::kStock || e.info->ins_class == md::kFund;
}

double NormCdf(double x) { return 0.5 * std::erfc(-x * 0.7071067811865476); }

}  // namespace

PriceGrid::PriceGrid(double price_tick) : tick(price_tick) {
  // The fewest decimals that write the tick exactly.
  for (int decs = 0; decs < 9; ++decs, scale *= 10.0) {
    const double x = price_tick * scale;
    if (std::fabs(x - std::round(x)) < 1e-9 * std::max(1.0, x)) break;
  }
  units = std::max(1.0, std::round(price_tick * scale));
}

double OptionValue(const md::Instrument& option, double underlying, int64_t t) {
  const double strike = option.strike_price;
  const double years =
      std::max(static_cast<double>(option.expire_datetime - t), 3600e9) / kNanosPerYear;
  const double vol = 0.2 + 0.15 * std::fabs(std::log(strike / underlying));
  const double sd = vol * std::sqrt(years);
  const double d1 = (std::log(underlying / strike) + 0.5 * sd * sd) / sd;
  const double d2 = d1 - sd;
  if (option.option_class == md::kPut) {
    return strike * NormCdf(-d2) - underlying * NormCdf(-d1);
  }
  return underlying * NormCdf(d1) - strike * NormCdf(d2);
}

namespace {

// An option's log-moneyness on a day: ln(strike / underlying's level).
double LogMoneyness(const Catalogue& catalogue, const CatalogueEntry& option, int day) {
  const CatalogueEntry& u = catalogue.entries[option.underlying];
  return std::log(option.info->strike_price / TrendLevel(u, day));
}

// How much of a product's trading a contract draws on a day, from its open interest: the main
// contract about 1, far months and expiring months much less.
double ContractShare(const CatalogueEntry& e, const DayLevels& levels) {
  if (e.open_interest <= 0) return 1.0;
  const double oi = 0.5 * (levels.pre_open_interest + levels.close_open_interest);
  const double r = oi / e.open_interest;
  return std::clamp(r * r, 0.01, 2.0);
}

// Expected lots per tick of a day, before the time of day.
double VolumeRate(const Catalogue& catalogue, const CatalogueEntry& e, const DayLevels& levels,
                  int day) {
  const double lots = IsStockLike(e) ? std::max(1.0, e.tick_volume / 100.0) : e.tick_volume;
  if (e.IsOption()) {
    // Options trade around the money; far out-of-the-money ones much less than they hold.
    const double x = LogMoneyness(catalogue, e, day) / 0.06;
    const double share = std::max(0.001, std::exp(-0.5 * x * x));
    const double life = e.open_interest > 0
                            ? 0.5 * (levels.pre_open_interest + levels.close_open_interest) /
                                  e.open_interest
                            : 1.0;
    return lots * 0.3 * share * std::clamp(life, 0.01, 2.0);
  }
  if (IsStockLike(e)) {
    // Dearer shares trade fewer of them.
    return lots * std::clamp(e.base_price / levels.pre_close, 0.25, 4.0);
  }
  return lots * ContractShare(e, levels);
}

}  // namespace

int32_t OpenInterestAt(const Catalogue& catalogue, int entry, int day) {
  const CatalogueEntry& e = catalogue.entries[entry];
  if (e.open_interest <= 0) return 0;
  if (e.first_day != 0 && day < e.first_day) return 0;
  if (e.last_day != 0 && day > e.last_day) return 0;
  double level = e.open_interest;
  if (e.first_day != 0) {
    // Built up over the first months after listing.
    level *= 1.0 - std::exp(-(day - e.first_day + 1) / 60.0);
  }
  if (e.last_day != 0) {
    const double to_expiry = e.last_day - day;
    // Closed out over the last month; far months hold little.
    level *= std::clamp(to_expiry / 30.0, 0.05, 1.0) * std::exp(-std::max(0.0, to_expiry - 90.0) / 120.0);
  }
  if (e.IsOption()) {
    const double x = LogMoneyness(catalogue, e, day) / 0.2;
    level *= 0.3 + 0.7 * std::exp(-0.5 * x * x);
  } else if (!e.main) {
    level *= 0.25;
  }
  const double phase = static_cast<double>(e.path_seed % 628) / 100.0;
  level *= 1.0 + 0.03 * std::sin(kTwoPi * day / 23.0 + phase);
  return static_cast<int32_t>(std::lround(level));
}

double AnnualBasis(const CatalogueEntry& future, int day) {
  const double phase = static_cast<double>((future.trend_seed >> 7) % 628) / 100.0;
  return future.basis + future.basis_wave * std::sin(kTwoPi * day / 40.0 + phase);
}

double BasisFactor(const CatalogueEntry& future, int day, int64_t t) {
  const int64_t left = std::max<int64_t>(0, future.info->expire_datetime - t);
  return 1.0 + AnnualBasis(future, day) * static_cast<double>(left) / kNanosPerYear;
}

DayLevels ComputeDayLevels(const Catalogue& catalogue, int entry, int trading_day) {
  const CatalogueEntry& e = catalogue.entries[entry];
  const double tick = e.info->price_tick;
  const int prev = PrevTradingDay(trading_day);
  DayLevels levels;
  levels.pre_open_interest = OpenInterestAt(catalogue, entry, prev);
  levels.close_open_interest = OpenInterestAt(catalogue, entry, trading_day);
  if (e.IsOption()) {
    // Priced from the underlying's own previous close.
    const CatalogueEntry& u = catalogue.entries[e.underlying];
    const double u_prev = ComputeDayLevels(catalogue, e.underlying, trading_day).pre_close;
    levels.pre_close =
        OptionTickPrice(*e.info, PriceGrid(tick), u_prev, LocalMidnight(prev) + kCloseOfDayNs);
    const double band = u_prev * u.limit_ratio;
    levels.upper_limit = PriceGrid(tick).Down(levels.pre_close + band);
    levels.lower_limit = tick;
    levels.pre_settlement = levels.pre_close;
    levels.open = levels.pre_close;
    levels.target = levels.pre_close;
    levels.volume_rate = VolumeRate(catalogue, e, levels, trading_day);
    return levels;
  }
  const PriceGrid grid(tick);
  DayLevels index;
  if (e.index >= 0) {
    // An index future stands at its index times the basis.
    index = ComputeDayLevels(catalogue, e.index, trading_day);
    const double basis_prev = BasisFactor(e, prev, LocalMidnight(prev) + kCloseOfDayNs);
    levels.pre_close = std::max(tick, RoundTo(index.pre_close * basis_prev, tick));
  } else {
    levels.pre_close = std::max(tick, RoundTo(TrendLevel(e, prev), tick));
  }
  levels.pre_settlement = levels.pre_close;
  if (IsStockLike(e)) {
    // Stock limits round half up to the tick.
    levels.upper_limit = grid.HalfUp(levels.pre_close * (1 + e.limit_ratio));
    levels.lower_limit = std::max(tick, grid.HalfUp(levels.pre_close * (1 - e.limit_ratio)));
  } else {
    // Futures limits round inwards.
    levels.upper_limit = grid.Down(levels.pre_close * (1 + e.limit_ratio));
    levels.lower_limit = std::max(tick, grid.Up(levels.pre_close * (1 - e.limit_ratio)));
  }
  const double inner_low = levels.lower_limit + tick;
  const double inner_high = std::max(inner_low, levels.upper_limit - tick);
  if (e.index >= 0) {
    const double basis = BasisFactor(e, trading_day, LocalMidnight(trading_day) + kCloseOfDayNs);
    levels.target = std::clamp(index.target * basis, inner_low, inner_high);
    levels.open = std::clamp(index.open * basis, inner_low, inner_high);
  } else {
    levels.target = std::clamp(TrendLevel(e, trading_day), inner_low, inner_high);
    const double gap =
        NormalFromBits(Mix(e.path_seed, static_cast<uint64_t>(trading_day) + 0x6A09E667));
    levels.open =
        std::clamp(levels.pre_close * std::exp(0.3 * e.daily_vol * gap), inner_low, inner_high);
  }
  levels.volume_rate = VolumeRate(catalogue, e, levels, trading_day);
  return levels;
}

void DayCursor::Bridge::Init(const CatalogueEntry& entry, const DayLevels& levels, int32_t n,
                             int day) {
  open = levels.open;
  target = levels.target;
  steps = n;
  x = open;
  sigma = levels.pre_close * entry.daily_vol / std::sqrt(static_cast<double>(std::max(n, 1)));
  rng = Mix(entry.path_seed, static_cast<uint64_t>(day));
}

// Inlined into Step, the only caller: the per-tick path runs without calls.
[[gnu::always_inline]] inline double DayCursor::Bridge::At(int32_t k) {
  if (k == 0) {
    x = steps <= 1 ? target : open;
    return x;
  }
  const double remaining = static_cast<double>(steps - k);
  const double z = NormalFromBits(NextRandom(rng));
  x += (target - x) / remaining + sigma * z * std::sqrt((remaining - 1.0) / remaining);
  return x;
}

void DayCursor::Start(const Catalogue& catalogue, int entry, int trading_day, bool live) {
  m_catalogue = &catalogue;
  m_source = &catalogue.entries[entry];
  m_path_entry = m_source->IsCont() ? catalogue.MainContract(entry, trading_day) : entry;
  m_started = true;
  m_next = 0;
  m_segment = 0;
  m_volume_delta = 0;
  m_settle_volume = 0;
  m_settle_amount = 0.0;
  m_tick = md::TickData();
  m_average_due = false;
  m_full_index = -1;
  const bool active = m_path_entry >= 0 && catalogue.Active(m_path_entry, trading_day);
  if (!active) {
    m_schedule = Schedule();
    m_schedule.trading_day = trading_day;
    m_path_entry = entry;
    m_entry = m_source;
    m_levels = DayLevels();
    return;
  }
  m_entry = &catalogue.entries[m_path_entry];
  (void)live;
  m_schedule = SessionSchedule(catalogue.trading_times[m_entry->times], trading_day);
  m_levels = ComputeDayLevels(catalogue, m_path_entry, trading_day);
  m_option = m_entry->IsOption();
  m_index_future = !m_option && m_entry->index >= 0;
  if (m_option) {
    const int u = m_entry->underlying;
    const DayLevels underlying = ComputeDayLevels(catalogue, u, trading_day);
    m_bridge.Init(catalogue.entries[u], underlying, m_schedule.total, trading_day);
    m_underlying_grid = PriceGrid(catalogue.entries[u].info->price_tick);
    m_underlying_low = underlying.lower_limit;
    m_underlying_high = underlying.upper_limit;
  } else if (m_index_future) {
    // The index's own path (the same one the index quote walks), times the basis.
    const int ix = m_entry->index;
    m_bridge.Init(catalogue.entries[ix], ComputeDayLevels(catalogue, ix, trading_day),
                  m_schedule.total, trading_day);
    m_basis_per_ns = AnnualBasis(*m_entry, trading_day) / kNanosPerYear;
  } else {
    m_bridge.Init(*m_entry, m_levels, m_schedule.total, trading_day);
  }
  m_aux = Mix(m_entry->path_seed ^ 0xA5A5A5A5A5A5A5A5ULL, static_cast<uint64_t>(trading_day));
  m_tick_size = m_entry->info->price_tick;
  m_grid = PriceGrid(m_tick_size);
  m_lot = IsStockLike(*m_source) ? 100 : 1;
  // A level's volume from six random bits; stocks and funds show round lots.
  const uint64_t scale = static_cast<uint64_t>(std::max(1, m_entry->tick_volume / m_lot));
  for (uint64_t bits = 0; bits < m_book_volumes.size(); ++bits) {
    m_book_volumes[bits] = m_lot * static_cast<int32_t>(1 + bits * scale / 4);
  }
  m_multiplier = m_entry->info->volume_multiple;
  // Futures settle at the average price of the day's trades; CFFEX takes the last hour only.
  m_settles_on_average = m_entry->info->ins_class == md::kFuture;
  m_settle_from = m_entry->info->exchange_id == "CFFEX" ? m_schedule.End() - kSettleHourNs
                                                        : INT64_MIN;
  m_tick.trading_day = YmdFromDayNumber(trading_day);
  m_tick.open_interest = m_levels.pre_open_interest;
  m_inv_span = m_schedule.total > 1 ? 2.0 / (m_schedule.total - 1) : 0.0;
  if (!m_schedule.segments.empty()) {
    m_segment_left = m_schedule.segments[0].count;
    m_next_time = m_schedule.segments[0].begin;
  }
}

[[gnu::always_inline]] inline double DayCursor::RoundPrice(double x) const {
  return std::clamp(m_grid.Nearest(x), m_levels.lower_limit, m_levels.upper_limit);
}

[[gnu::always_inline]] inline int64_t DayCursor::DrawVolume(int32_t k, uint64_t bits) {
  // More trading at the open and toward the close than at midday (the factor averages 1).
  const int32_t total = m_schedule.total;
  const double u = m_inv_span > 0.0 ? k * m_inv_span - 1.0 : 0.0;
  const double rate = m_levels.volume_rate * (0.55 + 1.35 * u * u);
  // floor(2 * rate * u1 + u2) with u1, u2 uniform: the expected value is `rate`, also below 1.
  constexpr double kUnit = 1.0 / 268435456.0;  // 2^-28
  const double u1 = static_cast<double>(bits & 0xFFFFFFF) * kUnit;
  const double u2 = static_cast<double>((bits >> 28) & 0xFFFFFFF) * kUnit;
  const int64_t lots = static_cast<int64_t>(2.0 * rate * u1 + u2);
  const int64_t volume = m_lot * lots;
  if (m_levels.pre_open_interest > 0 || m_levels.close_open_interest > 0) {
    // Open interest moves with the volume toward the day's closing figure, which the last tick
    // reaches; the next day starts from it.
    int64_t& oi = m_tick.open_interest;
    const int32_t left = total - 1 - k;
    if (left <= 0) {
      oi = m_levels.close_open_interest;
    } else if (volume > 0) {
      const double need = static_cast<double>(m_levels.close_open_interest - oi);
      const double expected = m_levels.volume_rate * left;
      const double noise = (static_cast<double>(bits >> 56) / 128.0 - 1.0) * 0.3 * volume;
      const double change = need * volume / (expected + volume) + noise;
      // The change rounded, at most the volume either way. Rounding keeps order and the bounds
      // are whole numbers, so clamping after rounding gives what clamping before it gives, with
      // whole numbers on the tick-to-tick chain (|change| stays below |need| + volume).
      const int64_t rounded = RoundHalfAwayToInt(change);
      oi = std::max<int64_t>(0, oi + std::clamp(rounded, -volume, volume));
    }
  }
  return volume;
}

void DayCursor::Step() {
  const int32_t k = m_next;
  const double x = m_bridge.At(k);
  double price;
  if (m_option) {
    // The underlying's price as its own tick publishes it, so that the option's value and
    // intrinsic value are those a trader sees.
    const double underlying =
        std::clamp(m_underlying_grid.Nearest(x), m_underlying_low, m_underlying_high);
    price = RoundPrice(OptionTickPrice(*m_entry->info, m_grid, underlying, m_next_time));
  } else if (m_index_future) {
    const double left = static_cast<double>(std::max<int64_t>(0, m_entry->info->expire_datetime - m_next_time));
    price = RoundPrice(x * (1.0 + m_basis_per_ns * left));
  } else {
    price = RoundPrice(x);
  }
  const uint64_t aux = NextRandom(m_aux);
  m_tick_bits = aux;
  md::TickData& t = m_tick;
  t.datetime = m_next_time;
  t.last_price = price;
  if (k == 0) {
    m_day_open = price;
    t.highest = price;
    t.lowest = price;
  } else {
    t.highest = std::max(t.highest, price);
    t.lowest = std::min(t.lowest, price);
  }
  m_volume_delta = DrawVolume(k, aux);
  t.volume += m_volume_delta;
  t.amount += static_cast<double>(m_volume_delta) * price * m_multiplier;
  if (m_next_time >= m_settle_from) {
    m_settle_volume += m_volume_delta;
    m_settle_amount += static_cast<double>(m_volume_delta) * price;
  }
  m_average_due = true;
  // Next tick time.
  ++m_next;
  if (--m_segment_left > 0) {
    m_next_time += kTickIntervalNs;
  } else if (m_segment + 1 < m_schedule.segments.size()) {
    ++m_segment;
    m_segment_left = m_schedule.segments[m_segment].count;
    m_next_time = m_schedule.segments[m_segment].begin;
  } else {
    m_next_time = m_schedule.End();
  }
}

// The book fields of a tick: ten prices, bid and ask alternating, then ten volumes in the same
// order, each run contiguous.
constexpr std::size_t kBookPrices = offsetof(md::TickData, bid_price1);
constexpr std::size_t kBookVolumes = offsetof(md::TickData, bid_volume1);
static_assert(offsetof(md::TickData, ask_price5) == kBookPrices + 9 * sizeof(double),
              "the book's prices are one run of doubles");
static_assert(offsetof(md::TickData, ask_volume5) == kBookVolumes + 9 * sizeof(int32_t),
              "the book's volumes are one run of int32s");
constexpr std::size_t kBookEnd = kBookVolumes + 10 * sizeof(int32_t);
static_assert(kBookVolumes == kBookPrices + 10 * sizeof(double),
              "the book's volumes follow its prices");

double DayCursor::Settlement() const {
  if (m_settles_on_average) {
    if (m_settle_volume > 0) {
      return m_grid.Nearest(m_settle_amount / static_cast<double>(m_settle_volume));
    }
    if (m_tick.volume > 0) {
      return m_grid.Nearest(m_tick.amount / (static_cast<double>(m_tick.volume) * m_multiplier));
    }
  }
  return m_tick.last_price;
}

void DayCursor::FinishAverage() const {
  md::TickData& t = m_tick;
  t.average = t.volume > 0 ? t.amount / (static_cast<double>(t.volume) * m_multiplier)
                           : t.last_price;
  m_average_due = false;
}

const md::TickData& DayCursor::TickWithBook() const {
  if (m_full_index != m_next) {
    if (m_average_due) FinishAverage();
    // The fields around the book from the tick, then the book itself.
    auto* to = reinterpret_cast<char*>(&m_full);
    const auto* from = reinterpret_cast<const char*>(&m_tick);
    std::memcpy(to, from, kBookPrices);
    std::memcpy(to + kBookEnd, from + kBookEnd, sizeof(md::TickData) - kBookEnd);
    ComputeBook(&m_full);
    m_full_index = m_next;
  }
  return m_full;
}

void DayCursor::FillBook(md::TickData* tick) const {
  const md::TickData& full = TickWithBook();
  auto* to = reinterpret_cast<char*>(tick);
  const auto* from = reinterpret_cast<const char*>(&full);
  std::memcpy(to + kBookPrices, from + kBookPrices, 10 * sizeof(double));
  std::memcpy(to + kBookVolumes, from + kBookVolumes, 10 * sizeof(int32_t));
}

void DayCursor::ComputeBook(md::TickData* tick) const {
  // Level i: prices[2i] bid, prices[2i + 1] ask; volumes likewise.
  double prices[10];
  int32_t volumes[10];
  if (!m_source->HasBook()) {
    for (int i = 0; i < 10; ++i) {
      prices[i] = kNoValue;
      volumes[i] = 0;
    }
  } else {
    // The book's random bits come from the tick's own, drawn only when a book is asked for.
    uint64_t state = m_tick_bits ^ 0x5851F42D4C957F2DULL;
    const uint64_t book = NextRandom(state);
    const double last = m_tick.last_price;
    // The last price sits on the bid or the ask, one tick apart.
    const double bid1 = RoundHalfAway(m_tick_size == 1.0 ? last : last / m_tick_size) -
                        ((book & 1) ? 0.0 : 1.0);
    const double lowest = m_levels.lower_limit - 1e-9;
    const double highest = m_levels.upper_limit + 1e-9;
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
      const double b = m_grid.Ticks(bid1 - i);
      const double a = m_grid.Ticks(bid1 + i + 1);
      const bool bid_ok = b >= lowest;
      const bool ask_ok = a <= highest;
      prices[2 * i] = bid_ok ? b : kNoValue;
      prices[2 * i + 1] = ask_ok ? a : kNoValue;
      volumes[2 * i] = bid_ok ? m_book_volumes[(book >> (1 + 6 * i)) & 63] : 0;
      volumes[2 * i + 1] = ask_ok ? m_book_volumes[(book >> (31 + 6 * i)) & 63] : 0;
    }
  }
  auto* to = reinterpret_cast<char*>(tick);
  std::memcpy(to + kBookPrices, prices, sizeof prices);
  std::memcpy(to + kBookVolumes, volumes, sizeof volumes);
}

}  // namespace core
}  // namespace marlo
