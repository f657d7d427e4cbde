// The Python classes of futures trading records: Order, Trade, Account and Position, live entity
// objects over their store nodes, registered by the module body with their map containers.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "marlo/records.h"

namespace BexaSdk2 {

// The status a script sees of an order: "ALIVE" while the trades of its trade set (those with a
// node and a live record) do not add up to its traded volume (volume_orign - volume_left), else
// the text of its raw status.
std::string DerivedOrderStatus(const marlo::future::Order& order);

// Each registers one class in `module`; the module body follows Order, Trade and Position at once
// with their containers (BindMap of api_map.h): Orders, Trades, Positions.
void BindOrder(pybind11::module_& module);
void BindTrade(pybind11::module_& module);
void BindAccount(pybind11::module_& module);
void BindPosition(pybind11::module_& module);

// The four classes with their containers in the module body's order: Order, Orders, Trade,
// Trades, Account, Position, Positions.
void BindFuturesEntities(pybind11::module_& module);

}  // namespace BexaSdk2
