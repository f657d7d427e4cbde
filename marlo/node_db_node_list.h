// A reader's list of nodes of one record type (the nodes touched since the last publication, or
// those the last publication published): nodes in the order they joined, membership in a bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "marlo/node_db_node.h"

namespace marlo {

// Bits of ContentNode::in_lists, one per kind of list.
inline constexpr std::uint8_t kNodeListTouched = 1;
inline constexpr std::uint8_t kNodeListPublished = 2;

// Holds each node at most once. Adding and testing membership cost one bit test, never a search
// or an allocation per node (the vector keeps its capacity from step to step). A node belongs to
// one reader, and each reader has one list of each kind per type, so the bit is the node's
// membership in exactly this list.
template <typename T, std::uint8_t kBit>
class NodeDbNodeList {
 public:
  using NodePtr = std::shared_ptr<ContentNode<T>>;
  using const_iterator = typename std::vector<NodePtr>::const_iterator;

  NodeDbNodeList() = default;
  NodeDbNodeList(const NodeDbNodeList&) = delete;
  NodeDbNodeList& operator=(const NodeDbNodeList&) = delete;
  ~NodeDbNodeList() { clear(); }

  // Adds the node unless it is in the list already; returns whether it was added.
  bool insert(const NodePtr& node) {
    if (node->in_lists & kBit) return false;
    node->in_lists |= kBit;
    m_nodes.push_back(node);
    return true;
  }
  // 1 when the node is in the list, else 0.
  std::size_t count(const NodePtr& node) const { return node && (node->in_lists & kBit) ? 1 : 0; }
  std::size_t size() const { return m_nodes.size(); }
  bool empty() const { return m_nodes.empty(); }
  const_iterator begin() const { return m_nodes.begin(); }
  const_iterator end() const { return m_nodes.end(); }

  // Takes every node out of the list; the memory is kept for the next step.
  void clear() {
    for (const auto& node : m_nodes) node->in_lists &= static_cast<std::uint8_t>(~kBit);
    m_nodes.clear();
  }

  // Calls fn(node) for each node while it is still counted in the list, takes it out, and
  // leaves the list empty with its memory kept.
  template <typename Fn>
  void Drain(Fn&& fn) {
    for (const auto& node : m_nodes) {
      fn(node);
      node->in_lists &= static_cast<std::uint8_t>(~kBit);
    }
    m_nodes.clear();
  }

  // Makes this list hold exactly the nodes of `other`, which is left empty; the two lists'
  // memory is exchanged rather than freed. Calls fn(node) for each node as it moves over.
  template <std::uint8_t kOtherBit, typename Fn>
  void TakeFrom(NodeDbNodeList<T, kOtherBit>& other, Fn&& fn) {
    clear();
    for (const auto& node : other.m_nodes) {
      fn(node);
      node->in_lists = static_cast<std::uint8_t>((node->in_lists & ~kOtherBit) | kBit);
    }
    m_nodes.swap(other.m_nodes);
  }
  template <std::uint8_t kOtherBit>
  void TakeFrom(NodeDbNodeList<T, kOtherBit>& other) {
    TakeFrom(other, [](const NodePtr&) {});
  }

 private:
  template <typename, std::uint8_t>
  friend class NodeDbNodeList;

  std::vector<NodePtr> m_nodes;
};

// The nodes of T touched since the last publication, and those the last publication published.
template <typename T>
using NodeDbTouchedNodes = NodeDbNodeList<T, kNodeListTouched>;
template <typename T>
using NodeDbPublishedNodes = NodeDbNodeList<T, kNodeListPublished>;

}  // namespace marlo
