// structlog: integer, double and time-field formatting into a FastBuffer.
// Header-only; included through structlog/structlog.h.
//
// Every table is a C++17 inline constexpr variable (constant-initialised, one copy per program).
// The time-prefix cache is a function-local thread_local.
#ifndef STRUCTLOG_NUMBER_H_
#define STRUCTLOG_NUMBER_H_

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "structlog/string.h"

namespace structlog {

// Digit pairs "00" to "99", for integers.
inline constexpr char int_digit_pairs[201] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digit pairs "00" to "99", for the time field.
inline constexpr char time_digit_pairs[201] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Indexed by the precision p (0..12): 10^p, 0.5 x 10^-p and 10^-p.
inline constexpr double power10[13] = {1e0, 1e1, 1e2, 1e3, 1e4,  1e5, 1e6,
                                       1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
inline constexpr double round_double[13] = {0.5e-0, 0.5e-1, 0.5e-2,  0.5e-3,  0.5e-4,
                                            0.5e-5, 0.5e-6, 0.5e-7,  0.5e-8,  0.5e-9,
                                            0.5e-10, 0.5e-11, 0.5e-12};
inline constexpr double div_double[13] = {1e-0, 1e-1, 1e-2, 1e-3, 1e-4,  1e-5, 1e-6,
                                          1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12};

// The highest precision DoubleFmt takes; a larger p is treated as this one.
inline constexpr std::uint8_t kMaxDoublePrecision = 12;

// Writes the decimal digits of v (of -v taken as unsigned when negative) backwards, ending just
// before end, with "-" in front when negative; returns the first character. Needs at most 20
// bytes before end.
inline char* IntegerFmt(char* end, std::uint64_t v, bool negative) noexcept {
  if (negative) v = 0 - v;
  char* p = end;
  while (v >= 100) {
    p -= 2;
    std::memcpy(p, int_digit_pairs + (v % 100) * 2, 2);
    v /= 100;
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, int_digit_pairs + v * 2, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  if (negative) *--p = '-';
  return p;
}

inline void Int64Fmt(FastBuffer& fb, std::int64_t v) {
  FastBufferGuard g(fb, 24);
  char scratch[24];
  char* end = scratch + sizeof(scratch);
  char* begin = IntegerFmt(end, static_cast<std::uint64_t>(v), v < 0);
  g.append(begin, static_cast<std::size_t>(end - begin));
}

inline void Uint64Fmt(FastBuffer& fb, std::uint64_t v) {
  FastBufferGuard g(fb, 24);
  char scratch[24];
  char* end = scratch + sizeof(scratch);
  char* begin = IntegerFmt(end, v, false);
  g.append(begin, static_cast<std::size_t>(end - begin));
}

namespace detail {

// 10^p as an integer, p from 0 to 12.
inline constexpr std::uint64_t kPow10U64[13] = {1ULL,
                                                10ULL,
                                                100ULL,
                                                1000ULL,
                                                10000ULL,
                                                100000ULL,
                                                1000000ULL,
                                                10000000ULL,
                                                100000000ULL,
                                                1000000000ULL,
                                                10000000000ULL,
                                                100000000000ULL,
                                                1000000000000ULL};

// Values whose integer part an int64 cannot hold: infinities are written as the JSON strings
// "inf" and "-inf"; finite values (|v| >= 2^63, all of them whole numbers) as the shortest
// round-trip decimal text of std::to_chars, which is locale-independent and always a valid JSON
// number (for example 9223372036854775808 or 1e+300).
inline void DoubleOutOfRangeFmt(FastBuffer& fb, double v) {
  FastBufferGuard g(fb, 32);
  if (std::isinf(v)) {
    if (v > 0) {
      g.append("\"inf\"", 5);
    } else {
      g.append("\"-inf\"", 6);
    }
    return;
  }
  char* start = g.data();
  std::to_chars_result res = std::to_chars(start, start + g.remain(), v);
  if (res.ec != std::errc()) {  // cannot happen with 32 bytes; keep the output valid anyway
    g.append("null", 4);
    return;
  }
  g.consume(static_cast<std::size_t>(res.ptr - start));
}

}  // namespace detail

// Writes v with p decimals (p from 0 to 12; a larger p counts as 12), rounded half away from
// zero; with trim the trailing zero decimals are dropped (at least one decimal stays). NaN is
// written as the JSON string "-". See detail::DoubleOutOfRangeFmt for infinities and
// magnitudes of 2^63 or more.
inline void DoubleFmt(FastBuffer& fb, double v, std::uint8_t p, bool trim) {
  if (std::isnan(v)) {
    FastBufferGuard g(fb, 3);
    g.append("\"-\"", 3);
    return;
  }
  if (p > kMaxDoublePrecision) p = kMaxDoublePrecision;
  double r = v > 0 ? v + round_double[p] : v - round_double[p];
  // Only a value whose truncation fits an int64 may be converted (otherwise the cast is
  // undefined behaviour): -2^63 <= r < 2^63.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
    detail::DoubleOutOfRangeFmt(fb, v);
    return;
  }
  std::int64_t ip = static_cast<std::int64_t>(r);
  if (p == 0) {
    Int64Fmt(fb, ip);
    return;
  }
  FastBufferGuard g(fb, 24);
  if (ip == 0 && r <= -div_double[p]) {
    g.append("-0.", 3);
  } else {
    Int64Fmt(fb, ip);
    g.append('.');
  }
  double frac = r - static_cast<double>(ip);
  if (frac < 0) frac = -frac;
  double scaled = frac * power10[p];
  const std::uint64_t limit = detail::kPow10U64[p];
  // scaled is in [0, 10^p) by construction; the clamp only guards the digit count.
  std::uint64_t f = scaled < static_cast<double>(limit) ? static_cast<std::uint64_t>(scaled)
                                                         : limit - 1;
  if (f == 0 && trim) {
    g.append('0');
    return;
  }
  char* s = g.data();
  char* q = s + p;
  while (q - s >= 2) {
    q -= 2;
    std::memcpy(q, int_digit_pairs + (f % 100) * 2, 2);
    f /= 100;
  }
  if (q > s) *--q = static_cast<char>('0' + f % 10);
  std::size_t n = p;
  if (trim) {
    while (n > 1 && s[n - 1] == '0') --n;
  }
  g.consume(n);
}

namespace detail {

// The per-thread cache of the time field's 21-character prefix: double quote, date, "T", time,
// "." valid for the times [first, last] (one second, cut to the int64 range at its two ends).
// second_begin is the second's first nanosecond modulo 2^64, so t - second_begin gives the
// nanoseconds within the second even where the second's start is below the int64 range.
struct TimePrefixCache {
  std::int64_t first = INT64_MAX;  // empty until the first build
  std::int64_t last = INT64_MIN;
  std::uint64_t second_begin = 0;
  char prefix[21] = {};
};

inline TimePrefixCache& ThreadTimePrefixCache() noexcept {
  thread_local TimePrefixCache cache;
  return cache;
}

// Days since 1970-01-01 to year, month, day in the proleptic Gregorian calendar (400-year eras
// of 146097 days counted from 0000-03-01).
inline void CivilFromDays(std::int64_t z, std::int64_t* year, unsigned* month,
                          unsigned* day) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                                   // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11]
  *day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);                  // [1, 31]
  *month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);                   // [1, 12]
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

inline void Put2(char* w, unsigned v) noexcept { std::memcpy(w, time_digit_pairs + v * 2, 2); }

inline void BuildTimePrefix(TimePrefixCache& c, std::int64_t t) noexcept {
  constexpr std::int64_t kNs = 1000000000;
  std::int64_t rem = t % kNs;  // in (-10^9, 10^9)
  std::int64_t sec = t / kNs;
  if (rem < 0) {
    rem += kNs;
    --sec;
  }
  c.second_begin = static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(rem);
  // [t - rem, t - rem + 10^9 - 1] cut to the int64 range, computed without overflow.
  const std::uint64_t above_min =
      static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(INT64_MIN);
  c.first = static_cast<std::uint64_t>(rem) > above_min ? INT64_MIN : t - rem;
  const std::int64_t to_end = kNs - 1 - rem;  // [0, 10^9)
  c.last = t > INT64_MAX - to_end ? INT64_MAX : t + to_end;

  std::int64_t local = sec + 8 * 3600;  // UTC+8; |sec| < 10^10, no overflow
  std::int64_t days = local / 86400;
  std::int64_t sod = local % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  // An int64 of nanoseconds spans the years 1677 to 2262; the clamp only guards the width.
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;

  char* w = c.prefix;
  w[0] = '"';
  Put2(w + 1, static_cast<unsigned>(year / 100));
  Put2(w + 3, static_cast<unsigned>(year % 100));
  w[5] = '-';
  Put2(w + 6, month);
  w[8] = '-';
  Put2(w + 9, day);
  w[11] = 'T';
  Put2(w + 12, static_cast<unsigned>(sod / 3600));
  w[14] = ':';
  Put2(w + 15, static_cast<unsigned>(sod % 3600 / 60));
  w[17] = ':';
  Put2(w + 18, static_cast<unsigned>(sod % 60));
  w[20] = '.';
}

}  // namespace detail

// Writes the time t (nanoseconds since the Unix epoch) as a quoted text at UTC+8, for example
// "2021-12-01T09:30:05.000000250+08:00". The date part is computed once per second per thread.
// Times before 1970 are written as the proper earlier date.
inline void TimeFmt(FastBuffer& fb, std::int64_t t) {
  detail::TimePrefixCache& c = detail::ThreadTimePrefixCache();
  if (t < c.first || t > c.last) detail::BuildTimePrefix(c, t);
  // [0, 10^9)
  std::uint32_t ns = static_cast<std::uint32_t>(static_cast<std::uint64_t>(t) - c.second_begin);

  FastBufferGuard g(fb, 48);
  char* w = g.data();
  std::memcpy(w, c.prefix, 21);
  // 9 digits: one, then four pairs.
  detail::Put2(w + 28, ns % 100);
  ns /= 100;
  detail::Put2(w + 26, ns % 100);
  ns /= 100;
  detail::Put2(w + 24, ns % 100);
  ns /= 100;
  detail::Put2(w + 22, ns % 100);
  ns /= 100;
  w[21] = static_cast<char>('0' + ns);
  std::memcpy(w + 30, "+08:00\"", 7);
  g.consume(37);
}

}  // namespace structlog

#endif  // STRUCTLOG_NUMBER_H_
