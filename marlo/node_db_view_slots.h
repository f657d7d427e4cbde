// The view slots of one record type of a store reader: up to 64 live views each own one bit,
// under which the reader's nodes keep what that view's filter said of their records.
#pragma once

#include <atomic>
#include <cstdint>

namespace marlo {

// Hands out one bit of a 64-bit word to each view that asks, while free bits last; a view gives
// its bit back when it dies. A view that gets no bit (the 65th view of one type in one reader)
// works without the nodes' filter bits. The word is atomic because a view may die on another
// thread than the one that opens views.
class NodeDbViewSlots {
 public:
  NodeDbViewSlots() = default;
  NodeDbViewSlots(const NodeDbViewSlots&) = delete;
  NodeDbViewSlots& operator=(const NodeDbViewSlots&) = delete;

  // A free bit, now taken, or 0 when every bit is taken.
  std::uint64_t Acquire() {
    std::uint64_t used = m_used.load();
    while (~used != 0) {
      const std::uint64_t bit = ~used & (used + 1);  // the lowest free bit
      if (m_used.compare_exchange_weak(used, used | bit)) return bit;
    }
    return 0;
  }

  // Gives back a bit from Acquire (0 gives back nothing).
  void Release(std::uint64_t bit) { m_used.fetch_and(~bit); }

 private:
  std::atomic<std::uint64_t> m_used{0};
};

}  // namespace marlo
