// Tests of the live views of the record store: filtering and re-keying, change marks, keyed
// views, named callbacks and handles, and the merged group views.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "marlo/node_db.h"
#include "marlo/records.h"

namespace {

// The record type of the view tests: value feeds the Positive filter, and group feeds the ByGroup
// group key.
struct Item {
  std::string key;
  int value = 0;
  std::string group;
  std::string GetKey() const { return key; }
};

// A second type of the store, used to ask a shared key for a view of the wrong type.
struct Tag {
  std::string key;
  std::string GetKey() const { return key; }
};

using Db = marlo::NodeDb<Item, Tag>;
using ItemPtr = std::shared_ptr<const Item>;
using ItemNode = std::shared_ptr<marlo::ContentNode<Item>>;

// Every keyed view in these tests asks for this one key, so views of it share one implementation
// in the reader.
constexpr auto kSharedKey = marlo::BexaApiViewKey::kSharedFutureOrders;

std::shared_ptr<Item> MakeItem(const std::string& key, int value, const std::string& group = "") {
  auto item = std::make_shared<Item>();
  item->key = key;
  item->value = value;
  item->group = group;
  return item;
}

// Only strictly positive values pass; 0 fails like a negative value.
bool Positive(ItemPtr item) { return item->value > 0; }
std::string ByGroup(ItemPtr item) { return item->group; }

TEST(NodeDbViewTest, ViewOnAnEmptyMapFillsAsRecordsArrive) {
  Db db;
  // The key function files record "a" under "k:a" in the view.
  auto view = db.CreateView<Item>(Positive, [](ItemPtr item) { return "k:" + item->key; });
  EXPECT_TRUE(view->GetContent().empty());
  db.ReplaceRecord(MakeItem("a", 1));
  // A value of 0 fails the filter and stays out of the view.
  db.ReplaceRecord(MakeItem("b", 0));
  ASSERT_EQ(view->GetContent().size(), 1u);
  EXPECT_EQ(view->GetContent().at("k:a")->record->value, 1);
}

TEST(NodeDbViewTest, ViewWithoutFilterAndKeyFunctionMirrorsTheReaderMap) {
  Db db;
  db.ReplaceRecord(MakeItem("a", 1));
  db.ReplaceRecord(MakeItem("b", -1));
  // Removing a key that was never written leaves the map as it was.
  db.WriteRecord<Item>("gone", nullptr);
  // A view opened after records exist starts with every record already in the map.
  auto view = db.CreateView<Item>(nullptr, nullptr);
  EXPECT_EQ(view->GetContent(), db.readers.front()->GetRecords<Item>());
  db.ReplaceRecord(MakeItem("c", 5));
  db.WriteRecord<Item>("a", nullptr);
  EXPECT_EQ(view->GetContent(), db.readers.front()->GetRecords<Item>());
}

// Marks and record callbacks by what the record was at the last publication and what it is now.
struct MarkCase {
  const char* name;
  // in_content: whether the view holds "a" after the last write; marked: whether that write leaves
  // a pending mark, one record callback and, after the step, a step change.
  std::vector<int> published;  // values written, then published by a step (empty: none)
  int now;                     // the value written after the step
  bool in_content;
  bool marked;
};

class NodeDbViewMarkTest : public ::testing::TestWithParam<MarkCase> {};

// A write marks the key when the record passes the filter now or passed it at the last
// publication. Trace: "leaves_after_being_published" published 1, which passed, so writing -1
// still marks it; "passed_only_before_the_last_publication" published -1, so writing -2 does not.
TEST_P(NodeDbViewMarkTest, MarkAndCallbackFollowTheWasVisibleRule) {
  const MarkCase& c = GetParam();
  Db db;
  auto view = db.CreateView<Item>(Positive, nullptr);
  int calls = 0;
  view->AddRecordCallback("count", [&](auto) { ++calls; });
  for (int value : c.published) db.ReplaceRecord(MakeItem("a", value));
  db.FinishStep();
  // Resets the counter so that only the write after the step is counted.
  calls = 0;
  db.ReplaceRecord(MakeItem("a", c.now));
  EXPECT_EQ(view->GetContent().count("a") == 1, c.in_content);
  EXPECT_EQ(view->GetImpl()->m_pending_changes.count("a") == 1, c.marked);
  EXPECT_EQ(calls, c.marked ? 1 : 0);
  db.FinishStep();
  // The step moves pending marks into the step changes and clears them.
  EXPECT_EQ(view->GetStepChanges().count("a") == 1, c.marked);
  EXPECT_TRUE(view->GetImpl()->m_pending_changes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    NodeDbView, NodeDbViewMarkTest,
    ::testing::Values(MarkCase{"enters", {}, 1, true, true},
                      MarkCase{"changes_inside", {1}, 2, true, true},
                      MarkCase{"leaves_after_being_published", {1}, -1, false, true},
                      MarkCase{"never_passed", {-1}, -2, false, false},
                      MarkCase{"passed_only_before_the_last_publication", {1, -1}, -2, false,
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NodeDbViewTest, ErasedRecordLeavesTheContentAndItsPendingMarkWithoutCallback) {
  Db db;
  auto view = db.CreateView<Item>(Positive, nullptr);
  int calls = 0;
  view->AddRecordCallback("count", [&](auto) { ++calls; });
  db.ReplaceRecord(MakeItem("a", 1));
  // A pending mark from the first write exists, so the test shows that the removal drops it.
  ASSERT_EQ(view->GetImpl()->m_pending_changes.count("a"), 1u);
  calls = 0;
  db.WriteRecord<Item>("a", nullptr);
  EXPECT_TRUE(view->GetContent().empty());
  EXPECT_TRUE(view->GetImpl()->m_pending_changes.empty());
  EXPECT_EQ(calls, 0);
}

TEST(NodeDbViewTest, StepMarksHoldOnlyTheLastStepAndStepCallbacksRunPerChangedRecord) {
  Db db;
  auto view = db.CreateView<Item>(nullptr, nullptr);
  std::vector<std::string> seen;
  // Step callbacks run at FinishStep, once per changed record, not at each write.
  view->AddStepCallback("log", [&](auto node) { seen.push_back(node->record->key); });
  db.ReplaceRecord(MakeItem("b", 1));
  db.ReplaceRecord(MakeItem("a", 1));
  db.ReplaceRecord(MakeItem("b", 2));
  EXPECT_TRUE(seen.empty());
  db.FinishStep();
  EXPECT_EQ(view->GetStepChanges().size(), 2u);
  // b was written twice and before a, yet it appears once and after a: one call per changed key,
  // in key order.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  db.FinishStep();
  // A step with no writes leaves no step changes and runs no callbacks.
  EXPECT_TRUE(view->GetStepChanges().empty());
  EXPECT_EQ(seen.size(), 2u);
}

TEST(NodeDbViewTest, KeyedViewIsSharedAndKeepsTheFirstFilter) {
  Db db;
  auto& reader = *db.readers.front();
  db.ReplaceRecord(MakeItem("a", 1));
  db.ReplaceRecord(MakeItem("b", -1));
  auto first = reader.CreateView<marlo::BexaApiViewKey, Item>(kSharedKey, Positive, nullptr);
  // The second request's nullptr filter has no effect: both handles share the first implementation
  // and its Positive filter, so "b" (-1) stays out.
  auto second = reader.CreateView<marlo::BexaApiViewKey, Item>(kSharedKey, nullptr, nullptr);
  EXPECT_EQ(first->GetImpl(), second->GetImpl());
  EXPECT_EQ(second->GetContent().size(), 1u);
  // Keyed views are kept in keyed_views, not in the reader's plain views list.
  EXPECT_TRUE(reader.views.empty());

  int first_calls = 0, second_calls = 0;
  first->AddStepCallback("first", [&](auto) { ++first_calls; });
  second->AddStepCallback("second", [&](auto) { ++second_calls; });
  // Dropping a handle switches off the callbacks it added; the step then erases the switched-off
  // entry.
  first.reset();
  db.ReplaceRecord(MakeItem("c", 3));
  db.ReplaceRecord(MakeItem("d", -3));
  db.FinishStep();
  EXPECT_EQ(first_calls, 0);
  // Only "c" passed the filter and changed in this step, so the remaining handle's callback ran
  // once.
  EXPECT_EQ(second_calls, 1);
  EXPECT_EQ(second->GetImpl()->m_step_callbacks.count("first"), 0u);

  // The view outlives all its handles.
  auto impl = second->GetImpl();
  second.reset();
  db.ReplaceRecord(MakeItem("e", 1));
  // The reader still holds the shared implementation, so it keeps taking records with no handle
  // left: a, c and e pass, giving 3.
  EXPECT_EQ(impl->m_content.size(), 3u);
}

TEST(NodeDbViewTest, KeyedViewOfAnotherTypeFailsWithUnexpectedIndex) {
  Db db;
  auto& reader = *db.readers.front();
  auto items = reader.CreateView<marlo::BexaApiViewKey, Item>(kSharedKey, nullptr, nullptr);
  try {
    // The shared key already holds an Item view, so asking for a Tag view under it throws and adds
    // nothing.
    reader.CreateView<marlo::BexaApiViewKey, Tag>(kSharedKey, nullptr, nullptr);
    FAIL() << "no exception";
  } catch (const std::bad_variant_access& error) {
    EXPECT_STREQ(error.what(), "Unexpected index");
  }
  EXPECT_EQ(reader.keyed_views.size(), 1u);
  EXPECT_TRUE(reader.views.empty());
}

TEST(NodeDbViewTest, SameNameTwiceLeavesOneEntryThatEitherHandleSwitchesOff) {
  Db db;
  auto& reader = *db.readers.front();
  auto one = reader.CreateView<marlo::BexaApiViewKey, Item>(kSharedKey, nullptr, nullptr);
  auto two = reader.CreateView<marlo::BexaApiViewKey, Item>(kSharedKey, nullptr, nullptr);
  std::vector<int> calls;
  one->AddStepCallback("n", [&](auto) { calls.push_back(1); });
  // Registering a name that already exists replaces the first callback, so only the second one
  // runs.
  two->AddStepCallback("n", [&](auto) { calls.push_back(2); });
  auto impl = one->GetImpl();
  ASSERT_EQ(impl->m_step_callbacks.size(), 1u);
  db.ReplaceRecord(MakeItem("a", 1));
  db.FinishStep();
  EXPECT_EQ(calls, std::vector<int>{2});

  one.reset();
  // The entry's flag goes false when either handle is dropped, not only the one that registered
  // it.
  EXPECT_FALSE(impl->m_step_callbacks.at("n").first);
  db.ReplaceRecord(MakeItem("a", 2));
  db.FinishStep();
  EXPECT_EQ(calls, std::vector<int>{2});
  // The next step erases the switched-off entry without running it.
  EXPECT_TRUE(impl->m_step_callbacks.empty());
}

TEST(NodeDbViewTest, HandleDestroyedInsideItsOwnCallbacksIsSafe) {
  Db db;
  auto& reader = *db.readers.front();
  // A step callback that destroys its own (last) handle, and a record callback that does the
  // same and then writes another record of the view, whose update walks the callbacks again
  // while the outer walk still stands on the switched-off entry.
  auto step_view = std::make_shared<std::shared_ptr<marlo::NodeDbView<Item>>>(
      db.CreateView<Item>(nullptr, nullptr));
  int step_calls = 0;
  (*step_view)->AddStepCallback("self", [&, step_view](auto) {
    ++step_calls;
    step_view->reset();
  });
  auto record_view = std::make_shared<std::shared_ptr<marlo::NodeDbView<Item>>>(
      db.CreateView<Item>(nullptr, nullptr));
  // A weak_ptr observes when the implementation dies without keeping it alive.
  std::weak_ptr<marlo::NodeDbViewImpl<Item>> record_impl = (*record_view)->GetImpl();
  int record_calls = 0;
  (*record_view)->AddRecordCallback("self", [&, record_view](auto) {
    ++record_calls;
    record_view->reset();
    // The nested write reaches the same view's callbacks while the outer call is still on this
    // entry.
    db.ReplaceRecord(MakeItem("b", 1));
  });

  db.ReplaceRecord(MakeItem("a", 1));
  EXPECT_EQ(record_calls, 1);  // the nested "b" found the entry switched off
  // A plain view dies with its last handle, even while its own callback is running.
  EXPECT_TRUE(record_impl.expired());
  db.FinishStep();
  EXPECT_EQ(step_calls, 1);  // once: the handle went with the first changed record
  db.ReplaceRecord(MakeItem("c", 1));
  db.FinishStep();
  EXPECT_EQ(step_calls, 1);
  // Both expired views have been purged from the reader.
  EXPECT_TRUE(reader.views.empty());
}

TEST(NodeDbViewTest, AStepCallbackWritingARecordErasesSwitchedOffRecordCallbacks) {
  Db db;
  // Two handles on one keyed implementation: one adds a step callback, the other a record callback
  // that will be switched off.
  auto stepper = db.readers.front()->CreateView<marlo::BexaApiViewKey, Item>(kSharedKey, nullptr,
                                                                             nullptr);
  auto keyed_recorder =
      db.readers.front()->CreateView<marlo::BexaApiViewKey, Item>(kSharedKey, nullptr, nullptr);
  auto impl = stepper->GetImpl();
  int record_calls = 0;
  keyed_recorder->AddRecordCallback("r", [&](auto) { ++record_calls; });
  bool wrote = false;
  stepper->AddStepCallback("s", [&](auto) {
    // The flag keeps the step callback from writing again when it runs for the record it wrote
    // itself.
    if (wrote) return;
    wrote = true;
    db.ReplaceRecord(MakeItem("b", 1));
  });
  db.ReplaceRecord(MakeItem("a", 1));
  ASSERT_EQ(record_calls, 1);
  keyed_recorder.reset();
  // Dropping the handle switches the record callback off but leaves it in the map until a walk
  // reaches it.
  ASSERT_EQ(impl->m_record_callbacks.size(), 1u);
  // The step callback's write runs the record callbacks: that run reaches the switched-off
  // entry and erases it, although a step callback walk is still going on.
  db.FinishStep();
  EXPECT_TRUE(wrote);
  // The switched-off record callback did not run for "b".
  EXPECT_EQ(record_calls, 1);
  EXPECT_TRUE(impl->m_record_callbacks.empty());
  EXPECT_EQ(impl->m_step_callbacks.size(), 1u);
  // The view holds "a" and "b", the second written from inside the step callback.
  EXPECT_EQ(impl->m_content.size(), 2u);
}

TEST(NodeDbViewTest, KeyedFutureOrderViewSeesEveryAccountsOrdersOnly) {
  marlo::BexaNodeDb db;
  // The keyed order view is of future::Order, so the position written below never enters it.
  auto view = db.readers.front()->CreateView<marlo::BexaApiViewKey, marlo::future::Order>(
      kSharedKey, nullptr, nullptr);
  for (const char* account : {"acc1", "acc2"}) {
    auto order = std::make_shared<marlo::future::Order>();
    order->user_key = account;
    order->order_id = "7";
    db.ReplaceRecord(order);
  }
  auto position = std::make_shared<marlo::future::Position>();
  position->user_key = "acc1";
  db.ReplaceRecord(position);
  EXPECT_EQ(view->GetContent().size(), 2u);
  // Orders of both accounts come in under "account|order_id", since the same order id appears
  // under two keys.
  EXPECT_EQ(view->GetContent().count("acc2|7"), 1u);
}

// Merged group views.

std::shared_ptr<marlo::NodeDbAdvanceView<Item>> Advance(
    Db& db, marlo::NodeDbFilter<Item> filter, marlo::NodeDbGroupKeyFn<Item> group_key_fn) {
  // Creates a merged view on the first reader; a nullptr group key makes every group the record's
  // own node.
  return db.readers.front()->CreateAdvanceView<Item>(std::move(filter), std::move(group_key_fn));
}

TEST(NodeDbAdvanceViewTest, WithoutGroupKeyEveryGroupIsTheRecordsOwnNode) {
  Db db;
  auto view = Advance(db, Positive, nullptr);
  auto a = db.ReplaceRecord(MakeItem("a", 1));
  db.ReplaceRecord(MakeItem("b", -1));
  ASSERT_EQ(view->m_merged.size(), 1u);
  // Without a group key, the merged entry and its change mark are the record's own store node
  // under its record key.
  EXPECT_EQ(view->m_merged.at("a"), a);
  EXPECT_EQ(view->m_changes.at("a"), a);

  view->m_changes.clear();
  // Removing the only member clears the entry, the member set and the change mark.
  db.WriteRecord<Item>("a", nullptr);
  EXPECT_TRUE(view->m_merged.empty());
  EXPECT_TRUE(view->m_members.empty());
  EXPECT_TRUE(view->m_changes.empty());
}

TEST(NodeDbAdvanceViewTest, MemberMovesBetweenGroupsAndLeavesOnFilter) {
  Db db;
  auto view = Advance(db, Positive, ByGroup);
  auto a = db.ReplaceRecord(MakeItem("a", 1, "g1"));
  db.ReplaceRecord(MakeItem("b", 1, "g1"));
  auto g1 = view->m_merged.at("g1");
  EXPECT_EQ(view->m_members.at("g1").size(), 2u);
  // Two members make g1 a node of the view's own, not either member's store node.
  EXPECT_NE(g1, a);
  EXPECT_EQ(g1->prev_record, g1->record);

  view->m_changes.clear();
  // Moving "a" to g2 marks both groups: g1 keeps its node and loses one member, and g2 is created.
  db.ReplaceRecord(MakeItem("a", 1, "g2"));
  EXPECT_EQ(view->m_members.at("g1").size(), 1u);
  EXPECT_EQ(view->m_members.at("g2").count(a), 1u);
  EXPECT_EQ(view->m_changes.size(), 2u);
  EXPECT_EQ(view->m_changes.at("g1"), g1);
  EXPECT_TRUE(view->m_changes.at("g2"));

  // Leaving by the filter: the group keeps its node, reset, and is marked.
  view->m_changes.clear();
  auto g2 = view->m_merged.at("g2");
  auto before = g2->record;
  // Failing the filter removes "a" from g2's members, but g2 keeps its node, with a new record,
  // and is marked.
  db.ReplaceRecord(MakeItem("a", -1, "g2"));
  EXPECT_EQ(view->m_members.count("g2"), 0u);
  EXPECT_EQ(view->m_merged.at("g2"), g2);
  EXPECT_NE(g2->record, before);
  EXPECT_EQ(view->m_changes.at("g2"), g2);

  // A record that never passed changes nothing.
  view->m_changes.clear();
  // "z" never passed the filter, so no group is created or marked.
  db.ReplaceRecord(MakeItem("z", -5, "g3"));
  EXPECT_TRUE(view->m_changes.empty());
  EXPECT_EQ(view->m_merged.count("g3"), 0u);

  // Erasing a member of a merged group rebuilds and marks it.
  db.WriteRecord<Item>("b", nullptr);
  EXPECT_EQ(view->m_changes.at("g1"), g1);
  EXPECT_EQ(view->m_members.count("g1"), 0u);
}

TEST(NodeDbAdvanceViewTest, GroupKeyedLikeAMemberNeverOverwritesThatMembersStoreNode) {
  Db db;
  auto view = Advance(db, nullptr, ByGroup);
  // Alone in the group keyed "a", the merged entry is a's own store node.
  auto a = db.ReplaceRecord(MakeItem("a", 1, "a"));  // its group key is its own record key
  EXPECT_EQ(view->m_merged.at("a"), a);
  db.ReplaceRecord(MakeItem("b", 2, "a"));  // joins group "a": a rebuild
  // When "b" joins, the view builds a node of its own; a's store node keeps a's record.
  EXPECT_NE(view->m_merged.at("a"), a);
  EXPECT_EQ(a->record->value, 1);
  EXPECT_EQ(a->record->key, "a");
}

// A group whose key is the record key of one of its members: it is that member's own node only
// while the member is alone in it; once others share it, it is a merged group with a node of
// the view's own, which stays (and is rebuilt) when that member leaves.
TEST(NodeDbAdvanceViewTest, GroupKeyedLikeAMemberStaysMergedWhileItHasMembers) {
  using marlo::future::Account;
  marlo::BexaNodeDb db;
  auto& reader = *db.readers.front();
  // The group of an account is its investor id.
  auto view = reader.CreateAdvanceView<Account>(
      nullptr, [](std::shared_ptr<const Account> account) { return account->investor_id; });
  // An account is filed under "user_key|0|CNY", so this group key equals account a's store key.
  const std::string kGroup = "a|0|CNY";  // the record key of account "a"

  struct Step {
    const char* what;
    const char* user_key;
    const char* group;  // nullptr: erase the account
    double margin;
    bool present;       // kGroup has a merged node
    bool own;           // ... and it is the store node of account "a"
    double merged_margin;
    bool marked;        // kGroup got a change mark
  };
  // Trace: a alone gives own 10; b joins, a node of the view's own with margin 30; the view keeps
  // that node through moves and erasures, down to 0 with no members; only after a joins alone
  // again is the group its own node, and erasing it then removes the group unmarked.
  const Step steps[] = {
      {"a joins alone", "a", "a|0|CNY", 10, true, true, 10, true},
      {"b joins", "b", "a|0|CNY", 20, true, false, 30, true},
      {"a moves away", "a", "z", 10, true, false, 20, true},
      {"a comes back", "a", "a|0|CNY", 10, true, false, 30, true},
      {"b is erased", "b", nullptr, 0, true, false, 10, true},
      {"a is erased", "a", nullptr, 0, true, false, 0, true},
      {"a joins alone again", "a", "a|0|CNY", 5, true, true, 5, true},
      {"a is erased again", "a", nullptr, 0, false, false, 0, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    view->m_changes.clear();
    // The store key of this step's account, used to erase it.
    const std::string key = std::string(step.user_key) + "|0|CNY";
    if (step.group) {
      auto account = std::make_shared<Account>();
      account->user_key = step.user_key;
      account->currency = "CNY";
      account->investor_id = step.group;
      account->margin = step.margin;
      db.ReplaceRecord(account);
    } else {
      db.WriteRecord<Account>(key, nullptr);
    }
    auto merged = view->m_merged.find(kGroup);
    ASSERT_EQ(merged != view->m_merged.end(), step.present);
    EXPECT_EQ(view->m_changes.count(kGroup) == 1, step.marked);
    if (!step.present) continue;
    auto a = reader.GetRecords<Account>().find(kGroup);
    // own: the merged entry is the very node the store holds for account a.
    const bool own = a != reader.GetRecords<Account>().end() && a->second == merged->second;
    EXPECT_EQ(own, step.own);
    EXPECT_DOUBLE_EQ(merged->second->record->margin, step.merged_margin);
    if (step.marked) {
      EXPECT_EQ(view->m_changes.at(kGroup), merged->second);
    }
    // A merged group never writes into a member's store node.
    if (a != reader.GetRecords<Account>().end()) {
      // A store node under kGroup must still carry a's record, never the merged one.
      EXPECT_EQ(a->second->record->user_key, "a");
    }
  }
}

TEST(NodeDbAdvanceViewTest, MergeContentNeedsAGroupKeyFunction) {
  marlo::NodeDbAdvanceView<Item> view(nullptr, nullptr);
  // Merging without a group key function throws bad_function_call, and resetting a key that has no
  // node does nothing.
  EXPECT_THROW(view.MergeContent(MakeItem("a", 1)), std::bad_function_call);
  view.ResetContent("nothing");  // no node: nothing happens
  EXPECT_TRUE(view.m_merged.empty());
}

TEST(NodeDbAdvanceViewTest, MergedAccountsAddUpAndMarkDifferingTexts) {
  marlo::BexaNodeDb db;
  auto view = db.readers.front()->CreateAdvanceView<marlo::future::Account>(
      nullptr, [](auto account) { return account->user_key.substr(0, 1); });
  const struct {
    const char* user_key;
    const char* currency;
    double margin;
    double equity;
    double frozen_premium;
  } members[] = {{"x1", "CNY", 10, 100, 5}, {"x2", "CNY", 30, 100, 7}};
  for (const auto& m : members) {
    auto account = std::make_shared<marlo::future::Account>();
    account->user_key = m.user_key;
    account->currency = m.currency;
    account->margin = m.margin;
    account->client_equity = m.equity;
    account->frozen_premium = m.frozen_premium;
    db.ReplaceRecord(account);
  }
  const auto& merged = *view->m_merged.at("x")->record;
  // Margin and equity add up (10 + 30 and 100 + 100), and risk_ratio is margin over equity, 40 /
  // 200 = 0.2.
  EXPECT_DOUBLE_EQ(merged.margin, 40);
  EXPECT_DOUBLE_EQ(merged.client_equity, 200);
  EXPECT_DOUBLE_EQ(merged.risk_ratio, 0.2);
  // frozen_premium is expected to be 0, not the 12 the members hold together.
  EXPECT_DOUBLE_EQ(merged.frozen_premium, 0);
  // user_key differs between the members and reads "-"; currency agrees and is kept.
  EXPECT_EQ(merged.user_key, "-");
  EXPECT_EQ(merged.currency, "CNY");
}

TEST(NodeDbAdvanceViewTest, MergedPositionsOfTwoSymbolsMarkTheInstrumentLink) {
  marlo::BexaNodeDb db;
  auto view = db.readers.front()->CreateAdvanceView<marlo::future::Position>(
      nullptr, [](auto position) { return position->user_key; });
  for (const char* symbol : {"SHFE.cu2201", "DCE.m2205"}) {
    auto instrument = std::make_shared<marlo::md::Instrument>();
    instrument->symbol = symbol;
    auto instrument_node = db.ReplaceRecord(instrument);
    auto position = std::make_shared<marlo::future::Position>();
    position->user_key = "acc";
    position->instrument_id = symbol;
    // Each position links to its instrument's store node under the symbol.
    position->instrument = marlo::NodePointer<marlo::md::Instrument>(symbol, instrument_node);
    db.ReplaceRecord(position);
  }
  const auto& members = view->m_members.at("acc");
  ASSERT_EQ(members.size(), 2u);
  const auto& merged = *view->m_merged.at("acc")->record;
  // The two symbols differ, so the merged link's key reads "-" while its node is the first
  // member's instrument node.
  EXPECT_EQ(merged.instrument.key, "-");
  EXPECT_EQ(merged.instrument.node, (*members.begin())->record->instrument.node);
}

}  // namespace
