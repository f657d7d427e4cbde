// The Python classes Order, Trade, Account and Position over futures store nodes.
#include "api_futures_objects.h"

#include <memory>
#include <string>

#include "api_map.h"
#include "marlo/records.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

// With a shared_ptr holder, each Python Order, Trade, Account or Position object shares ownership
// of its store node.
template <typename T>
using NodeHolder = std::shared_ptr<marlo::ContentNode<T>>;

template <typename T>
std::string UserKeyOf(const marlo::ContentNode<T>& node) {
  auto record = node.record;
  // A node without a record yields an empty string instead of failing, so Python reads "" for a
  // node whose record is empty.
  return record ? record->user_key : std::string();
}

}  // namespace

void BindOrder(py::module_& m) {
  // Only Order exposes attributes. Both of its getters return an empty string when the record is
  // missing. Trade, Account and Position register no attributes of their own.
  py::class_<marlo::ContentNode<marlo::future::Order>, NodeHolder<marlo::future::Order>>(m, "Order")
      .def_property_readonly("order_id",
                             [](const marlo::ContentNode<marlo::future::Order>& node) {
                               auto record = node.record;
                               return record ? record->order_id : std::string();
                             })
      .def_property_readonly("_user_key", &UserKeyOf<marlo::future::Order>);
}

void BindTrade(py::module_& m) {
  py::class_<marlo::ContentNode<marlo::future::Trade>, NodeHolder<marlo::future::Trade>>(m, "Trade");
}

void BindAccount(py::module_& m) {
  py::class_<marlo::ContentNode<marlo::future::Account>, NodeHolder<marlo::future::Account>>(
      m, "Account");
}

void BindPosition(py::module_& m) {
  py::class_<marlo::ContentNode<marlo::future::Position>, NodeHolder<marlo::future::Position>>(
      m, "Position");
}

// Each element class is registered before its map binding. Account gets no map binding.
void BindFuturesEntities(py::module_& m) {
  BindOrder(m);
  BindMap<marlo::future::Order>(m, "Orders");
  BindTrade(m);
  BindMap<marlo::future::Trade>(m, "Trades");
  BindAccount(m);
  BindPosition(m);
  BindMap<marlo::future::Position>(m, "Positions");
}

}  // namespace BexaSdk2
