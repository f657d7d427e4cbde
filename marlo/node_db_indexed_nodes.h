// Nodes by key kept in key order for the callers that walk them, with a hash index over the same
// keys so that the store's own look-ups cost one hash instead of a walk of string compares.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "marlo/node_db_node.h"

namespace marlo {

// Nodes by key, ordered by comparing the key texts byte by byte.
template <typename T>
using NodeDbNodeMap = std::map<std::string, std::shared_ptr<ContentNode<T>>>;

// An ordered node map and its hash index. The index refers to the keys held by the map's
// entries, which never move while they exist, so every change goes through this class.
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
  iterator Find(std::string_view key) {
    auto it = m_index.find(key);
    return it == m_index.end() ? m_map.end() : it->second;
  }

  // Adds an entry for a key that has none yet.
  iterator Insert(const std::string& key, NodePtr node) {
    auto it = m_map.emplace(key, std::move(node)).first;
    m_index.emplace(std::string_view(it->first), it);
    return it;
  }

  // Removes an entry found by Find.
  void Erase(iterator it) {
    m_index.erase(std::string_view(it->first));
    m_map.erase(it);
  }

  // Removes the entry of `key`, if any.
  void Erase(std::string_view key) {
    auto it = m_index.find(key);
    if (it == m_index.end()) return;
    auto entry = it->second;
    m_index.erase(it);
    m_map.erase(entry);
  }

  // Exchanges the contents of the two; no entry moves.
  void Swap(NodeDbIndexedNodes& other) {
    m_map.swap(other.m_map);
    m_index.swap(other.m_index);
  }

 private:
  Map m_map;
  std::unordered_map<std::string_view, iterator> m_index;
};

}  // namespace marlo
