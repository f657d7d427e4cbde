// Following the orders of one strategy engine through the core's commands and order records.
#include "core/agents/own_orders.h"

#include <utility>

namespace marlo {
namespace core {

// The returned reference stays valid while the order sits in the std::list, which is until Refresh
// erases it; the insert is shared with the sent command, so Refresh later sees its status, result
// and order id.
OwnOrders::OwnOrders(CoreAccess& core, std::string account)
    : m_core(core), m_account(std::move(account)) {}

OwnOrder& OwnOrders::Insert(std::shared_ptr<future::InsertOrder> insert) {
  insert->user_id = m_account;
  OwnOrder order;
  order.insert = insert;
  m_orders.push_back(std::move(order));
  m_core.Api().SendCommand(insert);
  return m_orders.back();
}

// Nothing is sent while the insert is pending, while an earlier cancel is unfinished, or when the
// accepted insert got no order id; a new cancel replaces the one kept in order.cancel.
void OwnOrders::Cancel(OwnOrder& order) {
  if (!order.InsertDone() || order.CancelInFlight()) return;
  if (order.insert->order_id.empty()) return;
  auto cancel = std::make_shared<future::CancelOrder>();
  cancel->user_id = m_account;
  cancel->order_id = order.insert->order_id;
  order.cancel = cancel;
  m_core.Api().SendCommand(cancel);
}

void OwnOrders::CancelAll() {
  for (auto& order : m_orders) Cancel(order);
}

OrderChanges OwnOrders::Refresh() {
  OrderChanges changes;
  for (auto it = m_orders.begin(); it != m_orders.end();) {
    OwnOrder& order = *it;
    if (!order.InsertDone()) {
      ++it;
      continue;
    }
    if (order.insert->result != 0) {
      changes.refused.push_back(std::move(order));
      it = m_orders.erase(it);
      continue;
    }
    // An accepted insert without an order id cannot be followed or cancelled: it counts as done.
    if (!order.insert->order_id.empty()) {
      auto record = m_core.Order(m_account, order.insert->order_id);
      // A failed lookup keeps the record from an earlier Refresh rather than clearing it.
      if (record) order.record = std::move(record);
      if (!order.record || order.record->status != future::kFinished) {
        ++it;
        continue;
      }
    }
    changes.finished.push_back(std::move(order));
    it = m_orders.erase(it);
  }
  return changes;
}

bool OwnOrders::InFlight() const {
  for (const auto& order : m_orders) {
    if (!order.InsertDone() || order.CancelInFlight()) return true;
  }
  return false;
}

}  // namespace core
}  // namespace marlo
