// Tests of the enum text tables: their exact contents in both directions, lookups of codes and
// texts that have no entry, the stock tables, and the serializer's copies of the global tables.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "text/field_mapping.h"

namespace {

using namespace BexaSdk2;
namespace md = marlo::md;
namespace future = marlo::future;
namespace security = marlo::security;

// The table holds exactly `pairs`: each code gives its text, each text gives its code, and there
// are no further entries.
template <typename Table, typename E = typename Table::key_type>
void ExpectExactTable(const char* name, const Table& table,
                      const std::vector<std::pair<int, const char*>>& pairs) {
  SCOPED_TRACE(name);
  EXPECT_EQ(table.size(), pairs.size());
  for (const auto& [code, text] : pairs) {
    SCOPED_TRACE(text);
    EXPECT_STREQ(TextOf(table, static_cast<E>(code)), text);
    std::optional<E> value = ValueOf(table, text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(static_cast<int>(*value), code);
  }
}

TEST(FieldMappingTest, GlobalTablesHoldExactlyTheirPairs) {
  ExpectExactTable("ins_class", g_ins_class.Entries(),
                   {{1, "CONT"}, {2, "FUTURE"}, {4, "OPTION"}, {8, "COMBINE"}, {16, "INDEX"},
                    {32, "SPOT"}, {64, "STOCK"}, {128, "BOND"}, {256, "FUND"}});
  ExpectExactTable("price_type", g_price_type.Entries(),
                   {{0, "LIMIT"}, {1, "ANY"}, {2, "BEST"}, {3, "FIVELEVEL"}, {4, "INVALID"}});
  ExpectExactTable("volume_condition", g_order_volume_condition.Entries(),
                   {{0, "ANY"}, {1, "MIN"}, {2, "ALL"}, {3, "INVALID"}});
  ExpectExactTable("time_condition", g_order_time_condition.Entries(),
                   {{1, "IOC"}, {2, "GFS"}, {3, "GFD"}, {4, "GTD"}, {5, "GTC"}, {6, "GFA"},
                    {7, "INVALID"}});
  ExpectExactTable("order_status", g_order_status.Entries(), {{1, "ALIVE"}, {2, "FINISHED"}});
  ExpectExactTable("direction", g_direction_mapping.Entries(),
                   {{0, "BUY"}, {1, "SELL"}, {2, "INVALID"}});
  ExpectExactTable("offset", g_offset_mapping.Entries(),
                   {{0, "OPEN"}, {1, "CLOSE"}, {2, "CLOSETODAY"}, {3, "CLOSEYESTERDAY"},
                    {4, "OPENANDCLOSE"}, {5, "CLOSEANDOPEN"}, {6, "INVALID"}});
  ExpectExactTable("option_class", g_option_class_mapping.Entries(), {{1, "CALL"}, {2, "PUT"}});
  ExpectExactTable("exercise_type", g_option_exe_class_mapping.Entries(), {{1, "A"}, {2, "E"}});
}

TEST(FieldMappingTest, StockTablesHoldExactlyTheirPairs) {
  ExpectExactTable("stock direction", StockDirectionMapping(), {{0, "BUY"}, {1, "SELL"}});
  ExpectExactTable("stock price_type", StockPriceTypeMapping(), {{0, "LIMIT"}, {1, "ANY"}});
  ExpectExactTable("stock status", StockOrderStatusMapping(), {{0, "ALIVE"}, {1, "FINISHED"}});
}

TEST(FieldMappingTest, FieldMappingOverloadsAgreeWithTheirEntries) {
  EXPECT_STREQ(TextOf(g_offset_mapping, future::kCloseToday), "CLOSETODAY");
  EXPECT_EQ(ValueOf(g_offset_mapping, "CLOSETODAY"), future::kCloseToday);
  EXPECT_STREQ(TextOf(g_direction_mapping, future::kSell), "SELL");
  EXPECT_EQ(ValueOf(g_direction_mapping, std::string("BUY")), future::kBuy);
}

TEST(FieldMappingTest, CodeWithoutEntryGivesEmptyTextAndLeavesTableUnchanged) {
  EXPECT_STREQ(TextOf(g_direction_mapping, static_cast<future::Direction>(7)), "");
  EXPECT_EQ(g_direction_mapping.Entries().size(), 3u);
  EXPECT_EQ(g_direction_mapping.Entries().count(static_cast<future::Direction>(7)), 0u);

  // Two bits together are no product class.
  EXPECT_STREQ(TextOf(g_ins_class, static_cast<md::ProductClass>(3)), "");
  EXPECT_EQ(g_ins_class.Entries().size(), 9u);

  // Status 0 means "not yet set" for a futures order but "alive" for a stock order.
  EXPECT_STREQ(TextOf(g_order_status, future::kStatusUnset), "");
  EXPECT_EQ(g_order_status.Entries().size(), 2u);
  EXPECT_STREQ(TextOf(StockOrderStatusMapping(), security::kAlive), "ALIVE");

  EXPECT_STREQ(TextOf(g_order_time_condition, static_cast<future::OrderTimeCondition>(0)), "");
  EXPECT_STREQ(TextOf(g_order_time_condition, static_cast<future::OrderTimeCondition>(3)), "GFD");
  EXPECT_EQ(g_order_time_condition.Entries().size(), 7u);

  EXPECT_STREQ(TextOf(g_option_class_mapping, static_cast<md::OptionClass>(0)), "");
  EXPECT_EQ(g_option_class_mapping.Entries().size(), 2u);

  EXPECT_STREQ(TextOf(StockDirectionMapping(), static_cast<security::Direction>(2)), "");
}

TEST(FieldMappingTest, TextLookupIsExactAndCaseSensitive) {
  EXPECT_EQ(ValueOf(g_direction_mapping, "SELL"), future::kSell);
  const std::vector<std::string> not_found = {
      "buy", "Buy", "", "BU", "BUYX", " BUY", "SELL ", std::string("BUY\0", 4), "2"};
  for (const std::string& text : not_found) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ValueOf(g_direction_mapping, text).has_value());
  }
  EXPECT_EQ(g_direction_mapping.Entries().size(), 3u);

  // The same text in different tables gives each table's own code.
  EXPECT_EQ(ValueOf(g_price_type, "ANY"), future::kAny);
  EXPECT_EQ(ValueOf(g_order_volume_condition, "ANY"), future::kVolumeAny);
  EXPECT_EQ(ValueOf(StockOrderStatusMapping(), "FINISHED"), security::kFinished);
  EXPECT_EQ(ValueOf(g_order_status, "FINISHED"), future::kFinished);
}

TEST(FieldMappingTest, StockTablesAreFreshOnEveryCall) {
  auto first = StockDirectionMapping();
  first.erase(security::kBuy);
  first[security::kSell] = "CHANGED";
  EXPECT_STREQ(TextOf(StockDirectionMapping(), security::kBuy), "BUY");
  EXPECT_STREQ(TextOf(StockDirectionMapping(), security::kSell), "SELL");
}

// The copy behind DefineEnum has the global table's entries, is a separate object, and is the same
// object on every call.
template <typename E>
void ExpectCopyOf(const char* name, const FieldMapping<E>& global) {
  SCOPED_TRACE(name);
  FieldSerializer* serializer = nullptr;
  const FieldMapping<E>& copy = DefineEnum(serializer, E{});
  EXPECT_NE(&copy, &global);
  EXPECT_EQ(&copy, &DefineEnum(serializer, E{}));
  ASSERT_EQ(copy.Entries().size(), global.Entries().size());
  auto it = copy.Entries().begin();
  for (const auto& [value, text] : global.Entries()) {
    EXPECT_EQ(it->first, value);
    EXPECT_STREQ(it->second, text);
    ++it;
  }
}

TEST(FieldMappingTest, DefineEnumCopiesEqualTheGlobalTables) {
  ExpectCopyOf("ins_class", g_ins_class);
  ExpectCopyOf("price_type", g_price_type);
  ExpectCopyOf("volume_condition", g_order_volume_condition);
  ExpectCopyOf("time_condition", g_order_time_condition);
  ExpectCopyOf("order_status", g_order_status);
  ExpectCopyOf("direction", g_direction_mapping);
  ExpectCopyOf("offset", g_offset_mapping);
  ExpectCopyOf("option_class", g_option_class_mapping);
  ExpectCopyOf("exercise_type", g_option_exe_class_mapping);
}

// Renderings on several threads read the copies at the same time; each thread must see the one
// complete copy (run under the thread sanitizer build to check for races).
TEST(FieldMappingTest, DefineEnumCopiesAreSharedAcrossThreads) {
  constexpr int kThreads = 4;
  std::vector<const void*> seen(kThreads);
  std::vector<std::string> texts(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &seen, &texts] {
      const auto& table = DefineEnum(static_cast<FieldSerializer*>(nullptr), future::Offset{});
      seen[i] = &table;
      texts[i] = TextOf(table, future::kCloseYesterday);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(texts[i], "CLOSEYESTERDAY");
  }
}

}  // namespace
