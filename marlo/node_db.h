// The record store: a queue of write actions, readers that apply them to per-type maps of live
// nodes and keep the views current, and the core step's publication of snapshots and marks.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "marlo/node_db_advance_view.h"
#include "marlo/node_db_indexed_nodes.h"
#include "marlo/node_db_lock.h"
#include "marlo/node_db_node.h"
#include "marlo/node_db_node_list.h"
#include "marlo/node_db_type_list.h"
#include "marlo/node_db_view.h"
#include "marlo/node_db_view_slots.h"
#include "marlo/records_fwd.h"

namespace marlo {
namespace node_db_detail {

// A reader's weak registration of a view: the view's own pointer beside its weak pointer, so that
// telling the view of an action costs a check of its count, not a lock and a release. The
// reader calls through the pointer only after it saw the view alive; a view that can lose its
// last handle while it runs (record callbacks) holds itself for that time.
template <typename View>
struct NodeDbWeakView {
  NodeDbWeakView(const std::shared_ptr<View>& view) : weak(view), view(view.get()) {}
  bool expired() const { return weak.expired(); }
  std::shared_ptr<View> lock() const { return weak.lock(); }

  std::weak_ptr<View> weak;
  View* view;
};

// A reader's view slots of one record type, shared with the views that hold a slot.
template <typename T>
struct ViewSlotsOf : std::shared_ptr<NodeDbViewSlots> {
  ViewSlotsOf() : std::shared_ptr<NodeDbViewSlots>(std::make_shared<NodeDbViewSlots>()) {}
};

// Visitor telling whether a weakly held view of any type has expired.
struct IsExpired {
  template <typename Weak>
  bool operator()(const Weak& weak) const {
    return weak.expired();
  }
};

}  // namespace node_db_detail

// Nodes of one record type ordered by address.
template <typename T>
using NodeDbNodeSet = std::set<std::shared_ptr<ContentNode<T>>>;

// Queued actions kept for reuse once reclaimed, so that a write allocates no action in the
// steady state; beyond this many, reclaimed actions are freed.
inline constexpr std::size_t kNodeDbSpareActions = 4096;

// The store over a fixed list of record types; a type's position in the list is its type index
// in every variant below. The process uses one instance, BexaNodeDb (records_fwd.h).
//
// Writing: WriteRecord / ReplaceRecord queue an action and apply it to the first reader, which
// updates the node of the key, marks it touched and tells every live view of the type.
// Reading: readers.front()->GetRecords<T>() is the map of T as the store holds it now.
//
// The core's step, after it has applied its records, calls FinishStep(), which in this order:
//   1. Publish(): every node touched since the last step gets prev_snapshot := snapshot and
//      snapshot := record; every node published in the previous step and not touched since gets
//      prev_snapshot := snapshot; the touched sets are emptied. Costs in proportion to the nodes
//      of this step and the last, never to the size of the store.
//   2. ReclaimActions(): frees the queued actions every reader has applied.
//   3. PublishStepChanges(): every view's pending change marks become its step marks.
//   4. RunStepCallbacks(): runs the enabled step callbacks of every view with each node marked
//      in the step. An exception from a callback leaves the step with 1 to 3 complete.
//
// Threads: everything above runs on the one thread that writes the store. Another thread (the
// web GUI's worker) may read nodes, type maps and view contents while it holds GetMutex(). The
// store's write operations take that mutex only while they write records, slots, maps and marks,
// never while filters, key functions or callbacks run; nobody may take the Python lock while
// holding it. The writer thread's own reads need no lock.
template <typename... Records>
class NodeDb {
 public:
  template <typename T>
  using NodePtr = std::shared_ptr<ContentNode<T>>;
  template <typename T>
  using NodeSet = NodeDbTouchedNodes<T>;

  template <typename T>
  static constexpr std::size_t kTypeIndex = node_db_detail::IndexOf<T, Records...>::value;
  static constexpr std::size_t kTypeCount = sizeof...(Records);

  // A record of any type; the alternative's index is the type index. A null pointer means the
  // key goes away.
  using Content = std::variant<std::shared_ptr<const Records>...>;

  // One queued write. Allocated with new and linked at the tail; `pending` counts the readers
  // that have not yet moved past it. The store frees it once every reader has applied it.
  // `content` carries the record for the readers that apply the action later; a store with one
  // reader applies each action as it queues it, so its actions keep only the alternative (the
  // record's type) and hold no record.
  struct Action {
    std::string key;
    Content content;
    std::atomic<int> pending{0};
    Action* next = nullptr;
  };

  class Reader;

  // Creates the store with `reader_count` readers (at least one) and the initial action, on
  // which every reader sits until the first action is queued.
  explicit NodeDb(std::size_t reader_count = 1) : m_mutex(std::make_shared<std::mutex>()) {
    if (reader_count == 0) throw std::invalid_argument("a record store needs at least one reader");
    initial_action = new Action();
    initial_action->pending = static_cast<int>(reader_count);
    for (std::size_t i = 0; i < reader_count; ++i) {
      readers.push_back(std::make_shared<Reader>(m_mutex, initial_action));
    }
  }

  NodeDb(const NodeDb&) = delete;
  NodeDb& operator=(const NodeDb&) = delete;

  ~NodeDb() {
    for (const auto& reader : readers) reader->current_action = nullptr;
    while (head) {
      Action* action = head;
      head = action->next;
      delete action;
    }
    while (m_spare_actions) {
      Action* action = m_spare_actions;
      m_spare_actions = action->next;
      delete action;
    }
    delete initial_action;
  }

  // The mutex a thread other than the store's writer holds while it reads nodes, type maps or
  // view contents.
  std::mutex& GetMutex() { return *m_mutex; }
  // The same mutex as a shared reference, for a reader that may outlive the store.
  NodeDbMutex GetSharedMutex() const { return m_mutex; }

  // Writes `record` under its own key (GetKey) and returns the key's node of the first reader.
  // Takes a pointer to a T or to a const T. The record must not be null.
  template <typename R>
  NodePtr<std::remove_const_t<R>> ReplaceRecord(std::shared_ptr<R> record) {
    if (!record) throw std::invalid_argument("ReplaceRecord needs a record");
    std::string key = record->GetKey();
    return WriteRecord<std::remove_const_t<R>>(std::move(key), std::move(record));
  }

  // Writes `record` under `key` (a null record removes the key): queues the action at the tail,
  // applies it to the first reader and returns the key's node. The other readers, if any, are
  // left to apply it themselves.
  template <typename T>
  NodePtr<T> WriteRecord(std::string key, std::shared_ptr<const T> record) {
    if (readers.empty()) throw std::logic_error("the record store has no reader");
    Action* action = TakeAction();
    action->key = std::move(key);
    if (readers.size() > 1) {
      action->content.template emplace<kTypeIndex<T>>(record);
    } else {
      action->content.template emplace<kTypeIndex<T>>();
    }
    action->pending.store(static_cast<int>(readers.size()));
    auto lock = NodeDbWriteLock(m_mutex);
    Action* previous = tail ? tail : initial_action;
    previous->pending.fetch_sub(1);
    if (tail) {
      tail->next = action;
      tail = action;
    } else {
      head = tail = action;
    }
    // The first reader shares the store mutex: it goes on under the same lock.
    return readers.front()->ApplyActionContent(action, std::move(record), std::move(lock));
  }

  // Opens a view of T on the first reader (see Reader::CreateView).
  template <typename T>
  std::shared_ptr<NodeDbView<T>> CreateView(NodeDbFilter<T> filter, NodeDbKeyFn<T> key_fn) {
    if (readers.empty()) throw std::logic_error("the record store has no reader");
    return readers.front()->template CreateView<T>(std::move(filter), std::move(key_fn));
  }

  // Step 1 of FinishStep: publishes the snapshots of the nodes touched since the last step and
  // empties the touched sets.
  void Publish() {
    auto lock = NodeDbWriteLock(m_mutex);
    for (const auto& reader : readers) reader->PublishSnapshots();
  }

  // Step 2 of FinishStep: frees the actions at the head of the queue that every reader has
  // moved past, and the last one too once every reader has applied it; an emptied queue has a
  // null head and tail and its readers sit on the initial action again, as at the start.
  void ReclaimActions() {
    auto lock = NodeDbWriteLock(m_mutex);
    // The run of actions before the tail that every reader has moved past.
    Action* const first = head;
    Action* last = nullptr;
    std::size_t count = 0;
    for (Action* action = first; action && action != tail && action->pending.load() == 0;
         action = action->next) {
      last = action;
      ++count;
    }
    if (last) {
      head = last->next;
      GiveBackActions(first, last, count);
    }
    if (!head || head != tail) return;
    for (const auto& reader : readers) {
      if (reader->current_action != tail) return;
    }
    initial_action->pending.fetch_add(tail->pending.load());
    for (const auto& reader : readers) reader->current_action = initial_action;
    GiveBackAction(tail);
    head = tail = nullptr;
  }

  // Step 3 of FinishStep: moves every view's pending marks to its step marks.
  void PublishStepChanges() {
    for (const auto& reader : readers) reader->PublishStepChanges();
  }

  // Step 4 of FinishStep: runs the step callbacks of every view with the nodes marked in the
  // step. Runs without the store mutex.
  void RunStepCallbacks() {
    // By position, each reader held while its callbacks run: callbacks may change the list.
    for (std::size_t i = 0; i < readers.size(); ++i) {
      std::shared_ptr<Reader> reader = readers[i];
      reader->RunStepCallbacks();
    }
  }

  // The store's part of one core step, after the step's records were applied: Publish,
  // ReclaimActions, PublishStepChanges and RunStepCallbacks, in this order.
  void FinishStep() {
    Publish();
    ReclaimActions();
    PublishStepChanges();
    RunStepCallbacks();
  }

  // The action before the first queued action.
  Action* initial_action = nullptr;
  // First and last queued action; both null while the queue is empty.
  Action* head = nullptr;
  Action* tail = nullptr;
  // The readers; the system uses the first only.
  std::vector<std::shared_ptr<Reader>> readers;

 private:
  // An action for the next write, unlinked: a reclaimed one when there is one, else a new one.
  // Its key, record and count are the caller's to set.
  Action* TakeAction() {
    if (!m_spare_actions) return new Action();
    Action* action = m_spare_actions;
    m_spare_actions = action->next;
    action->next = nullptr;
    --m_spare_count;
    return action;
  }

  // Takes back the `count` reclaimed actions linked from `first` to `last`, as GiveBackAction
  // does one by one; while they all fit among the kept ones and hold no records, the run is
  // linked in whole.
  void GiveBackActions(Action* first, Action* last, std::size_t count) {
    if (readers.size() == 1 && m_spare_count + count <= kNodeDbSpareActions) {
      last->next = m_spare_actions;
      m_spare_actions = first;
      m_spare_count += count;
      return;
    }
    for (Action* action = first;;) {
      Action* next = action->next;
      const bool done = action == last;
      GiveBackAction(action);
      if (done) return;
      action = next;
    }
  }

  // Takes back a reclaimed action: its record, if it holds one, is released at once; the action
  // itself is kept for reuse (its key keeps its text and memory until the next write sets its
  // own) or freed when enough are kept already.
  void GiveBackAction(Action* action) {
    if (m_spare_count >= kNodeDbSpareActions) {
      delete action;
      return;
    }
    // Only the actions of a store with several readers hold records; the alternative stays
    // until the action's next write sets its own.
    if (readers.size() > 1) std::visit([](auto& record) { record.reset(); }, action->content);
    action->next = m_spare_actions;
    m_spare_actions = action;
    ++m_spare_count;
  }

  NodeDbMutex m_mutex;
  // Reclaimed actions kept for reuse, linked through `next`, and how many they are.
  Action* m_spare_actions = nullptr;
  std::size_t m_spare_count = 0;
};

// One materialised copy of the store: per record type a map from record key to node, the set
// of nodes touched since the last step, and the views kept current from it.
template <typename... Records>
class NodeDb<Records...>::Reader {
 public:
  template <typename T>
  using NodePtr = std::shared_ptr<ContentNode<T>>;
  using KeyedView = std::variant<std::shared_ptr<NodeDbViewImpl<Records>>...>;
  using WeakView = std::variant<node_db_detail::NodeDbWeakView<NodeDbViewImpl<Records>>...>;
  using WeakAdvanceView =
      std::variant<node_db_detail::NodeDbWeakView<NodeDbAdvanceView<Records>>...>;

  explicit Reader(NodeDbMutex mutex = std::make_shared<std::mutex>(),
                  Action* start_action = nullptr)
      : current_action(start_action), m_mutex(std::move(mutex)) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The type map of T: record key to node in key order, what the reader holds now. Only the
  // reader changes it (its hash index must follow every change).
  template <typename T>
  const NodeDbNodeMap<T>& GetRecords() const {
    return records.template Get<T>().Ordered();
  }
  // The nodes of T touched since the last publication, in the order they were first touched.
  template <typename T>
  NodeDbTouchedNodes<T>& GetTouched() {
    return touched.template Get<T>();
  }
  // The nodes of T published by the last publication.
  template <typename T>
  NodeDbPublishedNodes<T>& GetPublished() {
    return published.template Get<T>();
  }

  // Applies an action carrying a record of T (a pointer to T or to const T; null removes the
  // key) and returns the key's node: the node gets the record in slot 0 and is marked touched,
  // the weak views, the keyed views and the merged views of T are told in that order (expired
  // views of every type are dropped on the way), then slot 1 gets the record. An exception from
  // a view leaves at once, with slot 0 set and slot 1 still the previous record. `held` is the
  // store mutex when the caller holds it already; it is released before the views are told.
  // With no view of T registered nobody can see slot 1 between the two writes, so both slots
  // are written under one lock.
  template <typename R>
  NodePtr<std::remove_const_t<R>> ApplyActionContent(Action* action, std::shared_ptr<R> record,
                                                     std::unique_lock<std::mutex> held = {}) {
    using T = std::remove_const_t<R>;
    std::shared_ptr<const T> content = std::move(record);
    auto& type_map = records.template Get<T>();
    const bool tells_views = m_view_entries[kTypeIndex<T>] != 0;
    NodePtr<T> node;
    {
      auto lock = held.owns_lock() ? std::move(held) : NodeDbWriteLock(m_mutex);
      current_action = action;
      const std::string& key = action->key;
      auto it = type_map.Find(key);
      if (it == type_map.end()) {
        node = std::make_shared<ContentNode<T>>();
        node->view_bits_owner = view_slots.template Get<T>().get();
        it = type_map.Insert(key, node);
      } else {
        node = it->second;
      }
      auto& touched_nodes = GetTouched<T>();
      touched_nodes.insert(node.get());
      const bool removed = !content;
      node->record = content;
      if (!tells_views) node->prev_record = std::move(content);
      if (removed) {
        // The touched list holds the node from now on, until its publication is complete.
        touched_nodes.Keep(node);
        type_map.Erase(it);
      }
    }
    if (!tells_views) {
      // Nothing to tell; expired views of other types are still dropped.
      UpdateWeakViews<T>(views, node);
      UpdateWeakViews<T>(advance_views, node);
      return node;
    }
    try {
      UpdateWeakViews<T>(views, node);
      for (auto& entry : keyed_views) {
        if (auto* view = std::get_if<std::shared_ptr<NodeDbViewImpl<T>>>(&entry.second)) {
          std::shared_ptr<NodeDbViewImpl<T>> keep = *view;
          keep->Update(node);
        }
      }
      UpdateWeakViews<T>(advance_views, node);
    } catch (...) {
      // Some views saw the new record and some did not: the node's filter bits no longer say
      // one thing for all of them, so its views filter its records from now on.
      node->view_bits_owner = nullptr;
      throw;
    }
    {
      auto lock = NodeDbWriteLock(m_mutex);
      node->prev_record = std::move(content);
    }
    return node;
  }

  // Opens a view of T filled from this reader's map of T and registered weakly: it lives as
  // long as a handle holds it. An empty filter passes every record; an empty key function keys
  // the view by the record key.
  template <typename T>
  std::shared_ptr<NodeDbView<T>> CreateView(NodeDbFilter<T> filter, NodeDbKeyFn<T> key_fn) {
    auto impl = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), std::move(key_fn), m_mutex);
    impl->TakeSlot(view_slots.template Get<T>());
    impl->Init(GetRecords<T>());
    views.emplace_back(std::in_place_type<node_db_detail::NodeDbWeakView<NodeDbViewImpl<T>>>,
                       impl);
    ++m_view_entries[kTypeIndex<T>];
    return std::make_shared<NodeDbView<T>>(std::move(impl));
  }

  // Opens a handle on the view kept under `view_key`: the first request makes it from its
  // filter and key function and the reader keeps it for its lifetime; later requests share it
  // and their filter and key function are not used. A key that holds a view of another record
  // type raises NodeDbUnexpectedIndex ("Unexpected index").
  template <typename Key, typename T,
            typename = std::enable_if_t<std::is_same_v<Key, BexaApiViewKey>>>
  std::shared_ptr<NodeDbView<T>> CreateView(Key view_key, NodeDbFilter<T> filter,
                                            NodeDbKeyFn<T> key_fn) {
    auto it = keyed_views.find(view_key);
    if (it != keyed_views.end()) {
      auto* impl = std::get_if<std::shared_ptr<NodeDbViewImpl<T>>>(&it->second);
      if (!impl) throw NodeDbUnexpectedIndex();
      return std::make_shared<NodeDbView<T>>(*impl);
    }
    auto impl = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), std::move(key_fn), m_mutex);
    impl->TakeSlot(view_slots.template Get<T>());
    impl->Init(GetRecords<T>());
    keyed_views.emplace(view_key, KeyedView(std::in_place_type<std::shared_ptr<NodeDbViewImpl<T>>>,
                                            impl));
    ++m_view_entries[kTypeIndex<T>];
    return std::make_shared<NodeDbView<T>>(std::move(impl));
  }

  // Opens a merged group view of T and registers it weakly; it starts empty and groups the
  // records of T applied from then on. The caller's pointer keeps it alive.
  template <typename T>
  std::shared_ptr<NodeDbAdvanceView<T>> CreateAdvanceView(NodeDbFilter<T> filter,
                                                          NodeDbGroupKeyFn<T> group_key_fn) {
    auto view = std::make_shared<NodeDbAdvanceView<T>>(std::move(filter), std::move(group_key_fn),
                                                       m_mutex);
    advance_views.emplace_back(
        std::in_place_type<node_db_detail::NodeDbWeakView<NodeDbAdvanceView<T>>>, view);
    ++m_view_entries[kTypeIndex<T>];
    return view;
  }

  // Publication (the caller holds the store mutex): touched nodes take their live record as
  // snapshot, nodes published last step and untouched since let prev_snapshot catch up, and the
  // touched sets become the published sets.
  void PublishSnapshots() {
    node_db_detail::ForEachType<Records...>([this](auto tag) {
      using T = typename decltype(tag)::type;
      auto& now = GetTouched<T>();
      auto& last = GetPublished<T>();
      if (now.empty() && last.empty()) return;
      // One visit per node: the last list's nodes leave it as they catch up, the touched
      // nodes move over as they publish.
      last.Drain([](ContentNode<T>* node) {
        if ((node->in_lists & kNodeListTouched) == 0) {
          CopyRecordSlot(node->prev_snapshot, node->snapshot);
        }
      });
      last.TakeFrom(now, [](ContentNode<T>* node) {
        // prev_snapshot takes the snapshot, and the snapshot slot, holding the old
        // prev_snapshot, takes the record: one count raised, one lowered.
        node->prev_snapshot.swap(node->snapshot);
        CopyRecordSlot(node->snapshot, node->record);
        node->view_snapshot_passes = node->view_passes;
      });
    });
  }

  // Moves every live view's pending marks to its step marks; drops expired views on the way.
  void PublishStepChanges() {
    ForEachLiveView([](const auto& view) { view->PublishStepChanges(); });
  }

  // Runs the step callbacks of every live view in registration order, then of the keyed views
  // in key order. The views are held strongly while their callbacks run, so callbacks may
  // destroy handles, open views or write records.
  void RunStepCallbacks() {
    std::vector<KeyedView> runs;
    ForEachLiveView([&runs](const auto& view) {
      if (!view->m_step_callbacks.empty() && !view->m_step_changes.empty()) runs.emplace_back(view);
    });
    for (const auto& run : runs) {
      std::visit([](const auto& view) { view->RunStepCallbacks(); }, run);
    }
  }

  // The action this reader applied last.
  Action* current_action = nullptr;
  // Per record type: record key to node, in key order and hashed.
  node_db_detail::PerType<NodeDbIndexedNodes, Records...> records;
  // Per record type: nodes actions reached since the last publication, each once, in the order
  // they were first reached.
  node_db_detail::PerType<NodeDbTouchedNodes, Records...> touched;
  // Per record type: nodes of the last publication, so the next one can let their
  // prev_snapshot catch up without walking the whole store.
  node_db_detail::PerType<NodeDbPublishedNodes, Records...> published;
  // Per record type: the bits of the views of T in the nodes of T (see ContentNode).
  node_db_detail::PerType<node_db_detail::ViewSlotsOf, Records...> view_slots;
  // Views shared under a view key, held for the reader's lifetime.
  std::map<BexaApiViewKey, KeyedView> keyed_views;
  // Every other live view, held weakly.
  std::list<WeakView> views;
  // Merged group views, held weakly.
  std::list<WeakAdvanceView> advance_views;

 private:
  // Walks a list of weak views: an expired entry of any type is erased, a live one of type T
  // gets Update(node), live ones of other types are left alone. Only a view's record callbacks
  // can start a nested walk, and the view holds itself while they run, so its entry cannot
  // expire (and be erased by the nested walk) under this walk.
  template <typename T, typename List>
  void UpdateWeakViews(List& list, const NodePtr<T>& node) {
    constexpr std::size_t kIndex = kTypeIndex<T>;
    for (auto it = list.begin(); it != list.end();) {
      bool expired = false;
      if (it->index() == kIndex) {
        const auto& entry = std::get<kIndex>(*it);
        expired = entry.expired();
        if (!expired) entry.view->Update(node);
      } else {
        expired = std::visit(node_db_detail::IsExpired{}, *it);
      }
      it = expired ? EraseView(list, it) : std::next(it);
    }
  }

  // Erases an expired entry of a weak view list and returns the entry after it.
  template <typename List>
  typename List::iterator EraseView(List& list, typename List::iterator it) {
    --m_view_entries[it->index()];
    return list.erase(it);
  }

  // Calls fn(strong pointer) for every live weak view in registration order (erasing expired
  // entries), then for every keyed view in key order.
  template <typename Fn>
  void ForEachLiveView(Fn&& fn) {
    for (auto it = views.begin(); it != views.end();) {
      const bool expired = std::visit(
          [&fn](const auto& weak) {
            auto view = weak.lock();
            if (!view) return true;
            fn(view);
            return false;
          },
          *it);
      it = expired ? EraseView(views, it) : std::next(it);
    }
    for (auto& entry : keyed_views) {
      std::visit([&fn](const auto& view) { fn(view); }, entry.second);
    }
  }

  NodeDbMutex m_mutex;
  // Per type index: the entries of the three view lists of that type, expired ones included
  // until they are erased. An apply of a type without any tells no view.
  std::array<std::size_t, kTypeCount> m_view_entries{};
};

}  // namespace marlo
