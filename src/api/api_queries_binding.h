// The BexaApi methods of change tracking (is_changing) and of the instrument and option queries
// (query_symbol_info, query_quotes, query_cont_quotes, query_options, query_all_level_*).
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "api/api_impl.h"

namespace BexaSdk2 {

using BexaApiClass = pybind11::class_<BexaPythonApi, std::shared_ptr<BexaPythonApi>>;

// The three is_changing overloads, in this order: (obj, key: str), (obj, keys: list), (obj).
// Their parameters are positional only.
void BindIsChanging(BexaApiClass& api);

// query_symbol_info, query_quotes, query_cont_quotes, query_options, query_all_level_options and
// query_all_level_finance_options, in this order.
void BindQueries(BexaApiClass& api);

}  // namespace BexaSdk2
