// The API object's instrument and option queries: each loads the matching instrument records
// through an information subscription, then filters the store through a temporary view.
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/api_impl.h"
#include "api/instrument_queries.h"
#include "common/python_cast.h"
#include "marlo/node_db.h"
#include "marlo/records.h"

namespace BexaSdk2 {

namespace py = pybind11;
namespace md = marlo::md;

namespace {

// The underlyings whose options query_all_level_finance_options splits.
constexpr std::array<const char*, 4> kFinanceUnderlyings = {"SSE.000300", "SSE.510050",
                                                            "SSE.510300", "SZSE.159919"};

// A condition given as a Python object: None imposes nothing, anything else by its truth value
// (read once, here, with the Python lock held; the filters then hold plain values).
std::optional<bool> Flag(const py::object& value) {
  if (value.is_none()) return std::nullopt;
  const int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

// The symbols of the store's instruments that pass the filter, in symbol order. The view lives
// only for this read.
std::vector<std::string> MatchingSymbols(marlo::BexaNodeDb& db, const InstrumentFilter& filter) {
  const auto view = db.CreateView<md::Instrument>(filter, nullptr);
  std::vector<std::string> symbols;
  symbols.reserve(view->GetContent().size());
  for (const auto& entry : view->GetContent()) symbols.push_back(entry.first);
  return symbols;
}

// The conditions every option query shares: the underlying, the option class and the "A"
// contracts flag.
OptionConditions OptionsOf(const std::string& underlying_symbol, const std::string& option_class,
                           const py::object& has_A) {
  OptionConditions conditions;
  conditions.underlying_symbol = underlying_symbol;
  conditions.option_class = option_class;
  conditions.has_A = Flag(has_A);
  return conditions;
}

// The nearby indices of query_all_level_finance_options: a list gives its elements, any other
// object one index; each must convert to an int.
std::vector<int> NearbyIndices(const py::object& nearbys) {
  if (nearbys.is_none()) throw std::invalid_argument("参数 nearbys 非法");
  std::vector<int> indices;
  if (py::isinstance<py::list>(nearbys)) {
    for (const py::handle element : py::reinterpret_borrow<py::list>(nearbys)) {
      indices.push_back(CastPython<int>(element));
    }
  } else {
    indices.push_back(CastPython<int>(nearbys));
  }
  return indices;
}

}  // namespace

std::vector<std::string> BexaPythonApi::QueryQuotes(const std::string& ins_class,
                                                    const std::string& exchange_id,
                                                    const std::string& product_id,
                                                    const py::object& expired,
                                                    const py::object& has_night) {
  std::vector<md::ProductClass> classes = {md::kFuture, md::kCont, md::kIndex};
  if (!ins_class.empty()) classes = {InsClassOfText(ins_class)};
  SubscribleInstrumens("", product_id, exchange_id, classes, expired, has_night);
  const InstrumentFilter filter =
      MakeQuoteFilter({ins_class, exchange_id, product_id, Flag(expired), Flag(has_night)});
  return MatchingSymbols(*Core()->GetNodeDb(), filter);
}

std::vector<std::string> BexaPythonApi::QueryContQuotes(const std::string& exchange_id,
                                                        const std::string& product_id,
                                                        const py::object& has_night) {
  SubscribleInstrumens("", product_id, "", {md::kCont, md::kFuture}, py::none(), has_night);
  const auto view = Core()->GetNodeDb()->CreateView<md::Instrument>(
      MakeContFilter({exchange_id, product_id, Flag(has_night)}), nullptr);
  return ContUnderlyings(view->GetContent());
}

std::vector<std::string> BexaPythonApi::QueryOptions(const std::string& underlying_symbol,
                                                     const std::string& option_class,
                                                     int32_t exercise_year, int32_t exercise_month,
                                                     double strike_price,
                                                     const py::object& expired,
                                                     const py::object& has_A) {
  SubscribleOptions(underlying_symbol);
  // expired is read first, so a failing truth test raises in the order the arguments come.
  const std::optional<bool> expired_flag = Flag(expired);
  OptionConditions conditions = OptionsOf(underlying_symbol, option_class, has_A);
  conditions.exercise_year = exercise_year;
  conditions.exercise_month = exercise_month;
  conditions.strike_price = strike_price;
  conditions.expired = expired_flag;
  return MatchingSymbols(*Core()->GetNodeDb(), MakeOptionFilter(conditions));
}

std::vector<std::vector<std::string>> BexaPythonApi::QueryAllLevelOptions(
    const std::string& underlying_symbol, double underlying_price,
    const std::string& option_class, int32_t exercise_year, int32_t exercise_month,
    const py::object& has_A) {
  SubscribleOptions(underlying_symbol);
  OptionConditions conditions = OptionsOf(underlying_symbol, option_class, has_A);
  conditions.exercise_year = exercise_year;
  conditions.exercise_month = exercise_month;
  const auto view =
      Core()->GetNodeDb()->CreateView<md::Instrument>(MakeOptionFilter(conditions), nullptr);
  return CalculateOptions(view, underlying_price, option_class, {});
}

std::vector<std::vector<std::string>> BexaPythonApi::QueryAllLevelFinanceOptions(
    const std::string& underlying_symbol, double underlying_price,
    const std::string& option_class, const py::object& nearbys, const py::object& has_A) {
  SubscribleOptions(underlying_symbol);
  if (std::find(kFinanceUnderlyings.begin(), kFinanceUnderlyings.end(), underlying_symbol) ==
      kFinanceUnderlyings.end()) {
    throw std::invalid_argument("不支持的标的合约 " + underlying_symbol);
  }
  const std::vector<int> indices = NearbyIndices(nearbys);
  OptionConditions conditions = OptionsOf(underlying_symbol, option_class, has_A);
  conditions.expired = false;
  const auto view =
      Core()->GetNodeDb()->CreateView<md::Instrument>(MakeOptionFilter(conditions), nullptr);
  return CalculateOptions(view, underlying_price, option_class,
                          NearbyExpiries(view->GetContent(), indices));
}

std::vector<std::vector<std::string>> BexaPythonApi::CalculateOptions(
    const std::shared_ptr<marlo::NodeDbView<md::Instrument>>& view, double underlying_price,
    const std::string& option_class, const std::set<int64_t>& expiries) {
  return CalculateOptionLevels(view->GetContent(), underlying_price, option_class, expiries);
}

std::string BexaPythonApi::QuerySymbolInfo(const py::object& symbol) {
  // The texts are taken first: the lookups below release the Python lock, and the script's
  // list may change meanwhile.
  std::vector<std::string> symbols;
  if (py::isinstance<py::list>(symbol)) {
    for (const py::handle element : py::reinterpret_borrow<py::list>(symbol)) {
      symbols.push_back(py::str(element).cast<std::string>());
    }
  } else if (py::isinstance<py::str>(symbol)) {
    symbols.push_back(symbol.cast<std::string>());
  } else {
    throw std::logic_error("参数错误, symbol 仅支持 str 和 list 类型");
  }
  std::vector<std::shared_ptr<marlo::ContentNode<md::Instrument>>> nodes;
  nodes.reserve(symbols.size());
  for (const auto& text : symbols) nodes.push_back(EnsureInsValid(text));
  std::vector<InstrumentRecord> records;
  records.reserve(nodes.size());
  for (const auto& node : nodes) {
    InstrumentRecord record = node->record;
    if (!record) throw std::invalid_argument("合约信息缺失");
    records.push_back(std::move(record));
  }
  return SymbolInfoJson(records);
}

}  // namespace BexaSdk2
