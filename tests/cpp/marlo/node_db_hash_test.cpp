// Tests of the store's open-addressing hash slots and of the views' change marks built on them:
// against ordered maps through insertions and removals, with hashes that collide and probe
// chains that wrap around the end of the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "marlo/node_db.h"

namespace {

// Hashes that share their low bits (one home slot for all, near the end of a small table) or
// spread; every run of insertions and removals must find exactly what the ordered map holds.
struct SlotsCase {
  const char* name;
  std::uint64_t (*hash_of)(int key);
};

class NodeDbHashSlotsTest : public ::testing::TestWithParam<SlotsCase> {};

TEST_P(NodeDbHashSlotsTest, FindsWhatAnOrderedMapHolds) {
  const SlotsCase& c = GetParam();
  marlo::NodeDbHashSlots<int> slots;
  std::map<int, bool> reference;
  std::uint32_t seed = 7;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int op = 0; op < 4000; ++op) {
    const int key = static_cast<int>(next(40));
    const std::size_t hash = c.hash_of(key);
    auto is_key = [key](int value) { return value == key; };
    auto* slot = slots.Find(hash, is_key);
    ASSERT_EQ(slot != nullptr, reference.count(key) == 1) << "op " << op;
    if (next(3) == 0 && op % 500 != 499) {
      if (!slot) {
        slots.Insert(hash, key);
        reference[key] = true;
      }
    } else if (slot) {
      slots.Erase(slot);
      reference.erase(key);
    }
    if (op % 500 == 499) {
      slots.Clear();
      reference.clear();
    }
    ASSERT_EQ(slots.size(), reference.size());
    for (int k = 0; k < 40; ++k) {
      ASSERT_EQ(slots.Find(c.hash_of(k), [k](int value) { return value == k; }) != nullptr,
                reference.count(k) == 1)
          << "op " << op << " key " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    NodeDbHash, NodeDbHashSlotsTest,
    ::testing::Values(
        SlotsCase{"spread", [](int key) { return marlo::NodeDbKeyHash(std::to_string(key)); }},
        SlotsCase{"one_home_at_the_end",
                  [](int key) { return (static_cast<std::uint64_t>(key + 1) << 32) | 15u; }},
        SlotsCase{"two_homes", [](int key) {
                    return (static_cast<std::uint64_t>(key + 1) << 32) | (key % 2 ? 14u : 3u);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

struct Item {
  std::string key;
  std::string GetKey() const { return key; }
};

using Marks = marlo::NodeDbMarks<Item>;
using NodePtr = std::shared_ptr<marlo::ContentNode<Item>>;

// Marks set, replaced, erased (the last entry filling the hole) and cleared agree with an ordered
// map, and a cleared set of marks releases its nodes.
TEST(NodeDbMarksTest, FollowAnOrderedMap) {
  Marks marks;
  std::map<std::string, NodePtr> reference;
  std::vector<NodePtr> nodes;
  for (int i = 0; i < 8; ++i) nodes.push_back(std::make_shared<marlo::ContentNode<Item>>());
  std::uint32_t seed = 99;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int op = 0; op < 3000; ++op) {
    const std::string key = "key-" + std::to_string(next(30));
    const std::uint32_t what = next(10);
    if (what < 6) {
      const NodePtr& node = nodes[next(8)];
      marks.Set(key, node);
      reference[key] = node;
    } else if (what < 9) {
      EXPECT_EQ(marks.erase(key), reference.erase(key));
    } else if (op % 7 == 0) {
      marks.clear();
      reference.clear();
    }
    ASSERT_EQ(marks.size(), reference.size());
    std::map<std::string, NodePtr> walked(marks.begin(), marks.end());
    ASSERT_EQ(walked, reference) << "op " << op;
    for (const auto& [k, node] : reference) {
      auto it = marks.find(k);
      ASSERT_NE(it, marks.end());
      EXPECT_EQ(it->second, node);
    }
    EXPECT_EQ(marks.count(key), reference.count(key));
  }
  marks.clear();
  reference.clear();
  for (const auto& node : nodes) EXPECT_EQ(node.use_count(), 1);
}

TEST(NodeDbMarksTest, SwapExchangesTheMarks) {
  Marks a, b;
  auto node = std::make_shared<marlo::ContentNode<Item>>();
  a.Set("x", node);
  a.Set("y", node);
  b.Set("z", node);
  a.swap(b);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(a.count("z"), 1u);
  EXPECT_EQ(b.size(), 2u);
  EXPECT_EQ(b.count("x"), 1u);
  EXPECT_EQ(b.count("z"), 0u);
}

// The key hash reads every byte of keys of every length (short keys, word-sized ones, and
// longer ones whose last word overlaps the one before it), is never 0, and spreads keys that
// differ in one character over the low bits that pick a home slot.
TEST(NodeDbKeyHashTest, EveryByteCountsAndLowBitsSpread) {
  for (std::size_t size = 0; size <= 40; ++size) {
    const std::string key(size, 'k');
    EXPECT_EQ(marlo::NodeDbKeyHash(key), marlo::NodeDbKeyHash(std::string(key)));
    EXPECT_NE(marlo::NodeDbKeyHash(key), 0u);
    if (size > 0) {
      EXPECT_NE(marlo::NodeDbKeyHash(key), marlo::NodeDbKeyHash(std::string(size - 1, 'k')));
    }
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = key;
      changed[at] = 'j';
      EXPECT_NE(marlo::NodeDbKeyHash(changed), marlo::NodeDbKeyHash(key))
          << "size " << size << ", byte " << at;
    }
  }
  // Order ids and symbols that differ in their last characters fill most of 1,024 home slots.
  std::set<std::size_t> homes;
  for (int i = 0; i < 1024; ++i) homes.insert(marlo::NodeDbKeyHash("SHFE.cu" + std::to_string(i)) & 1023);
  EXPECT_GT(homes.size(), 600u);
}

}  // namespace
