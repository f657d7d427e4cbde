// Nodes by key kept in key order for the callers that walk them, with a hash index over the same
// keys so that the store's own look-ups cost one hash instead of a walk of string compares.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "marlo/node_db_hash_slots.h"
#include "marlo/node_db_node.h"

namespace marlo {

// Nodes by key, ordered by comparing the key texts byte by byte.
template <typename T>
using NodeDbNodeMap = std::map<std::string, std::shared_ptr<ContentNode<T>>>;

// An ordered node map and its hash index. The index refers to the map's entries, which never
// move while they exist, so every change goes through this class. Callers that hash a key for
// several look-ups pass the hash (NodeDbKeyHash) along.
template <typename T>
class NodeDbIndexedNodes {
 public:
  using Map = NodeDbNodeMap<T>;
  using iterator = typename Map::iterator;
  using NodePtr = std::shared_ptr<ContentNode<T>>;

  NodeDbIndexedNodes() = default;
  NodeDbIndexedNodes(const NodeDbIndexedNodes&) = delete;
  NodeDbIndexedNodes& operator=(const NodeDbIndexedNodes&) = delete;

  // The nodes in key order.
  const Map& Ordered() const { return m_map; }
  std::size_t size() const { return m_map.size(); }
  bool empty() const { return m_map.empty(); }
  iterator end() { return m_map.end(); }

  // The entry of `key`, or end().
  iterator Find(std::string_view key) { return Find(key, NodeDbKeyHash(key)); }
  iterator Find(std::string_view key, std::size_t hash) {
    auto* slot = FindSlot(key, hash);
    return slot ? slot->value : m_map.end();
  }

  // Adds an entry for a key that has none yet.
  iterator Insert(const std::string& key, NodePtr node) {
    return Insert(key, std::move(node), NodeDbKeyHash(key));
  }
  iterator Insert(const std::string& key, NodePtr node, std::size_t hash) {
    auto it = m_map.emplace(key, std::move(node)).first;
    m_index.Insert(hash, it);
    return it;
  }

  // Removes an entry found by Find.
  void Erase(iterator it) {
    m_index.Erase(FindSlot(it->first, NodeDbKeyHash(it->first)));
    m_map.erase(it);
  }

  // Removes the entry of `key`, if any.
  void Erase(std::string_view key) {
    auto* slot = FindSlot(key, NodeDbKeyHash(key));
    if (!slot) return;
    auto entry = slot->value;
    m_index.Erase(slot);
    m_map.erase(entry);
  }

  // Exchanges the contents of the two; no entry moves.
  void Swap(NodeDbIndexedNodes& other) {
    m_map.swap(other.m_map);
    m_index.Swap(other.m_index);
  }

 private:
  typename NodeDbHashSlots<iterator>::Slot* FindSlot(std::string_view key, std::size_t hash) {
    return m_index.Find(hash, [key](const iterator& it) { return it->first == key; });
  }

  Map m_map;
  NodeDbHashSlots<iterator> m_index;
};

}  // namespace marlo
