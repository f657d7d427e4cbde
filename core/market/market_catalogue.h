// The instrument catalogue of the simulated market: the embedded JSON file parsed once into
// instrument records with the settings that drive each instrument's simulated prices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/market/market_calendar.h"
#include "marlo/md_records.h"

namespace marlo {
namespace core {

// The embedded catalogue text (core/market/embed_data.cpp) and its length.
const char* CatalogueJson();
std::size_t CatalogueJsonSize();

// One instrument of the catalogue.
struct CatalogueEntry {
  // Static fields only: quote fields hold no value, `expired` is false and the underlying link
  // has its key but no node (a continuous contract's link is empty: it depends on the date).
  std::shared_ptr<const md::Instrument> info;
  int times = 0;          // index into Catalogue::trading_times
  int underlying = -1;    // entry of the underlying (options), -1 when none
  // Continuous contracts and product indexes ("KQ.i@"): the product's futures by expiry.
  std::vector<int> members;
  int first_day = 0;      // first trading day (day number) listed; 0 = always
  int last_day = 0;       // last trading day (day number); 0 = never expires
  // Futures of the commodity exchanges: the first day of the delivery month, before which
  // individual traders must have closed (day number); 0 for others.
  int delivery_day = 0;
  double base_price = 0.0;
  // Futures and the product's KQ entries: the product's base price, which the product's price
  // path starts from (each month's own base price is not used); others: base_price.
  double product_base = 0.0;
  double daily_vol = 0.01;
  double limit_ratio = 0.1;
  int32_t tick_volume = 1;
  int32_t open_interest = 0;  // the open interest of a main contract at the money
  bool main = true;           // futures: the month is one of the product's main months
  int index = -1;             // index futures: the entry of their index, -1 otherwise
  double basis = 0.0;         // index futures: annualised basis to the index (mean)
  double basis_wave = 0.0;    // and the amplitude of its slow wave
  int tracks = -1;            // funds: the entry of the index they track, -1 otherwise
  double market_beta = 0.0;   // indexes and stocks: their share of the market's moves
  uint64_t path_seed = 0;   // the intraday path
  uint64_t trend_seed = 0;  // the day-to-day level, shared by one product's contracts
  bool IsOption() const { return info->ins_class == md::kOption; }
  bool IsCont() const { return info->ins_class == md::kCont; }
  bool HasBook() const { return info->ins_class != md::kIndex; }
  // A product index ("KQ.i@"): the open-interest-weighted average of the product's months.
  bool IsProductIndex() const { return info->ins_class == md::kIndex && !members.empty(); }
  // A future that is not an index future: it follows its product's path.
  bool FollowsProduct() const { return info->ins_class == md::kFuture && index < 0; }
};

// From which day on a continuous contract follows which month (-1: none listed).
struct MainSpan {
  int from = 0;  // day number
  int entry = -1;
};

class Catalogue {
 public:
  // The catalogue of the embedded file, parsed on first use, with the option strikes listed over
  // time as the underlyings move (ListStrikes). Throws std::runtime_error when the file is
  // malformed.
  static std::shared_ptr<const Catalogue> Embedded();
  // Parses a catalogue text.
  static std::shared_ptr<const Catalogue> Parse(const char* json, std::size_t size);

  // Index of the symbol's entry, or -1.
  int Find(const std::string& symbol) const;
  // The future a continuous contract follows on a trading day: the month with the largest open
  // interest at the previous trading day's close. It moves on to a later month once that month's
  // open interest overtakes, never back to an earlier one (and to the next one when its month
  // expires); -1 when no month is listed.
  int MainContract(int cont, int trading_day) const;
  // Whether the entry trades on the trading day (listed and not past its last day).
  bool Active(int entry, int trading_day) const;
  // Appends an entry; returns its index, or -1 (nothing added) when its symbol is taken.
  int Add(CatalogueEntry entry);

  std::vector<CatalogueEntry> entries;
  std::vector<TradingTimes> trading_times;
  // The exchanges' trading days, from the catalogue's list of holidays.
  TradingCalendar calendar;

 private:
  std::unordered_map<std::string, int> m_by_symbol;
  // Continuous contracts: the months they follow over the catalogue's days, by entry.
  std::unordered_map<int, std::vector<MainSpan>> m_main_spans;
  void BuildMainSpans(int cont);
};

// A stable 64-bit hash of a text.
uint64_t HashText(const std::string& text);

}  // namespace core
}  // namespace marlo
