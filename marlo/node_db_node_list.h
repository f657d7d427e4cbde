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
// or an allocation per node (the vectors keep their capacity from step to step). A node belongs
// to one reader, and each reader has one list of each kind per type, so the bit is the node's
// membership in exactly this list.
//
// The list refers to its nodes by plain pointer: the reader's type map holds every node whose
// key it has, and a node that leaves the type map while in a list is handed to the list with
// Keep, which holds it until the node leaves the list. So a list costs no reference counting
// per node.
template <typename T, std::uint8_t kBit>
class NodeDbNodeList {
 public:
  using NodePtr = std::shared_ptr<ContentNode<T>>;
  using Node = ContentNode<T>;
  using const_iterator = typename std::vector<Node*>::const_iterator;

  NodeDbNodeList() = default;
  NodeDbNodeList(const NodeDbNodeList&) = delete;
  NodeDbNodeList& operator=(const NodeDbNodeList&) = delete;
  ~NodeDbNodeList() { clear(); }

  // Adds the node unless it is in the list already; returns whether it was added. The caller
  // keeps the node alive while it is in the list (in the type map, or through Keep).
  bool insert(Node* node) {
    if (node->in_lists & kBit) return false;
    node->in_lists |= kBit;
    m_nodes.push_back(node);
    return true;
  }
  bool insert(const NodePtr& node) { return insert(node.get()); }
  // Holds a node of the list that leaves the reader's type map, until it leaves the list.
  void Keep(NodePtr node) { m_kept.push_back(std::move(node)); }

  // 1 when the node is in the list, else 0.
  std::size_t count(const Node* node) const { return node && (node->in_lists & kBit) ? 1 : 0; }
  std::size_t count(const NodePtr& node) const { return count(node.get()); }
  std::size_t size() const { return m_nodes.size(); }
  bool empty() const { return m_nodes.empty(); }
  const_iterator begin() const { return m_nodes.begin(); }
  const_iterator end() const { return m_nodes.end(); }

  // Takes every node out of the list; the memory is kept for the next step.
  void clear() {
    for (Node* node : m_nodes) node->in_lists &= static_cast<std::uint8_t>(~kBit);
    m_nodes.clear();
    m_kept.clear();
  }

  // Calls fn(node) for each node while it is still counted in the list, takes it out, and
  // leaves the list empty with its memory kept.
  template <typename Fn>
  void Drain(Fn&& fn) {
    for (Node* node : m_nodes) {
      fn(node);
      node->in_lists &= static_cast<std::uint8_t>(~kBit);
    }
    m_nodes.clear();
    m_kept.clear();
  }

  // Makes this list hold exactly the nodes of `other`, which is left empty; the two lists'
  // memory is exchanged rather than freed. Calls fn(node) for each node as it moves over.
  template <std::uint8_t kOtherBit, typename Fn>
  void TakeFrom(NodeDbNodeList<T, kOtherBit>& other, Fn&& fn) {
    clear();
    for (Node* node : other.m_nodes) {
      fn(node);
      node->in_lists = static_cast<std::uint8_t>((node->in_lists & ~kOtherBit) | kBit);
    }
    m_nodes.swap(other.m_nodes);
    m_kept.swap(other.m_kept);
  }
  template <std::uint8_t kOtherBit>
  void TakeFrom(NodeDbNodeList<T, kOtherBit>& other) {
    TakeFrom(other, [](Node*) {});
  }

 private:
  template <typename, std::uint8_t>
  friend class NodeDbNodeList;

  std::vector<Node*> m_nodes;
  // The nodes of the list that left the type map.
  std::vector<NodePtr> m_kept;
};

// The nodes of T touched since the last publication, and those the last publication published.
template <typename T>
using NodeDbTouchedNodes = NodeDbNodeList<T, kNodeListTouched>;
template <typename T>
using NodeDbPublishedNodes = NodeDbNodeList<T, kNodeListPublished>;

}  // namespace marlo
