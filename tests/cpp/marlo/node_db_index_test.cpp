// Tests of the store's hash indexes beside its key order: type maps and view contents stay in
// key order and find the same nodes after keys leave and come back; step marks in no order
// still run the step callbacks in key order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "marlo/node_db.h"

namespace {

struct Entry {
  std::string key;
  int value = 0;
  std::string GetKey() const { return key; }
};

using Db = marlo::NodeDb<Entry>;

std::shared_ptr<Entry> MakeEntry(const std::string& key, int value) {
  auto entry = std::make_shared<Entry>();
  entry->key = key;
  entry->value = value;
  return entry;
}

template <typename Map>
std::vector<std::string> Keys(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

// Writes (key, value); a value of 0 removes the key.
struct Write {
  const char* key;
  int value;
};

TEST(NodeDbIndexTest, TypeMapAndViewContentFollowRemovalsAndReturnsInKeyOrder) {
  const std::vector<Write> writes = {
      {"m", 1}, {"c", 1}, {"x", 1}, {"a", 1}, {"c", 0}, {"m", -1}, {"c", 2}, {"zz", 0}, {"x", 0},
  };
  Db db;
  auto positive = db.CreateView<Entry>(
      [](const std::shared_ptr<const Entry>& entry) { return entry->value > 0; }, nullptr);
  for (const auto& write : writes) {
    if (write.value == 0) {
      db.WriteRecord<Entry>(write.key, nullptr);
    } else {
      db.ReplaceRecord(MakeEntry(write.key, write.value));
    }
  }
  const auto& map = db.readers.front()->GetRecords<Entry>();
  EXPECT_EQ(Keys(map), (std::vector<std::string>{"a", "c", "m"}));
  EXPECT_EQ(Keys(positive->GetContent()), (std::vector<std::string>{"a", "c"}));
  for (const auto& [key, node] : positive->GetContent()) EXPECT_EQ(map.at(key), node);
  // A later write of a present key finds its node again; a view made now sees the same nodes.
  auto c = map.at("c");
  EXPECT_EQ(db.ReplaceRecord(MakeEntry("c", 3)), c);
  EXPECT_EQ(positive->GetContent().at("c"), c);
  auto all = db.CreateView<Entry>(nullptr, nullptr);
  EXPECT_EQ(all->GetContent(), map);
}

TEST(NodeDbIndexTest, StepCallbacksRunInKeyOrderOverManyMarks) {
  Db db;
  auto view = db.CreateView<Entry>(nullptr, nullptr);
  std::vector<std::string> seen;
  view->AddStepCallback("log", [&](auto node) { seen.push_back(node->record->key); });
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) expected.push_back("k" + std::to_string(1000 + i));
  for (int i = 199; i >= 0; --i) db.ReplaceRecord(MakeEntry(expected[(i * 7) % 200], i + 1));
  db.FinishStep();
  EXPECT_EQ(view->GetStepChanges().size(), 200u);
  EXPECT_EQ(seen, expected);
}

}  // namespace
