// The orders one strategy engine sent for one account: inserts and cancels in flight, orders
// working at the counter, and what became of each (refused, finished, traded).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/agents/agent_core.h"
#include "marlo/commands.h"

namespace marlo {
namespace core {

// An order of the engine, from its insert until it is finished.
struct OwnOrder {
  std::shared_ptr<future::InsertOrder> insert;
  std::shared_ptr<future::CancelOrder> cancel;  // the last cancel sent, if any
  std::shared_ptr<const future::Order> record;  // as of the last Refresh; null while unknown
  int slot = 0;            // the engine's own tag of the order
  int64_t plan = 0;        // the engine's own note of why the order was sent
  int64_t priced_at = 0;   // quote time at which its price was last chosen
  std::set<std::string> trades_seen;  // keys of its trades the engine has acted on

  bool InsertDone() const { return insert->status == kCommandFinished; }
  bool CancelInFlight() const { return cancel && cancel->status != kCommandFinished; }
  int32_t VolumeLeft() const { return record ? record->volume_left : insert->volume; }
};

// What one Refresh found.
struct OrderChanges {
  std::vector<OwnOrder> refused;   // inserts the core refused (their error_msg says why)
  std::vector<OwnOrder> finished;  // orders that are done: traded, cancelled or expired
};

class OwnOrders {
 public:
  OwnOrders(CoreAccess& core, std::string account);

  // Sends an insert of the account with the given fields and follows the order.
  OwnOrder& Insert(std::shared_ptr<future::InsertOrder> insert);
  // Asks the core to cancel the order, unless a cancel of it is in flight or it is not placed
  // yet (its insert is still in flight: asked again once it is).
  void Cancel(OwnOrder& order);
  void CancelAll();

  // Reads the orders' records; refused and finished orders leave the list.
  OrderChanges Refresh();

  // Orders not yet finished, in the order they were sent (their inserts may be in flight).
  std::list<OwnOrder>& Orders() { return m_orders; }
  bool Empty() const { return m_orders.empty(); }
  // True while any insert or cancel of the engine waits for the core.
  bool InFlight() const;

 private:
  CoreAccess& m_core;
  std::string m_account;
  std::list<OwnOrder> m_orders;
};

}  // namespace core
}  // namespace marlo
