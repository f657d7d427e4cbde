// Compact JSON writer of the serializers: no whitespace, NaN and infinities as bare literals, and
// every double in the shortest decimal text that reads back to the same value.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

namespace rapid_serialize {

inline constexpr unsigned kWriteFlags = rapidjson::kWriteNanAndInfFlag;
inline constexpr size_t kWriteBufferCapacity = 2048;
// Longest text FormatDouble writes: sign, 17 digits, "0." and five zeros, or an exponent.
inline constexpr size_t kDoubleTextCapacity = 32;

// Writes `value` into `out` (at least kDoubleTextCapacity bytes) and returns the length. The
// digits are the shortest that read back to `value`; they are laid out as a plain decimal with
// at least one fraction digit while the magnitude is from 1e-6 up to below 1e21 (3 -> "3.0",
// 0.001234 -> "0.001234"), otherwise in exponent form ("1e21", "1.5e-7"). NaN and the
// infinities are written as NaN, Infinity and -Infinity.
inline size_t FormatDouble(double value, char* out) {
  char* cursor = out;
  auto put = [&cursor](const char* text) {
    size_t length = std::strlen(text);
    std::memcpy(cursor, text, length);
    cursor += length;
  };
  if (std::isnan(value)) {
    put("NaN");
    return static_cast<size_t>(cursor - out);
  }
  if (std::signbit(value)) {
    *cursor++ = '-';
    value = -value;
  }
  if (std::isinf(value)) {
    put("Infinity");
    return static_cast<size_t>(cursor - out);
  }
  if (value == 0.0) {
    put("0.0");
    return static_cast<size_t>(cursor - out);
  }

  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]xx.
  char scientific[kDoubleTextCapacity];
  char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                            std::chars_format::scientific)
                  .ptr;
  char digits[kDoubleTextCapacity];
  int length = 0;
  const char* p = scientific;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  const int point = exponent + 1;  // 10^(point-1) <= value < 10^point

  auto put_digits = [&cursor, &digits](int from, int to) {
    std::memcpy(cursor, digits + from, static_cast<size_t>(to - from));
    cursor += to - from;
  };
  if (length <= point && point <= 21) {
    put_digits(0, length);
    for (int i = length; i < point; ++i) *cursor++ = '0';
    put(".0");
  } else if (0 < point && point <= 21) {
    put_digits(0, point);
    *cursor++ = '.';
    put_digits(point, length);
  } else if (-6 < point && point <= 0) {
    put("0.");
    for (int i = point; i < 0; ++i) *cursor++ = '0';
    put_digits(0, length);
  } else {
    put_digits(0, 1);
    if (length > 1) {
      *cursor++ = '.';
      put_digits(1, length);
    }
    *cursor++ = 'e';
    cursor = std::to_chars(cursor, out + kDoubleTextCapacity, point - 1).ptr;
  }
  return static_cast<size_t>(cursor - out);
}

// RapidJSON's compact writer with NaN and infinities allowed, writing doubles through
// FormatDouble. Document::Accept calls Double on this type, so the override takes effect.
class CompactWriter : public rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>,
                                               rapidjson::UTF8<>, rapidjson::CrtAllocator,
                                               kWriteFlags> {
 public:
  using Writer::Writer;

  bool Double(double value) {
    char text[kDoubleTextCapacity];
    return RawValue(text, FormatDouble(value, text), rapidjson::kNumberType);
  }
};

// Writes `value` and everything below it as compact JSON into `*out`, replacing its content.
inline void WriteCompact(const rapidjson::Value& value, std::string* out) {
  rapidjson::StringBuffer buffer(nullptr, kWriteBufferCapacity);
  CompactWriter writer(buffer);
  value.Accept(writer);
  out->assign(buffer.GetString(), buffer.GetSize());
}

}  // namespace rapid_serialize
