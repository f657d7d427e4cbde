// Tests of the SQLite trading-unit store: recording units, deleting one unit or all of an
// account's units, persistence in the file, and keys that look like SQL.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../support/temp_dir.h"
#include "core/counter/trading_unit_db.h"

namespace {

using marlo::core::TradingUnitDb;

class TradingUnitDbTest : public ::testing::Test {
 protected:
  const test_support::TempDir temp{"trading_unit_db_test_"};
  const std::filesystem::path dir{temp.Path()};
  const std::string path{(dir / "trade_unit.db").string()};
};

TEST_F(TradingUnitDbTest, DeletesOneUnitOrAllUnitsOfAnAccount) {
  {
    TradingUnitDb db(path);
    for (int unit : {5, 1, 3, 3}) db.RecordUnit("a", unit);
    db.RecordUnit("b", 2);
    EXPECT_EQ(db.ListUnits("a"), (std::vector<int>{1, 3, 5}));
    db.DeleteTradingUnits("a", 3);
    EXPECT_EQ(db.ListUnits("a"), (std::vector<int>{1, 5}));
  }
  // The data is in the file: a new manager over the same path sees it.
  TradingUnitDb reopened(path);
  EXPECT_EQ(reopened.ListUnits("a"), (std::vector<int>{1, 5}));
  reopened.DeleteTradingUnits("a", 0);
  EXPECT_TRUE(reopened.ListUnits("a").empty());
  EXPECT_EQ(reopened.ListUnits("b"), std::vector<int>{2});
  reopened.DeleteTradingUnits("nobody", 0);  // nothing to delete is no error
}

TEST_F(TradingUnitDbTest, KeysAreDataNotSql) {
  TradingUnitDb db(path);
  const std::string key = "x'; DROP TABLE trading_unit; --";
  db.RecordUnit(key, 7);
  db.RecordUnit("other", 8);
  EXPECT_EQ(db.ListUnits(key), std::vector<int>{7});
  db.DeleteTradingUnits(key, 0);
  EXPECT_TRUE(db.ListUnits(key).empty());
  EXPECT_EQ(db.ListUnits("other"), std::vector<int>{8});
}

TEST_F(TradingUnitDbTest, EmptyPathKeepsDataInMemoryAndBadPathFails) {
  TradingUnitDb memory("");
  memory.RecordUnit("a", 4);
  EXPECT_EQ(memory.ListUnits("a"), std::vector<int>{4});
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  TradingUnitDb bad((dir / "missing" / "trade_unit.db").string());
  EXPECT_THROW(bad.DeleteTradingUnits("a", 0), std::runtime_error);
}

}  // namespace
