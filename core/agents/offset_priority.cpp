// Reading the target-position agent's offset priority text.
#include "core/agents/offset_priority.h"

#include <algorithm>
#include <stdexcept>

namespace marlo {
namespace core {
namespace {

// The parser matches and steps over each of these tokens as 3 bytes, the UTF-8 length of each
// character.
constexpr char kToday[] = "今";
constexpr char kHis[] = "昨";
constexpr char kOpen[] = "开";

std::invalid_argument Bad(const std::string& text) {
  return std::invalid_argument("开平仓顺序 offset_priority 格式错误: \"" + text +
                               "\", 仅支持 今, 昨, 开 及逗号, 如 \"今昨,开\".");
}

}  // namespace

// Commas split the text into groups, which start with one empty group, so empty text, a leading
// comma, two commas in a row or a trailing comma all throw. Example: "今昨,开" gives {{kCloseToday,
// kCloseHis}, {kOpen}}.
OffsetPriority ParseOffsetPriority(const std::string& text) {
  OffsetPriority groups(1);
  std::vector<OffsetStep> seen;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ',') {
      if (groups.back().empty()) throw Bad(text);
      groups.emplace_back();
      ++i;
      continue;
    }
    OffsetStep step;
    if (text.compare(i, 3, kToday) == 0) {
      step = OffsetStep::kCloseToday;
    } else if (text.compare(i, 3, kHis) == 0) {
      step = OffsetStep::kCloseHis;
    } else if (text.compare(i, 3, kOpen) == 0) {
      step = OffsetStep::kOpen;
    } else {
      throw Bad(text);
    }
    // A step may appear only once over all groups, so "今,今" throws.
    if (std::find(seen.begin(), seen.end(), step) != seen.end()) throw Bad(text);
    seen.push_back(step);
    groups.back().push_back(step);
    i += 3;
  }
  if (groups.back().empty()) throw Bad(text);
  return groups;
}

// Buying toward the target closes the short side, selling closes the long side. Groups are tried
// in order, and only the first group that yields an order is returned. Example: net -3, short side
// 1 free today and 2 free earlier, target 5, priority "今昨,开": delta 8, so the result is close
// today 1 and close yesterday 2; the remaining 5 lots are opened by a later call.
std::vector<PlannedOrder> PlanNextOrders(const OffsetPriority& priority,
                                         const PositionLots& position, int32_t target,
                                         bool separates_close_today) {
  const int64_t delta = static_cast<int64_t>(target) - position.Net();
  if (delta == 0) return {};
  const bool buy = delta > 0;
  int64_t need = buy ? delta : -delta;
  const SideLots& closing = buy ? position.short_side : position.long_side;
  const future::Direction direction = buy ? future::kBuy : future::kSell;
  for (const auto& group : priority) {
    std::vector<PlannedOrder> orders;
    for (OffsetStep step : group) {
      int64_t volume = 0;
      future::Offset offset = future::kOpen;
      switch (step) {
        case OffsetStep::kCloseToday:
          volume = std::min<int64_t>(need, std::max(closing.FreeToday(), 0));
          // Off exchanges that separate today's lots, both close steps map to kClose, and the
          // merge below joins them into one order.
          offset = separates_close_today ? future::kCloseToday : future::kClose;
          break;
        case OffsetStep::kCloseHis:
          volume = std::min<int64_t>(need, std::max(closing.FreeHis(), 0));
          offset = separates_close_today ? future::kCloseYesterday : future::kClose;
          break;
        case OffsetStep::kOpen:
          volume = need;
          offset = future::kOpen;
          break;
      }
      // Steps with nothing free to close give no order; a negative free count is clamped to 0
      // above.
      if (volume <= 0) continue;
      need -= volume;
      auto same = std::find_if(orders.begin(), orders.end(),
                               [offset](const PlannedOrder& o) { return o.offset == offset; });
      if (same != orders.end()) {
        same->volume += static_cast<int32_t>(volume);
      } else {
        orders.push_back(PlannedOrder{direction, offset, static_cast<int32_t>(volume)});
      }
    }
    if (!orders.empty()) return orders;
  }
  // Reached when no group yields lots, e.g. a priority without 开 and nothing free to close.
  return {};
}

}  // namespace core
}  // namespace marlo
