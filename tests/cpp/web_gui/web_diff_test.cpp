// Tests of the state-document diff: which leaves are reported (kinds, tolerance, NaN, nulls,
// deletions), how the diff is shaped (digit-only names, array padding), the message text, and
// the per-connection documents over first and later calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>

#include "web_gui/web_diff.h"

namespace {

using namespace BexaSdk2;

// Parses test text with NaN and Infinity literals allowed and each double read at full precision,
// so tolerance cases such as 100.0000005 keep their exact value; a parse error fails the current
// case, but the document is still returned.
WebDocument Parse(const std::string& text) {
  WebDocument document;
  if (text.empty()) return document;  // the empty document of a connection sent nothing
  document.Parse<rapidjson::kParseNanAndInfFlag | rapidjson::kParseFullPrecisionFlag>(text.c_str());
  EXPECT_FALSE(document.HasParseError())
      << rapidjson::GetParseError_En(document.GetParseError()) << " in " << text;
  return document;
}

// Diffs two texts into a fresh document; when nothing is reported, that document stays null and
// prints as null, which is what the cases write as "null".
std::string DiffText(const std::string& previous, const std::string& current) {
  WebDocument diff;
  MergeDiff(Parse(previous), Parse(current), diff);
  return ToString(diff);
}

// One table row: an empty previous text stands for a connection's first call, compared against the
// empty document.
struct DiffCase {
  const char* name;
  const char* previous;
  const char* current;
  const char* diff;  // "null": nothing reported
};

TEST(WebDiffTest, MergeDiffReportsNewAndChangedLeaves) {
  const std::vector<DiffCase> cases = {
      {"first call takes every leaf but null and empty containers", "",
       R"({"a":{"s":"x","n":null,"e":{},"l":[]},"i":0,"d":1.5,"b":false,"arr":[1,null,"z"]})",
       R"({"a":{"s":"x"},"i":0,"d":1.5,"b":false,"arr":[1,null,"z"]})"},
      {"nothing changed", R"({"a":{"s":"x","i":3,"d":2.5,"b":true}})",
       R"({"a":{"s":"x","i":3,"d":2.5,"b":true}})", "null"},
      {"double within tolerance", R"({"d":100.0})", R"({"d":100.0000005})", "null"},
      {"double beyond tolerance", R"({"d":100.0})", R"({"d":100.000002})", R"({"d":100.000002})"},
      {"NaN is always reported and written as null", R"({"d":NaN,"e":1.0})",
       R"({"d":NaN,"e":1.0})", R"({"d":null})"},
      {"infinity is written as null", "", R"({"d":-Infinity})", R"({"d":null})"},
      {"string changed", R"({"o":{"status":"ALIVE","v":1}})", R"({"o":{"status":"FINISHED","v":1}})",
       R"({"o":{"status":"FINISHED"}})"},
      {"string compared byte for byte", R"({"s":"a\u0000b"})", R"({"s":"a\u0000c"})",
       R"({"s":"a\u0000c"})"},
      {"integer changed", R"({"i":1})", R"({"i":2})", R"({"i":2})"},
      {"64-bit integer changed", R"({"i":1700000000000000000})", R"({"i":1700000000000000001})",
       R"({"i":1700000000000000001})"},
      {"boolean changed", R"({"b":true})", R"({"b":false})", R"({"b":false})"},
      {"number to string", R"({"k":1})", R"({"k":"1"})", R"({"k":"1"})"},
      {"string to integer", R"({"k":"1"})", R"({"k":1})", R"({"k":1})"},
      {"double to integer", R"({"k":1.0})", R"({"k":1})", R"({"k":1})"},
      {"integer to equal double is not a change", R"({"k":1})", R"({"k":1.0})", "null"},
      {"boolean to integer", R"({"k":true})", R"({"k":1})", R"({"k":1})"},
      {"integer to boolean", R"({"k":1})", R"({"k":true})", R"({"k":true})"},
      {"object to leaf", R"({"k":{"x":1}})", R"({"k":"x"})", R"({"k":"x"})"},
      {"leaf to object", R"({"k":1})", R"({"k":{"x":1}})", R"({"k":{"x":1}})"},
      {"null leaf never reported", R"({"k":{"x":1}})", R"({"k":null})", "null"},
      {"deleted members are not reported", R"({"orders":{"1":{"s":"A"},"2":{"s":"B"}}})",
       R"({"orders":{"2":{"s":"B"}}})", "null"},
      {"fourth element added pads with null", R"({"sub":[{"s":"a"},{"s":"b"},{"s":"c"}]})",
       R"({"sub":[{"s":"a"},{"s":"b"},{"s":"c"},{"s":"d","n":0}]})",
       R"({"sub":[null,null,null,{"s":"d","n":0}]})"},
      {"no trailing padding", R"({"l":[1,2,3]})", R"({"l":[9,2,3]})", R"({"l":[9]})"},
      {"one-element symbol array", "", R"({"sub":[{"symbol":["SHFE.cu2201"],"dur_nano":60}]})",
       R"({"sub":[{"symbol":["SHFE.cu2201"],"dur_nano":60}]})"},
      {"digit-only names stay members", "",
       R"({"trade":{"123":{"orders":{"7":{"status":"ALIVE"}}}}})",
       R"({"trade":{"123":{"orders":{"7":{"status":"ALIVE"}}}}})"},
      {"digit-only names compared as members", R"({"t":{"0":"a","1":"b"}})",
       R"({"t":{"0":"a","1":"c"}})", R"({"t":{"1":"c"}})"},
      {"member step into an array finds nothing", R"({"a":[5,6]})", R"({"a":{"1":6}})",
       R"({"a":{"1":6}})"},
      {"index step into an object finds the member of its number", R"({"a":{"1":6}})",
       R"({"a":[5,6]})", R"({"a":[5]})"},
      {"index beyond the previous array", R"({"a":[1]})", R"({"a":[1,2]})", R"({"a":[null,2]})"},
      {"step into a leaf finds nothing", R"({"a":"x"})", R"({"a":{"b":"x"}})",
       R"({"a":{"b":"x"}})"},
      {"members in document order of reported leaves", R"({"a":1,"b":{"c":1},"d":1})",
       R"({"d":2,"b":{"c":2},"a":2})", R"({"d":2,"b":{"c":2},"a":2})"},
      {"members found when the order differs", R"({"x":1,"y":2,"z":3})", R"({"z":3,"y":2,"x":1})",
       "null"},
  };
  // SCOPED_TRACE names the failing row, since all rows share one assertion.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DiffText(c.previous, c.current), c.diff);
  }
}

// The diff argument is merged into, not replaced: x from the earlier diff stays, y is added beside
// it, and the new array b joins at the top level.
TEST(WebDiffTest, MergeDiffAddsToAnExistingDiff) {
  WebDocument diff = Parse(R"({"a":{"x":1}})");
  MergeDiff(Parse(R"({"a":{"y":1}})"), Parse(R"({"a":{"y":2},"b":[0,1]})"), diff);
  EXPECT_EQ(ToString(diff), R"({"a":{"x":1,"y":2},"b":[0,1]})");
}

// Unlike MergeDiff, GetPath lists null leaves (/a/c/1 and /g) but still skips the empty containers
// e and f; object members come out in their document order.
TEST(WebDiffTest, GetPathListsLeavesInDocumentOrder) {
  WebDocument document =
      Parse(R"({"a":{"b":1,"c":[true,null,{"d":"x"}],"e":{},"f":[]},"12":"digits","g":null})");
  std::vector<WebPointer> paths;
  GetPath(document, WebPointer(), paths);
  std::vector<std::string> texts;
  for (const auto& path : paths) {
    rapidjson::StringBuffer buffer;
    path.Stringify(buffer);
    texts.push_back(buffer.GetString());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"/a/b", "/a/c/0", "/a/c/1", "/a/c/2/d", "/12", "/g"}));
  // The member named 12 is a member step, the array elements index steps.
  ASSERT_EQ(paths.size(), 6u);
  // A member token carries kPointerInvalidIndex even when its name is all digits, while an array
  // step carries its numeric index.
  EXPECT_EQ(paths[4].GetTokens()[0].index, rapidjson::kPointerInvalidIndex);
  EXPECT_EQ(paths[1].GetTokens()[2].index, 0u);
}

// The output is compact, keeps the decimal point of 1.0, writes é as raw UTF-8 bytes rather than
// an escape, and turns NaN and Infinity into null; re-parsing without the NaN flag shows the text
// is standard JSON.
TEST(WebDiffTest, ToStringIsCompactAndAlwaysValidJson) {
  WebDocument document = Parse(R"({"s":"a\"b\u00e9","i":-3,"d":1.0,"f":0.1,"n":NaN,"l":[Infinity]})");
  std::string text = ToString(document);
  EXPECT_EQ(text, "{\"s\":\"a\\\"b\xC3\xA9\",\"i\":-3,\"d\":1.0,\"f\":0.1,\"n\":null,\"l\":[null]}");
  WebDocument back;
  back.Parse(text.c_str());
  EXPECT_FALSE(back.HasParseError());
}

// The diff becomes the single element of data under aid rtn_data, with its NaN written as null and
// the digit name 12 kept as a member.
TEST(WebDiffTest, MessageWrapsTheDiff) {
  EXPECT_EQ(DiffMessage(Parse(R"({"a":{"12":NaN}})")),
            R"({"aid":"rtn_data","data":[{"a":{"12":null}}]})");
}

// WebLastDocs keeps one document per connection id and returns an empty string when there is
// nothing to send.
TEST(WebDiffTest, LastDocsFirstAndLaterCalls) {
  WebLastDocs docs;
  // The null member z is left out of the first message and of every later one.
  WebDocument first = Parse(R"({"o":{"1":{"status":"ALIVE","p":1.5}},"z":null})");
  EXPECT_EQ(docs.Diff("c1", first),
            R"({"aid":"rtn_data","data":[{"o":{"1":{"status":"ALIVE","p":1.5}}}]})");
  // Nothing changed: no message, and the stored document stays the first one.
  EXPECT_EQ(docs.Diff("c1", first), "");
  // A move of 1e-7 is within tolerance, so nothing is sent and the stored document keeps p at 1.5.
  EXPECT_EQ(docs.Diff("c1", Parse(R"({"o":{"1":{"status":"ALIVE","p":1.5000001}}})")), "");
  // Compared with the first document, not with the unsent one.
  EXPECT_EQ(docs.Diff("c1", Parse(R"({"o":{"1":{"status":"ALIVE","p":1.5000011}}})")),
            R"({"aid":"rtn_data","data":[{"o":{"1":{"p":1.5000011}}}]})");
  // p now matches the stored 1.5000011, so only the changed status is sent.
  EXPECT_EQ(docs.Diff("c1", Parse(R"({"o":{"1":{"status":"FINISHED","p":1.5000011}}})")),
            R"({"aid":"rtn_data","data":[{"o":{"1":{"status":"FINISHED"}}}]})");
  // Another connection gets the whole document.
  EXPECT_EQ(docs.Diff("c2", first),
            R"({"aid":"rtn_data","data":[{"o":{"1":{"status":"ALIVE","p":1.5}}}]})");
  // A closed connection whose id comes back starts again from nothing.
  docs.Remove("c1");
  // Remove drops the stored document of c1, so only c2 is counted.
  EXPECT_EQ(docs.Size(), 1u);
  EXPECT_EQ(docs.Diff("c1", first),
            R"({"aid":"rtn_data","data":[{"o":{"1":{"status":"ALIVE","p":1.5}}}]})");
}

}  // namespace
