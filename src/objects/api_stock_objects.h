// The Python classes over a stock account's records: SecurityAccount, SecurityPosition,
// SecuritiesOrder and SecuritiesTrade, live read-only views of record-store nodes.
#pragma once

#include <pybind11/pybind11.h>

#include "marlo/node_db_node.h"
#include "marlo/security_records.h"

namespace BexaSdk2 {

// Each registers its class in `m` (no constructor, no docstring, shared-pointer holder over the
// node): for every field the read-only property and, right behind it, its snapshot getter
// `_get_<field>(bool)` (True: previous update snapshot, False: latest update snapshot), then
// `__len__` (always 1) and `__repr__` (entity text of the live record; "{}" once the store has
// erased the record, so an object kept past its record still prints).
void BindSecurityAccount(pybind11::module_& m);
void BindSecurityPosition(pybind11::module_& m);
void BindSecuritiesOrder(pybind11::module_& m);
void BindSecuritiesTrade(pybind11::module_& m);

// The enum texts the stock classes show: direction 0 "BUY", anything else "SELL"; price type 1
// "ANY", anything else "LIMIT"; status 0 "ALIVE", 1 "FINISHED", anything else
// "Unknown ORDER_STATUS_TYPE".
const char* StockDirectionText(marlo::security::Direction direction);
const char* StockPriceTypeText(marlo::security::PriceType price_type);
const char* StockStatusText(marlo::security::OrderStatus status);

// The money a stock trade moved: volume times price, plus the fee for a buy and minus it for
// anything else; NaN for direction 2, which is neither buy nor sell.
double StockTradeBalance(const marlo::security::Trade& trade);

}  // namespace BexaSdk2
