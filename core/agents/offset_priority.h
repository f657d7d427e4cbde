// The offset priority of the target-position agent: which lots it closes or opens first, read
// from a text such as "今昨,开" (今 close today's lots, 昨 close earlier lots, 开 open; a comma
// waits until the orders of the steps before it are done).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/agents/agent_core.h"
#include "marlo/enums.h"

namespace marlo {
namespace core {

enum class OffsetStep { kCloseToday, kCloseHis, kOpen };

// Groups of steps in text order; the steps of one group are sent together.
using OffsetPriority = std::vector<std::vector<OffsetStep>>;

// Reads the text; throws std::invalid_argument with a message for the user when it is empty,
// holds another character, names a step twice or has an empty group.
OffsetPriority ParseOffsetPriority(const std::string& text);

// One order of a plan.
struct PlannedOrder {
  future::Direction direction = future::kBuy;
  future::Offset offset = future::kOpen;
  int32_t volume = 0;
};

// The orders that move the position toward `target` net lots: those of the first group that has
// anything to send (closing only lots no other order holds). On exchanges that tell today's lots
// from earlier ones a close names which; elsewhere closes are one plain close. Empty when the
// position is at the target or the priority allows nothing more.
std::vector<PlannedOrder> PlanNextOrders(const OffsetPriority& priority,
                                         const PositionLots& position, int32_t target,
                                         bool separates_close_today);

}  // namespace core
}  // namespace marlo
