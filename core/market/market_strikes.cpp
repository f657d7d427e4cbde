// Lists an option series' new strikes day by day from its underlying's previous close, and builds
// the new options' records (symbols, codes, names) from the series' own options.
#include "core/market/market_strikes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/market/market_catalogue.h"
#include "core/market/market_path.h"

namespace marlo {
namespace core {
namespace {

// Strikes are written with at most three decimals (fund options quote them in thousandths).
double RoundStrike(double x) { return std::round(x * 1000.0) / 1000.0; }

// Stock exchanges code their options by number and mark adjusted contracts (after a dividend)
// with an "A" after the expiry month of the trading code ("510300C2712A04300").
bool IsStockExchange(const md::Instrument& info) {
  return info.exchange_id == "SSE" || info.exchange_id == "SZSE";
}

bool IsAdjusted(const md::Instrument& info) {
  return IsStockExchange(info) && info.trading_code.size() > 11 && info.trading_code[11] == 'A';
}

// The strike as the futures exchanges write it in codes and names: a whole number, or its
// decimals without trailing zeros.
std::string StrikeText(double strike) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", strike);
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// The text with its trailing number (digits and points) replaced by `number`.
std::string WithTrailingNumber(const std::string& text, const std::string& number) {
  std::size_t end = text.size();
  const auto numeric = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.';
  };
  while (end > 0 && numeric(text[end - 1])) --end;
  return text.substr(0, end) + number;
}

// One series of standard options: an underlying and an expiry.
struct Series {
  int underlying = -1;
  int first_day = 0;
  int last_day = 0;
  double base = 0.0;      // the lowest listed strike
  double interval = 0.0;  // the smallest gap between listed strikes
  std::map<int64_t, int> calls;  // strike step from `base` -> entry
  std::map<int64_t, int> puts;
  // The steps the series holds, its adjusted contracts' strikes on the grid included: a strike
  // an adjusted contract keeps gets no standard twin.
  std::set<int64_t> held;
};

// A strike to list: its series, its step on the series' grid, and the first trading day.
struct Listing {
  int day = 0;
  int series = 0;
  int64_t step = 0;
};

// The underlying's previous close on each trading day, worked out once per underlying and day
// (many series share an underlying).
class PreCloses {
 public:
  explicit PreCloses(const Catalogue& catalogue) : m_catalogue(catalogue) {}
  double At(int entry, int day) {
    const int64_t key = (static_cast<int64_t>(entry) << 32) | static_cast<uint32_t>(day);
    auto it = m_cache.find(key);
    if (it != m_cache.end()) return it->second;
    const double value = ComputeDayLevels(m_catalogue, entry, day).pre_close;
    m_cache.emplace(key, value);
    return value;
  }

 private:
  const Catalogue& m_catalogue;
  std::unordered_map<int64_t, double> m_cache;
};

// The option a new strike of the series copies: the one of the class with the nearest strike.
int NearestOfClass(const std::map<int64_t, int>& listed, int64_t step) {
  auto it = listed.lower_bound(step);
  if (it == listed.end()) return std::prev(it)->second;
  if (it == listed.begin() || it->first - step < step - std::prev(it)->first) return it->second;
  return std::prev(it)->second;
}

// The record of a new option copying `model` at `strike`. `code` is the stock exchanges' option
// number (ignored elsewhere).
CatalogueEntry NewOption(const CatalogueEntry& model, double strike, int day, int64_t code) {
  CatalogueEntry entry = model;
  auto info = std::make_shared<md::Instrument>(*model.info);
  info->strike_price = strike;
  if (IsStockExchange(*info)) {
    // "510300C2501M03300" and "300ETF购1月3300": the strike in thousandths.
    const int64_t thousandths = static_cast<int64_t>(std::llround(strike * 1000.0));
    char padded[16];
    std::snprintf(padded, sizeof padded, "%05lld", static_cast<long long>(thousandths));
    info->instrument_id = std::to_string(code);
    info->trading_code = WithTrailingNumber(info->trading_code, padded);
    info->instrument_name = WithTrailingNumber(info->instrument_name, std::to_string(thousandths));
  } else {
    // "cu2501C60000", "IO2501-C-3250", "沪铜2501购60000": the strike at the end.
    const std::string text = StrikeText(strike);
    info->instrument_id = WithTrailingNumber(info->instrument_id, text);
    info->trading_code = WithTrailingNumber(info->trading_code, text);
    info->instrument_name = WithTrailingNumber(info->instrument_name, text);
  }
  info->symbol = info->exchange_id + "." + info->instrument_id;
  entry.first_day = day;
  entry.path_seed = HashText(info->symbol);
  entry.trend_seed = HashText(info->symbol);
  entry.info = std::move(info);
  return entry;
}

}  // namespace

void ListStrikes(Catalogue& catalogue) {
  // The series of standard options, in the order of their first option in the catalogue.
  std::vector<Series> series;
  std::map<std::tuple<int, int>, int> series_of;  // (underlying, last day) -> series
  std::map<std::string, int64_t> last_code;       // stock exchange -> highest option number
  const int count = static_cast<int>(catalogue.entries.size());
  for (int i = 0; i < count; ++i) {
    const CatalogueEntry& e = catalogue.entries[i];
    if (!e.IsOption()) continue;
    const md::Instrument& info = *e.info;
    if (IsStockExchange(info)) {
      int64_t& last = last_code[info.exchange_id];
      last = std::max<int64_t>(last, std::atoll(info.instrument_id.c_str()));
    }
    if (IsAdjusted(info) || e.first_day == 0 || e.last_day == 0 || !(info.strike_price > 0)) {
      continue;
    }
    auto found = series_of.emplace(std::make_tuple(e.underlying, e.last_day),
                                   static_cast<int>(series.size()));
    if (found.second) {
      Series s;
      s.underlying = e.underlying;
      s.first_day = e.first_day;
      s.last_day = e.last_day;
      series.push_back(s);
    }
    Series& x = series[found.first->second];
    x.first_day = std::min(x.first_day, e.first_day);
  }
  // Each series' grid: its lowest strike and smallest gap; then its options by step.
  std::vector<std::vector<int>> members(series.size());
  std::vector<std::vector<int>> adjusted(series.size());
  for (int i = 0; i < count; ++i) {
    const CatalogueEntry& e = catalogue.entries[i];
    if (!e.IsOption()) continue;
    auto it = series_of.find(std::make_tuple(e.underlying, e.last_day));
    if (it != series_of.end()) (IsAdjusted(*e.info) ? adjusted : members)[it->second].push_back(i);
  }
  for (std::size_t s = 0; s < series.size(); ++s) {
    std::set<double> strikes;
    for (int i : members[s]) strikes.insert(catalogue.entries[i].info->strike_price);
    Series& x = series[s];
    x.base = *strikes.begin();
    for (auto it = std::next(strikes.begin()); it != strikes.end(); ++it) {
      const double gap = RoundStrike(*it - *std::prev(it));
      if (gap > 0 && (x.interval == 0.0 || gap < x.interval)) x.interval = gap;
    }
    if (!(x.interval > 0)) continue;
    for (int i : members[s]) {
      const md::Instrument& info = *catalogue.entries[i].info;
      const int64_t step = std::llround((info.strike_price - x.base) / x.interval);
      (info.option_class == md::kPut ? x.puts : x.calls)[step] = i;
      x.held.insert(step);
    }
    for (int i : adjusted[s]) {
      const double strike = catalogue.entries[i].info->strike_price;
      const int64_t step = std::llround((strike - x.base) / x.interval);
      if (RoundStrike(x.base + step * x.interval) == RoundStrike(strike)) x.held.insert(step);
    }
  }

  // Day by day, the strikes each series lacks around the underlying's previous close.
  PreCloses pre_closes(catalogue);
  std::vector<Listing> listings;
  for (std::size_t s = 0; s < series.size(); ++s) {
    const Series& x = series[s];
    if (!(x.interval > 0) || x.calls.empty() || x.puts.empty()) continue;
    std::set<int64_t> listed = x.held;
    int day = x.first_day;
    if (!IsTradingDay(day)) day = NextTradingDay(day);
    for (; day <= x.last_day; day = NextTradingDay(day)) {
      const double close = pre_closes.At(x.underlying, day);
      if (!(close > 0)) continue;
      const int64_t money = std::llround((close - x.base) / x.interval);
      for (int64_t step = money - kStrikesEachSide; step <= money + kStrikesEachSide; ++step) {
        // Strikes stay positive: none at half an interval or less.
        if (x.base + step * x.interval <= 0.5 * x.interval) continue;
        if (listed.insert(step).second) listings.push_back({day, static_cast<int>(s), step});
      }
    }
  }
  // Listed in order of day (then series and strike), so that stock exchange numbers run on in
  // the order the options appear.
  std::stable_sort(listings.begin(), listings.end(),
                   [](const Listing& a, const Listing& b) { return a.day < b.day; });
  for (const Listing& l : listings) {
    const Series& x = series[l.series];
    const double strike = RoundStrike(x.base + l.step * x.interval);
    for (const auto* listed : {&x.calls, &x.puts}) {
      const CatalogueEntry& model = catalogue.entries[NearestOfClass(*listed, l.step)];
      int64_t code = 0;
      if (IsStockExchange(*model.info)) code = ++last_code[model.info->exchange_id];
      catalogue.Add(NewOption(model, strike, l.day, code));
    }
  }
}

}  // namespace core
}  // namespace marlo
