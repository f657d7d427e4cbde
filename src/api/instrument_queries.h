// The filters and splits behind the instrument and option queries: which instrument records match
// a query's conditions, and how an underlying's options divide around a price. Python-free.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "marlo/md_records.h"
#include "marlo/node_db_view.h"

namespace BexaSdk2 {

using InstrumentRecord = std::shared_ptr<const marlo::md::Instrument>;
using InstrumentFilter = marlo::NodeDbFilter<marlo::md::Instrument>;
using InstrumentNodes = marlo::NodeDbNodeMap<marlo::md::Instrument>;

// The three lists of an option split: in the money, at the money (one option), out of the money.
using OptionLevels = std::vector<std::vector<std::string>>;

// Distance the at-the-money walk starts from: a strike farther than this from the price is never
// preferred over the first option.
inline constexpr double kAtTheMoneyStart = 20482048.0;

// The product class whose text is `text`; std::invalid_argument for a text outside the table.
marlo::md::ProductClass InsClassOfText(const std::string& text);
// The option class whose text is `text`; std::invalid_argument for a text outside the table.
marlo::md::OptionClass OptionClassOfText(const std::string& text);

// The text after the first "." of an instrument code; the whole code when it has none.
std::string AfterFirstDot(const std::string& instrument_id);

// Conditions of query_quotes. Empty texts and unset flags impose nothing.
struct QuoteConditions {
  std::string ins_class;
  std::string exchange_id;
  std::string product_id;
  std::optional<bool> expired;
  std::optional<bool> has_night;
};
// The filter of query_quotes. An unknown class text raises std::invalid_argument here.
InstrumentFilter MakeQuoteFilter(const QuoteConditions& conditions);

// Conditions of query_cont_quotes.
struct ContConditions {
  std::string exchange_id;
  std::string product_id;
  std::optional<bool> has_night;
};
// The filter of query_cont_quotes: continuous contracts only. The exchange is the one of the
// underlying's published record; a contract without an underlying node or without a published
// underlying record does not match a given exchange.
InstrumentFilter MakeContFilter(const ContConditions& conditions);
// The underlying symbols the matched continuous contracts follow, in view order, one per contract
// (repeats kept), as of each contract's published record. A contract without a published record
// or without an underlying is left out.
std::vector<std::string> ContUnderlyings(const InstrumentNodes& contracts);

// Conditions of the option queries. 0 for the year, month and strike imposes nothing.
struct OptionConditions {
  std::string underlying_symbol;
  std::string option_class;
  int32_t exercise_year = 0;
  int32_t exercise_month = 0;
  double strike_price = 0.0;
  std::optional<bool> expired;
  std::optional<bool> has_A;
};
// The option filter. Every option it reaches must carry an exercise-date text that begins with
// the year's four digits and the month's two: any other text makes the filter raise
// std::invalid_argument ("stoi") or std::out_of_range, which ends the query with a Python
// ValueError or IndexError. An unknown option class text raises std::invalid_argument here.
InstrumentFilter MakeOptionFilter(const OptionConditions& conditions);

// Year and month of an exercise-date text, read as std::stoi reads them (see MakeOptionFilter).
int ExerciseYearOf(const std::string& exercise_date);
int ExerciseMonthOf(const std::string& exercise_date);

// The distinct last exercise times of the options, ascending, indexed by `nearbys`: index 0 is
// the nearest expiry. Indices outside the list are skipped.
std::set<int64_t> NearbyExpiries(const InstrumentNodes& options, const std::vector<int>& nearbys);

// Splits the options whose last exercise time is in `expiries` (all of them when it is empty)
// around `price`: ordered by strike (equal strikes keep symbol order), the option nearest the
// price alone at the money (ties keep the lower strike; a NaN price or no distance below
// kAtTheMoneyStart picks the first), lower strikes in the money for "CALL" and out of the money
// for any other text. No options: three empty lists.
OptionLevels CalculateOptionLevels(const InstrumentNodes& options, double price,
                                   const std::string& option_class,
                                   const std::set<int64_t>& expiries);

// The symbol information of the records as one compact JSON array text, one object per record
// in order; "[]" for none.
std::string SymbolInfoJson(const std::vector<InstrumentRecord>& records);

}  // namespace BexaSdk2
