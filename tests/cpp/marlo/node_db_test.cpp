// Tests of the record store: nodes, actions and their queue, publication of snapshots, the
// reclamation of applied actions, reads from another thread, and the real record types.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "marlo/chart_data.h"
#include "marlo/node_db.h"
#include "marlo/records.h"

namespace {

// A minimal record type for the store: the tests find it under the string GetKey returns, and
// value lets them tell apart successive records written under one key.
struct Rec {
  std::string key;
  int value = 0;
  std::string GetKey() const { return key; }
};

// A second record type with no payload, so the store has two types; its actions carry content
// index 1 where Rec's carry 0, as the queue test checks.
struct Other {
  std::string key;
  std::string GetKey() const { return key; }
};

using Db = marlo::NodeDb<Rec, Other>;

// Each call makes a distinct object, so the tests can compare records by pointer and tell which
// write a slot holds.
std::shared_ptr<Rec> MakeRec(const std::string& key, int value) {
  auto record = std::make_shared<Rec>();
  record->key = key;
  record->value = value;
  return record;
}

std::shared_ptr<Other> MakeOther(const std::string& key) {
  auto record = std::make_shared<Other>();
  record->key = key;
  return record;
}

// With no view open, the first write of a key makes a node whose record and prev_record slots both
// hold that record; snapshots stay empty until a step publishes.
TEST(NodeDbTest, FirstActionCreatesTheNodeAndLaterActionsReuseIt) {
  Db db;
  // A default Db has exactly one reader (Db(2) gives two), and the reader holds the per-type
  // record maps and touched sets.
  auto& reader = *db.readers.front();
  auto first = MakeRec("a", 1);
  auto node = db.ReplaceRecord(first);

  ASSERT_TRUE(node);
  EXPECT_EQ(node->record, first);
  EXPECT_EQ(node->prev_record, first);
  EXPECT_FALSE(node->snapshot);
  EXPECT_FALSE(node->prev_snapshot);
  EXPECT_FALSE(node->extra);
  EXPECT_EQ(reader.GetRecords<Rec>().at("a"), node);
  // The touched set holds each node written since the last step; the publication test shows a step
  // leaves it empty.
  EXPECT_EQ(reader.GetTouched<Rec>().count(node), 1u);
  EXPECT_TRUE(reader.GetRecords<Other>().empty());

  // While the views are told of the second record, slot 1 still holds the first.
  auto view = db.CreateView<Rec>(nullptr, nullptr);
  // The callback copies prev_record at the moment the view is told, before the store brings slot 1
  // up to date.
  std::shared_ptr<const Rec> seen_prev;
  view->AddRecordCallback("prev", [&](auto changed) { seen_prev = changed->prev_record; });
  auto second = MakeRec("a", 2);
  EXPECT_EQ(db.ReplaceRecord(second), node);
  EXPECT_EQ(seen_prev, first);
  EXPECT_EQ(node->record, second);
  // Once the views have been told, slot 1 catches up with slot 0, so both hold the second record
  // again.
  EXPECT_EQ(node->prev_record, second);
  EXPECT_EQ(reader.GetRecords<Rec>().size(), 1u);
}

// What the views see of the node while they are told of an action: slot 0 is the new record,
// slot 1 the record of the previous action (empty for a new node), slots 2 to 4 as before.
TEST(NodeDbTest, SlotsSeenByTheViewsDuringAnApplication) {
  Db db;
  auto view = db.CreateView<Rec>(nullptr, nullptr);
  struct Seen {
    std::shared_ptr<const Rec> record, prev_record, snapshot, prev_snapshot, extra;
  };
  std::vector<Seen> seen;
  // Copies all five slots on every call, so the test sees the node as it stands mid-application
  // and not after it.
  view->AddRecordCallback("slots", [&](std::shared_ptr<marlo::ContentNode<Rec>> node) {
    seen.push_back({node->record, node->prev_record, node->snapshot, node->prev_snapshot,
                    node->extra});
  });
  auto first = MakeRec("a", 1);
  auto node = db.ReplaceRecord(first);
  // The step publishes the first record as the snapshot, which is why the second call expects
  // snapshot == first.
  db.FinishStep();
  auto second = MakeRec("a", 2);
  db.ReplaceRecord(second);

  struct Expected {
    std::shared_ptr<const Rec> record, prev_record, snapshot;
  };
  // Call 0 is a new node: no previous record and nothing published yet. Call 1 sees the first
  // record both as the previous action's record and as the published snapshot.
  const Expected expected[] = {{first, nullptr, nullptr}, {second, first, first}};
  ASSERT_EQ(seen.size(), 2u);
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].record, expected[i].record);
    EXPECT_EQ(seen[i].prev_record, expected[i].prev_record);
    EXPECT_EQ(seen[i].snapshot, expected[i].snapshot);
    EXPECT_FALSE(seen[i].prev_snapshot);
    EXPECT_FALSE(seen[i].extra);
  }
  // After the application, slot 1 equals slot 0 again.
  EXPECT_EQ(node->prev_record, second);
}

TEST(NodeDbTest, RemovalLeavesTheNodeToItsHoldersAndALaterRecordGetsANewNode) {
  Db db;
  auto& reader = *db.readers.front();
  auto view = db.CreateView<Rec>(nullptr, nullptr);
  auto old_node = db.ReplaceRecord(MakeRec("a", 1));
  ASSERT_EQ(view->GetContent().count("a"), 1u);

  // Writing nullptr removes the key and returns the node it had; the node is emptied in place but
  // stays alive for whoever still holds it, here old_node.
  auto removed = db.WriteRecord<Rec>("a", nullptr);
  EXPECT_EQ(removed, old_node);
  EXPECT_FALSE(old_node->record);
  EXPECT_FALSE(old_node->prev_record);
  EXPECT_EQ(reader.GetRecords<Rec>().count("a"), 0u);
  EXPECT_EQ(view->GetContent().count("a"), 0u);

  // A later record under the same key gets a fresh node; the old node is not revived and keeps
  // both slots empty.
  auto new_node = db.ReplaceRecord(MakeRec("a", 2));
  EXPECT_NE(new_node, old_node);
  EXPECT_FALSE(old_node->record);
  EXPECT_EQ(reader.GetRecords<Rec>().at("a"), new_node);
  EXPECT_EQ(view->GetContent().at("a"), new_node);
}

TEST(NodeDbTest, ReleasedViewsArePurgedByTheNextApplicationOfAnyType) {
  Db db;
  auto& reader = *db.readers.front();
  auto kept = db.CreateView<Rec>(nullptr, nullptr);
  {
    auto released_rec = db.CreateView<Rec>(nullptr, nullptr);
    auto released_other = db.CreateView<Other>(nullptr, nullptr);
    auto advance = reader.CreateAdvanceView<Other>(nullptr, nullptr);
    // kept and the two scoped views make three entries; the advance view is counted apart in
    // advance_views.
    ASSERT_EQ(reader.views.size(), 3u);
    ASSERT_EQ(reader.advance_views.size(), 1u);
  }
  // A write of Other purges the expired Rec view as well as the expired Other views, so the purge
  // does not depend on the written type.
  db.ReplaceRecord(MakeOther("x"));
  EXPECT_EQ(reader.views.size(), 1u);
  EXPECT_EQ(reader.advance_views.size(), 0u);
  db.ReplaceRecord(MakeRec("a", 1));
  // The surviving view still receives later Rec writes.
  EXPECT_EQ(kept->GetContent().size(), 1u);
}

// A type without views has both record slots written at once; once a view of it is opened
// again (of any kind, after an expired one was dropped), its applies reach the view.
TEST(NodeDbTest, ViewsOpenedAfterTheirTypesViewsWereDroppedAreTold) {
  struct Case {
    const char* name;
    bool advance;
  };
  for (const Case& c : {Case{"plain view", false}, Case{"merged view", true}}) {
    SCOPED_TRACE(c.name);
    Db db;
    auto& reader = *db.readers.front();
    // Both kinds of view are returned as shared_ptr<void>, so one loop body can open and check
    // either; told casts back by the same flag.
    auto open = [&]() -> std::shared_ptr<void> {
      if (c.advance) return reader.CreateAdvanceView<Rec>(nullptr, nullptr);
      return db.CreateView<Rec>(nullptr, nullptr);
    };
    auto told = [&](const std::shared_ptr<void>& view) {
      if (c.advance) {
        return std::static_pointer_cast<marlo::NodeDbAdvanceView<Rec>>(view)->m_merged.count("a");
      }
      return std::static_pointer_cast<marlo::NodeDbView<Rec>>(view)->GetContent().count("a");
    };
    // Opening a view and dropping it at once leaves an expired entry in the reader for the next
    // write to purge.
    open().reset();
    db.ReplaceRecord(MakeOther("x"));  // drops the expired view
    ASSERT_TRUE(reader.views.empty());
    ASSERT_TRUE(reader.advance_views.empty());

    auto first = MakeRec("a", 1);
    // With no live view of Rec, both record slots take the record at once, and removal empties
    // both.
    auto node = db.ReplaceRecord(first);
    EXPECT_EQ(node->record, first);
    EXPECT_EQ(node->prev_record, first);
    db.WriteRecord<Rec>("a", nullptr);
    EXPECT_FALSE(node->record);
    EXPECT_FALSE(node->prev_record);

    // A view opened after the purge must still be told of the next write, and slot 1 must still
    // catch up with slot 0 afterwards.
    auto view = open();
    auto second = MakeRec("a", 2);
    node = db.ReplaceRecord(second);
    EXPECT_EQ(told(view), 1u);
    EXPECT_EQ(node->prev_record, second);
  }
}

TEST(NodeDbTest, ApplicationWithoutViewsOnlyChangesMapTouchedSetAndNode) {
  Db db;
  auto& reader = *db.readers.front();
  // Only the map, the touched set of Other and the node change; no view lists are created as a
  // side effect.
  auto node = db.ReplaceRecord(MakeOther("x"));
  EXPECT_EQ(reader.GetRecords<Other>().at("x"), node);
  EXPECT_EQ(reader.GetTouched<Other>().size(), 1u);
  EXPECT_TRUE(reader.GetTouched<Rec>().empty());
  EXPECT_TRUE(reader.views.empty());
  EXPECT_TRUE(reader.keyed_views.empty());
}

TEST(NodeDbTest, ReplaceRecordLinksTheQueueAndLowersThePrecedingActionsCount) {
  Db db;
  ASSERT_EQ(db.head, nullptr);
  ASSERT_EQ(db.tail, nullptr);
  // initial_action starts with a count equal to the number of readers, 1 here.
  ASSERT_EQ(db.initial_action->pending.load(), 1);

  db.ReplaceRecord(MakeRec("a", 1));
  auto* first = db.head;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(db.tail, first);
  // Applying the first action moves the reader off initial_action, lowering its count to 0; the
  // new action starts at 1 because the one reader now stands on it.
  EXPECT_EQ(db.initial_action->pending.load(), 0);
  EXPECT_EQ(first->pending.load(), 1);
  EXPECT_EQ(first->key, "a");
  // Index 0 is Rec, the first type of Db.
  EXPECT_EQ(first->content.index(), 0u);
  EXPECT_EQ(db.readers.front()->current_action, first);

  db.ReplaceRecord(MakeOther("x"));
  EXPECT_EQ(db.head, first);
  EXPECT_EQ(first->next, db.tail);
  // The second action moves the reader on, so first drops to 0 and the new tail starts at 1.
  EXPECT_EQ(first->pending.load(), 0);
  EXPECT_EQ(db.tail->pending.load(), 1);
  EXPECT_EQ(db.tail->content.index(), 1u);
}

TEST(NodeDbTest, StepReclaimsAppliedActionsAndTheQueueStartsAfresh) {
  Db db;
  for (int i = 0; i < 3; ++i) db.ReplaceRecord(MakeRec("a", i));
  // With one reader, every action's count is 0 or the reader stands on the tail, so the step
  // reclaims the whole queue and parks the reader back on initial_action with count 1.
  db.FinishStep();
  EXPECT_EQ(db.head, nullptr);
  EXPECT_EQ(db.tail, nullptr);
  EXPECT_EQ(db.initial_action->pending.load(), 1);
  EXPECT_EQ(db.readers.front()->current_action, db.initial_action);

  // The empty queue behaves as at the start.
  auto node = db.ReplaceRecord(MakeRec("a", 9));
  // After the reset the first write again lowers initial_action to 0 and becomes both head and
  // tail.
  EXPECT_EQ(db.initial_action->pending.load(), 0);
  EXPECT_EQ(db.head, db.tail);
  EXPECT_EQ(node->record->value, 9);
  db.FinishStep();
  EXPECT_EQ(db.head, nullptr);
}

TEST(NodeDbTest, ActionsAReaderHasNotAppliedAreKept) {
  // Two readers: every count starts at 2 and only reader 0 applies actions.
  Db db(2);
  ASSERT_EQ(db.initial_action->pending.load(), 2);
  db.ReplaceRecord(MakeRec("a", 1));
  db.ReplaceRecord(MakeRec("b", 2));
  db.FinishStep();
  // The second reader never applied them: both stay queued, with their counts.
  ASSERT_NE(db.head, nullptr);
  // Trace: "a" started at 2 and lost reader 0 when "b" came, giving 1; "b" is still at 2;
  // initial_action lost reader 0 only, giving 1. No count reached 0, so the step reclaims nothing.
  EXPECT_EQ(db.head->pending.load(), 1);
  EXPECT_EQ(db.tail->pending.load(), 2);
  EXPECT_EQ(db.initial_action->pending.load(), 1);
  EXPECT_TRUE(db.readers[1]->GetRecords<Rec>().empty());
}

TEST(NodeDbTest, ReplaceRecordRefusesANullRecord) {
  Db db;
  // A null record throws before anything is queued, and a store with zero readers cannot be built.
  EXPECT_THROW(db.ReplaceRecord(std::shared_ptr<Rec>()), std::invalid_argument);
  EXPECT_EQ(db.head, nullptr);
  EXPECT_THROW(Db(0), std::invalid_argument);
}

TEST(NodeDbTest, PublicationMakesTheSnapshotsDifferForExactlyOneStep) {
  Db db;
  auto node = db.ReplaceRecord(MakeRec("a", 1));
  db.FinishStep();
  // The first step publishes value 1; nothing was published before, so prev_snapshot is empty.
  EXPECT_EQ(node->snapshot->value, 1);
  EXPECT_FALSE(node->prev_snapshot);

  db.ReplaceRecord(MakeRec("a", 2));
  // Two writes within one step: only the last, 3, will be published, and the intermediate 2 never
  // becomes a snapshot.
  db.ReplaceRecord(MakeRec("a", 3));
  // Until the step publishes, the snapshots keep the last step's view.
  EXPECT_EQ(node->snapshot->value, 1);
  db.FinishStep();
  // The step shifts the old snapshot, 1, into prev_snapshot and publishes 3.
  EXPECT_EQ(node->snapshot->value, 3);
  EXPECT_EQ(node->prev_snapshot->value, 1);

  // A step that does not touch the node makes the two agree; later steps keep them so.
  db.ReplaceRecord(MakeRec("b", 1));
  // "a" is untouched in this step, so prev_snapshot catches up with snapshot and the two agree
  // from here on.
  db.FinishStep();
  EXPECT_EQ(node->snapshot->value, 3);
  EXPECT_EQ(node->prev_snapshot, node->snapshot);
  db.FinishStep();
  EXPECT_EQ(node->prev_snapshot, node->snapshot);
}

TEST(NodeDbTest, PublicationOfARemovedRecordAndTheSetsItKeeps) {
  Db db;
  auto& reader = *db.readers.front();
  auto a = db.ReplaceRecord(MakeRec("a", 1));
  auto b = db.ReplaceRecord(MakeRec("b", 1));
  db.FinishStep();
  EXPECT_TRUE(reader.GetTouched<Rec>().empty());
  // The step clears the touched set and lists the two nodes it published.
  EXPECT_EQ(reader.GetPublished<Rec>().size(), 2u);

  db.WriteRecord<Rec>("a", nullptr);
  db.FinishStep();
  // Publishing a removal sets the snapshot to empty while prev_snapshot keeps the last published
  // value, 1.
  EXPECT_FALSE(a->snapshot);
  EXPECT_EQ(a->prev_snapshot->value, 1);
  EXPECT_EQ(b->prev_snapshot, b->snapshot);
  // Only "a" changed in this step, so only one node is listed as published.
  EXPECT_EQ(reader.GetPublished<Rec>().size(), 1u);

  db.FinishStep();
  // One more step with no changes lets prev_snapshot catch up to empty, and the published set
  // becomes empty.
  EXPECT_FALSE(a->prev_snapshot);
  EXPECT_TRUE(reader.GetPublished<Rec>().empty());
}

TEST(NodeDbTest, AViewExceptionLeavesSlotOneAtThePreviousRecord) {
  Db db;
  auto node = db.ReplaceRecord(MakeRec("a", 1));
  // The filter throws for negative values, so the exception is raised while the views are being
  // told of the write.
  auto view = db.CreateView<Rec>(
      [](std::shared_ptr<const Rec> record) -> bool {
        if (record->value < 0) throw std::runtime_error("bad record");
        return true;
      },
      nullptr);
  // The step publishes the first record so that the view holds "a" before the failing write.
  db.FinishStep();
  EXPECT_THROW(db.ReplaceRecord(MakeRec("a", -1)), std::runtime_error);
  // Slot 0 already holds the new record, slot 1 still holds the old one, and the node stays
  // touched: the exception leaves the application partly done.
  EXPECT_EQ(node->record->value, -1);
  EXPECT_EQ(node->prev_record->value, 1);
  EXPECT_EQ(db.readers.front()->GetTouched<Rec>().count(node), 1u);
}

// A second thread reads nodes, the type map and a view's content under the store mutex while
// this thread writes records and runs steps.
TEST(NodeDbTest, ReadsUnderTheStoreMutexWhileAnotherThreadWrites) {
  Db db;
  // Even values pass the filter, and the view files records under "v" followed by the record key.
  auto view = db.CreateView<Rec>([](auto record) { return record->value % 2 == 0; },
                                 [](auto record) { return "v" + record->key; });
  std::atomic<int> step_callbacks{0};
  view->AddStepCallback("count", [&](auto) { ++step_callbacks; });
  std::atomic<bool> done{false};
  // Only the reader thread writes observed, and the main thread reads it only after join.
  long observed = 0;
  // The reader lets the writer in between its passes: the mutex is not fair, and a reader that
  // takes it again at once can keep the writer waiting for a long time (above all under the
  // thread sanitizer, where every pass is slow).
  std::thread gui([&] {
    while (!done.load()) {
      {
        std::lock_guard<std::mutex> lock(db.GetMutex());
        for (const auto& [key, node] : db.readers.front()->GetRecords<Rec>()) {
          // Each slot is copied into a local shared_ptr before it is dereferenced, so the read
          // does not depend on the slot staying as it was.
          if (auto record = node->record) observed += record->value;
          if (auto snapshot = node->snapshot) observed += snapshot->value;
        }
        for (const auto& [key, node] : view->GetContent()) {
          if (auto record = node->record) observed += record->value;
        }
      }
      std::this_thread::yield();
    }
  });
  // 300 steps over keys "0" to "19"; in the steps where step % 7 == 3, keys 0, 5, 10 and 15 are
  // removed instead of rewritten.
  for (int step = 0; step < 300; ++step) {
    for (int i = 0; i < 20; ++i) {
      const std::string key = std::to_string(i);
      if (step % 7 == 3 && i % 5 == 0) {
        db.WriteRecord<Rec>(key, nullptr);
      } else {
        db.ReplaceRecord(MakeRec(key, step + i));
      }
    }
    db.FinishStep();
  }
  done = true;
  gui.join();
  // At least one step must have run a step callback.
  EXPECT_GT(step_callbacks.load(), 0);
  // With one reader, every step reclaims the whole queue.
  EXPECT_EQ(db.head, nullptr);
  // Every value written, step + i, is zero or more, so the sum can only be zero or more.
  EXPECT_GE(observed, 0);
}

TEST(NodeDbTest, TickLeafLatestPrefersTheNewerRecord) {
  auto older = std::make_shared<const marlo::md::TickData>();
  auto newer = std::make_shared<const marlo::md::TickData>();
  const struct {
    std::shared_ptr<const marlo::md::TickData> older, newer, latest;
  } cases[] = {
      {nullptr, nullptr, nullptr},
      {older, nullptr, older},
      {older, newer, newer},
      {nullptr, newer, newer},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    marlo::LeafNode<marlo::md::TickData> leaf;
    leaf.older = cases[i].older;
    leaf.newer = cases[i].newer;
    EXPECT_EQ(leaf.Latest(), cases[i].latest) << "case " << i;
  }
}

// The type index of every record type of the process's store.
static_assert(marlo::BexaNodeDb::kTypeCount == 26);
// Each index is the number an action's content.index() reports for that type, which
// OrdersAndPositionsUnderTheirKeys checks for security::Order (19).
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::md::Exchange> == 0);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::md::Instrument> == 1);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::md::Session> == 3);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::future::LoginContent> == 5);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::future::Account> == 6);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::future::Position> == 7);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::future::Order> == 8);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::future::Trade> == 9);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::future::Rate> == 10);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::future::Notice> == 14);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::future::Quote> == 17);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::security::LoginContent> == 18);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::security::Order> == 19);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::security::Account> == 22);
static_assert(marlo::BexaNodeDb::kTypeIndex<marlo::security::Notice> == 25);

// The real records: every type goes through the store under its own key.
template <typename... Ts>
void WriteOneOfEach(marlo::NodeDb<Ts...>& db) {
  // Writes a default-made record of one type and checks that the reader files its node under that
  // record's own GetKey and that the node's slot 0 holds the record.
  auto check = [&db](auto record) {
    using T = typename decltype(record)::element_type;
    auto node = db.ReplaceRecord(record);
    EXPECT_EQ(db.readers.front()->template GetRecords<T>().at(record->GetKey()), node);
    EXPECT_EQ(node->record, record);
  };
  (check(std::make_shared<Ts>()), ...);
}

TEST(NodeDbRecordsTest, EveryRecordTypeIsStoredUnderItsKey) {
  marlo::BexaNodeDb db;
  WriteOneOfEach(db);
  // With one reader, the step reclaims all 26 actions.
  db.FinishStep();
  EXPECT_EQ(db.head, nullptr);
}

TEST(NodeDbRecordsTest, OrdersAndPositionsUnderTheirKeys) {
  marlo::BexaNodeDb db;
  auto& reader = *db.readers.front();
  auto order = std::make_shared<marlo::future::Order>();
  order->user_key = "acc";
  order->order_id = "o1";
  auto order_node = db.ReplaceRecord(order);
  // An order is filed under its user_key and order_id joined by "|".
  EXPECT_EQ(reader.GetRecords<marlo::future::Order>().at("acc|o1"), order_node);

  auto position = std::make_shared<marlo::future::Position>();
  position->user_key = "acc";
  position->unit_id = -2;
  position->exchange_id = "SHFE";
  position->instrument_id = "cu2201";
  // The write is also accepted through a pointer to const.
  auto position_node = db.ReplaceRecord(std::shared_ptr<const marlo::future::Position>(position));
  // A position key joins user_key, unit_id and exchange.instrument by "|", with the negative unit
  // id kept as written.
  const auto key = marlo::future::PositionBase::MakeKey("acc", -2, "SHFE.cu2201");
  EXPECT_EQ(key, "acc|-2|SHFE.cu2201");
  EXPECT_EQ(reader.GetRecords<marlo::future::Position>().at(key), position_node);

  auto stock_order = std::make_shared<marlo::security::Order>();
  stock_order->user_key = "s";
  stock_order->order_id = "9";
  db.ReplaceRecord(stock_order);
  EXPECT_EQ(reader.GetRecords<marlo::security::Order>().count("s|9"), 1u);
  // The last queued action carries security::Order's type index.
  EXPECT_EQ(db.tail->content.index(), 19u);
}

}  // namespace
