// The price model: day levels from seeded trends (products, the market, each month's place on its
// product's curve), intraday Brownian bridges shared by a product's months, option values from
// Black's formula, volumes, open interest and a five-level book that follows the liquidity.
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
// Index futures and index options expire at the index's mean over the last two hours.
constexpr int64_t kFinalWindowNs = 2 * 3600LL * kNanosPerSecond;

uint64_t Mix(uint64_t a, uint64_t b) {
  uint64_t state = a ^ (b * 0xD1B54A32D192ED03ULL);
  return NextRandom(state);
}

// The market factor's seed: indexes and stocks share part of their moves.
constexpr uint64_t kMarketSeed = 0x4D41524B45543031ULL;

// The log-level of a seeded trend on a day: two slow waves and a day-to-day wobble.
double WaveLog(uint64_t s, double daily_vol, int day) {
  const double p1 = 220.0 + static_cast<double>(s % 240);
  const double p2 = 35.0 + static_cast<double>((s >> 9) % 50);
  const double f1 = static_cast<double>((s >> 17) & 0xFFFF) / 65536.0 * kTwoPi;
  const double f2 = static_cast<double>((s >> 33) & 0xFFFF) / 65536.0 * kTwoPi;
  const double wobble = NormalFromBits(Mix(s, static_cast<uint64_t>(day) + 0x51ED270B));
  return 0.13 * std::sin(kTwoPi * day / p1 + f1) + 0.05 * std::sin(kTwoPi * day / p2 + f2) +
         0.6 * daily_vol * wobble;
}

// A product's own level on a day (its spot), of which every month is a multiple.
double ProductLevel(const CatalogueEntry& e, int day) {
  return e.product_base * std::exp(WaveLog(e.trend_seed, e.daily_vol, day));
}

// The product's annual carry on a day in log terms: how much dearer (contango) or cheaper
// (backwardation) a month one year further out is. A mean of the product's own and a slow wave,
// so the curve's shape changes over the year; products that move little carry little.
double AnnualCarry(const CatalogueEntry& e, int day) {
  const uint64_t s = Mix(e.trend_seed, 0xCA77);
  const double scale = std::min(1.0, e.daily_vol / 0.01);
  const double mean = (static_cast<double>(s & 0xFFFF) / 32768.0 - 1.0) * 0.04;
  const double wave = 0.015 + 0.025 * static_cast<double>((s >> 16) & 0xFFFF) / 65536.0;
  const double period = 200.0 + static_cast<double>((s >> 32) % 250);
  const double phase = static_cast<double>((s >> 44) & 0xFFFF) / 65536.0 * kTwoPi;
  return scale * (mean + wave * std::sin(kTwoPi * day / period + phase));
}

// A month's own small term: daily shocks that fade by kFade a day (a slowly mean-reverting
// walk), so spreads between months wander over days without snapping back.
double MonthDrift(const CatalogueEntry& e, int day) {
  constexpr int kDays = 16;
  constexpr double kFade = 0.85;
  double sum = 0.0;
  double weight = 1.0;
  for (int j = 0; j < kDays; ++j, weight *= kFade) {
    sum += weight * NormalFromBits(Mix(e.path_seed ^ 0x3243F6A8885A308DULL,
                                       static_cast<uint64_t>(day - j)));
  }
  return 0.15 * e.daily_vol * sum;
}

// A month's log-ratio to its product's level: the carry over its time to expiry and its drift.
double MonthLog(const CatalogueEntry& e, int day) {
  const double years = std::max(0, e.last_day - day) / 365.0;
  return AnnualCarry(e, day) * years + MonthDrift(e, day);
}

// A fund's small, slow tracking difference to its index (log).
double TrackingLog(const CatalogueEntry& fund, int day) {
  const double phase = static_cast<double>(fund.path_seed % 628) / 100.0;
  return 0.004 * std::sin(kTwoPi * day / 150.0 + phase);
}

// The seed of the walk and the open's gap: a product's months share their product's.
uint64_t WalkSeed(const CatalogueEntry& e) {
  return e.FollowsProduct() || e.IsProductIndex() ? e.trend_seed : e.path_seed;
}

// The open's log-gap to the previous close's level.
double GapLog(const Catalogue& catalogue, const CatalogueEntry& e, int day) {
  if (e.tracks >= 0) return GapLog(catalogue, catalogue.entries[e.tracks], day);
  const uint64_t salt = static_cast<uint64_t>(day) + 0x6A09E667;
  double gap = NormalFromBits(Mix(WalkSeed(e), salt));
  if (e.market_beta > 0.0) {
    const double beta = e.market_beta;
    gap = beta * NormalFromBits(Mix(kMarketSeed, salt)) + std::sqrt(1.0 - beta * beta) * gap;
  }
  return 0.3 * e.daily_vol * gap;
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
  return std::log(option.info->strike_price / LevelAt(catalogue, option.underlying, day));
}

// How much of a product's trading a contract draws on a day, from its open interest: the main
// contract about 1, far months and expiring months much less, down to nothing.
double ContractShare(const CatalogueEntry& e, const DayLevels& levels) {
  if (e.open_interest <= 0) return 1.0;
  const double oi = 0.5 * (levels.pre_open_interest + levels.close_open_interest);
  const double r = oi / e.open_interest;
  return std::clamp(r * (0.15 + 0.85 * r), 0.0, 2.0);
}

// How busy an instrument is on a day compared with its usual: busier and quieter days.
double DayActivity(const CatalogueEntry& e, int day) {
  const double z = NormalFromBits(Mix(e.path_seed ^ 0x9B05688C2B3E6C1FULL, static_cast<uint64_t>(day)));
  return std::clamp(std::exp(0.3 * z - 0.045), 0.4, 2.5);
}

// The most a day is expected to trade, so that the busiest day's volume (2.5 times the usual)
// fits a 32-bit count.
constexpr double kMaxDayVolume = 8.0e8;

// Ticks of a trading day with a night session.
double SessionTicks(const TradingTimes& times) {
  double seconds = 0.0;
  for (const auto* spans : {&times.day, &times.night}) {
    for (const SessionSpan& s : *spans) seconds += s.end - s.begin;
  }
  return std::max(1.0, seconds * (kNanosPerSecond / static_cast<double>(kTickIntervalNs)));
}

// Expected lots per tick of a day, before the time of day.
double VolumeRate(const Catalogue& catalogue, const CatalogueEntry& e, const DayLevels& levels,
                  int day) {
  const double lot = IsStockLike(e) ? 100.0 : 1.0;
  const double lots = IsStockLike(e) ? std::max(1.0, e.tick_volume / 100.0) : e.tick_volume;
  double rate;
  if (e.IsOption()) {
    // Options trade around the money; far out-of-the-money ones much less than they hold.
    const double x = LogMoneyness(catalogue, e, day) / 0.06;
    const double share = std::max(0.001, std::exp(-0.5 * x * x));
    const double life = e.open_interest > 0
                            ? 0.5 * (levels.pre_open_interest + levels.close_open_interest) /
                                  e.open_interest
                            : 1.0;
    rate = lots * 0.3 * share * std::clamp(life, 0.0, 2.0);
  } else if (IsStockLike(e)) {
    // Dearer shares trade fewer of them.
    rate = lots * std::clamp(e.base_price / levels.pre_close, 0.25, 4.0);
  } else {
    rate = lots * ContractShare(e, levels);
  }
  const double cap = kMaxDayVolume / (lot * SessionTicks(catalogue.trading_times[e.times]));
  return std::min(rate, cap) * DayActivity(e, day);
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
  if (e.delivery_day != 0) {
    // Commodity exchanges make individual traders close before the delivery month: the month's
    // open interest drains over the weeks before it, down to the few positions held for
    // delivery, and the next month takes over as the main one before the delivery month starts.
    constexpr double kDrainDays = 25.0;
    constexpr double kHeldForDelivery = 0.04;
    level *= std::clamp((e.delivery_day - day) / kDrainDays, kHeldForDelivery, 1.0);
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

double LevelAt(const Catalogue& catalogue, int entry, int day) {
  const CatalogueEntry& e = catalogue.entries[entry];
  if (e.tracks >= 0) {
    const CatalogueEntry& index = catalogue.entries[e.tracks];
    return LevelAt(catalogue, e.tracks, day) * (e.base_price / index.base_price) *
           std::exp(TrackingLog(e, day));
  }
  if (e.index >= 0) {
    return LevelAt(catalogue, e.index, day) *
           BasisFactor(e, day, LocalMidnight(day) + kCloseOfDayNs);
  }
  if (e.FollowsProduct()) return ProductLevel(e, day) * std::exp(MonthLog(e, day));
  if (e.IsProductIndex() || e.IsCont()) return ProductLevel(e, day);
  double x = WaveLog(e.trend_seed, e.daily_vol, day);
  if (e.market_beta > 0.0) {
    const double beta = e.market_beta;
    x = beta * WaveLog(kMarketSeed, e.daily_vol, day) + std::sqrt(1.0 - beta * beta) * x;
  }
  return e.base_price * std::exp(x);
}

PathDrive DriveOf(const Catalogue& catalogue, int entry, int day) {
  const CatalogueEntry& e = catalogue.entries[entry];
  if (e.tracks >= 0) return DriveOf(catalogue, e.tracks, day);
  if (e.index >= 0) return DriveOf(catalogue, e.index, day);
  if (e.IsProductIndex()) return DriveOf(catalogue, e.members.front(), day);
  const int prev = PrevTradingDay(day);
  PathDrive drive;
  drive.seed = Mix(WalkSeed(e), static_cast<uint64_t>(day));
  const bool product = e.FollowsProduct();
  const double before = product ? ProductLevel(e, prev) : LevelAt(catalogue, entry, prev);
  drive.open = before * std::exp(GapLog(catalogue, e, day));
  drive.target = product ? ProductLevel(e, day) : LevelAt(catalogue, entry, day);
  drive.day_sigma = before * e.daily_vol;
  drive.beta = e.market_beta;
  return drive;
}

namespace {

// A product index's months on a day: their levels and their weights (their open interest at
// the previous close and at this close; equal weights when none is open).
struct WeightedMonth {
  int entry = -1;
  DayLevels levels;
  double weight_before = 0.0;
  double weight_after = 0.0;
};

std::vector<WeightedMonth> WeighMonths(const Catalogue& catalogue, const CatalogueEntry& e,
                                       int day, const SettlementSource* settlements) {
  std::vector<WeightedMonth> months;
  double before = 0.0;
  double after = 0.0;
  for (int m : e.members) {
    if (!catalogue.Active(m, day)) continue;
    WeightedMonth w;
    w.entry = m;
    w.levels = ComputeDayLevels(catalogue, m, day, settlements);
    w.weight_before = w.levels.pre_open_interest;
    w.weight_after = w.levels.close_open_interest;
    before += w.weight_before;
    after += w.weight_after;
    months.push_back(w);
  }
  for (WeightedMonth& w : months) {
    if (after <= 0.0) w.weight_after = 1.0;
    if (before <= 0.0) w.weight_before = w.weight_after;
  }
  return months;
}

// A product index's levels: the weighted averages of its months' (limits: the widest).
DayLevels ProductIndexLevels(const Catalogue& catalogue, int entry, int day,
                             const std::vector<WeightedMonth>& months) {
  const CatalogueEntry& e = catalogue.entries[entry];
  const double tick = e.info->price_tick;
  DayLevels levels;
  levels.pre_open_interest = OpenInterestAt(catalogue, entry, PrevTradingDay(day));
  levels.close_open_interest = OpenInterestAt(catalogue, entry, day);
  if (months.empty()) return levels;
  double w0 = 0.0, w1 = 0.0, pre = 0.0, open = 0.0, target = 0.0;
  levels.lower_limit = months.front().levels.lower_limit;
  levels.upper_limit = months.front().levels.upper_limit;
  levels.path_low = months.front().levels.path_low;
  levels.path_high = months.front().levels.path_high;
  for (const WeightedMonth& m : months) {
    w0 += m.weight_before;
    w1 += m.weight_after;
    pre += m.weight_before * m.levels.pre_close;
    open += m.weight_before * m.levels.open;
    target += m.weight_after * m.levels.target;
    levels.lower_limit = std::min(levels.lower_limit, m.levels.lower_limit);
    levels.upper_limit = std::max(levels.upper_limit, m.levels.upper_limit);
    levels.path_low = std::min(levels.path_low, m.levels.path_low);
    levels.path_high = std::max(levels.path_high, m.levels.path_high);
  }
  levels.model_low = levels.path_low;
  levels.model_high = levels.path_high;
  levels.pre_close = std::max(tick, RoundTo(pre / w0, tick));
  levels.pre_settlement = levels.pre_close;
  levels.open = open / w0;
  levels.target = target / w1;
  levels.volume_rate = VolumeRate(catalogue, e, levels, day);
  return levels;
}

}  // namespace

DayLevels ComputeDayLevels(const Catalogue& catalogue, int entry, int trading_day,
                           const SettlementSource* settlements) {
  const CatalogueEntry& e = catalogue.entries[entry];
  if (e.IsProductIndex()) {
    return ProductIndexLevels(catalogue, entry, trading_day,
                              WeighMonths(catalogue, e, trading_day, settlements));
  }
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
    levels.model_low = levels.path_low = levels.lower_limit;
    levels.model_high = levels.path_high = levels.upper_limit;
    levels.pre_settlement = levels.pre_close;
    levels.open = levels.pre_close;
    levels.target = levels.pre_close;
    levels.volume_rate = VolumeRate(catalogue, e, levels, trading_day);
    return levels;
  }
  const PriceGrid grid(tick);
  DayLevels index;
  double before = 0.0;  // the level at the previous close
  if (e.index >= 0) {
    // An index future stands at its index times the basis.
    index = ComputeDayLevels(catalogue, e.index, trading_day);
    const double basis_prev = BasisFactor(e, prev, LocalMidnight(prev) + kCloseOfDayNs);
    levels.pre_close = std::max(tick, RoundTo(index.pre_close * basis_prev, tick));
  } else {
    before = LevelAt(catalogue, entry, prev);
    levels.pre_close = std::max(tick, RoundTo(before, tick));
  }
  levels.pre_settlement = levels.pre_close;
  const double ratio = e.limit_ratio;
  if (IsStockLike(e)) {
    // Stock limits centre on the previous close and round half up to the tick.
    levels.upper_limit = grid.HalfUp(levels.pre_close * (1 + ratio));
    levels.lower_limit = std::max(tick, grid.HalfUp(levels.pre_close * (1 - ratio)));
    levels.model_low = levels.lower_limit;
    levels.model_high = levels.upper_limit;
  } else if (e.info->ins_class == md::kFuture) {
    // Futures limits centre on the previous settlement and round inwards. The model's path keeps
    // to a band of its own, twice as wide around the previous close, which no previous
    // settlement moves: a day's path is the same whatever settlement the days before left, but
    // where the limits stop it (which is what lets DayEnds find a settlement without walking
    // the contract's whole life).
    const double settlement =
        settlements ? settlements->PreSettlement(entry, trading_day) : kNoValue;
    if (std::isfinite(settlement)) levels.pre_settlement = settlement;
    levels.upper_limit = grid.Down(levels.pre_settlement * (1 + ratio));
    levels.lower_limit = std::max(tick, grid.Up(levels.pre_settlement * (1 - ratio)));
    levels.model_high = grid.Down(levels.pre_close * (1 + 2 * ratio));
    levels.model_low = std::max(tick, grid.Up(levels.pre_close * (1 - 2 * ratio)));
  } else {
    // Indexes carry no published limits; their paths keep to a band of the same rule.
    levels.upper_limit = grid.Down(levels.pre_close * (1 + ratio));
    levels.lower_limit = std::max(tick, grid.Up(levels.pre_close * (1 - ratio)));
    levels.model_low = levels.lower_limit;
    levels.model_high = levels.upper_limit;
  }
  // The model's band brought inside the limits (to the nearest limit when the two do not meet).
  levels.path_low = std::clamp(levels.model_low, levels.lower_limit, levels.upper_limit);
  levels.path_high = std::clamp(levels.model_high, levels.lower_limit, levels.upper_limit);
  // The day's open and close keep a tick inside the model's band.
  const double inner_low = levels.model_low + tick;
  const double inner_high = std::max(inner_low, levels.model_high - tick);
  if (e.index >= 0) {
    const double basis = BasisFactor(e, trading_day, LocalMidnight(trading_day) + kCloseOfDayNs);
    levels.target = std::clamp(index.target * basis, inner_low, inner_high);
    levels.open = std::clamp(index.open * basis, inner_low, inner_high);
  } else {
    levels.target = std::clamp(LevelAt(catalogue, entry, trading_day), inner_low, inner_high);
    levels.open = std::clamp(before * std::exp(GapLog(catalogue, e, trading_day)), inner_low,
                             inner_high);
  }
  levels.volume_rate = VolumeRate(catalogue, e, levels, trading_day);
  return levels;
}

namespace {

// The factor that takes a walk from `drive` to an instrument's open and close over `steps`
// ticks: its first value and its change per tick.
void FactorOf(double open, double target, const PathDrive& drive, int32_t steps, double* factor,
              double* step) {
  const double first = open / drive.open;
  const double last = target / drive.target;
  if (steps <= 1) {
    *factor = last;
    *step = 1.0;
    return;
  }
  *factor = first;
  *step = std::pow(last / first, 1.0 / (steps - 1));
}

}  // namespace

void DayCursor::Bridge::Init(const PathDrive& drive, int32_t n, int day) {
  open = drive.open;
  target = drive.target;
  steps = n;
  x = open;
  sigma = drive.day_sigma / std::sqrt(static_cast<double>(std::max(n, 1)));
  rng = drive.seed;
  beta = drive.beta;
  gamma = std::sqrt(1.0 - beta * beta);
  market_rng = Mix(kMarketSeed, static_cast<uint64_t>(day));
}

// Inlined into Step, the only caller: the per-tick path runs without calls. Walks without a
// market share skip its test (kMarket false).
template <bool kMarket>
[[gnu::always_inline]] inline double DayCursor::Bridge::At(int32_t k) {
  if (k == 0) {
    x = steps <= 1 ? target : open;
    return x;
  }
  const double remaining = static_cast<double>(steps - k);
  double z = NormalFromBits(NextRandom(rng));
  if (kMarket && beta > 0.0) z = gamma * z + beta * NormalFromBits(NextRandom(market_rng));
  x += (target - x) / remaining + sigma * z * std::sqrt((remaining - 1.0) / remaining);
  return x;
}

void DayCursor::Start(const Catalogue& catalogue, int entry, int trading_day,
                      const SettlementSource* settlements) {
  m_catalogue = &catalogue;
  m_source = &catalogue.entries[entry];
  m_path_entry = m_source->IsCont() ? catalogue.MainContract(entry, trading_day) : entry;
  m_started = true;
  m_next = 0;
  m_segment = 0;
  m_volume_delta = 0;
  m_settle_volume = 0;
  m_settle_amount = 0.0;
  m_final_settlement = kNoValue;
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
  m_schedule = SessionSchedule(catalogue.trading_times[m_entry->times], trading_day);
  const int32_t n = m_schedule.total;
  m_option = m_entry->IsOption();
  m_index_future = !m_option && m_entry->index >= 0;
  m_product_index = m_entry->IsProductIndex();
  m_members.clear();
  m_factor = 1.0;
  m_factor_step = 1.0;
  // The walk of the product, index or instrument, shared by every instrument that follows it.
  const int walked = m_option ? m_entry->underlying : m_path_entry;
  const PathDrive drive = DriveOf(catalogue, walked, trading_day);
  m_bridge.Init(drive, n, trading_day);
  m_plain = !m_option && !m_index_future && !m_product_index && drive.beta <= 0.0;
  if (m_product_index) {
    m_members_basis = false;
    m_safe_low = 0.0;
    m_safe_high = HUGE_VAL;
    const std::vector<WeightedMonth> months =
        WeighMonths(catalogue, *m_entry, trading_day, settlements);
    m_levels = ProductIndexLevels(catalogue, m_path_entry, trading_day, months);
    const double per_tick = n > 1 ? 1.0 / (n - 1) : 0.0;
    for (const WeightedMonth& w : months) {
      const CatalogueEntry& month = catalogue.entries[w.entry];
      Member m;
      if (month.index >= 0) {
        m.basis_per_ns = AnnualBasis(month, trading_day) / kNanosPerYear;
        m.expire = month.info->expire_datetime;
      } else {
        FactorOf(w.levels.open, w.levels.target, drive, n, &m.factor, &m.factor_step);
      }
      m.lower = w.levels.path_low;
      m.upper = w.levels.path_high;
      m.weight = n > 1 ? w.weight_before : w.weight_after;
      m.weight_step = (w.weight_after - w.weight_before) * per_tick;
      m_members.push_back(m);
      // The factor moves monotonically from its first value to its last: while the walk stays
      // where no month's price reaches a limit, the average needs no clamping.
      double first, last;
      if (month.index >= 0) {
        const auto left = [&](int64_t t) {
          return static_cast<double>(std::max<int64_t>(0, m.expire - t));
        };
        first = 1.0 + m.basis_per_ns * left(m_schedule.Begin());
        last = 1.0 + m.basis_per_ns * left(m_schedule.End());
        m_members_basis = true;
      } else {
        first = m.factor;
        last = w.levels.target / drive.target;
      }
      m_safe_low = std::max(m_safe_low, m.lower / std::min(first, last) * (1.0 + 1e-9));
      m_safe_high = std::min(m_safe_high, m.upper / std::max(first, last) * (1.0 - 1e-9));
    }
  } else {
    m_levels = ComputeDayLevels(catalogue, m_path_entry, trading_day, settlements);
    if (m_index_future) {
      // The index's walk times the basis.
      m_basis_per_ns = AnnualBasis(*m_entry, trading_day) / kNanosPerYear;
    } else if (m_option) {
      // The underlying's own factor on the shared walk: the option sees the underlying's path.
      const DayLevels u = ComputeDayLevels(catalogue, walked, trading_day, settlements);
      FactorOf(u.open, u.target, drive, n, &m_factor, &m_factor_step);
      m_underlying_grid = PriceGrid(catalogue.entries[walked].info->price_tick);
      m_underlying_low = u.path_low;
      m_underlying_high = u.path_high;
    } else {
      FactorOf(m_levels.open, m_levels.target, drive, n, &m_factor, &m_factor_step);
    }
  }
  m_aux = Mix(m_entry->path_seed ^ 0xA5A5A5A5A5A5A5A5ULL, static_cast<uint64_t>(trading_day));
  m_tick_size = m_entry->info->price_tick;
  m_grid = PriceGrid(m_tick_size);
  m_lot = IsStockLike(*m_source) ? 100 : 1;
  // The book follows the liquidity: below a quarter of a lot a tick the spread widens (1 tick to
  // several) and the depth thins. A level's volume comes from six random bits; stocks and funds
  // show round lots.
  const double rate = std::max(m_levels.volume_rate, 1e-6);
  const double extra = rate >= 0.25 ? 0.0 : std::min(10.0, 0.5 / std::sqrt(rate) - 1.0);
  m_spread_choices = 1 + static_cast<int32_t>(2.0 * extra + 0.5);
  const double depth = std::max(0.1, rate);
  for (uint64_t bits = 0; bits < m_book_volumes.size(); ++bits) {
    m_book_volumes[bits] =
        m_lot * static_cast<int32_t>(1.0 + std::floor(static_cast<double>(bits) * depth / 4.0));
  }
  m_multiplier = m_entry->info->volume_multiple;
  // Futures settle at the average price of the day's trades; CFFEX takes the last hour only.
  m_settles_on_average = m_entry->info->ins_class == md::kFuture;
  m_settle_from = m_entry->info->exchange_id == "CFFEX" ? m_schedule.End() - kSettleHourNs
                                                        : INT64_MIN;
  // An index future's last day settles at the final price its index options expire at too.
  m_final_settlement = m_index_future && trading_day == m_entry->last_day
                           ? IndexFinalPrice(catalogue, m_entry->index, trading_day, m_grid.scale)
                           : kNoValue;
  m_tick.trading_day = YmdFromDayNumber(trading_day);
  m_tick.open_interest = m_levels.pre_open_interest;
  m_inv_span = m_schedule.total > 1 ? 2.0 / (m_schedule.total - 1) : 0.0;
  if (!m_schedule.segments.empty()) {
    m_segment_left = m_schedule.segments[0].count;
    m_next_time = m_schedule.segments[0].begin;
  }
}

[[gnu::always_inline]] inline double DayCursor::RoundPrice(double x) const {
  return std::clamp(m_grid.Nearest(x), m_levels.path_low, m_levels.path_high);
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
  int64_t volume = m_lot * lots;
  if (m_levels.pre_open_interest > 0 || m_levels.close_open_interest > 0) {
    // Open interest moves with the volume toward the day's closing figure, which the last tick
    // reaches (trading at least what is left to move); the next day starts from it.
    int64_t& oi = m_tick.open_interest;
    const int32_t left = total - 1 - k;
    if (left <= 0) {
      volume = std::max<int64_t>(volume, std::llabs(m_levels.close_open_interest - oi));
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
  double price;
  if (m_plain) {
    // Most instruments: the walk times the factor.
    const double level = m_bridge.At<false>(k) * m_factor;
    m_factor *= m_factor_step;
    price = RoundPrice(level);
  } else {
    const double x = m_bridge.At<true>(k);
    if (m_index_future) {
      const double left = static_cast<double>(std::max<int64_t>(0, m_entry->info->expire_datetime - m_next_time));
      price = RoundPrice(x * (1.0 + m_basis_per_ns * left));
    } else if (m_product_index) {
      price = RoundPrice(MembersAverage(x));
    } else if (m_option) {
      // The underlying's price as its own tick publishes it (its walk times its factor, on its
      // grid and within its limits), so that the option's value and intrinsic value are those a
      // trader sees.
      const double level = x * m_factor;
      m_factor *= m_factor_step;
      const double underlying =
          std::clamp(m_underlying_grid.Nearest(level), m_underlying_low, m_underlying_high);
      price = RoundPrice(OptionTickPrice(*m_entry->info, m_grid, underlying, m_next_time));
    } else {
      const double level = x * m_factor;
      m_factor *= m_factor_step;
      price = RoundPrice(level);
    }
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

double DayCursor::MembersAverage(double x) {
  double sum = 0.0;
  double weights = 0.0;
  if (!m_members_basis && x >= m_safe_low && x <= m_safe_high) {
    // No month at a limit: the walk times the weighted average of the factors.
    for (Member& m : m_members) {
      sum += m.weight * m.factor;
      weights += m.weight;
      m.factor *= m.factor_step;
      m.weight += m.weight_step;
    }
    return weights > 0.0 ? x * (sum / weights) : x;
  }
  for (Member& m : m_members) {
    const double left = static_cast<double>(std::max<int64_t>(0, m.expire - m_next_time));
    const double price = std::clamp(x * (m.factor + m.basis_per_ns * left), m.lower, m.upper);
    sum += m.weight * price;
    weights += m.weight;
    m.factor *= m.factor_step;
    m.weight += m.weight_step;
  }
  return weights > 0.0 ? sum / weights : x;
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
  if (std::isfinite(m_final_settlement)) return m_final_settlement;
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

double IndexFinalPrice(const Catalogue& catalogue, int index, int trading_day, double scale) {
  DayCursor c;
  c.Start(catalogue, index, trading_day);
  const int64_t from = c.GetSchedule().End() - kFinalWindowNs;
  double sum = 0.0;
  int64_t count = 0;
  while (!c.Done()) {
    c.Step();
    if (c.TickForBars().datetime < from) continue;
    sum += c.TickForBars().last_price;
    ++count;
  }
  return count > 0 ? RoundHalfAway(sum / static_cast<double>(count) * scale) / scale : kNoValue;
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
    // The last price sits on the bid or the ask, one tick apart (thin books: more).
    double spread = 1.0;
    if (m_spread_choices > 1) {
      spread += static_cast<double>(NextRandom(state) % static_cast<uint64_t>(m_spread_choices));
    }
    const double bid1 = RoundHalfAway(m_tick_size == 1.0 ? last : last / m_tick_size) -
                        ((book & 1) ? 0.0 : spread);
    const double lowest = m_levels.lower_limit - 1e-9;
    const double highest = m_levels.upper_limit + 1e-9;
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
      const double b = m_grid.Ticks(bid1 - i);
      const double a = m_grid.Ticks(bid1 + i + spread);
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
