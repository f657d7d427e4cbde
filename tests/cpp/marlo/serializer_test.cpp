// Tests of the JSON serializer template: saving and loading every value kind, the exact error
// texts, compact output with NaN and infinities, large integers, byte-order marks and parse errors.
#include "marlo/serializer.h"

#include <gtest/gtest.h>
#include <rapidjson/internal/dtoa.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "marlo/node_db_node.h"
#include "marlo/serializer_writer.h"

namespace serializer_test {

// Only 1, 2 and 4 are listed in the enum tables below. Casting 3 to Color gives a value that no
// table holds, which the tests use as their "not in table" case.
enum Color : int32_t { kRed = 1, kGreen = 2, kBlue = 4 };

// Two-member record used as the nested structure throughout. Describe prints it as {a,"b"}, so a
// member that a load left untouched stays visible.
struct Inner {
  int32_t a = 0;
  std::string b;
};

// One member of type T under the key "v".
template <typename T>
struct One {
  // Value-initialised, so a default One<T> starts from zero, empty or null.
  T v{};
};

// A null member followed by a nested structure that reads without trouble.
struct NullThenNested {
  // Starts at 5 so that a null in the text can be seen to leave it unchanged.
  int32_t first = 5;
  Inner inner;
};

// Declared ahead so DefineEnum can name the serializer type in its parameter list before the class
// body exists.
class TestSerializer;

// The enum table, handed out through a wrapper with Entries() like the entity tables.
struct ColorTable {
  // Returns a reference to the member, so the entries live exactly as long as the ColorTable
  // object.
  const std::map<Color, const char*>& Entries() const { return map; }
  std::map<Color, const char*> map{{kRed, "RED"}, {kGreen, "GREEN"}, {kBlue, "BLUE"}};
};

// The table is a function-local static, built once and shared by every call. The serializer
// pointer is not read, so a null pointer is accepted, as the save test at the end of its section
// does.
const ColorTable& DefineEnum(TestSerializer*, const Color&) {
  static const ColorTable table;
  return table;
}

// Returns a fresh map by value, so each TaggedSerializer owns a separate copy that a test can
// inspect.
std::map<Color, const char*> PlainColorTable() {
  return {{kRed, "RED"}, {kGreen, "GREEN"}, {kBlue, "BLUE"}};
}

// Each DefineStruct overload lists the keys of one type through AddItem. The same definitions
// serve both SaveStruct and LoadStruct. The constructors are inherited so a test can build one
// over a document it owns.
class TestSerializer : public rapid_serialize::Serializer<TestSerializer> {
 public:
  using Serializer::Serializer;

  void DefineStruct(Inner& value) {
    AddItem(value.a, "a");
    AddItem(value.b, "b");
  }
  // One overload covers One<T> for every member type the tables use.
  template <typename T>
  void DefineStruct(One<T>& value) {
    AddItem(value.v, "v");
  }
  void DefineStruct(NullThenNested& value) {
    AddItem(value.first, "first");
    AddItem(value.inner, "inner");
  }
};

// A structure whose enum member goes through AddItemEnum with a table of the definition's own:
// a map member, a table object with Entries(), or a braced list.
struct Tagged {
  Color color = kRed;
};

// The form field picks which of three table shapes reaches AddItemEnum. One test body can
// therefore run the same text through each shape.
class TaggedSerializer : public rapid_serialize::Serializer<TaggedSerializer> {
 public:
  enum TableForm { kMap, kWrapped, kBraced };

  void DefineStruct(Tagged& value) {
    switch (form) {
      case kMap:
        AddItemEnum(value.color, "color", table);
        break;
      case kWrapped:
        // The ColorTable is a temporary that lives only for the duration of this call.
        AddItemEnum(value.color, "color", ColorTable());
        break;
      case kBraced:
        AddItemEnum(value.color, "color", {{kRed, "RED"}, {kGreen, "GREEN"}, {kBlue, "BLUE"}});
        break;
    }
  }
  // After an unlisted value is saved, a test checks that this map still holds three entries.
  // Looking up a missing value must therefore not insert into it.
  std::map<Color, const char*> table = PlainColorTable();
  TableForm form = kMap;
};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions that
// return void.
template <typename T>
std::string SaveText(T value) {
  TestSerializer serializer;
  serializer.SaveStruct(value);
  std::string text;
  EXPECT_TRUE(serializer.ToString(&text));
  return text;
}

// Each Describe overload turns a value into a string so a whole outcome can be compared with one
// EXPECT_EQ. Strings are quoted so that an empty string and a missing one read differently.
std::string Describe(const std::string& value) { return "\"" + value + "\""; }
std::string Describe(bool value) { return value ? "true" : "false"; }
std::string Describe(int32_t value) { return std::to_string(value); }
std::string Describe(int64_t value) { return std::to_string(value); }
// NaN gets a fixed spelling. Precision 17 prints enough digits to tell any two doubles apart, and
// infinity prints as "inf".
std::string Describe(double value) {
  if (std::isnan(value)) return "nan";
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}
// The "f" prefix keeps float rows distinct from double rows. Widening a float to double is exact.
std::string Describe(float value) { return "f" + Describe(static_cast<double>(value)); }
// Prints the numeric value, so kBlue reads "color4" and the unlisted 3 reads "color3".
std::string Describe(Color value) { return "color" + std::to_string(static_cast<int>(value)); }
std::string Describe(const Inner& value) {
  return "{" + std::to_string(value.a) + "," + Describe(value.b) + "}";
}
template <typename T>
std::string Describe(const std::vector<T>& values) {
  std::string out = "[";
  for (const auto& value : values) out += Describe(value) + ";";
  return out + "]";
}
std::string Describe(const std::set<std::string>& values) {
  std::string out = "set[";
  for (const auto& value : values) out += Describe(value) + ";";
  return out + "]";
}
template <typename V>
std::string Describe(const std::map<std::string, V>& values) {
  std::string out = "map{";
  for (const auto& [key, value] : values) out += key + "=" + Describe(value) + ";";
  return out + "}";
}
std::string Describe(const std::shared_ptr<Inner>& value) {
  return value ? Describe(*value) : "empty";
}
// The "const" prefix shows which pointer overload produced the text, so the pointer-to-const load
// rows can be told apart.
std::string Describe(const std::shared_ptr<const Inner>& value) {
  return value ? "const" + Describe(*value) : "empty";
}
// A store node shows its live record only; the other slots must not matter.
std::string Describe(const marlo::ContentNode<Inner>& node) {
  return node.record ? "node" + Describe(*node.record) : "node()";
}
std::string Describe(const std::shared_ptr<marlo::ContentNode<Inner>>& value) {
  return value ? Describe(*value) : "empty";
}

// Parses `text`, loads One<T> starting from `initial`, and describes the outcome: the member's
// value and the failed flag, or the text of the exception thrown.
template <typename T>
std::string LoadOutcome(const std::string& text, T initial) {
  TestSerializer serializer;
  EXPECT_TRUE(serializer.ParseText(text)) << text;
  // The load starts from `initial`, so members the text does not set keep a known value.
  One<T> value{initial};
  try {
    serializer.LoadStruct(value);
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(serializer.current_value, nullptr);
    return std::string("throw: ") + error.what();
  }
  EXPECT_EQ(serializer.current_value, nullptr);
  // For example, loading null into an int starting at 1 yields "1 failed".
  return Describe(value.v) + (serializer.failed ? " failed" : "");
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The run callable is invoked only when the table reaches this row, so every row builds its own
// serializer.
struct TextCase {
  std::string name;
  std::function<std::string()> run;
  std::string expected;
};

// EXPECT rather than ASSERT lets every row run after a failing one, and the row name labels each
// failure.
void RunTable(const std::vector<TextCase>& cases) {
  for (const auto& row : cases) {
    EXPECT_EQ(row.run(), row.expected) << row.name;
  }
}

// Rows of note: an integral double keeps its ".0"; NaN and the infinities are written as bare
// literals; a float is written through its double value; an unlisted enum value becomes an empty
// string; sets and maps come out in key order whatever order they were built in.
TEST(SerializerSave, EveryKindRendersCompactly) {
  std::map<std::string, std::shared_ptr<Inner>> links{
      {"x", nullptr}, {"y", std::make_shared<Inner>(Inner{1, "q"})}};
  RunTable({
      {"string escapes", [] { return SaveText(One<std::string>{"a\"b\\c\n\t/é"}); },
       "{\"v\":\"a\\\"b\\\\c\\n\\t/é\"}"},
      {"string with NUL", [] { return SaveText(One<std::string>{std::string("a\0b", 3)}); },
       "{\"v\":\"a\\u0000b\"}"},
      {"chinese text unchanged", [] { return SaveText(One<std::string>{"账户"}); },
       "{\"v\":\"账户\"}"},
      {"bool", [] { return SaveText(One<bool>{true}); }, "{\"v\":true}"},
      {"int32 min", [] { return SaveText(One<int32_t>{INT32_MIN}); }, "{\"v\":-2147483648}"},
      {"int64 max", [] { return SaveText(One<int64_t>{INT64_MAX}); },
       "{\"v\":9223372036854775807}"},
      {"int64 min", [] { return SaveText(One<int64_t>{INT64_MIN}); },
       "{\"v\":-9223372036854775808}"},
      {"double integral", [] { return SaveText(One<double>{2.0}); }, "{\"v\":2.0}"},
      {"double shortest", [] { return SaveText(One<double>{0.1}); }, "{\"v\":0.1}"},
      {"double 0.1+0.2", [] { return SaveText(One<double>{0.1 + 0.2}); },
       "{\"v\":0.30000000000000004}"},
      {"double exponent", [] { return SaveText(One<double>{1e21}); }, "{\"v\":1e21}"},
      {"double NaN", [] { return SaveText(One<double>{kNaN}); }, "{\"v\":NaN}"},
      {"double infinity", [] { return SaveText(One<double>{kInf}); }, "{\"v\":Infinity}"},
      {"double -infinity", [] { return SaveText(One<double>{-kInf}); }, "{\"v\":-Infinity}"},
      {"float as double", [] { return SaveText(One<float>{0.1f}); },
       "{\"v\":0.10000000149011612}"},
      {"enum", [] { return SaveText(One<Color>{kGreen}); }, "{\"v\":\"GREEN\"}"},
      {"enum not in table", [] { return SaveText(One<Color>{static_cast<Color>(3)}); },
       "{\"v\":\"\"}"},
      {"nested", [] { return SaveText(One<Inner>{{7, "x"}}); }, "{\"v\":{\"a\":7,\"b\":\"x\"}}"},
      {"vector", [] { return SaveText(One<std::vector<int32_t>>{{3, 1, 2}}); },
       "{\"v\":[3,1,2]}"},
      {"empty vector", [] { return SaveText(One<std::vector<int32_t>>{}); }, "{\"v\":[]}"},
      {"vector of structures",
       [] { return SaveText(One<std::vector<Inner>>{{{1, "a"}, {2, "b"}}}); },
       "{\"v\":[{\"a\":1,\"b\":\"a\"},{\"a\":2,\"b\":\"b\"}]}"},
      {"vector of enums", [] { return SaveText(One<std::vector<Color>>{{kBlue, kRed}}); },
       "{\"v\":[\"BLUE\",\"RED\"]}"},
      {"set in order", [] { return SaveText(One<std::set<std::string>>{{"b", "a", "c"}}); },
       "{\"v\":[\"a\",\"b\",\"c\"]}"},
      {"map in key order",
       [] { return SaveText(One<std::map<std::string, int32_t>>{{{"b", 2}, {"a", 1}}}); },
       "{\"v\":{\"a\":1,\"b\":2}}"},
      {"map of pointers", [&] { return SaveText(One<decltype(links)>{links}); },
       "{\"v\":{\"x\":null,\"y\":{\"a\":1,\"b\":\"q\"}}}"},
  });
}

// Saving the unlisted value 3 writes an empty string and must not grow the table. The loop then
// saves kBlue through each of the three table shapes.
TEST(SerializerSave, TableEnumsLeaveTheirTablesUnchanged) {
  TaggedSerializer serializer;
  Tagged tagged{static_cast<Color>(3)};
  serializer.SaveStruct(tagged);
  std::string text;
  // The result of ToString is ignored here; only the text is checked.
  serializer.ToString(&text);
  EXPECT_EQ(text, "{\"color\":\"\"}");
  EXPECT_EQ(serializer.table.size(), 3u);

  tagged.color = kBlue;
  for (auto form :
       {TaggedSerializer::kMap, TaggedSerializer::kWrapped, TaggedSerializer::kBraced}) {
    serializer.form = form;
    serializer.SaveStruct(tagged);
    serializer.ToString(&text);
    EXPECT_EQ(text, "{\"color\":\"BLUE\"}") << form;
  }

  // The plain DefineEnum path gives the same empty string for an unlisted value.
  EXPECT_EQ(SaveText(One<Color>{static_cast<Color>(3)}), "{\"v\":\"\"}");
  TestSerializer* none = nullptr;
  EXPECT_EQ(DefineEnum(none, kRed).Entries().size(), 3u);
}

// Neither the parsed array nor the first save survives: only the last SaveStruct is in the text.
// ToString replaces what `text` held rather than appending to it.
TEST(SerializerSave, SaveStructReplacesWhatTheDocumentHeld) {
  TestSerializer serializer;
  ASSERT_TRUE(serializer.ParseText("[1,2]"));
  serializer.SaveStruct(One<int32_t>{1});
  serializer.SaveStruct(Inner{2, "z"});
  std::string text = "old content";
  EXPECT_TRUE(serializer.ToString(&text));
  EXPECT_EQ(text, "{\"a\":2,\"b\":\"z\"}");
  EXPECT_EQ(serializer.current_value, nullptr);
}

// A key defined twice is written twice, and a computed value can be saved from a temporary.
class TwiceSerializer : public rapid_serialize::Serializer<TwiceSerializer> {
 public:
  // The same key is written twice. The second value, a + 1, is a temporary, which AddItem accepts
  // while saving.
  void DefineStruct(Inner& value) {
    AddItem(value.a, "a");
    AddItem(value.a + 1, "a");
  }
};

TEST(SerializerSave, KeysAreWrittenAsDefined) {
  TwiceSerializer serializer;
  serializer.SaveStruct(Inner{4, ""});
  std::string text;
  serializer.ToString(&text);
  EXPECT_EQ(text, "{\"a\":4,\"a\":5}");
}

// Keys built at run time in storage that is gone before the text is written: a const array on
// the stack of a helper (reused by the next call) and a std::string's text, long and short.
class LocalKeySerializer : public rapid_serialize::Serializer<LocalKeySerializer> {
 public:
  // Every key's storage is gone before ToString runs. The expected text shows distinct, correct
  // names, so each key must be copied into the document when it is added.
  void DefineStruct(Inner& value) {
    for (char digit : {'1', '2'}) AddNumbered(value.a, digit);
    // "text_b" is short enough for std::string to keep in place, while the long name is kept on
    // the heap. Both storage paths are covered.
    for (const char* name : {"b", "a_rather_long_member_name"}) {
      std::string key = std::string("text_") + name;
      AddItem(value.b, key.c_str());
    }
  }

 private:
  // Both calls reuse the same stack array. A key kept by pointer would show the digit of the later
  // call for both members.
  void AddNumbered(int32_t& member, char digit) {
    const char key[] = {'n', 'u', 'm', 'b', 'e', 'r', '_', 'o', 'f', '_', 't', 'h', 'e', '_',
                        'm', 'e', 'm', 'b', 'e', 'r', '_', digit, '\0'};
    AddItem(member, key);
  }
};

TEST(SerializerSave, KeysBuiltInPassingStorageAreCopied) {
  LocalKeySerializer serializer;
  serializer.SaveStruct(Inner{3, "x"});
  std::string text;
  serializer.ToString(&text);
  EXPECT_EQ(text,
            "{\"number_of_the_member_1\":3,\"number_of_the_member_2\":3,\"text_b\":\"x\","
            "\"text_a_rather_long_member_name\":\"x\"}");
}

// Without a SaveStruct there is no object open to add a member to, and AddItem is expected to
// throw logic_error.
TEST(SerializerSave, WritingOutsideAnObjectIsRefused) {
  TestSerializer serializer;
  int32_t value = 1;
  EXPECT_THROW(serializer.AddItem(value, "v"), std::logic_error);
}

// Rows of note: null sets the failed flag and keeps the old value, while an absent key or a
// non-object root keeps it without the flag. Of duplicate keys, the first is read. An int
// truncates a fraction toward zero (7.9 gives 7, -7.9 gives -7) but only flags a string or an
// out-of-range number. An int64 throws on the same inputs. A double turns a string, a bool or an
// integer beyond int32 into NaN without flagging.
TEST(SerializerLoad, ScalarKinds) {
  RunTable({
      {"string", [] { return LoadOutcome<std::string>("{\"v\":\"abc\"}", "old"); }, "\"abc\""},
      {"string stops at NUL", [] { return LoadOutcome<std::string>("{\"v\":\"a\\u0000b\"}", ""); },
       "\"a\""},
      {"string of a number", [] { return LoadOutcome<std::string>("{\"v\":1}", "old"); },
       "throw: type dismatch, expected: string"},
      {"string null", [] { return LoadOutcome<std::string>("{\"v\":null}", "old"); },
       "\"old\" failed"},
      {"string absent", [] { return LoadOutcome<std::string>("{\"w\":1}", "old"); }, "\"old\""},
      {"root not an object", [] { return LoadOutcome<std::string>("[\"v\"]", "old"); }, "\"old\""},
      {"first of duplicate keys",
       [] { return LoadOutcome<std::string>("{\"v\":\"1\",\"v\":\"2\"}", ""); },
       "\"1\""},
      {"bool", [] { return LoadOutcome<bool>("{\"v\":true}", false); }, "true"},
      {"bool of a number", [] { return LoadOutcome<bool>("{\"v\":1}", false); },
       "throw: type dismatch, expected: boolean"},
      {"int", [] { return LoadOutcome<int32_t>("{\"v\":-7}", 1); }, "-7"},
      {"int of a fraction", [] { return LoadOutcome<int32_t>("{\"v\":7.9}", 1); }, "7"},
      {"int of a negative fraction", [] { return LoadOutcome<int32_t>("{\"v\":-7.9}", 1); }, "-7"},
      {"int of a string", [] { return LoadOutcome<int32_t>("{\"v\":\"7\"}", 1); }, "1 failed"},
      {"int out of range", [] { return LoadOutcome<int32_t>("{\"v\":2147483648}", 1); },
       "1 failed"},
      {"int of NaN", [] { return LoadOutcome<int32_t>("{\"v\":NaN}", 1); }, "1 failed"},
      {"int null", [] { return LoadOutcome<int32_t>("{\"v\":null}", 1); }, "1 failed"},
      {"int64 max", [] { return LoadOutcome<int64_t>("{\"v\":9223372036854775807}", 0); },
       "9223372036854775807"},
      {"int64 min", [] { return LoadOutcome<int64_t>("{\"v\":-9223372036854775808}", 0); },
       "-9223372036854775808"},
      {"int64 of a fraction", [] { return LoadOutcome<int64_t>("{\"v\":1.5}", 0); },
       "throw: type dismatch, expected: number"},
      {"int64 beyond 64 bits",
       [] { return LoadOutcome<int64_t>("{\"v\":9223372036854775808}", 0); },
       "throw: type dismatch, expected: number"},
      {"int64 of a string", [] { return LoadOutcome<int64_t>("{\"v\":\"1\"}", 0); },
       "throw: type dismatch, expected: number"},
      {"double of an int", [] { return LoadOutcome<double>("{\"v\":7}", 0.0); }, "7"},
      {"double", [] { return LoadOutcome<double>("{\"v\":1.5}", 0.0); }, "1.5"},
      {"double of a large int", [] { return LoadOutcome<double>("{\"v\":2147483648}", 0.0); },
       "nan"},
      {"double of a string", [] { return LoadOutcome<double>("{\"v\":\"1\"}", 0.0); }, "nan"},
      {"double of a bool", [] { return LoadOutcome<double>("{\"v\":true}", 0.0); }, "nan"},
      {"double NaN literal", [] { return LoadOutcome<double>("{\"v\":NaN}", 0.0); }, "nan"},
      {"double Infinity", [] { return LoadOutcome<double>("{\"v\":Infinity}", 0.0); }, "inf"},
      {"double -Infinity", [] { return LoadOutcome<double>("{\"v\":-Infinity}", 0.0); }, "-inf"},
      {"double null", [] { return LoadOutcome<double>("{\"v\":null}", 3.0); }, "3 failed"},
      {"float", [] { return LoadOutcome<float>("{\"v\":1.5}", 0.0f); }, "f1.5"},
      {"float of a large int", [] { return LoadOutcome<float>("{\"v\":2147483648}", 0.0f); },
       "fnan"},
  });
}

// With the plain table, unknown text leaves the old value and raises no flag, while a number
// raises the flag. With a table of the definition's own, unknown text throws, and the match is
// case-sensitive ("blue" fails).
TEST(SerializerLoad, EnumKinds) {
  auto tagged = [](const std::string& text,
                   TaggedSerializer::TableForm form = TaggedSerializer::kMap) -> std::string {
    // Each load starts from kGreen, so an untouched result reads "color2".
    TaggedSerializer serializer;
    serializer.form = form;
    EXPECT_TRUE(serializer.ParseText(text));
    Tagged value{kGreen};
    try {
      serializer.LoadStruct(value);
    } catch (const std::invalid_argument& error) {
      return std::string("throw: ") + error.what();
    }
    return Describe(value.color) + (serializer.failed ? " failed" : "");
  };
  RunTable({
      {"enum", [] { return LoadOutcome<Color>("{\"v\":\"BLUE\"}", kRed); }, "color4"},
      {"enum unknown text", [] { return LoadOutcome<Color>("{\"v\":\"PURPLE\"}", kRed); },
       "color1"},
      {"enum of a number", [] { return LoadOutcome<Color>("{\"v\":2}", kRed); }, "color1 failed"},
      {"table enum", [&] { return tagged("{\"color\":\"BLUE\"}"); }, "color4"},
      {"wrapped table enum",
       [&] { return tagged("{\"color\":\"BLUE\"}", TaggedSerializer::kWrapped); },
       "color4"},
      {"braced table enum unknown text",
       [&] { return tagged("{\"color\":\"X\"}", TaggedSerializer::kBraced); },
       "throw: enum match failed"},
      {"table enum unknown text", [&] { return tagged("{\"color\":\"blue\"}"); },
       "throw: enum match failed"},
      {"table enum of a number", [&] { return tagged("{\"color\":4}"); },
       "throw: type dismatch, expected: string"},
      {"table enum null", [&] { return tagged("{\"color\":null}"); }, "color2 failed"},
      {"table enum absent", [&] { return tagged("{}"); }, "color2"},
  });
}

// Rows of note: a nested read sets only the keys present and keeps reading after one member fails.
// A non-object where a structure is expected is skipped silently, while a vector or map given the
// wrong kind raises the flag. A vector is resized to the array's length. A set is replaced and
// deduplicated, so the initial "z" is gone.
TEST(SerializerLoad, NestedAndContainerKinds) {
  using Links = std::map<std::string, std::shared_ptr<Inner>>;
  RunTable({
      {"nested", [] { return LoadOutcome<Inner>("{\"v\":{\"a\":3}}", {1, "k"}); }, "{3,\"k\"}"},
      {"nested member fails",
       [] { return LoadOutcome<Inner>("{\"v\":{\"a\":\"x\",\"b\":\"y\"}}", {1, ""}); },
       "{1,\"y\"} failed"},
      {"nested not an object", [] { return LoadOutcome<Inner>("{\"v\":5}", {1, "k"}); },
       "{1,\"k\"}"},
      {"vector resized", [] { return LoadOutcome<std::vector<int32_t>>("{\"v\":[1]}", {9, 9, 9}); },
       "[1;]"},
      {"vector of structures",
       [] { return LoadOutcome<std::vector<Inner>>("{\"v\":[{\"a\":1},{\"b\":\"c\"}]}", {}); },
       "[{1,\"\"};{0,\"c\"};]"},
      {"vector with a bad element",
       [] { return LoadOutcome<std::vector<int32_t>>("{\"v\":[1,\"x\",3]}", {}); },
       "[1;0;3;] failed"},
      {"vector of a non-array", [] { return LoadOutcome<std::vector<int32_t>>("{\"v\":5}", {4}); },
       "[4;] failed"},
      {"vector of an object",
       [] { return LoadOutcome<std::vector<int32_t>>("{\"v\":{\"0\":1}}", {4}); }, "[4;] failed"},
      {"set",
       [] { return LoadOutcome<std::set<std::string>>("{\"v\":[\"b\",\"a\",\"b\"]}", {"z"}); },
       "set[\"a\";\"b\";]"},
      {"map", [] {
         // The entry "b" whose value fails is erased, while "c", absent from the text, is kept.
         // This row expects no failed flag.
         return LoadOutcome<std::map<std::string, int32_t>>("{\"v\":{\"a\":1,\"b\":\"x\"}}",
                                                             {{"b", 5}, {"c", 3}});
       },
       "map{a=1;c=3;}"},
      {"map of a non-object",
       [] { return LoadOutcome<std::map<std::string, int32_t>>("{\"v\":[1]}", {{"c", 3}}); },
       "map{c=3;} failed"},
      {"map of pointers", [] {
         return LoadOutcome<Links>("{\"v\":{\"x\":null,\"y\":{\"a\":2}}}", {});
       },
       "map{x=empty;y={2,\"\"};}"},
  });
}

using InnerNode = marlo::ContentNode<Inner>;

// A node whose live record is `live` (none when null); the previous-record and snapshot slots hold
// another record so that reading or writing the wrong slot shows.
InnerNode MakeNode(const Inner* live) {
  // The record is copied from *live, so the node does not share the caller's object.
  InnerNode node;
  if (live != nullptr) node.record = std::make_shared<const Inner>(*live);
  node.prev_record = std::make_shared<const Inner>(Inner{-1, "prev"});
  node.snapshot = std::make_shared<const Inner>(Inner{-2, "snapshot"});
  return node;
}

// Store nodes are written and read through their live record; shared pointers through the value
// they point to, an empty one being null.
TEST(SerializerSave, NodesAndPointers) {
  const Inner live{7, "x"};
  using NodeLinks = std::map<std::string, std::shared_ptr<InnerNode>>;
  RunTable({
      {"node as its live record", [&] { return SaveText(One<InnerNode>{MakeNode(&live)}); },
       "{\"v\":{\"a\":7,\"b\":\"x\"}}"},
      {"node without a live record", [] { return SaveText(One<InnerNode>{MakeNode(nullptr)}); },
       "{\"v\":null}"},
      {"pointer", [] { return SaveText(One<std::shared_ptr<Inner>>{std::make_shared<Inner>()}); },
       "{\"v\":{\"a\":0,\"b\":\"\"}}"},
      {"empty pointer", [] { return SaveText(One<std::shared_ptr<const Inner>>{}); },
       "{\"v\":null}"},
      {"map of node pointers",
       [&] {
         return SaveText(One<NodeLinks>{{{"a", nullptr},
                                         {"b", std::make_shared<InnerNode>(MakeNode(nullptr))},
                                         {"c", std::make_shared<InnerNode>(MakeNode(&live))}}});
       },
       "{\"v\":{\"a\":null,\"b\":null,\"c\":{\"a\":7,\"b\":\"x\"}}}"},
  });
}

// A node's read goes into a fresh record that replaces the live one only when the read succeeds. A
// non-object still yields a fresh empty record. A mutable pointee is filled in place, keeping "k",
// while a pointer to const gets a new object.
TEST(SerializerLoad, NodesAndPointers) {
  const Inner old{1, "k"};
  using NodeLinks = std::map<std::string, std::shared_ptr<InnerNode>>;
  RunTable({
      // A fresh zero-initialised record is read and becomes the live record: nothing of the old
      // record is merged in.
      {"node", [&] { return LoadOutcome<InnerNode>("{\"v\":{\"a\":3}}", MakeNode(&old)); },
       "node{3,\"\"}"},
      {"node without a record", [] {
         return LoadOutcome<InnerNode>("{\"v\":{\"b\":\"n\"}}", MakeNode(nullptr));
       },
       "node{0,\"n\"}"},
      {"node whose read fails keeps its record",
       [&] {
         return LoadOutcome<InnerNode>("{\"v\":{\"a\":\"x\",\"b\":\"y\"}}", MakeNode(&old));
       },
       "node{1,\"k\"} failed"},
      {"node of a non-object", [&] { return LoadOutcome<InnerNode>("{\"v\":5}", MakeNode(&old)); },
       "node{0,\"\"}"},
      {"node null", [&] { return LoadOutcome<InnerNode>("{\"v\":null}", MakeNode(&old)); },
       "node{1,\"k\"} failed"},
      {"empty pointer gets a value",
       [] { return LoadOutcome<std::shared_ptr<Inner>>("{\"v\":{\"a\":2}}", nullptr); },
       "{2,\"\"}"},
      {"pointer filled in place", [] {
         return LoadOutcome<std::shared_ptr<Inner>>("{\"v\":{\"a\":2}}",
                                                    std::make_shared<Inner>(Inner{1, "k"}));
       },
       "{2,\"k\"}"},
      {"pointer to const gets a fresh value", [] {
         return LoadOutcome<std::shared_ptr<const Inner>>(
             "{\"v\":{\"a\":2}}", std::make_shared<const Inner>(Inner{1, "k"}));
       },
       "const{2,\"\"}"},
      {"pointer to const whose read fails", [] {
         return LoadOutcome<std::shared_ptr<const Inner>>(
             "{\"v\":{\"a\":\"x\"}}", std::make_shared<const Inner>(Inner{1, "k"}));
       },
       "const{1,\"k\"} failed"},
      // An entry whose read fails is erased; a null value leaves its (new) entry empty.
      {"map of node pointers", [] {
         return LoadOutcome<NodeLinks>(
             "{\"v\":{\"x\":null,\"y\":{\"a\":2},\"z\":{\"a\":\"bad\"}}}", {});
       },
       "map{x=empty;y=node{2,\"\"};} failed"},
  });
}

// Saving leaves the failed flag of an earlier load as it is.
TEST(SerializerSave, SavingNeverLowersTheFailedFlag) {
  // The null makes the load raise the flag. The save that follows must not lower it, yet still
  // writes the value 4 that the load kept.
  TestSerializer serializer;
  ASSERT_TRUE(serializer.ParseText("{\"v\":null}"));
  One<int32_t> value{4};
  serializer.LoadStruct(value);
  ASSERT_TRUE(serializer.failed);
  serializer.SaveStruct(value);
  EXPECT_TRUE(serializer.failed);
  std::string text;
  serializer.ToString(&text);
  EXPECT_EQ(text, "{\"v\":4}");
}

// A failure recorded before a nested structure is read stays recorded after that read succeeds.
TEST(SerializerLoad, NestedReadKeepsAnEarlierFailure) {
  // "first" is null and flags the load, but "inner" is still read in full afterwards. A later load
  // of text without failures ends with the flag down.
  TestSerializer serializer;
  ASSERT_TRUE(serializer.ParseText("{\"first\":null,\"inner\":{\"a\":8,\"b\":\"ok\"}}"));
  NullThenNested value;
  serializer.LoadStruct(value);
  EXPECT_TRUE(serializer.failed);
  EXPECT_EQ(value.first, 5);
  EXPECT_EQ(value.inner.a, 8);
  EXPECT_EQ(value.inner.b, "ok");

  ASSERT_TRUE(serializer.ParseText("{\"first\":1,\"inner\":{\"a\":8}}"));
  serializer.LoadStruct(value);
  EXPECT_FALSE(serializer.failed);
}

TEST(SerializerLoad, DoublesRoundTripExactly) {
  // The values cover a sum with a long expansion, the extremes of the double range, a value with
  // many significant digits, a large exponent form and both infinities.
  const std::vector<double> values{0.1 + 0.2, 5e-324, 1.7976931348623157e308,
                                   -2.2250738585072014e-308,
                                   123456789.12345678, 1e21, kInf, -kInf};
  for (double value : values) {
    std::string text = SaveText(One<double>{value});
    TestSerializer serializer;
    ASSERT_TRUE(serializer.ParseText(text)) << text;
    One<double> loaded;
    serializer.LoadStruct(loaded);
    // Bits are compared with memcmp, so a change of sign or a last-bit rounding difference would
    // show.
    EXPECT_EQ(std::memcmp(&loaded.v, &value, sizeof value), 0) << text;
  }
}

std::string Formatted(double value) {
  char text[rapid_serialize::kDoubleTextCapacity];
  // FormatDouble returns the length of the text it wrote into the buffer, and that length bounds
  // the string.
  return std::string(text, rapid_serialize::FormatDouble(value, text));
}

// Rows of note: integral values keep ".0". Plain notation reaches down to 1e-6, and 1e-7 switches
// to an exponent. Values below 1e21 are written in full with zero padding. Exponents carry no "+"
// and no leading zeros. Negative zero keeps its sign.
TEST(SerializerWriter, DoublesInShortestText) {
  const std::vector<std::pair<double, std::string>> cases{
      {3.0, "3.0"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {1234.5678, "1234.5678"},
      {0.001234, "0.001234"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {123456789012345678901.0, "123456789012345680000.0"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(Formatted(value), text) << text;
}

// Over many doubles the text reads back to the same value and keeps the library's layout. Where
// the library's digits differ, ours are never longer: among texts of equal length they are the
// nearest to the value. Decimal values such as prices come out as the library writes them, or
// shorter.
TEST(SerializerWriter, DoublesReadBackAndKeepTheLibraryLayout) {
  // Even iterations replace the random bits with a three-decimal value. The remainder lies in
  // 0..2000000000, so after subtracting 1e9 and dividing by 1000 the value lies in
  // -1000000.0..1000000.0; for example, 1000001234 gives 1.234.
  std::mt19937_64 generator(20240229);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = generator();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    const bool decimal = i % 2 == 0;
    if (decimal) {
      value = static_cast<double>(static_cast<int64_t>(bits % 2000000001) - 1000000000) / 1000.0;
    }
    // Random bit patterns can be NaN or infinite. Those are skipped because strtod and the library
    // would not give comparable text.
    if (!std::isfinite(value)) continue;
    std::string text = Formatted(value);
    double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    char library[40];
    // The library's own text is the yardstick. A decimal value that differs from it must be
    // strictly shorter, and a random value must never be longer.
    std::string expected(library, rapidjson::internal::dtoa(value, library));
    if (decimal) {
      if (text != expected) {
        ASSERT_LT(text.size(), expected.size()) << text << " " << expected;
      }
    } else {
      ASSERT_LE(text.size(), expected.size()) << text << " " << expected;
    }
  }
}

struct ParseCase {
  std::string name;
  std::string text;
  bool ok;
  rapidjson::ParseErrorCode error;
  // Checked only for rows that fail to parse.
  size_t offset;
  std::string document;  // the document afterwards, as compact text
};

// Offsets are byte positions in the input. In "second value" the next value starts at 8, after the
// 7-byte object and a space. "{\"v\":" fails at its end, 5. With the 3-byte mark, "[1,]" fails at
// 6. A lone trailing mark byte is rejected at 0. After any failure, a fresh serializer's document
// is null.
TEST(SerializerParse, TextForms) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<ParseCase> cases{
      {"plain", "{\"v\":1}", true, rapidjson::kParseErrorNone, 0, "{\"v\":1}"},
      {"byte-order mark", bom + "{\"v\":1}", true, rapidjson::kParseErrorNone, 0, "{\"v\":1}"},
      {"bare literals", " {\"a\":NaN,\"b\":Infinity,\"c\":-Infinity,\"d\":-Inf} ", true,
       rapidjson::kParseErrorNone, 0, "{\"a\":NaN,\"b\":Infinity,\"c\":-Infinity,\"d\":-Infinity}"},
      {"text ends at NUL", std::string("{\"v\":1}\0{}", 10), true, rapidjson::kParseErrorNone, 0,
       "{\"v\":1}"},
      {"second value", "{\"v\":1} {\"v\":2}", false, rapidjson::kParseErrorDocumentRootNotSingular,
       8, "null"},
      {"syntax error", "{\"v\":", false, rapidjson::kParseErrorValueInvalid, 5, "null"},
      {"offset counts the byte-order mark", bom + "[1,]", false, rapidjson::kParseErrorValueInvalid,
       6, "null"},
      {"partial byte-order mark", "\xBF{}", false, rapidjson::kParseErrorValueInvalid, 0, "null"},
      {"empty text", "", false, rapidjson::kParseErrorDocumentEmpty, 0, "null"},
  };
  for (const auto& row : cases) {
    TestSerializer serializer;
    // The parse error code is checked for successful rows too, so a success must leave
    // kParseErrorNone.
    EXPECT_EQ(serializer.ParseText(row.text), row.ok) << row.name;
    EXPECT_EQ(serializer.document->GetParseError(), row.error) << row.name;
    if (!row.ok) {
      EXPECT_EQ(serializer.document->GetErrorOffset(), row.offset) << row.name;
    }
    std::string text;
    serializer.ToString(&text);
    EXPECT_EQ(text, row.document) << row.name;
  }
}

// The failed second parse must not touch the document, so the value loaded afterwards is still the
// first one.
TEST(SerializerParse, FailedParseKeepsTheEarlierDocument) {
  TestSerializer serializer;
  ASSERT_TRUE(serializer.ParseText("{\"v\":\"kept\"}"));
  EXPECT_FALSE(serializer.ParseText("{\"v\":\"new\"} 1"));
  One<std::string> value;
  serializer.LoadStruct(value);
  EXPECT_EQ(value.v, "kept");
}

// Two hundred thousand nested arrays must parse without running out of stack. The same depth left
// unclosed must fail rather than succeed.
TEST(SerializerParse, DeepNestingDoesNotExhaustTheStack) {
  const size_t depth = 200000;
  TestSerializer serializer;
  EXPECT_TRUE(serializer.ParseText(std::string(depth, '[') + std::string(depth, ']')));
  TestSerializer unbalanced;
  EXPECT_FALSE(unbalanced.ParseText(std::string(depth, '[')));
}

// A serializer built over a caller's document does not own it. Its save must remain in that
// document after the serializer is destroyed. A default serializer owns its document, which starts
// out null.
TEST(SerializerDocument, BorrowedDocumentIsLeftToItsOwner) {
  rapidjson::Document document;
  document.SetObject();
  {
    TestSerializer serializer(&document);
    EXPECT_FALSE(serializer.owns_document);
    serializer.SaveStruct(Inner{1, "b"});
  }
  EXPECT_TRUE(document.IsObject());
  EXPECT_EQ(document["a"].GetInt(), 1);
  TestSerializer owner;
  EXPECT_TRUE(owner.owns_document);
  EXPECT_TRUE(owner.document->IsNull());
}

}  // namespace serializer_test
