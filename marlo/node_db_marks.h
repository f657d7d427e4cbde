// A view's change marks: the nodes marked changed by view key, with a hash index, kept in a
// vector whose entries are reused from step to step so that marking allocates nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marlo/node_db_hash_slots.h"
#include "marlo/node_db_node.h"

namespace marlo {

// Marks by view key, one per key, in no particular order (callers that need key order sort
// them). Reads as a read-only map: size, empty, count, find, and a walk over (key, node) pairs.
template <typename T>
class NodeDbMarks {
 public:
  using NodePtr = std::shared_ptr<ContentNode<T>>;
  using value_type = std::pair<std::string, NodePtr>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  const_iterator begin() const { return m_entries.begin(); }
  const_iterator end() const { return m_entries.begin() + static_cast<std::ptrdiff_t>(m_size); }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  std::size_t count(std::string_view key) const { return FindSlot(key) ? 1 : 0; }
  const_iterator find(std::string_view key) const {
    const auto* slot = FindSlot(key);
    return slot ? begin() + static_cast<std::ptrdiff_t>(slot->value) : end();
  }

  // Marks `node` under `key` (whose NodeDbKeyHash is `hash`), replacing the key's mark.
  void Set(std::string&& key, std::size_t hash, const NodePtr& node) {
    if (auto* slot = FindSlot(key, hash)) {
      m_entries[slot->value].second = node;
      return;
    }
    if (m_size < m_entries.size()) {
      m_entries[m_size].first = std::move(key);
      m_entries[m_size].second = node;
    } else {
      m_entries.emplace_back(std::move(key), node);
    }
    if (m_hashes.size() <= m_size) m_hashes.resize(m_size + 1);
    m_hashes[m_size] = hash;
    m_index.Insert(hash, m_size);
    ++m_size;
  }
  void Set(std::string key, const NodePtr& node) {
    const std::size_t hash = NodeDbKeyHash(key);
    Set(std::move(key), hash, node);
  }

  // Removes the mark of `key`; returns how many marks went (0 or 1).
  std::size_t erase(std::string_view key) {
    auto* slot = FindSlot(key, NodeDbKeyHash(key));
    if (!slot) return 0;
    const std::size_t index = slot->value;
    m_index.Erase(slot);
    const std::size_t last = m_size - 1;
    if (index != last) {
      // The last entry fills the hole; the emptied one is kept at the end for reuse.
      std::swap(m_entries[index], m_entries[last]);
      m_hashes[index] = m_hashes[last];
      auto* moved = m_index.Find(m_hashes[index], [last](std::size_t at) { return at == last; });
      moved->value = index;
    }
    m_entries[last].second = nullptr;
    m_size = last;
    return 1;
  }

  // Removes every mark; the entries are kept for reuse.
  void clear() {
    for (std::size_t i = 0; i < m_size; ++i) m_entries[i].second = nullptr;
    m_index.Clear();
    m_size = 0;
  }

  void swap(NodeDbMarks& other) {
    m_entries.swap(other.m_entries);
    m_hashes.swap(other.m_hashes);
    m_index.Swap(other.m_index);
    std::swap(m_size, other.m_size);
  }

 private:
  using Slot = typename NodeDbHashSlots<std::size_t>::Slot;

  Slot* FindSlot(std::string_view key, std::size_t hash) {
    return m_index.Find(hash, [this, key](std::size_t at) { return m_entries[at].first == key; });
  }
  const Slot* FindSlot(std::string_view key) const {
    return m_index.Find(NodeDbKeyHash(key),
                        [this, key](std::size_t at) { return m_entries[at].first == key; });
  }

  // The first m_size entries are the marks; those after them are emptied ones kept for reuse.
  std::vector<value_type> m_entries;
  // NodeDbKeyHash of each mark's key.
  std::vector<std::size_t> m_hashes;
  // Hash to entry position.
  NodeDbHashSlots<std::size_t> m_index;
  std::size_t m_size = 0;
};

}  // namespace marlo
