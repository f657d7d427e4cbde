// Live filtered views of one record type of a store reader: the view data with its change marks
// and named callbacks (NodeDbViewImpl), and the handle users hold (NodeDbView).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "marlo/node_db_indexed_nodes.h"
#include "marlo/node_db_lock.h"
#include "marlo/node_db_marks.h"
#include "marlo/node_db_node.h"
#include "marlo/node_db_view_slots.h"

namespace marlo {

// Names of the views a reader keeps under a view key, shared by every request of that key.
enum class BexaApiViewKey : int {
  // The one view of every futures order, shared by all accounts for order-state tracking.
  kSharedFutureOrders = 0,
};

// Membership filter of a view: empty means every record passes. A filter must be a pure
// function of the record it is given (the same record always gives the same answer, and it
// changes nothing): a view decides from its answers for a node's live, published and previous
// records whether a change concerns it at all, without looking the node up.
template <typename T>
using NodeDbFilter = std::function<bool(const std::shared_ptr<const T>&)>;
// View key of a record: empty means the record's own store key. Pure, like a filter, and a
// record keeps its view key for its whole life.
template <typename T>
using NodeDbKeyFn = std::function<std::string(const std::shared_ptr<const T>&)>;
// Change marks: nodes by view key, hashed, since nobody walks marks in key order except the step
// callbacks, which sort the few marks of one step themselves.
template <typename T>
using NodeDbChangeMap = NodeDbMarks<T>;
template <typename T>
using NodeDbCallback = std::function<void(std::shared_ptr<ContentNode<T>>)>;
// Callbacks by name: (enabled, callback). Disabled entries are erased when a run reaches them.
template <typename T>
using NodeDbCallbackMap = std::map<std::string, std::pair<bool, NodeDbCallback<T>>>;

// Raised when a keyed view is requested for another record type than the one its key holds.
class NodeDbUnexpectedIndex : public std::bad_variant_access {
 public:
  const char* what() const noexcept override { return "Unexpected index"; }
};

// The data of a view and the work of keeping it current. The reader calls Update for every
// record of type T applied to it; the store's step moves the pending marks to the step marks
// and runs the step callbacks. All of it runs on the thread that writes the store; the store
// mutex is taken only around the writes of the maps, never while filters, key functions or
// callbacks run.
template <typename T>
class NodeDbViewImpl : public std::enable_shared_from_this<NodeDbViewImpl<T>> {
 public:
  using NodePtr = std::shared_ptr<ContentNode<T>>;
  using RecordPtr = std::shared_ptr<const T>;

  NodeDbViewImpl(NodeDbFilter<T> filter, NodeDbKeyFn<T> key_fn, NodeDbMutex mutex = nullptr)
      : m_filter(std::move(filter)), m_key_fn(std::move(key_fn)), m_mutex(std::move(mutex)) {}
  NodeDbViewImpl(const NodeDbViewImpl&) = delete;
  NodeDbViewImpl& operator=(const NodeDbViewImpl&) = delete;
  ~NodeDbViewImpl() {
    if (m_slots) m_slots->Release(m_bit);
  }

  // Takes a bit of the reader's view slots of T, before Init: the view then keeps its filter's
  // answers in the reader's nodes and reads them back instead of filtering older records again.
  // Without a free bit the view filters as a view outside a reader does.
  void TakeSlot(std::shared_ptr<NodeDbViewSlots> slots) {
    m_bit = slots->Acquire();
    if (m_bit != 0) m_slots = std::move(slots);
  }

  // Whether the view has a slot: its filter's answers are kept in the reader's nodes.
  bool KeepsBits() const { return m_bit != 0; }

  // Fills the view from a reader's map of T: every node with a live record that passes the
  // filter, under its view key. Clears the content, the pending marks and both callback maps
  // first; the step marks are left as they are.
  void Init(const NodeDbNodeMap<T>& reader_map) {
    NodeDbIndexedNodes<T> content;
    for (const auto& [store_key, node] : reader_map) {
      const RecordPtr& record = node->record;
      if (!record) continue;
      std::string key = m_key_fn ? m_key_fn(record) : store_key;
      const bool passes = !m_filter || m_filter(record);
      if (KeepsBitsOf(*node)) {
        // The view starts from the node's records as they are: its updates go on from there.
        const RecordPtr& published = node->snapshot;
        const bool published_passes =
            published && (published == record ? passes : !m_filter || m_filter(published));
        SetBit(node->view_passes, passes);
        SetBit(node->view_snapshot_passes, published_passes);
      }
      if (!passes) continue;
      auto it = content.Find(key);
      if (it == content.end()) {
        content.Insert(key, node);
      } else {
        it->second = node;
      }
    }
    auto lock = NodeDbWriteLock(m_mutex);
    m_content.Swap(content);
    m_pending_changes.clear();
    m_record_callbacks.clear();
    m_step_callbacks.clear();
  }

  // Takes in the node's new live record (slot 0; empty when the record was erased) while slot 1
  // still holds the record as of the previous application. A record that enters the view,
  // changes in it, or leaves it while its last published snapshot was visible gets a pending
  // mark and runs the record callbacks; an erased record leaves the content and its pending
  // mark, and runs nothing. A record that the filter refuses, whose published snapshot and
  // previous record it refused too, was not in the view and does not count: it is dismissed
  // before any key is made or looked up.
  void Update(const NodePtr& node) {
    const RecordPtr& record = node->record;
    if (record && KeepsBitsOf(*node)) {
      // The node's bits say what the filter said of the previous record (slot 1, the one this
      // view saw last) and of the published snapshot, so only the new record is filtered.
      const bool passed = (node->view_passes & m_bit) != 0;
      const bool passes = !m_filter || m_filter(record);
      SetBit(node->view_passes, passes);
      const bool counts = passes || (node->snapshot && (node->view_snapshot_passes & m_bit) != 0);
      // In the view only when the previous record passed.
      if (!counts && (!node->prev_record || !passed)) return;
      TakeIn(node, passes, counts);
    } else {
      UpdateWithoutBits(node);
    }
  }

  // The store's step: the pending marks become the step marks, and marks of earlier steps go
  // (their entries are kept for the marks of the next steps).
  void PublishStepChanges() {
    // Only this thread writes the marks: a view with none to move takes no lock.
    if (m_step_changes.empty() && m_pending_changes.empty()) return;
    auto lock = NodeDbWriteLock(m_mutex);
    m_step_changes.swap(m_pending_changes);
    m_pending_changes.clear();
  }

  // The store's step: runs the step callbacks with each node marked in the step, in key order.
  // The nodes are taken first, so callbacks may write records, open views or destroy handles
  // (including the handle whose callback is running).
  void RunStepCallbacks() {
    if (m_step_callbacks.empty() || m_step_changes.empty()) return;
    std::vector<const typename NodeDbChangeMap<T>::value_type*> marks;
    marks.reserve(m_step_changes.size());
    for (const auto& entry : m_step_changes) marks.push_back(&entry);
    std::sort(marks.begin(), marks.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    std::vector<NodePtr> nodes;
    nodes.reserve(marks.size());
    for (const auto* mark : marks) nodes.push_back(mark->second);
    for (const auto& node : nodes) RunCallbacks(m_step_callbacks, node);
  }

  NodeDbFilter<T> m_filter;
  NodeDbKeyFn<T> m_key_fn;
  // The visible records by view key, in key order and hashed.
  NodeDbIndexedNodes<T> m_content;
  // Records marked changed since the store's last step.
  NodeDbChangeMap<T> m_pending_changes;
  // The marks of the last step; written only by the store's step.
  NodeDbChangeMap<T> m_step_changes;
  // Run by Update for each marked record.
  NodeDbCallbackMap<T> m_record_callbacks;
  // Run by the store's step for each record marked in the step.
  NodeDbCallbackMap<T> m_step_callbacks;
  // The store mutex; empty for a view made outside a store.
  NodeDbMutex m_mutex;

 private:
  // Walks `callbacks` in name order, calling the enabled entries and erasing the disabled ones.
  // Only the outermost walk over one callback map erases, so a nested walk over the same map (a
  // record callback that writes a record of this view) never invalidates the entry an outer
  // walk stands on; a walk over the other map (a step callback that writes a record of this
  // view runs the record callbacks) erases as usual. Each callback is called through a copy, so
  // re-registering its name while it runs does not destroy it.
  void RunCallbacks(NodeDbCallbackMap<T>& callbacks, const NodePtr& node) {
    int& depth = &callbacks == &m_record_callbacks ? m_record_walk_depth : m_step_walk_depth;
    struct DepthGuard {
      int& depth;
      explicit DepthGuard(int& d) : depth(d) { ++depth; }
      ~DepthGuard() { --depth; }
    } guard(depth);
    for (auto it = callbacks.begin(); it != callbacks.end();) {
      if (!it->second.first) {
        it = depth == 1 ? callbacks.erase(it) : std::next(it);
        continue;
      }
      NodeDbCallback<T> callback = it->second.second;
      callback(node);
      ++it;
    }
  }

  // Update of an erased record, or of a node whose filter bits this view does not keep: the
  // filter is asked about the new record, the published snapshot and the previous record as
  // needed.
  void UpdateWithoutBits(const NodePtr& node) {
    const RecordPtr& record = node->record;
    if (!record) {
      const RecordPtr& prev = node->prev_record;
      if (!prev) return;
      std::string key = m_key_fn ? m_key_fn(prev) : prev->GetKey();
      auto lock = NodeDbWriteLock(m_mutex);
      m_content.Erase(key);
      m_pending_changes.erase(key);
      return;
    }
    const bool passes = !m_filter || m_filter(record);
    bool counts = passes;
    if (!passes) {
      const RecordPtr& published = node->snapshot;
      counts = published && m_filter(published);
      if (!counts) {
        // In the view only when the previous record passed (it is what the view last saw).
        const RecordPtr& prev = node->prev_record;
        if (!prev || prev == published || prev == record || !m_filter(prev)) return;
      }
    }
    TakeIn(node, passes, counts);
  }

  // The rest of an update once the filter has spoken: `passes` whether the new record is in the
  // view, `counts` whether the change gets a mark and runs the record callbacks. The content is
  // looked up under the record's view key; a record outside the view that was not in it either
  // changes nothing.
  void TakeIn(const NodePtr& node, bool passes, bool counts) {
    const RecordPtr& record = node->record;
    std::string key = m_key_fn ? m_key_fn(record) : record->GetKey();
    const std::size_t hash = NodeDbKeyHash(key);
    // Only this thread writes the maps, so it may look before it locks; a record that stays
    // outside the view writes nothing and takes no lock.
    auto it = m_content.Find(key, hash);
    const bool in_content = it != m_content.end();
    if (!counts && !in_content) return;
    {
      auto lock = NodeDbWriteLock(m_mutex);
      if (passes) {
        if (in_content) {
          it->second = node;
        } else {
          m_content.Insert(key, node, hash);
        }
      } else if (in_content) {
        m_content.Erase(it);
      }
      if (counts) m_pending_changes.Set(std::move(key), hash, node);
    }
    if (counts && !m_record_callbacks.empty()) {
      // The reader calls Update without holding the view; a callback may drop the last handle,
      // so the view holds itself while its callbacks run.
      auto self = this->weak_from_this().lock();
      RunCallbacks(m_record_callbacks, node);
    }
  }

  // Whether the node carries this view's filter bits: the view has a slot of the node's reader.
  bool KeepsBitsOf(const ContentNode<T>& node) const {
    return m_bit != 0 && node.view_bits_owner == m_slots.get();
  }
  void SetBit(std::uint64_t& bits, bool on) const { bits = on ? (bits | m_bit) : (bits & ~m_bit); }

  // The reader's view slots of T and this view's bit in them; none for a view outside a reader
  // or beyond the slots.
  std::shared_ptr<NodeDbViewSlots> m_slots;
  std::uint64_t m_bit = 0;
  // How many walks over m_record_callbacks and over m_step_callbacks are running.
  int m_record_walk_depth = 0;
  int m_step_walk_depth = 0;
};

// The handle users hold on a view. Destroying it switches off the callbacks it registered (the
// entries stay until a run reaches them) and releases the view; an ordinary view dies with its
// last handle, a keyed view lives on in its reader. A handle that registered callbacks is
// destroyed on the store's writer thread, like every other change of the callbacks.
template <typename T>
class NodeDbView {
 public:
  using NodePtr = std::shared_ptr<ContentNode<T>>;

  explicit NodeDbView(std::shared_ptr<NodeDbViewImpl<T>> impl) : m_impl(std::move(impl)) {}
  NodeDbView(const NodeDbView&) = delete;
  NodeDbView& operator=(const NodeDbView&) = delete;

  virtual ~NodeDbView() {
    for (const auto& name : m_record_callback_names) {
      auto it = m_impl->m_record_callbacks.find(name);
      if (it != m_impl->m_record_callbacks.end()) it->second.first = false;
    }
    for (const auto& name : m_step_callback_names) {
      auto it = m_impl->m_step_callbacks.find(name);
      if (it != m_impl->m_step_callbacks.end()) it->second.first = false;
    }
  }

  // The visible records by view key.
  const NodeDbNodeMap<T>& GetContent() const { return m_impl->m_content.Ordered(); }
  // The records marked changed in the last step of the store, by view key (in no order).
  const NodeDbChangeMap<T>& GetStepChanges() const { return m_impl->m_step_changes; }
  const std::shared_ptr<NodeDbViewImpl<T>>& GetImpl() const { return m_impl; }

  // Registers a callback the store's step runs for each record of the view marked in the step.
  // A name already registered on the view is re-enabled with the new callback.
  void AddStepCallback(const std::string& name, NodeDbCallback<T> callback) {
    m_impl->m_step_callbacks[name] = {true, std::move(callback)};
    m_step_callback_names.insert(name);
  }

  // Registers a callback Update runs for each record it marks.
  void AddRecordCallback(const std::string& name, NodeDbCallback<T> callback) {
    m_impl->m_record_callbacks[name] = {true, std::move(callback)};
    m_record_callback_names.insert(name);
  }

  std::shared_ptr<NodeDbViewImpl<T>> m_impl;
  // Names this handle registered in the view's record and step callbacks.
  std::set<std::string> m_record_callback_names;
  std::set<std::string> m_step_callback_names;
};

}  // namespace marlo
