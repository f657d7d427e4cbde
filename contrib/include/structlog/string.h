// structlog: the growable byte buffer, scoped reservations on it and JSON string formatting.
// Header-only; included through structlog/structlog.h.
//
// Every table here is a C++17 inline constexpr variable: it is constant-initialised (ready before
// any dynamic initialiser of any translation unit runs) and there is one copy per program however
// many translation units include this file.
#ifndef STRUCTLOG_STRING_H_
#define STRUCTLOG_STRING_H_

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace structlog {

class FastBufferGuard;

// A growable byte buffer. Writers reserve an upper bound through a FastBufferGuard before they
// write, so no write checks the capacity byte by byte.
//
// Invariant: r_ == size() + the reservations of the live guards not yet consumed; r_ <= cap_.
class FastBuffer {
 public:
  // Empty: nothing allocated, nothing reserved.
  FastBuffer() noexcept : r_(0), cap_(0), b_(), end_(nullptr) {}

  // Allocates exactly the used size of the source and copies the used bytes.
  FastBuffer(const FastBuffer& other)
      : r_(other.size()), cap_(r_), b_(new char[r_]), end_(b_.get()) {
    if (r_ != 0) std::memcpy(b_.get(), other.b_.get(), r_);
    end_ = b_.get() + r_;
  }

  FastBuffer& operator=(const FastBuffer& other) {
    if (this != &other) {
      FastBuffer copy(other);
      swap(copy);
    }
    return *this;
  }

  ~FastBuffer() = default;

  // The bytes (the used ones are [get(), get() + size())).
  char* get() noexcept { return b_.get(); }
  const char* get() const noexcept { return b_.get(); }
  // The used byte count.
  std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - b_.get()); }
  // Cuts the used bytes back to n (no effect when n is not below the used count).
  void shrink(std::size_t n) noexcept {
    std::size_t used = size();
    if (n >= used) return;
    r_ -= used - n;
    end_ = b_.get() + n;
  }

  // The most bytes a buffer can require: twice that is the largest allocation it asks for.
  static constexpr std::size_t kMaxRequired = static_cast<std::size_t>(-1) / 2;

  // Introspection (not part of the writing protocol): bytes allocated and bytes required.
  std::size_t capacity() const noexcept { return cap_; }
  std::size_t required() const noexcept { return r_; }

  void swap(FastBuffer& other) noexcept {
    std::swap(r_, other.r_);
    std::swap(cap_, other.cap_);
    b_.swap(other.b_);
    std::swap(end_, other.end_);
  }

 private:
  friend class FastBufferGuard;

  // Adds n to the required bytes; when that exceeds the capacity the buffer grows to twice the
  // required size and the used bytes move with it. The count is committed only once the growth
  // has succeeded: a failed allocation leaves the buffer as it was, so the next reservation is
  // not charged for one that never happened.
  void reserve(std::size_t n) {
    if (n > kMaxRequired - r_) throw std::bad_alloc();  // 2 x r_ must not wrap around
    const std::size_t r = r_ + n;
    if (r > cap_) {
      std::size_t cap = 2 * r;
      std::unique_ptr<char[]> b(new char[cap]);
      std::size_t used = size();
      if (used != 0) std::memcpy(b.get(), b_.get(), used);
      b_.swap(b);
      end_ = b_.get() + used;
      cap_ = cap;
    }
    r_ = r;
  }

  std::size_t r_;              // bytes written plus reservations not yet used
  std::size_t cap_;            // bytes allocated
  std::unique_ptr<char[]> b_;  // the bytes
  char* end_;                  // write position
};

// A scoped reservation on a FastBuffer. The append operations write at the buffer's write
// position and consume what they write; the destructor gives back what was not consumed.
class FastBufferGuard {
 public:
  FastBufferGuard(FastBuffer& fb, std::size_t n) : fb_(fb), n_(0) { reserve(n); }
  ~FastBufferGuard() { fb_.r_ -= n_; }

  FastBufferGuard(const FastBufferGuard&) = delete;
  FastBufferGuard& operator=(const FastBufferGuard&) = delete;

  // Adds n to the reservation; when the buffer cannot grow, nothing is reserved.
  void reserve(std::size_t n) {
    fb_.reserve(n);
    n_ += n;
  }

  void append(char c) noexcept {
    assert(n_ >= 1);
    *fb_.end_++ = c;
    --n_;
  }
  void append(const char* p, std::size_t n) noexcept {
    assert(n_ >= n);
    if (n == 0) return;
    std::memcpy(fb_.end_, p, n);
    fb_.end_ += n;
    n_ -= n;
  }
  void append(const std::string& s) noexcept { append(s.data(), s.size()); }
  void append(const char* s) noexcept {
    if (s != nullptr) append(s, std::strlen(s));
  }

  // Reserved bytes not yet consumed.
  std::size_t remain() const noexcept { return n_; }
  // The write position.
  char* data() noexcept { return fb_.end_; }
  // Marks n bytes written at data() as used.
  void consume(std::size_t n) noexcept {
    assert(n_ >= n);
    fb_.end_ += n;
    n_ -= n;
  }

 private:
  FastBuffer& fb_;
  std::size_t n_;
};

namespace detail {

constexpr std::array<std::uint8_t, 256> MakeEscapeFlag() {
  std::array<std::uint8_t, 256> flag{};
  for (std::size_t b = 0; b < 0x20; ++b) flag[b] = static_cast<std::uint8_t>(b + 1);
  flag[0x22] = 33;
  flag[0x5C] = 34;
  return flag;
}

}  // namespace detail

// Maps each byte to an index into escape_table; 0 means the byte is copied unchanged.
inline constexpr std::array<std::uint8_t, 256> escape_flag = detail::MakeEscapeFlag();

// Index 0 the empty text, 1..32 the escapes of the bytes 0x00..0x1F, 33 the escaped double
// quote, 34 the escaped backslash.
inline constexpr std::string_view escape_table[35] = {
    "",
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000B", "\\f",     "\\r",     "\\u000E", "\\u000F",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001A", "\\u001B", "\\u001C", "\\u001D", "\\u001E", "\\u001F",
    "\\\"",
    "\\\\",
};

namespace detail {

// Escapes the bytes [p, p + n) to w, stopping at the first NUL. Returns the new write position
// and sets *hit_nul when a NUL stopped it. Writes at most 6 bytes per input byte.
inline char* EscapeBytes(char* w, const char* p, std::size_t n, bool* hit_nul) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == 0) {
      *hit_nul = true;
      return w;
    }
    std::uint8_t f = escape_flag[c];
    if (f == 0) {
      *w++ = static_cast<char>(c);
    } else {
      std::string_view e = escape_table[f];
      std::memcpy(w, e.data(), e.size());
      w += e.size();
    }
  }
  return w;
}

}  // namespace detail

// Writes [p, p + n) as a JSON string: quotes around, each byte escaped, cut at the first NUL.
// A null p is written as the empty string.
inline void StringFmt(FastBuffer& fb, const char* p, std::size_t n) {
  if (p == nullptr) n = 0;
  FastBufferGuard g(fb, 6 * n + 2);
  g.append('"');
  bool hit_nul = false;
  char* start = g.data();
  char* w = detail::EscapeBytes(start, p, n, &hit_nul);
  g.consume(static_cast<std::size_t>(w - start));
  g.append('"');
}

// The same for a NUL-terminated text: 2 bytes reserved for the quotes and 192 for each chunk of
// 32 input bytes. A null p is written as the empty string.
inline void StringFmt(FastBuffer& fb, const char* p) {
  FastBufferGuard g(fb, 2);
  g.append('"');
  if (p != nullptr) {
    bool hit_nul = false;
    while (!hit_nul) {
      g.reserve(192);
      char* start = g.data();
      char* w = detail::EscapeBytes(start, p, 32, &hit_nul);
      g.consume(static_cast<std::size_t>(w - start));
      p += 32;
    }
  }
  g.append('"');
}

inline void StringFmt(FastBuffer& fb, const std::string& s) { StringFmt(fb, s.data(), s.size()); }

}  // namespace structlog

#endif  // STRUCTLOG_STRING_H_
