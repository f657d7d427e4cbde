// A link from one record to another: the other record's key and, while the other record is in
// the store, its store node, which the link keeps alive.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "marlo/records_fwd.h"

namespace marlo {

// Links are plain values: copying one shares the node. ContentNode is only declared here; a
// shared pointer to it can be held, copied and released without its definition.
template <typename T>
struct NodePointer {
  NodePointer() = default;
  explicit NodePointer(std::string link_key, std::shared_ptr<ContentNode<T>> link_node = nullptr)
      : key(std::move(link_key)), node(std::move(link_node)) {}

  // The linked record's key.
  std::string key;
  // The linked record's store node; empty while the record is not in the store.
  // Declared after `key` so that destruction releases the node first and the key after it.
  std::shared_ptr<ContentNode<T>> node;
};

// Links are ordered, and equal, by key alone: a set of links holds one link per linked record.
template <typename T>
bool operator<(const NodePointer<T>& lhs, const NodePointer<T>& rhs) {
  return lhs.key < rhs.key;
}

template <typename T>
bool operator==(const NodePointer<T>& lhs, const NodePointer<T>& rhs) {
  return lhs.key == rhs.key;
}

template <typename T>
bool operator!=(const NodePointer<T>& lhs, const NodePointer<T>& rhs) {
  return !(lhs == rhs);
}

}  // namespace marlo
