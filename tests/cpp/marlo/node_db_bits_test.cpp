// Tests of the filter bits that the store's nodes keep for their reader's views: views that read
// them agree with views beyond the 64 bits, which ask their filters every time, through writes,
// removals, steps and views that come and go; and the nodes' lists keep removed nodes alive
// until their publication is complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "marlo/node_db.h"

namespace {

struct Item {
  std::string key;
  int value = 0;
  std::string GetKey() const { return key; }
};

using Db = marlo::NodeDb<Item>;
using ItemPtr = std::shared_ptr<const Item>;
using View = std::shared_ptr<marlo::NodeDbView<Item>>;
using NodePtr = std::shared_ptr<marlo::ContentNode<Item>>;

std::shared_ptr<Item> MakeItem(const std::string& key, int value) {
  auto item = std::make_shared<Item>();
  item->key = key;
  item->value = value;
  return item;
}

bool Positive(const ItemPtr& item) { return item->value > 0; }

// A view's marks as (key, node) pairs in key order.
template <typename Marks>
std::vector<std::pair<std::string, NodePtr>> Sorted(const Marks& marks) {
  std::vector<std::pair<std::string, NodePtr>> sorted(marks.begin(), marks.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// One view with the record callbacks it ran.
struct Watched {
  View view;
  std::shared_ptr<int> calls = std::make_shared<int>(0);
};

Watched Open(Db& db) {
  Watched watched;
  watched.view = db.CreateView<Item>(Positive, [](const ItemPtr& item) { return "v" + item->key; });
  auto calls = watched.calls;
  watched.view->AddRecordCallback("count", [calls](const NodePtr&) { ++*calls; });
  return watched;
}

void ExpectSame(const Watched& with_bits, const Watched& without, const std::string& where) {
  SCOPED_TRACE(where);
  const auto& a = *with_bits.view->GetImpl();
  const auto& b = *without.view->GetImpl();
  EXPECT_EQ(a.m_content.Ordered(), b.m_content.Ordered());
  EXPECT_EQ(Sorted(a.m_pending_changes), Sorted(b.m_pending_changes));
  EXPECT_EQ(Sorted(a.m_step_changes), Sorted(b.m_step_changes));
  EXPECT_EQ(*with_bits.calls, *without.calls);
}

// Writes, removals, steps and re-opened views in a fixed pseudo-random order; after each, a view
// that keeps bits and one that has none agree. Views are re-opened in pairs, the one with bits
// taking a slot a closed view gave back.
TEST(NodeDbViewBitsTest, ViewsWithAndWithoutBitsAgree) {
  Db db;
  db.ReplaceRecord(MakeItem("k0", 1));
  db.ReplaceRecord(MakeItem("k1", -1));
  db.FinishStep();
  db.ReplaceRecord(MakeItem("k2", 2));  // touched, not published, when the views open
  std::vector<View> fillers;
  Watched with_bits = Open(db);
  while (fillers.size() < 63) fillers.push_back(db.CreateView<Item>(nullptr, nullptr));
  Watched without = Open(db);

  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int op = 0; op < 3000; ++op) {
    const std::string key = "k" + std::to_string(next(6));
    const std::uint32_t what = next(20);
    std::string where = std::to_string(op) + ": ";
    if (what < 12) {
      const int value = static_cast<int>(next(5)) - 2;
      db.ReplaceRecord(MakeItem(key, value));
      where += "write " + key + " " + std::to_string(value);
    } else if (what < 15) {
      db.WriteRecord<Item>(key, nullptr);
      where += "remove " + key;
    } else if (what < 19) {
      db.FinishStep();
      where += "step";
    } else {
      // A filler and the view with bits give their slots back; the new view with bits and a
      // new filler take them, and the new view without bits finds none.
      fillers.erase(fillers.begin() + static_cast<std::ptrdiff_t>(next(63)));
      with_bits = Watched();
      without = Watched();
      with_bits = Open(db);
      fillers.push_back(db.CreateView<Item>(nullptr, nullptr));
      without = Open(db);
      where += "reopen";
    }
    ASSERT_TRUE(with_bits.view->GetImpl()->KeepsBits());
    ASSERT_FALSE(without.view->GetImpl()->KeepsBits());
    ExpectSame(with_bits, without, where);
    if (::testing::Test::HasFailure()) break;
  }
}

// Marks by what the record was at the last publication and what it is now, for a view opened
// after the record was written: the view's start counts as having seen the node's records.
struct OpenedLateCase {
  const char* name;
  std::vector<int> published;  // values written, then published by a step
  std::vector<int> unpublished;  // values written after the step, before the view opens
  int now;                       // the value written after the view opened
  bool in_content;
  bool marked;
};

class NodeDbViewOpenedLateTest : public ::testing::TestWithParam<OpenedLateCase> {};

TEST_P(NodeDbViewOpenedLateTest, MarksFollowTheWasVisibleRule) {
  const OpenedLateCase& c = GetParam();
  Db db;
  for (int value : c.published) db.ReplaceRecord(MakeItem("a", value));
  db.FinishStep();
  for (int value : c.unpublished) db.ReplaceRecord(MakeItem("a", value));
  auto view = db.CreateView<Item>(Positive, nullptr);
  db.ReplaceRecord(MakeItem("a", c.now));
  EXPECT_EQ(view->GetContent().count("a") == 1, c.in_content);
  EXPECT_EQ(view->GetImpl()->m_pending_changes.count("a") == 1, c.marked);
}

INSTANTIATE_TEST_SUITE_P(
    NodeDbViewBits, NodeDbViewOpenedLateTest,
    ::testing::Values(OpenedLateCase{"published_visible_now_leaves", {1}, {}, -1, false, true},
                      OpenedLateCase{"published_hidden_stays_hidden", {-1}, {}, -2, false, false},
                      OpenedLateCase{"entered_after_the_step_then_leaves", {-1}, {1}, -1, false,
                                     false},
                      OpenedLateCase{"left_after_the_step_still_counts", {1}, {-1}, -2, false,
                                     true},
                      OpenedLateCase{"changes_inside", {1}, {2}, 3, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A filter that throws half-way through telling the views leaves the node's bits unreliable:
// from then on the views ask their filters about it, and still see it right.
TEST(NodeDbViewBitsTest, AfterAFilterExceptionTheViewsAskTheirFilters) {
  Db db;
  auto plain = db.CreateView<Item>(Positive, nullptr);
  auto picky = db.CreateView<Item>(
      [](const ItemPtr& item) {
        if (item->value == 99) throw std::runtime_error("bad record");
        return item->value > 0;
      },
      nullptr);
  auto node = db.ReplaceRecord(MakeItem("a", 1));
  db.FinishStep();
  EXPECT_THROW(db.ReplaceRecord(MakeItem("a", 99)), std::runtime_error);
  EXPECT_EQ(node->view_bits_owner, nullptr);
  db.ReplaceRecord(MakeItem("a", -1));
  for (const auto& view : {plain, picky}) {
    EXPECT_EQ(view->GetContent().count("a"), 0u);
    EXPECT_EQ(view->GetImpl()->m_pending_changes.count("a"), 1u);  // visible when published
  }
  db.FinishStep();
  db.ReplaceRecord(MakeItem("a", -2));
  EXPECT_TRUE(plain->GetImpl()->m_pending_changes.empty());
  EXPECT_TRUE(picky->GetImpl()->m_pending_changes.empty());
}

// A key written, removed and written again in one step: the removed node, held by nobody else,
// lives until its publication is complete (its snapshot emptied, then its previous snapshot);
// the new node takes the key in the type map and the view.
TEST(NodeDbViewBitsTest, KeyWrittenRemovedAndWrittenAgainInOneStep) {
  Db db;
  auto& reader = *db.readers.front();
  auto view = db.CreateView<Item>(Positive, nullptr);
  std::weak_ptr<marlo::ContentNode<Item>> old_node = db.ReplaceRecord(MakeItem("a", 1));
  db.FinishStep();
  db.ReplaceRecord(MakeItem("a", 2));
  db.WriteRecord<Item>("a", nullptr);
  auto new_node = db.ReplaceRecord(MakeItem("a", 3));
  ASSERT_FALSE(old_node.expired());  // held by the touched list only
  EXPECT_NE(old_node.lock(), new_node);
  EXPECT_EQ(reader.GetTouched<Item>().size(), 2u);
  EXPECT_EQ(view->GetContent().at("a"), new_node);
  EXPECT_EQ(view->GetImpl()->m_pending_changes.count("a"), 1u);

  db.FinishStep();
  ASSERT_FALSE(old_node.expired());  // held by the published list
  EXPECT_FALSE(old_node.lock()->snapshot);
  EXPECT_EQ(old_node.lock()->prev_snapshot->value, 1);
  EXPECT_EQ(new_node->snapshot->value, 3);
  EXPECT_FALSE(new_node->prev_snapshot);
  EXPECT_EQ(view->GetStepChanges().count("a"), 1u);

  db.FinishStep();
  EXPECT_TRUE(old_node.expired());
  EXPECT_EQ(new_node->prev_snapshot, new_node->snapshot);
}

}  // namespace
