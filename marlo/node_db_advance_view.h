// Merged group views: records of one type that pass a filter are sorted into groups by a group
// key, and each group's members are folded into one merged record kept in a node of its own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "marlo/node_db_lock.h"
#include "marlo/node_db_node.h"
#include "marlo/node_db_view.h"
#include "marlo/records.h"

namespace marlo {

// Group key of a record: empty means the record's own store key, so every group is one record.
template <typename T>
using NodeDbGroupKeyFn = std::function<std::string(const std::shared_ptr<const T>&)>;

namespace node_db_detail {

// Whether the record type has a merge rule (a defined NodeDbMerger<T>).
template <typename T, typename = void>
struct HasMerger : std::false_type {};
template <typename T>
struct HasMerger<T, std::void_t<decltype(NodeDbMerger<T>::Merge(std::declval<T*>(),
                                                                 std::declval<const T*>()))>>
    : std::true_type {};

}  // namespace node_db_detail

// Folds one member into a merged record by the record type's merge rule. A record type without
// a merge rule takes nothing from its members: its merged record stays the default record.
template <typename T>
void NodeDbMergeMember(T* target, const T* member) {
  if constexpr (node_db_detail::HasMerger<T>::value) {
    NodeDbMerger<T>::Merge(target, member);
  }
}

// One merged record per group of the filtered records of one type. A group whose key equals the
// record key of the record that joins it is that record's own node and merges nothing; any other
// group has a node of the view's own, rebuilt from a default record on every change of a member.
// Runs on the thread that writes the store; the store mutex is taken around the writes of the
// maps and of the merged nodes' slots, never while the filter or the group key function runs.
template <typename T>
class NodeDbAdvanceView {
 public:
  using NodePtr = std::shared_ptr<ContentNode<T>>;
  using RecordPtr = std::shared_ptr<const T>;

  NodeDbAdvanceView(NodeDbFilter<T> filter, NodeDbGroupKeyFn<T> group_key_fn,
                    NodeDbMutex mutex = nullptr)
      : m_filter(std::move(filter)),
        m_group_key_fn(std::move(group_key_fn)),
        m_mutex(std::move(mutex)) {}
  NodeDbAdvanceView(const NodeDbAdvanceView&) = delete;
  NodeDbAdvanceView& operator=(const NodeDbAdvanceView&) = delete;

  // Takes in the node's new live record (slot 0; empty when erased) while slot 1 still holds
  // the previous one: moves the node between groups, in or out of the view, and rebuilds and
  // marks the groups it touches. A group is a single-record group while its merged node is the
  // node of its only member (the group key equals that member's record key); such a group is
  // erased when the member leaves. Every other group is merged: it is rebuilt when a member
  // joins, changes or leaves, and keeps its node when the last member leaves.
  void Update(const NodePtr& node) {
    const RecordPtr& record = node->record;
    const RecordPtr& prev = node->prev_record;
    if (!record) {
      if (!prev) return;
      const std::string rk = prev->GetKey();
      const std::string og = m_group_key_fn ? m_group_key_fn(prev) : rk;
      auto lock = NodeDbWriteLock(m_mutex);
      if (!RemoveMember(og, node)) return;
      // An erased single-record group goes without a change mark.
      if (LeaveGroup(og, node)) m_changes[og] = MergedNode(og);
      return;
    }
    const std::string rk = record->GetKey();
    const std::string ng = m_group_key_fn ? m_group_key_fn(record) : rk;
    std::string og = rk;
    if (prev && m_group_key_fn) og = m_group_key_fn(prev);
    const bool passes = !m_filter || m_filter(record);

    auto lock = NodeDbWriteLock(m_mutex);
    if (prev && og != ng && IsMember(og, node)) {
      RemoveMember(og, node);
      m_changes[og] = LeaveGroup(og, node) ? MergedNode(og) : node;
    }
    if (!passes) {
      if (IsMember(ng, node)) {
        RemoveMember(ng, node);
        m_changes[ng] = LeaveGroup(ng, node) ? MergedNode(ng) : node;
      }
      return;
    }
    auto& members = m_members[ng];
    members.insert(node);
    if (ng == rk && members.size() == 1) {
      m_merged[ng] = node;
    } else {
      Rebuild(ng);
    }
    m_changes[ng] = MergedNode(ng);
  }

  // Merges one member record into its group's merged node (made, from a default record, when
  // the group has none yet) and returns that node. Needs the group key function: without one
  // it raises std::bad_function_call.
  NodePtr MergeContent(RecordPtr record) {
    const std::string group = m_group_key_fn(record);
    auto lock = NodeDbWriteLock(m_mutex);
    return MergeInto(group, *record);
  }

  // Replaces the merged record of a group by a fresh default record; nothing when the group
  // has no node.
  void ResetContent(const std::string& group) {
    auto lock = NodeDbWriteLock(m_mutex);
    Reset(group);
  }

  NodeDbFilter<T> m_filter;
  NodeDbGroupKeyFn<T> m_group_key_fn;
  // Member nodes by group key, each set ordered by node address.
  std::map<std::string, std::set<NodePtr>> m_members;
  // The merged node of each group.
  std::map<std::string, NodePtr> m_merged;
  // Merged nodes changed, by group key; nothing in the store reads or clears them.
  std::map<std::string, NodePtr> m_changes;
  // The store mutex; empty for a view made outside a store.
  NodeDbMutex m_mutex;

 private:
  NodePtr MergedNode(const std::string& group) const {
    auto it = m_merged.find(group);
    return it == m_merged.end() ? nullptr : it->second;
  }

  bool IsMember(const std::string& group, const NodePtr& node) const {
    auto it = m_members.find(group);
    return it != m_members.end() && it->second.count(node) != 0;
  }

  // Brings group g up to date after `node` left it: a single-record group (its merged node is
  // `node` itself) is erased and false returned; a merged group is rebuilt from its remaining
  // members (reset to a default record when none remain) and true returned.
  bool LeaveGroup(const std::string& group, const NodePtr& node) {
    if (MergedNode(group) == node) {
      m_merged.erase(group);
      return false;
    }
    Rebuild(group);
    return true;
  }

  // Takes the node out of the group; a group left without members loses its (empty) member
  // set, so member sets never pile up for keys that are gone. Returns whether it was a member.
  bool RemoveMember(const std::string& group, const NodePtr& node) {
    auto it = m_members.find(group);
    if (it == m_members.end() || it->second.erase(node) == 0) return false;
    if (it->second.empty()) m_members.erase(it);
    return true;
  }

  void Reset(const std::string& group) {
    auto it = m_merged.find(group);
    if (it != m_merged.end()) it->second->record = std::make_shared<const T>();
  }

  // Folds one member into the group's merged node. Merged records are never changed in place:
  // the merge works on a copy, which then replaces slot 0.
  NodePtr MergeInto(const std::string& group, const T& member) {
    NodePtr& merged = m_merged[group];
    std::shared_ptr<T> copy;
    if (!merged) {
      merged = std::make_shared<ContentNode<T>>();
      copy = std::make_shared<T>();
    } else {
      copy = merged->record ? std::make_shared<T>(*merged->record) : std::make_shared<T>();
    }
    NodeDbMergeMember(copy.get(), &member);
    merged->record = std::move(copy);
    return merged;
  }

  // Rebuilds a merged group: a default record, then every member's live record in set order,
  // then slot 1 := slot 0. A group whose stored node is one of its members' own store node
  // (the group key equals that member's record key, and other records joined the group) gets
  // a node of the view's own first, so a rebuild never writes into a store node.
  void Rebuild(const std::string& group) {
    auto members = m_members.find(group);
    auto merged = m_merged.find(group);
    if (merged != m_merged.end() && members != m_members.end() &&
        members->second.count(merged->second) != 0) {
      m_merged.erase(merged);
    }
    Reset(group);
    if (members != m_members.end()) {
      for (const auto& member : members->second) {
        if (member->record) MergeInto(group, *member->record);
      }
    }
    if (NodePtr node = MergedNode(group)) node->UpdatePrev(node->record);
  }
};

}  // namespace marlo
