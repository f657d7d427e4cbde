// The instrument and option query filters over instrument records, the nearby-expiry selection,
// the in/at/out-of-the-money split and the symbol-information JSON array.
#include "api/instrument_queries.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "common/common.h"
#include "marlo/node_db_node.h"
#include "text/field_mapping.h"
#include "text/instrument_serializer.h"

namespace BexaSdk2 {

namespace md = marlo::md;

md::ProductClass InsClassOfText(const std::string& text) {
  // ValueOf looks the text up in g_ins_class; an empty result means the text has no entry, and the
  // error message carries the text.
  auto value = ValueOf(g_ins_class, text);
  if (!value) throw std::invalid_argument("不支持的合约类型 " + text);
  return *value;
}

md::OptionClass OptionClassOfText(const std::string& text) {
  auto value = ValueOf(g_option_class_mapping, text);
  if (!value) throw std::invalid_argument("不支持的期权类型 " + text);
  return *value;
}

std::string AfterFirstDot(const std::string& instrument_id) {
  const auto dot = instrument_id.find('.');
  // "SHFE.cu2201" gives "cu2201", "a.b.c" gives "b.c", and a code ending in "." gives "".
  return dot == std::string::npos ? instrument_id : instrument_id.substr(dot + 1);
}

namespace {

bool NightMatches(const std::optional<bool>& has_night, const md::Instrument& record) {
  // Unset matches every record; true keeps records with a nonempty night trading time, and false
  // keeps only those whose night time text is empty.
  return !has_night || *has_night == !record.trading_time_night.empty();
}

}  // namespace

InstrumentFilter MakeQuoteFilter(const QuoteConditions& conditions) {
  std::optional<md::ProductClass> ins_class;
  // The class text is resolved once, when the filter is made, so an unknown text throws here
  // rather than on each record; the lambda keeps copies of both values, so it outlives its
  // arguments.
  if (!conditions.ins_class.empty()) ins_class = InsClassOfText(conditions.ins_class);
  return [conditions, ins_class](const InstrumentRecord& record) {
    if (ins_class && record->ins_class != *ins_class) return false;
    if (!conditions.exchange_id.empty() && record->exchange_id != conditions.exchange_id) {
      return false;
    }
    if (conditions.expired && record->expired != *conditions.expired) return false;
    if (!conditions.product_id.empty()) {
      // Continuous and index records are matched on the code after the first dot, not on their
      // product_id field: product "cu" matches instrument_id "X.cu".
      const bool by_code = record->ins_class == md::kCont || record->ins_class == md::kIndex;
      const std::string product =
          by_code ? AfterFirstDot(record->instrument_id) : record->product_id;
      if (product != conditions.product_id) return false;
    }
    return NightMatches(conditions.has_night, *record);
  };
}

InstrumentFilter MakeContFilter(const ContConditions& conditions) {
  return [conditions](const InstrumentRecord& record) {
    if (record->ins_class != md::kCont) return false;
    if (!conditions.exchange_id.empty()) {
      const auto& node = record->underlying.node;
      const InstrumentRecord underlying = node ? node->snapshot : nullptr;
      if (!underlying || underlying->exchange_id != conditions.exchange_id) return false;
    }
    if (!conditions.product_id.empty() &&
        AfterFirstDot(record->instrument_id) != conditions.product_id) {
      return false;
    }
    return NightMatches(conditions.has_night, *record);
  };
}

std::vector<std::string> ContUnderlyings(const InstrumentNodes& contracts) {
  std::vector<std::string> symbols;
  for (const auto& entry : contracts) {
    const InstrumentRecord published = entry.second->snapshot;
    // Reads snapshot rather than record, so a contract whose snapshot is still null is skipped.
    if (!published || published->underlying.key.empty()) continue;
    symbols.push_back(published->underlying.key);
  }
  return symbols;
}

int ExerciseYearOf(const std::string& exercise_date) {
  // "20220315" gives substr "2022", read as 2022.
  return std::stoi(exercise_date.substr(0, 4));
}

int ExerciseMonthOf(const std::string& exercise_date) {
  // "20220315" gives substr "03", read as 3.
  return std::stoi(exercise_date.substr(4, 2));
}

InstrumentFilter MakeOptionFilter(const OptionConditions& conditions) {
  std::optional<md::OptionClass> option_class;
  if (!conditions.option_class.empty()) option_class = OptionClassOfText(conditions.option_class);
  return [conditions, option_class](const InstrumentRecord& record) {
    // These checks run before any date parsing, so records that are not options or that lack an
    // underlying never reach std::stoi.
    if (record->ins_class != md::kOption || record->underlying.key.empty()) return false;
    if (!conditions.underlying_symbol.empty() &&
        record->underlying.key != conditions.underlying_symbol) {
      return false;
    }
    if (option_class && record->option_class != *option_class) return false;
    // Parsed whether or not a year is asked for, so every option that passes the underlying and
    // class checks must carry a well-formed date.
    const int year = ExerciseYearOf(record->last_exercise_date);
    if (conditions.exercise_year != 0 && year != conditions.exercise_year) return false;
    const int month = ExerciseMonthOf(record->last_exercise_date);
    if (conditions.exercise_month != 0 && month != conditions.exercise_month) return false;
    // A strike condition of 0 imposes nothing, so an option with a strike of exactly 0 cannot be
    // selected by strike.
    if (!DoubleEqual(conditions.strike_price, 0.0) &&
        !DoubleEqual(record->strike_price, conditions.strike_price)) {
      return false;
    }
    if (conditions.expired && record->expired != *conditions.expired) return false;
    // true keeps options whose trading_code contains 'A'; false keeps those without one.
    if (conditions.has_A &&
        *conditions.has_A != (record->trading_code.find('A') != std::string::npos)) {
      return false;
    }
    return true;
  };
}

std::set<int64_t> NearbyExpiries(const InstrumentNodes& options, const std::vector<int>& nearbys) {
  std::set<int64_t> distinct;
  for (const auto& entry : options) {
    // Uses record rather than snapshot; equal times collapse in the set.
    if (entry.second->record) distinct.insert(entry.second->record->last_exercise_datetime);
  }
  const std::vector<int64_t> ascending(distinct.begin(), distinct.end());
  std::set<int64_t> chosen;
  for (int n : nearbys) {
    // Times {t3, t1, t2, t1} give ascending [t1, t2, t3]; nearbys {0, 2, 5, -1} choose {t1, t3},
    // and 5 and -1 are skipped.
    if (n >= 0 && n < static_cast<int>(ascending.size())) chosen.insert(ascending[n]);
  }
  return chosen;
}

OptionLevels CalculateOptionLevels(const InstrumentNodes& options, double price,
                                   const std::string& option_class,
                                   const std::set<int64_t>& expiries) {
  std::vector<std::pair<std::string, double>> candidates;
  for (const auto& [symbol, node] : options) {
    const InstrumentRecord& record = node->record;
    if (!record) continue;
    // An empty expiries set keeps every option that has a record.
    if (!expiries.empty() && expiries.count(record->last_exercise_datetime) == 0) continue;
    candidates.emplace_back(symbol, record->strike_price);
  }
  // Always three lists, so callers can index 0 to 2 even when nothing matched.
  OptionLevels levels(3);
  if (candidates.empty()) return levels;
  // Ascending strikes; a strike that is no number sorts last, so the order stays a strict one.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (std::isnan(a.second)) return false;
    // NaN strikes compare greater than every number and equal to each other; stable_sort keeps
    // symbol order among equal strikes.
    return std::isnan(b.second) || a.second < b.second;
  });
  std::size_t at_the_money = 0;
  double best = kAtTheMoneyStart;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double distance = std::fabs(candidates[i].second - price);
    // Strict less-than keeps the first of equal distances, and a NaN distance never compares less,
    // so the index stays 0. Strikes 3000, 3100, 3200 with price 3120 give distances 120, 20, 80,
    // so 3100 is at the money; "CALL" then puts 3000 in the money and 3200 out of it, and any
    // other class does the reverse.
    if (distance < best) {
      best = distance;
      at_the_money = i;
    }
  }
  std::vector<std::string> below, above;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i < at_the_money) below.push_back(candidates[i].first);
    if (i > at_the_money) above.push_back(candidates[i].first);
  }
  levels[1].push_back(candidates[at_the_money].first);
  // Exact text compare: "call" takes the other branch.
  if (option_class == "CALL") {
    levels[0] = std::move(below);
    levels[2] = std::move(above);
  } else {
    levels[0] = std::move(above);
    levels[2] = std::move(below);
  }
  return levels;
}

std::string SymbolInfoJson(const std::vector<InstrumentRecord>& records) {
  InstrumentSerializer serializer;
  // Made an array up front so that an empty record list serialises as "[]".
  serializer.document->SetArray();
  auto& allocator = serializer.document->GetAllocator();
  for (const InstrumentRecord& record : records) {
    serializer.document->PushBack(rapidjson::Value(rapidjson::kObjectType), allocator);
    // Points the serializer at the object just appended, the element DefineStruct then runs
    // against for this record.
    serializer.current_value = &(*serializer.document)[serializer.document->Size() - 1];
    md::Instrument copy = *record;  // member definitions take the structure by reference
    serializer.DefineStruct(copy);
  }
  // Cleared so the serializer keeps no pointer into the document after the loop.
  serializer.current_value = nullptr;
  std::string text;
  serializer.ToString(&text);
  return text;
}

}  // namespace BexaSdk2
