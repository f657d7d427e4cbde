// An open-addressing hash table of small values (an index into entries kept elsewhere) with each
// entry's hash stored beside it, so a look-up hashes its key once and compares keys only when
// the stored hashes match; no allocation per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace marlo {

// The hash the store's indexes use for a key text; never 0 (0 marks a free slot). Keys are
// short (record keys, symbols, order ids), so the text is read eight bytes at a time (the last
// word overlapping the one before it) and each word is folded in with a multiply, then the
// whole is finished so that the low bits, which pick the home slot, depend on every byte.
inline std::size_t NodeDbKeyHash(std::string_view key) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  const char* text = key.data();
  const std::size_t size = key.size();
  std::uint64_t hash = static_cast<std::uint64_t>(size) * kMultiplier;
  auto fold = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  };
  auto load64 = [](const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  };
  auto load32 = [](const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return static_cast<std::uint64_t>(word);
  };
  if (size >= 8) {
    const char* last = text + size - 8;
    for (; text < last; text += 8) fold(load64(text));
    fold(load64(last));
  } else if (size >= 4) {
    fold(load32(text) | (load32(text + size - 4) << 32));
  } else if (size > 0) {
    const auto byte = [text](std::size_t at) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(text[at]));
    };
    fold(byte(0) | (byte(size / 2) << 8) | (byte(size - 1) << 16));
  }
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 33;
  return hash != 0 ? static_cast<std::size_t>(hash) : 1;
}

// Slots of (hash, value) probed linearly from hash modulo the power-of-two capacity, at most
// half full. The table does not know the keys: look-ups take a predicate that tells whether a
// value stands for the key sought. Removal shifts the following slots back, so no tombstones.
template <typename Value>
class NodeDbHashSlots {
 public:
  struct Slot {
    std::size_t hash = 0;  // 0: free
    Value value{};
  };

  std::size_t size() const { return m_size; }

  // The slot of the value with this hash for which is_key(value) holds, or null.
  template <typename IsKey>
  Slot* Find(std::size_t hash, IsKey&& is_key) {
    if (m_size == 0) return nullptr;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = m_slots[i];
      if (slot.hash == 0) return nullptr;
      if (slot.hash == hash && is_key(slot.value)) return &slot;
    }
  }

  template <typename IsKey>
  const Slot* Find(std::size_t hash, IsKey&& is_key) const {
    return const_cast<NodeDbHashSlots*>(this)->Find(hash, std::forward<IsKey>(is_key));
  }

  // Adds a value whose key is not in the table yet.
  void Insert(std::size_t hash, Value value) {
    if ((m_size + 1) * 2 > m_slots.size()) Grow();
    Place(hash, std::move(value));
    ++m_size;
  }

  // Removes a slot found by Find.
  void Erase(Slot* slot) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t hole = static_cast<std::size_t>(slot - m_slots.data());
    for (std::size_t i = (hole + 1) & mask; m_slots[i].hash != 0; i = (i + 1) & mask) {
      // The slot at i may move back into the hole unless its home lies cyclically in (hole, i].
      const std::size_t home = m_slots[i].hash & mask;
      const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (stays) continue;
      m_slots[hole] = std::move(m_slots[i]);
      hole = i;
    }
    m_slots[hole] = Slot();
    --m_size;
  }

  // Empties the table. It keeps its memory unless that is far more than its last contents
  // needed, so that emptying costs in proportion to what was in it.
  void Clear() {
    if (m_size == 0) return;
    if (m_slots.size() > 64 && m_slots.size() > 8 * m_size) {
      std::vector<Slot>().swap(m_slots);
    } else {
      for (Slot& slot : m_slots) slot = Slot();
    }
    m_size = 0;
  }

  void Swap(NodeDbHashSlots& other) {
    m_slots.swap(other.m_slots);
    std::swap(m_size, other.m_size);
  }

 private:
  void Place(std::size_t hash, Value value) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = hash & mask;
    while (m_slots[i].hash != 0) i = (i + 1) & mask;
    m_slots[i].hash = hash;
    m_slots[i].value = std::move(value);
  }

  void Grow() {
    std::vector<Slot> old(m_slots.empty() ? 16 : m_slots.size() * 2);
    old.swap(m_slots);
    for (Slot& slot : old) {
      if (slot.hash != 0) Place(slot.hash, std::move(slot.value));
    }
  }

  std::vector<Slot> m_slots;
  std::size_t m_size = 0;
};

}  // namespace marlo
