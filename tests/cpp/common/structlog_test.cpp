// Tests of the structured logger structlog: number, escape and time texts, buffer growth,
// Emit's line format, level filtering, Clone, a missing output stream and two emitting threads.
#include "structlog/structlog.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using structlog::FastBuffer;
using structlog::FastBufferGuard;
using structlog::JsonRawMessage;
using structlog::Logger;
using structlog::LogLevel;

// The allocators of AddressSanitizer and ThreadSanitizer end the process on an allocation they
// cannot meet instead of throwing std::bad_alloc, so the tests that need a failing allocation are
// left out under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kUnderSanitizerAllocator = true;
#else
constexpr bool kUnderSanitizerAllocator = false;
#endif
#else
constexpr bool kUnderSanitizerAllocator = false;
#endif

// Copies exactly size() bytes, so the text a formatter wrote is returned unchanged, NUL bytes or
// not, and nothing past the used part is read.
std::string Text(const FastBuffer& fb) { return std::string(fb.get(), fb.size()); }

// The bytes a logger has built so far, its "{" included.
std::string Built(const Logger& l) { return Text(l.fields_); }

// Appends one value to a fresh logger and returns its text (without the leading "{").
template <typename V>
std::string AppendText(const V& v) {
  // The logger is bound to the global lock, stream and level but never emits, so the global output
  // is not touched; only its built bytes are read back.
  Logger l(&structlog::g_structlog_lock, &structlog::g_structlog_out_stream,
           &structlog::g_structlog_out_level);
  l.Append(v);
  // substr(1) drops the "{" that a new logger starts with, leaving only what Append wrote for the
  // one value.
  return Built(l).substr(1);
}

// Each of these helpers formats into a fresh FastBuffer, so the returned text is exactly one
// formatter's output with nothing before it.
std::string Int64Text(std::int64_t v) {
  FastBuffer fb;
  structlog::Int64Fmt(fb, v);
  return Text(fb);
}

// With these defaults the result is the same text Append writes for a double, as DoubleTexts
// checks with 2.0, -7e-13 and NaN.
std::string DoubleText(double v, std::uint8_t p = 12, bool trim = true) {
  FastBuffer fb;
  structlog::DoubleFmt(fb, v, p, trim);
  return Text(fb);
}

std::string StringText(const std::string& s) {
  FastBuffer fb;
  structlog::StringFmt(fb, s);
  return Text(fb);
}

std::string CStringText(const char* s) {
  FastBuffer fb;
  structlog::StringFmt(fb, s);
  return Text(fb);
}

// Successive calls on one thread go through the formatter's cache of the last second, so the order
// of calls in the time tests matters.
std::string TimeText(std::int64_t ns) {
  FastBuffer fb;
  structlog::TimeFmt(fb, ns);
  return Text(fb);
}

// True for a quoted time text "YYYY-MM-DDTHH:MM:SS.NNNNNNNNN+08:00".
bool IsTimeText(const std::string& s) {
  // Each 'd' stands for one decimal digit and every other character must match exactly. The
  // literal holds 37 characters: quote 1, date 10, T 1, clock 8, point 1, nanoseconds 9, offset 6,
  // quote 1.
  static const char kShape[] = "\"dddd-dd-ddTdd:dd:dd.ddddddddd+08:00\"";
  if (s.size() != sizeof(kShape) - 1) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only the shape is checked, so "9999-99-99" passes; the tests that need real dates compare
    // whole texts instead.
    if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return false;
  }
  return true;
}

// True when line (without its line feed) is head, the time field and "}".
bool IsRecord(const std::string& line, const std::string& head) {
  // The expected length is the head, `"time":`, 37 time characters and the closing brace. With
  // head "{" that is 8 + 37 + 1 = 46.
  const std::string start = head + "\"time\":";
  return line.size() == start.size() + 37 + 1 && line.compare(0, start.size(), start) == 0 &&
         IsTimeText(line.substr(start.size(), 37)) && line.back() == '}';
}

// Splits on line feeds. A final line feed gives no empty last element, so "a\nb\n" gives two lines
// and "" gives none.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back(s.substr(pos));  // an unterminated rest: a test failure below
      break;
    }
    lines.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// Points the output at an in-memory stream at level Info, and restores the previous stream and
// level afterwards.
class StructlogOutput : public ::testing::Test {
 protected:
  // The previous stream and level are read under the same lock the loggers take, so the read does
  // not run alongside an Emit.
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(structlog::g_structlog_lock);
      saved_stream_ = structlog::g_structlog_out_stream;
      saved_level_ = structlog::g_structlog_out_level;
    }
    structlog::SetOutput(&out_);
    structlog::SetLevel(LogLevel::Info);
  }
  // Restores what SetUp saved even when a test left the output at nullptr or at a failing stream,
  // so later tests write where they did before.
  void TearDown() override {
    structlog::SetOutput(saved_stream_);
    structlog::SetLevel(saved_level_);
  }

  // Builds the same kind of logger as Root, but as a separate object with its own buffer, so tests
  // do not share built fields.
  static Logger NewLogger() {
    return Logger(&structlog::g_structlog_lock, &structlog::g_structlog_out_stream,
                  &structlog::g_structlog_out_level);
  }

  // Each test gets a fresh fixture and therefore an empty stream; SetUp points the global output
  // here.
  std::ostringstream out_;
  std::ostream* saved_stream_ = nullptr;
  LogLevel saved_level_ = LogLevel::Info;
};

// ---------------------------------------------------------------------------------------------
// Layout and tables

TEST(StructlogLayout, ClassLayouts) {
  // These asserts fix the byte layout: the buffer is two counts and two pointers, the guard one
  // pointer and one count, and the logger the buffer, its index_ and three pointers.
  static_assert(sizeof(FastBuffer) == 2 * sizeof(std::size_t) + 2 * sizeof(void*));
  static_assert(sizeof(FastBufferGuard) == sizeof(void*) + sizeof(std::size_t));
  static_assert(sizeof(Logger) == sizeof(FastBuffer) + sizeof(std::size_t) + 3 * sizeof(void*));
  static_assert(std::is_same_v<std::underlying_type_t<LogLevel>, int>);
  // Root() returns a reference; the copy gives a local object whose member offsets can be
  // measured.
  Logger l = Logger::Root();
  const char* base = reinterpret_cast<const char*>(&l);
  // The five offsets show the members in the order fields_, index_, m_lock, m_out_stream,
  // m_out_level, with no padding between them.
  EXPECT_EQ(reinterpret_cast<const char*>(&l.fields_) - base, 0);
  EXPECT_EQ(reinterpret_cast<const char*>(&l.index_) - base,
            static_cast<std::ptrdiff_t>(sizeof(FastBuffer)));
  EXPECT_EQ(reinterpret_cast<const char*>(&l.m_lock) - base,
            static_cast<std::ptrdiff_t>(sizeof(FastBuffer) + sizeof(std::size_t)));
  EXPECT_EQ(reinterpret_cast<const char*>(&l.m_out_stream) - base,
            static_cast<std::ptrdiff_t>(sizeof(FastBuffer) + sizeof(std::size_t) + sizeof(void*)));
  EXPECT_EQ(reinterpret_cast<const char*>(&l.m_out_level) - base,
            static_cast<std::ptrdiff_t>(sizeof(FastBuffer) + sizeof(std::size_t) +
                                        2 * sizeof(void*)));
}

TEST(StructlogLayout, LevelsAndGlobals) {
  // A lower number is a more severe level. LevelFiltering shows that a record is written when its
  // level is at or below the output level.
  EXPECT_EQ(static_cast<int>(LogLevel::Panic), 0);
  EXPECT_EQ(static_cast<int>(LogLevel::Fatal), 1);
  EXPECT_EQ(static_cast<int>(LogLevel::Error), 2);
  EXPECT_EQ(static_cast<int>(LogLevel::Warning), 3);
  EXPECT_EQ(static_cast<int>(LogLevel::Info), 4);
  EXPECT_EQ(static_cast<int>(LogLevel::Debug), 5);
  Logger& root = Logger::Root();
  // Root returns one and the same object on every call, and it is bound to the three globals.
  EXPECT_EQ(&root, &Logger::Root());
  EXPECT_EQ(root.m_lock, &structlog::g_structlog_lock);
  EXPECT_EQ(root.m_out_stream, &structlog::g_structlog_out_stream);
  EXPECT_EQ(root.m_out_level, &structlog::g_structlog_out_level);
}

TEST(StructlogLayout, Tables) {
  // Both digit-pair tables hold "00" through "99" back to back, so pair i starts at offset 2*i.
  // For example, 42 is found at offsets 84 and 85.
  for (int i = 0; i < 100; ++i) {
    const char want[3] = {static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10), 0};
    EXPECT_EQ(std::string(structlog::int_digit_pairs + 2 * i, 2), want);
    EXPECT_EQ(std::string(structlog::time_digit_pairs + 2 * i, 2), want);
  }
  // For each precision p from 0 to 12 the three tables hold 10^p, half of 10^-p and 10^-p. For p =
  // 2 these are 100, 0.005 and 0.01.
  for (int p = 0; p <= 12; ++p) {
    EXPECT_DOUBLE_EQ(structlog::power10[p], std::pow(10.0, p));
    EXPECT_DOUBLE_EQ(structlog::round_double[p], 0.5 * std::pow(10.0, -p));
    EXPECT_DOUBLE_EQ(structlog::div_double[p], std::pow(10.0, -p));
  }
  for (int b = 0; b < 256; ++b) {
    // A control byte b maps to b+1, so that flag 0 can mean "no escape"; the quote maps to 33 and
    // the backslash to 34. The flag indexes escape_table, so tab (9) gives 10 and then "\\t".
    int want = b < 0x20 ? b + 1 : b == 0x22 ? 33 : b == 0x5C ? 34 : 0;
    EXPECT_EQ(structlog::escape_flag[b], want) << "byte " << b;
  }
  // Entry 0 of escape_table is the no-escape slot. Entries 1 to 32 belong to control bytes 0x00 to
  // 0x1F, and 33 and 34 to the quote and the backslash.
  EXPECT_EQ(structlog::escape_table[0], "");
  EXPECT_EQ(structlog::escape_table[1], "\\u0000");
  EXPECT_EQ(structlog::escape_table[9], "\\b");
  EXPECT_EQ(structlog::escape_table[10], "\\t");
  EXPECT_EQ(structlog::escape_table[11], "\\n");
  EXPECT_EQ(structlog::escape_table[12], "\\u000B");
  EXPECT_EQ(structlog::escape_table[13], "\\f");
  EXPECT_EQ(structlog::escape_table[14], "\\r");
  EXPECT_EQ(structlog::escape_table[32], "\\u001F");
  EXPECT_EQ(structlog::escape_table[33], "\\\"");
  EXPECT_EQ(structlog::escape_table[34], "\\\\");
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(StructlogNumber, Int64Texts) {
  // The cases sit on the borders of digit counts (9/10, 99/100/101) and at both ends of int64. The
  // magnitude of min has no positive int64 form, so it is a case of its own.
  const struct {
    std::int64_t v;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {9, "9"},
      {10, "10"},
      {99, "99"},
      {100, "100"},
      {-100, "-100"},
      {101, "101"},
      {12345, "12345"},
      {-12345, "-12345"},
      {1000000007, "1000000007"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(Int64Text(c.v), c.text) << c.v;
}

TEST(StructlogNumber, Uint64AndIntegerFmt) {
  FastBuffer fb;
  // The unsigned path writes all 20 digits of 2^64-1 with no sign.
  structlog::Uint64Fmt(fb, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(Text(fb), "18446744073709551615");

  // IntegerFmt writes backwards, ending at `end`, and returns the first character. Twenty-four
  // bytes hold the 20 digits and a sign of the longest value.
  char scratch[24];
  char* end = scratch + sizeof(scratch);
  // The flag marks the value as negative and the unsigned argument carries its two's-complement
  // bits, so 2^64-42 comes out as "-42".
  char* begin = structlog::IntegerFmt(end, static_cast<std::uint64_t>(-42), true);
  EXPECT_EQ(std::string(begin, end), "-42");
  begin = structlog::IntegerFmt(end, 7, false);
  EXPECT_EQ(std::string(begin, end), "7");
  begin = structlog::IntegerFmt(end, 0, false);
  EXPECT_EQ(std::string(begin, end), "0");
}

TEST(StructlogNumber, AppendIntegers) {
  // Every integer type goes through the signed 64-bit path, so a short is widened first and keeps
  // its sign.
  EXPECT_EQ(AppendText(static_cast<short>(-32768)), "-32768");
  EXPECT_EQ(AppendText(42), "42");
  EXPECT_EQ(AppendText(-42), "-42");
  EXPECT_EQ(AppendText(std::numeric_limits<long>::min()), "-9223372036854775808");
  EXPECT_EQ(AppendText(std::numeric_limits<long>::max()), "9223372036854775807");
  EXPECT_EQ(AppendText(123UL), "123");
  // Unsigned values of 2^63 or more are written as signed, so they show negative.
  EXPECT_EQ(AppendText(static_cast<unsigned long>(1) << 63), "-9223372036854775808");
  // All 64 bits set read as a signed value are -1.
  EXPECT_EQ(AppendText(std::numeric_limits<unsigned long>::max()), "-1");
}

TEST(StructlogNumber, AppendBool) {
  // Booleans are written as the bare JSON words, without quotes.
  EXPECT_EQ(AppendText(true), "true");
  EXPECT_EQ(AppendText(false), "false");
}

TEST(StructlogNumber, DoubleTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The precision is digits after the point. Rounding adds half of the last unit away from zero:
  // -7e-13 at p=12 becomes 7e-13 + 5e-13 = 1.2e-12, so one unit, "-0.000000000001". 4e-13 only
  // reaches 9e-13, so it gives zero, written without a sign. With trim, trailing zeros are dropped
  // down to one digit after the point, and p=0 writes no point at all.
  const struct {
    double v;
    std::uint8_t p;
    bool trim;
    const char* text;
  } cases[] = {
      // The documented examples.
      {2.0, 12, true, "2.0"},
      {0.0, 12, true, "0.0"},
      {-0.5, 12, true, "-0.5"},
      {123.456, 12, true, "123.456"},
      {4e-13, 12, true, "0.0"},
      {-4e-13, 12, true, "0.0"},
      {-7e-13, 12, true, "-0.000000000001"},
      {nan, 12, true, "\"-\""},
      {1.5, 3, false, "1.500"},
      // More.
      {-0.0, 12, true, "0.0"},
      {1e-12, 12, true, "0.000000000001"},
      {0.1, 12, true, "0.1"},
      {-123.456, 12, true, "-123.456"},
      {-2.5, 12, true, "-2.5"},
      {1000000000000000.5, 12, true, "1000000000000000.5"},
      {0.000001, 12, true, "0.000001"},
      {2.0, 12, false, "2.000000000000"},
      {0.0, 2, false, "0.00"},
      {-0.25, 1, true, "-0.3"},
      {0.25, 1, true, "0.3"},
      {3.14159, 2, true, "3.14"},
      {2.5, 0, true, "3"},
      {-2.5, 0, true, "-3"},
      {0.4, 0, true, "0"},
      {-0.4, 0, true, "0"},
      {1.5, 40, true, "1.5"},  // precision above 12 counts as 12
      {nan, 0, false, "\"-\""},
      // Infinities and magnitudes of 2^63 or more (no int64 integer part): quoted texts for the
      // infinities, the shortest round-trip number text otherwise.
      {std::numeric_limits<double>::infinity(), 12, true, "\"inf\""},
      {-std::numeric_limits<double>::infinity(), 12, true, "\"-inf\""},
      {-std::numeric_limits<double>::infinity(), 0, true, "\"-inf\""},
      {9223372036854775808.0, 12, true, "9223372036854775808"},
      {9223372036854775808.0, 0, true, "9223372036854775808"},
      {-9223372036854775808.0, 12, true, "-9223372036854775808.0"},  // still fits
      {-1e19, 12, true, "-1e+19"},
      {1e300, 3, false, "1e+300"},
      {std::numeric_limits<double>::max(), 12, true, "1.7976931348623157e+308"},
      {9223372036854774784.0, 12, true, "9223372036854774784.0"},  // largest double below 2^63
  };
  // The precision is printed through int, because streaming a uint8_t writes it as a character.
  for (const auto& c : cases) {
    EXPECT_EQ(DoubleText(c.v, c.p, c.trim), c.text)
        << "v=" << c.v << " p=" << int(c.p) << " trim=" << c.trim;
  }
  EXPECT_EQ(AppendText(2.0), "2.0");
  EXPECT_EQ(AppendText(-7e-13), "-0.000000000001");
  EXPECT_EQ(AppendText(nan), "\"-\"");
}

// Every value at every precision, with and without trim, must parse as a JSON number. That covers
// the shortest round-trip texts for magnitudes past int64 and the zero texts of tiny negatives.
TEST(StructlogNumber, DoubleTextsAreValidJson) {
  const double values[] = {0.0,  -0.0, 1.0,   -1.0,  1e-300, -1e-300, 123456.789, -98765.4321,
                           1e18, 1e19, -1e19, 5e-13, -5e-13, 1e308,   -1e308};
  for (double v : values) {
    for (int p = 0; p <= 12; ++p) {
      // JSON accepts no bare trailing point or lone minus sign, so any such text would fail the
      // parse here.
      for (bool trim : {false, true}) {
        std::string text = DoubleText(v, static_cast<std::uint8_t>(p), trim);
        rapidjson::Document d;
        d.Parse(text.c_str(), text.size());
        EXPECT_FALSE(d.HasParseError()) << text;
        EXPECT_TRUE(d.IsNumber()) << text;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Escapes

TEST(StructlogString, EscapeTexts) {
  // The counted form also stops at the first NUL, so it agrees with the NUL-terminated form.
  EXPECT_EQ(StringText(std::string("ab\0cd", 5)), "\"ab\"");  // cut at the NUL
  EXPECT_EQ(StringText(std::string("\0cd", 3)), "\"\"");
  EXPECT_EQ(AppendText(std::string("x\0y", 3)), "\"x\"");
  EXPECT_EQ(StringText("\x0B"), "\"\\u000B\"");
  EXPECT_EQ(StringText("\x1F"), "\"\\u001F\"");
  EXPECT_EQ(StringText("\x01"), "\"\\u0001\"");
  EXPECT_EQ(StringText("a\tb"), "\"a\\tb\"");
  EXPECT_EQ(StringText("\b\f\n\r"), "\"\\b\\f\\n\\r\"");
  EXPECT_EQ(StringText("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(StringText("C:\\dir"), "\"C:\\\\dir\"");
  EXPECT_EQ(StringText("\x7F/"), "\"\x7F/\"");  // DEL and the slash pass unchanged
  EXPECT_EQ(StringText("订阅合约行情信息失败"), "\"订阅合约行情信息失败\"");  // UTF-8 unchanged
  EXPECT_EQ(StringText(""), "\"\"");
  EXPECT_EQ(CStringText(""), "\"\"");
  // A null C string is written as an empty quoted string rather than being read.
  EXPECT_EQ(CStringText(nullptr), "\"\"");
  EXPECT_EQ(CStringText("a\x0B\x1F\t\"\\中"), "\"a\\u000B\\u001F\\t\\\"\\\\中\"");
  EXPECT_EQ(AppendText("plain"), "\"plain\"");
  // A single char is written as a one-character string, with the same escapes; '\0' gives ""
  // because of the NUL cut.
  EXPECT_EQ(AppendText('q'), "\"q\"");
  EXPECT_EQ(AppendText('"'), "\"\\\"\"");
  EXPECT_EQ(AppendText('\0'), "\"\"");
  char mutable_text[] = "mutable";
  // A non-const char* takes the string path, not the integer or pointer path.
  EXPECT_EQ(AppendText(static_cast<char*>(mutable_text)), "\"mutable\"");
}

TEST(StructlogString, EveryByteRoundTrips) {
  // Byte 0 is left out because both forms end the text there. For every other ASCII byte both
  // forms must agree, and the JSON parser must decode the text back to that one byte.
  for (int b = 1; b < 0x80; ++b) {
    std::string in(1, static_cast<char>(b));
    std::string text = StringText(in);
    EXPECT_EQ(text, CStringText(in.c_str()));
    rapidjson::Document d;
    d.Parse(text.c_str(), text.size());
    ASSERT_FALSE(d.HasParseError()) << "byte " << b << ": " << text;
    ASSERT_TRUE(d.IsString());
    EXPECT_EQ(std::string(d.GetString(), d.GetStringLength()), in) << "byte " << b;
  }
}

TEST(StructlogString, LongTextsCrossChunks) {
  // The NUL-terminated form works in chunks of 32 bytes; the results must equal the counted form.
  std::string worst;
  // Bytes 0x01 to 0x1F all need escapes and 0x20 does not, so the escaped text grows unevenly
  // across the chunks.
  for (int i = 0; i < 1000; ++i) worst.push_back(static_cast<char>(i % 0x20 + 1));  // 6x each
  std::string mixed;
  // The string cycles a quote, a three-byte UTF-8 character and a plain byte, so escapes and
  // multibyte sequences fall on every position relative to a chunk border.
  for (int i = 0; i < 999; ++i) mixed += (i % 3 == 0) ? "\"" : (i % 3 == 1) ? "中" : "x";
  // Lengths 31, 32 and 33 fall just short of, exactly on and just past one chunk; 64 backslashes
  // fill two chunks with nothing but escapes.
  for (const std::string& s : {worst, mixed, std::string(31, 'a'), std::string(32, 'a'),
                               std::string(33, 'a'), std::string(64, '\\')}) {
    std::string counted = StringText(s);
    EXPECT_EQ(CStringText(s.c_str()), counted);
    rapidjson::Document d;
    d.Parse(counted.c_str(), counted.size());
    ASSERT_FALSE(d.HasParseError());
    EXPECT_EQ(std::string(d.GetString(), d.GetStringLength()), s);
  }
}

TEST(StructlogString, RawMessages) {
  // A raw message is copied as it stands except that its line feeds are removed, so a record stays
  // on one line.
  std::string raw = "{\"a\":\n[1,2,\n3]}\n";
  EXPECT_EQ(AppendText(JsonRawMessage<std::string>(raw)), "{\"a\":[1,2,3]}");
  EXPECT_EQ(AppendText(JsonRawMessage<const char*>("[true,\nnull]")), "[true,null]");
  char mutable_raw[] = "{\"b\":\n2}";
  EXPECT_EQ(AppendText(JsonRawMessage<char*>(mutable_raw)), "{\"b\":2}");
  EXPECT_EQ(AppendText(JsonRawMessage(raw)), "{\"a\":[1,2,3]}");  // deduction guides
  EXPECT_EQ(AppendText(JsonRawMessage("7")), "7");
  // A null raw pointer is written as JSON null; an empty raw text writes nothing at all.
  EXPECT_EQ(AppendText(JsonRawMessage<const char*>(nullptr)), "null");
  EXPECT_EQ(AppendText(JsonRawMessage<const char*>("")), "");

  // Longer than one 128-byte chunk, line feeds at chunk borders.
  std::string big = "[";
  // Every seventh element adds a line feed, so line feeds land at many offsets within the 128-byte
  // chunks.
  for (int i = 0; i < 200; ++i) big += std::to_string(i) + (i % 7 == 0 ? ",\n" : ",");
  big += "0]";
  std::string want;
  for (char c : big)
    if (c != '\n') want.push_back(c);
  EXPECT_EQ(AppendText(JsonRawMessage<const char*>(big.c_str())), want);
  EXPECT_EQ(AppendText(JsonRawMessage<std::string>(big)), want);
  // Three hundred line feeds span more than two chunks and leave nothing behind.
  std::string nl(300, '\n');
  EXPECT_EQ(AppendText(JsonRawMessage<const char*>(nl.c_str())), "");
}

// ---------------------------------------------------------------------------------------------
// Time text

TEST(StructlogTime, FixedTexts) {
  EXPECT_EQ(TimeText(1638322205000000250LL), "\"2021-12-01T09:30:05.000000250+08:00\"");
  // Times are always written at a fixed +08:00 offset, so nanosecond 0 shows as 08:00 on
  // 1970-01-01.
  EXPECT_EQ(TimeText(0), "\"1970-01-01T08:00:00.000000000+08:00\"");
  EXPECT_EQ(TimeText(1709181296LL * 1000000000 + 123456789),
            "\"2024-02-29T12:34:56.123456789+08:00\"");
  EXPECT_EQ(TimeText(951839999LL * 1000000000 + 999999999),
            "\"2000-02-29T23:59:59.999999999+08:00\"");
  // 2100 is not a leap year, so the nanosecond before 1 March falls on 28 February.
  EXPECT_EQ(TimeText(4107513600LL * 1000000000), "\"2100-03-01T00:00:00.000000000+08:00\"");
  EXPECT_EQ(TimeText(4107513600LL * 1000000000 - 1), "\"2100-02-28T23:59:59.999999999+08:00\"");
  EXPECT_EQ(TimeText(1640966400LL * 1000000000), "\"2022-01-01T00:00:00.000000000+08:00\"");
  EXPECT_EQ(TimeText(1640966400LL * 1000000000 - 1), "\"2021-12-31T23:59:59.999999999+08:00\"");
  // Times before 1970 are written as their proper date.
  EXPECT_EQ(TimeText(-1), "\"1970-01-01T07:59:59.999999999+08:00\"");
  EXPECT_EQ(TimeText(-32400LL * 1000000000), "\"1969-12-31T23:00:00.000000000+08:00\"");
  EXPECT_EQ(TimeText(-2209017600LL * 1000000000 + 5), "\"1900-01-01T00:00:00.000000005+08:00\"");
  EXPECT_EQ(TimeText(std::numeric_limits<std::int64_t>::min()),
            "\"1677-09-21T08:12:43.145224192+08:00\"");
  EXPECT_EQ(TimeText(std::numeric_limits<std::int64_t>::max()),
            "\"2262-04-12T07:47:16.854775807+08:00\"");
  EXPECT_EQ(TimeText(9223257600LL * 1000000000), "\"2262-04-11T00:00:00.000000000+08:00\"");
  // The seconds at the two ends of the int64 range are cut short; the cache must not take one
  // for the other.
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(TimeText(max), "\"2262-04-12T07:47:16.854775807+08:00\"");
  EXPECT_EQ(TimeText(min), "\"1677-09-21T08:12:43.145224192+08:00\"");
  // Min lies 145224192 ns into its second; adding 854775807 reaches .999999999 of that same
  // second, and one more nanosecond crosses into the next second.
  EXPECT_EQ(TimeText(min + 854775807), "\"1677-09-21T08:12:43.999999999+08:00\"");
  EXPECT_EQ(TimeText(min + 854775808), "\"1677-09-21T08:12:44.000000000+08:00\"");
  EXPECT_EQ(TimeText(min), "\"1677-09-21T08:12:43.145224192+08:00\"");
  // Max lies 854775807 ns into its second; subtracting exactly that gives .000000000, and one
  // nanosecond less steps back to the previous second.
  EXPECT_EQ(TimeText(max - 854775807), "\"2262-04-12T07:47:16.000000000+08:00\"");
  EXPECT_EQ(TimeText(max - 854775808), "\"2262-04-12T07:47:15.999999999+08:00\"");
  EXPECT_EQ(TimeText(max), "\"2262-04-12T07:47:16.854775807+08:00\"");
}

TEST(StructlogTime, NanosecondPaddingAndSharedPrefix) {
  // Every case shares this second, so only the nine zero-padded nanosecond digits change.
  const std::int64_t base = 1638322205LL * 1000000000;  // 2021-12-01T09:30:05+08:00
  const std::string prefix = "\"2021-12-01T09:30:05.";
  const struct {
    std::int64_t ns;
    const char* digits;
  } cases[] = {{0, "000000000"},         {1, "000000001"},         {250, "000000250"},
               {123456789, "123456789"}, {999999999, "999999999"}, {100000000, "100000000"},
               {10, "000000010"}};
  for (const auto& c : cases) {
    std::string t = TimeText(base + c.ns);
    EXPECT_EQ(t, prefix + c.digits + "+08:00\"");
  }
  // Two times within one second share the prefix and differ only in their nanoseconds; the
  // cache follows a change of second in either direction.
  std::string a = TimeText(base + 1);
  std::string b = TimeText(base + 999999998);
  // Offsets 0 to 20 are the quote, the date and clock, and the point (1 + 19 + 1). Offsets 21 to
  // 29 are the nanoseconds, and from 30 on comes "+08:00" with the closing quote.
  EXPECT_EQ(a.substr(0, 21), b.substr(0, 21));
  EXPECT_NE(a.substr(21, 9), b.substr(21, 9));
  EXPECT_EQ(a.substr(30), b.substr(30));
  EXPECT_EQ(TimeText(base + 1000000000), "\"2021-12-01T09:30:06.000000000+08:00\"");
  EXPECT_EQ(TimeText(base - 1), "\"2021-12-01T09:30:04.999999999+08:00\"");
  EXPECT_EQ(TimeText(base + 7), "\"2021-12-01T09:30:05.000000007+08:00\"");
}

TEST(StructlogTime, AppendTimePoint) {
  using Ns = std::chrono::nanoseconds;
  // Append accepts system_clock time points at nanosecond resolution.
  std::chrono::time_point<std::chrono::system_clock, Ns> t{Ns(1638322205000000250LL)};
  EXPECT_EQ(AppendText(t), "\"2021-12-01T09:30:05.000000250+08:00\"");
  std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> us{
      std::chrono::microseconds(1638322205000001LL)};
  // A microsecond time point must be converted to nanoseconds first; 1 µs past the second then
  // shows as 000001000.
  EXPECT_EQ(AppendText(std::chrono::time_point<std::chrono::system_clock, Ns>(us)),
            "\"2021-12-01T09:30:05.000001000+08:00\"");
  std::string now = AppendText(std::chrono::time_point_cast<Ns>(std::chrono::system_clock::now()));
  EXPECT_TRUE(IsTimeText(now)) << now;
}

TEST(StructlogTime, CacheIsPerThread) {
  // Each thread alternates between its own seconds; every text stays right.
  auto run = [](std::int64_t base, const std::string& prefix, std::atomic<int>* bad) {
    for (int i = 0; i < 20000; ++i) {
      // Multiplying by 7919 and taking the result modulo 10^9 spreads the nanoseconds widely, and
      // most of them have fewer than nine digits.
      std::int64_t ns = (i * 7919) % 1000000000;
      std::string digits = std::to_string(ns);
      // Left-pads to nine digits, the way the time text writes them.
      digits.insert(0, 9 - digits.size(), '0');
      if (TimeText(base + ns) != prefix + digits + "+08:00\"") bad->fetch_add(1);
    }
  };
  std::atomic<int> bad{0};
  std::thread t1(run, 1638322205LL * 1000000000, "\"2021-12-01T09:30:05.", &bad);
  std::thread t2(run, 1709181296LL * 1000000000, "\"2024-02-29T12:34:56.", &bad);
  t1.join();
  t2.join();
  EXPECT_EQ(bad.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Buffer

TEST(StructlogBuffer, EmptyAndGrowthRule) {
  FastBuffer fb;
  // A default buffer has no storage at all: no bytes, no capacity, a null pointer.
  EXPECT_EQ(fb.size(), 0u);
  EXPECT_EQ(fb.capacity(), 0u);
  EXPECT_EQ(fb.required(), 0u);
  EXPECT_EQ(fb.get(), nullptr);
  {
    // required() counts the used bytes plus the bytes a guard has reserved. The guard reserves on
    // construction and hands back what is unused when it ends.
    FastBufferGuard g(fb, 10);
    EXPECT_EQ(fb.required(), 10u);
    EXPECT_EQ(fb.capacity(), 20u);  // 2 x r when r exceeds cap
    EXPECT_EQ(g.remain(), 10u);
    g.append("abc");
    g.append('d');
    g.append(std::string("ef"));
    g.append("ghij", 2);
    // Eight bytes have been written (3 + 1 + 2 + 2) out of the 10 reserved, so 2 remain.
    EXPECT_EQ(g.remain(), 2u);
    EXPECT_EQ(fb.size(), 8u);
    EXPECT_EQ(fb.required(), 10u);
    g.reserve(10);  // r 20 == cap 20: no growth
    EXPECT_EQ(fb.capacity(), 20u);
    const char* before = fb.get();
    g.reserve(1);  // r 21 > cap 20: grows to 42, the bytes move along
    EXPECT_EQ(fb.required(), 21u);
    EXPECT_EQ(fb.capacity(), 42u);
    EXPECT_NE(fb.get(), before);
    EXPECT_EQ(Text(fb), "abcdefgh");
    // data() points just past the used bytes. After reserving 10 and then 1, the room is 2 + 10 +
    // 1 = 13, and consuming 3 leaves 10.
    std::memcpy(g.data(), "XYZ", 3);
    g.consume(3);
    EXPECT_EQ(g.remain(), 10u);
    EXPECT_EQ(Text(fb), "abcdefghXYZ");
  }
  EXPECT_EQ(fb.required(), 11u);  // the guard gave back what was left
  EXPECT_EQ(fb.capacity(), 42u);
  // Shrinking sets the used and required counts to 4 and keeps the first four bytes.
  fb.shrink(4);
  EXPECT_EQ(Text(fb), "abcd");
  EXPECT_EQ(fb.required(), 4u);
  fb.shrink(10);  // not below the used count: no effect
  EXPECT_EQ(fb.size(), 4u);

  FastBuffer copy(fb);  // exactly the used size
  EXPECT_EQ(Text(copy), "abcd");
  EXPECT_EQ(copy.capacity(), 4u);
  EXPECT_EQ(copy.required(), 4u);
  FastBuffer assigned;
  // Assignment also allocates exactly the used size, as the copy constructor does.
  assigned = copy;
  EXPECT_EQ(Text(assigned), "abcd");
  EXPECT_EQ(assigned.capacity(), 4u);
  // Copying a buffer with no storage gives another empty buffer.
  FastBuffer empty_copy{FastBuffer()};
  EXPECT_EQ(empty_copy.size(), 0u);
}

// A reservation that cannot be met (the count would wrap around, or the allocation fails) throws
// and leaves the buffer exactly as it was, so later reservations are not charged for it.
TEST(StructlogBuffer, FailedReservationChangesNothing) {
  if (kUnderSanitizerAllocator) GTEST_SKIP() << "the sanitizer aborts on a failed allocation";
  // The three sizes fail in three ways: the required count overflowing, its doubled capacity
  // overflowing, and an allocation too large to be met.
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  const std::size_t sizes[] = {
      max,                             // r would wrap around
      FastBuffer::kMaxRequired - 3,    // 2 x r would wrap around
      max / 4,                         // no such allocation
  };
  FastBuffer fb;
  {
    // Reserving 4 on an empty buffer gives capacity 2 × 4 = 8. Every later failed growth must
    // leave it at 8.
    FastBufferGuard g(fb, 4);
    g.append("abcd", 4);
  }
  for (std::size_t n : sizes) {
    // The lambda ends the guard's scope inside EXPECT_THROW, so the guard is built and gone within
    // the checked call.
    EXPECT_THROW([&] { FastBufferGuard g(fb, n); }(), std::bad_alloc) << n;
    {
      // After the reservation fails, the guard's 1-byte room is still intact and 'e' can be
      // written into it.
      FastBufferGuard g(fb, 1);
      EXPECT_THROW(g.reserve(n), std::bad_alloc) << n;
      EXPECT_EQ(g.remain(), 1u) << n;
      g.append('e');
    }
    // When the guard ends, nothing stays reserved: required equals the 5 used bytes.
    EXPECT_EQ(fb.required(), fb.size()) << n;
    EXPECT_EQ(fb.capacity(), 8u) << n;  // the failed growth changed nothing
    // Cutting back to "abcd" gives every size the same starting state.
    fb.shrink(4);
  }
  EXPECT_EQ(Text(fb), "abcd");
  EXPECT_EQ(fb.required(), 4u);
}

// Size of the process's address space in bytes, from /proc/self/status.
std::size_t AddressSpaceBytes() {
  // VmSize is given in kB. Without such a line (no /proc) the function returns 0 and the cap
  // becomes just the 128 MiB margin.
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmSize:") {
      std::size_t kb = 0;
      status >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// A field whose value cannot be allocated leaves no partial text in the record and no stray
// reservation in the buffer: the logger's next record is whole. Runs in a child process whose
// address space is capped so that the reservation for a large string fails.
TEST(StructlogBufferDeathTest, FailedFieldLeavesTheRecordWhole) {
  if (kUnderSanitizerAllocator) GTEST_SKIP() << "the sanitizer aborts on a failed allocation";
  // EXPECT_EXIT runs the block in a child process, so capping its address space does not affect
  // the test binary. Only exit code 0 passes; codes 10 to 14 show which step failed. The cap is
  // the current size plus 128 MiB, which is too small for the big string's reservation.
  EXPECT_EXIT(
      {
        const std::string big(64 << 20, 'x');  // needs 6 x 64 MiB reserved, twice that allocated
        Logger l(&structlog::g_structlog_lock, &structlog::g_structlog_out_stream,
                 &structlog::g_structlog_out_level);
        l.With("ctx", 1);
        std::ostringstream out;
        structlog::SetOutput(&out);
        structlog::SetLevel(LogLevel::Info);
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = AddressSpaceBytes() + (128 << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(10);
        bool threw = false;
        try {
          // With is the only call between the field "ctx" and the checks that follow, so the
          // bad_alloc has to come out of it.
          l.With("msg", big);
        } catch (const std::bad_alloc&) {
          // After the failure the built text must still end after "ctx":1, and no reservation may
          // be left over. Otherwise the next record would carry a half-written "msg" field.
          threw = true;
        }
        if (!threw) std::_Exit(11);
        if (Built(l) != "{\"ctx\":1,") std::_Exit(12);
        if (l.fields_.required() != l.fields_.size()) std::_Exit(13);
        l.With("after", 2).Emit(LogLevel::Info);
        if (!IsRecord(out.str().substr(0, out.str().size() - 1), "{\"ctx\":1,\"after\":2,")) {
          // The next record has to be exactly ctx, after and the time field, so the failed field
          // left nothing behind.
          std::_Exit(14);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StructlogBuffer, FirstLoggerAllocates512) {
  // A new logger allocates 512 bytes at once and writes "{". index_ 1 marks the prefix that Emit
  // resets the buffer to.
  Logger l(&structlog::g_structlog_lock, &structlog::g_structlog_out_stream,
           &structlog::g_structlog_out_level);
  EXPECT_EQ(l.fields_.capacity(), 512u);
  EXPECT_EQ(l.fields_.required(), 1u);
  EXPECT_EQ(Built(l), "{");
  EXPECT_EQ(l.index_, 1u);
}

TEST_F(StructlogOutput, RecordLongerThan512BytesIsWrittenIntact) {
  Logger l = NewLogger();
  const std::string big(1000, 'x');
  l.With("msg", big);
  // Before the value: {"msg": used (7 bytes) and With's comma still reserved (1 byte); the value
  // reserves 6 x 1000 + 2, so r = 6010 exceeds 512 and the buffer grows to twice that.
  EXPECT_EQ(l.fields_.capacity(), 12020u);
  l.Emit(LogLevel::Info);
  // Emit cuts the buffer back to the one-byte "{" prefix but keeps the grown capacity for the next
  // record.
  EXPECT_EQ(l.fields_.size(), 1u);
  EXPECT_EQ(l.fields_.capacity(), 12020u);
  l.With("msg", big).Emit(LogLevel::Info);  // no further growth
  EXPECT_EQ(l.fields_.capacity(), 12020u);

  std::vector<std::string> lines = Lines(out_.str());
  ASSERT_EQ(lines.size(), 2u);
  // Both records are identical except for their time fields.
  for (const std::string& s : lines) EXPECT_TRUE(IsRecord(s, "{\"msg\":\"" + big + "\","));
}

// ---------------------------------------------------------------------------------------------
// Emit

TEST_F(StructlogOutput, EmitLineFormat) {
  Logger l = NewLogger();
  // Taking a time text before and after the Emit brackets the time the record carries.
  const std::string before = TimeText(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())
          .time_since_epoch()
          .count());
  l.With("level", "info").With("msg", "process start").Emit(LogLevel::Info);
  const std::string after = TimeText(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())
          .time_since_epoch()
          .count());
  const std::string s = out_.str();
  const std::string head = "{\"level\":\"info\",\"msg\":\"process start\",\"time\":";
  // The record is the head, 37 time characters, the closing brace and a line feed.
  ASSERT_EQ(s.size(), head.size() + 37 + 2);
  EXPECT_EQ(s.substr(0, head.size()), head);
  const std::string time = s.substr(head.size(), 37);
  EXPECT_TRUE(IsTimeText(time)) << time;
  EXPECT_LE(before, time);  // fixed width: text order is time order
  EXPECT_LE(time, after);
  EXPECT_EQ(s.substr(s.size() - 2), "}\n");
  // After Emit the logger is back at its "{" prefix, ready for the next record.
  EXPECT_EQ(Built(l), "{");

  out_.str("");
  l.Emit(LogLevel::Info);  // a record without fields
  ASSERT_EQ(out_.str().back(), '\n');
  EXPECT_TRUE(IsRecord(out_.str().substr(0, out_.str().size() - 1), "{")) << out_.str();

  out_.str("");
  // A key may also be a std::string. Each With writes the key, the value and a trailing comma,
  // which the time field follows.
  l.With(std::string("key"), 1)
      .With("d", 2.5)
      .With("b", true)
      .With("c", 'z')
      .With("raw", JsonRawMessage<std::string>(std::string("{\"x\":[1]}")))
      .Emit(LogLevel::Error);
  const std::string rec = out_.str();
  // These 50 characters run from "{" through the comma after the raw object, so the raw JSON
  // appears exactly as given.
  EXPECT_EQ(rec.substr(0, 50), "{\"key\":1,\"d\":2.5,\"b\":true,\"c\":\"z\",\"raw\":{\"x\":[1]},");
  rapidjson::Document d;
  // The final line feed is left out of the parse, and the record must then be one valid JSON
  // object.
  d.Parse(rec.c_str(), rec.size() - 1);
  ASSERT_FALSE(d.HasParseError()) << rec;
  EXPECT_EQ(d["raw"]["x"][0].GetInt(), 1);
  EXPECT_EQ(rec.back(), '\n');
}

TEST_F(StructlogOutput, LevelFiltering) {
  Logger l = NewLogger();
  l.With("msg", "debug").Emit(LogLevel::Debug);  // not written at Info...
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(Built(l), "{");  // ...and the buffer is reset all the same
  // A filtered-out record still cuts the buffer back to its prefix, so its fields do not leak into
  // the next record.
  EXPECT_EQ(l.fields_.size(), l.index_);

  l.With("msg", "info").Emit(LogLevel::Info);
  l.With("msg", "error").Emit(LogLevel::Error);
  // At level Error, Warning (3) is above 2 and is dropped, while Fatal (1) and Panic (0) are
  // written.
  structlog::SetLevel(LogLevel::Error);
  l.With("msg", "warning").Emit(LogLevel::Warning);
  l.With("msg", "fatal").Emit(LogLevel::Fatal);
  l.With("msg", "panic").Emit(LogLevel::Panic);
  structlog::SetLevel(LogLevel::Debug);
  l.With("msg", "debug2").Emit(LogLevel::Debug);
  // At Panic only level 0 passes, so the Error record is dropped.
  structlog::SetLevel(LogLevel::Panic);
  l.With("msg", "error2").Emit(LogLevel::Error);

  std::vector<std::string> msgs;
  for (const std::string& line : Lines(out_.str())) {
    rapidjson::Document d;
    d.Parse(line.c_str(), line.size());
    ASSERT_FALSE(d.HasParseError()) << line;
    msgs.push_back(d["msg"].GetString());
  }
  // The messages appear in the order they were written, minus the three dropped records.
  EXPECT_EQ(msgs, (std::vector<std::string>{"info", "error", "fatal", "panic", "debug2"}));
  EXPECT_EQ(Built(l), "{");
}

TEST_F(StructlogOutput, CloneSemantics) {
  Logger base = NewLogger();
  base.With("level", "info").With("a", 1);
  // Clone takes the fields built so far as its own prefix and resets the source logger to "{".
  Logger clone = base.Clone();
  EXPECT_EQ(Built(base), "{");  // the cloned logger is left clean
  EXPECT_EQ(base.index_, 1u);
  EXPECT_EQ(Built(clone), "{\"level\":\"info\",\"a\":1,");
  EXPECT_EQ(clone.index_, clone.fields_.size());
  // The clone's index_ is its full built text, so each Emit returns it to this context.
  EXPECT_EQ(clone.fields_.capacity(), clone.fields_.size());  // an exact copy of the bytes
  EXPECT_EQ(clone.m_lock, base.m_lock);
  EXPECT_EQ(clone.m_out_stream, base.m_out_stream);
  EXPECT_EQ(clone.m_out_level, base.m_out_level);

  // Fields added after the prefix last for one record. base was reset by the Clone, so its record
  // carries only "c".
  clone.With("b", 2).Emit(LogLevel::Info);
  base.With("c", 3).Emit(LogLevel::Info);
  clone.With("d", 4).Emit(LogLevel::Info);
  clone.Emit(LogLevel::Info);

  // A clone of a clone keeps both contexts.
  clone.With("e", 5);
  // The grandchild's prefix includes the pending "e". Cloning resets clone back to its own prefix,
  // as the next check shows.
  Logger grand = clone.Clone();
  grand.With("f", 6).Emit(LogLevel::Info);
  EXPECT_EQ(Built(clone), "{\"level\":\"info\",\"a\":1,");

  // A copy takes the buffer as it is, with the same prefix length.
  clone.With("g", 7);
  // A plain copy takes the pending "g" along with the prefix length, so the copy's record has g
  // and the prefix.
  Logger copy = clone;
  EXPECT_EQ(copy.index_, clone.index_);
  copy.Emit(LogLevel::Info);
  // clone still holds the pending "g" after the copy; shrinking to index_ drops it.
  clone.fields_.shrink(clone.index_);

  std::vector<std::string> lines = Lines(out_.str());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(IsRecord(lines[0], R"({"level":"info","a":1,"b":2,)")) << lines[0];
  EXPECT_TRUE(IsRecord(lines[1], R"({"c":3,)")) << lines[1];
  EXPECT_TRUE(IsRecord(lines[2], R"({"level":"info","a":1,"d":4,)")) << lines[2];
  EXPECT_TRUE(IsRecord(lines[3], R"({"level":"info","a":1,)")) << lines[3];
  EXPECT_TRUE(IsRecord(lines[4], R"({"level":"info","a":1,"e":5,"f":6,)")) << lines[4];
  EXPECT_TRUE(IsRecord(lines[5], R"({"level":"info","a":1,"g":7,)")) << lines[5];
}

TEST_F(StructlogOutput, RootCloneWritesToTheGlobalOutput) {
  // A clone of Root writes through the global stream pointer, which SetUp pointed at out_.
  Logger l = Logger::Root().Clone();
  l.With("level", "info").With("msg", "via root").Emit(LogLevel::Info);
  // rfind(..., 0) == 0 checks that the output starts with the head.
  EXPECT_EQ(out_.str().rfind("{\"level\":\"info\",\"msg\":\"via root\",\"time\":", 0), 0u);
}

TEST_F(StructlogOutput, NoOutputStream) {
  // With no stream, even a Panic record is dropped, yet the buffer is still reset.
  structlog::SetOutput(nullptr);
  Logger l = NewLogger();
  l.With("msg", "dropped").Emit(LogLevel::Panic);
  EXPECT_EQ(Built(l), "{");
  structlog::SetOutput(&out_);
  // Setting the stream back lets the next record through; the dropped one never reappears.
  l.With("msg", "kept").Emit(LogLevel::Info);
  std::vector<std::string> lines = Lines(out_.str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("{\"msg\":\"kept\",", 0), 0u);
}

TEST_F(StructlogOutput, FailingStreamIsIgnored) {
  std::ostringstream failing;
  // With badbit set, the Emit must not throw, must leave the stream empty and must still reset the
  // buffer.
  failing.setstate(std::ios::badbit);
  structlog::SetOutput(&failing);
  Logger l = NewLogger();
  l.With("msg", "lost").Emit(LogLevel::Info);
  EXPECT_EQ(failing.str(), "");
  EXPECT_EQ(Built(l), "{");
}

TEST_F(StructlogOutput, TwoThreadsTwoLoggersOneStream) {
  constexpr int kRecords = 3000;
  const std::string pad_a(300, 'a');
  const std::string pad_b(700, 'b');
  std::atomic<int> ready{0};
  // Each thread gets its own logger by value. The spin on ready waits until both threads have
  // started, so their Emits overlap on the one stream.
  auto run = [&ready](Logger logger, const std::string& pad) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (int i = 0; i < kRecords; ++i) {
      logger.With("i", i).With("pad", pad).With("x", 0.25 * i).Emit(LogLevel::Info);
    }
  };
  Logger a = NewLogger();
  a.With("thread", "A");
  Logger b = Logger::Root().Clone();
  b.With("thread", "B");
  // std::cref passes the pads by reference; both strings outlive the threads, which are joined
  // below.
  std::thread ta(run, a.Clone(), std::cref(pad_a));
  std::thread tb(run, b.Clone(), std::cref(pad_b));
  ta.join();
  tb.join();

  const std::string all = out_.str();
  ASSERT_EQ(all.back(), '\n');
  std::vector<std::string> lines = Lines(all);
  // Each record must be a whole line of its own; interleaved bytes would break the line count or
  // the parse.
  ASSERT_EQ(lines.size(), 2u * kRecords);
  int next_a = 0, next_b = 0;
  for (const std::string& line : lines) {
    rapidjson::Document d;
    d.Parse(line.c_str(), line.size());
    ASSERT_FALSE(d.HasParseError()) << line.substr(0, 200);
    ASSERT_TRUE(d.IsObject());
    // The five members are thread, i, pad, x and time.
    ASSERT_EQ(d.MemberCount(), 5u);
    const std::string thread = d["thread"].GetString();
    const int i = d["i"].GetInt();
    if (thread == "A") {
      // Within one thread the records keep their order, even though the two threads' lines
      // interleave.
      EXPECT_EQ(i, next_a++);
      EXPECT_EQ(d["pad"].GetString(), pad_a);
    } else {
      ASSERT_EQ(thread, "B");
      EXPECT_EQ(i, next_b++);
      EXPECT_EQ(d["pad"].GetString(), pad_b);
    }
    EXPECT_DOUBLE_EQ(d["x"].GetDouble(), 0.25 * i);
    // The parser returns the time without its quotes, so they are put back to match IsTimeText's
    // shape.
    const std::string time = std::string("\"") + d["time"].GetString() + "\"";
    EXPECT_TRUE(IsTimeText(time)) << time;
  }
  EXPECT_EQ(next_a, kRecords);
  EXPECT_EQ(next_b, kRecords);
}

}  // namespace
