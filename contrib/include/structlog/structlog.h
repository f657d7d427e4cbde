// structlog: a small structured logger writing one JSON object per line; the header users
// include. Holds the logger class, its process-wide output settings and the levels.
//
// Usage:
//   structlog::Logger::Root().With("level", "info").With("msg", "process start")
//       .Emit(structlog::LogLevel::Info);
// writes {"level":"info","msg":"process start","time":"2021-12-01T09:30:05.000000250+08:00"}
// and a line feed to the process-wide output stream (standard error until SetOutput).
//
// Header-only: the globals below are C++17 inline variables, so the core library and the
// extension share one copy. They are constant-initialised and usable from any static initialiser.
#ifndef STRUCTLOG_STRUCTLOG_H_
#define STRUCTLOG_STRUCTLOG_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>

#include "structlog/number.h"
#include "structlog/string.h"

namespace structlog {

// A record is written when the configured level is >= the record's level.
enum class LogLevel : int { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5 };

// Guards the output stream pointer, the level and each whole-record write with its flush.
inline std::mutex g_structlog_lock;
// The output stream; nullptr means records are built and dropped.
inline std::ostream* g_structlog_out_stream = &std::cerr;
// The configured level.
inline LogLevel g_structlog_out_level = LogLevel::Info;

inline void SetOutput(std::ostream* out) {
  std::lock_guard<std::mutex> lock(g_structlog_lock);
  g_structlog_out_stream = out;
}

inline void SetLevel(LogLevel level) {
  std::lock_guard<std::mutex> lock(g_structlog_lock);
  g_structlog_out_level = level;
}

// A text that is already JSON, written without quotes or escaping (line feeds dropped).
// T is std::string (held by reference) or a const char / char pointer to a NUL-terminated text
// (the pointer itself is held, so a temporary pointer cannot dangle).
template <typename T>
struct JsonRawMessage {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, const char*> ||
                    std::is_same_v<T, char*>,
                "JsonRawMessage takes std::string, const char* or char*");
  using holder_type = std::conditional_t<std::is_pointer_v<T>, T, const T&>;

  explicit JsonRawMessage(holder_type raw_message) : raw_message_(raw_message) {}

  holder_type raw_message_;
};

JsonRawMessage(const std::string&)->JsonRawMessage<std::string>;
JsonRawMessage(std::string&)->JsonRawMessage<std::string>;
JsonRawMessage(const char*)->JsonRawMessage<const char*>;
JsonRawMessage(char*)->JsonRawMessage<char*>;

class Logger {
 public:
  // The process's root logger (built on first use, thread-safe, destroyed at exit), writing
  // through the three globals.
  static Logger& Root() {
    static Logger root(&g_structlog_lock, &g_structlog_out_stream, &g_structlog_out_level);
    return root;
  }

  // An empty logger: the buffer holds "{" (512 bytes allocated), index_ 1.
  Logger(std::mutex* lock, std::ostream** out_stream, LogLevel* out_level)
      : fields_(), index_(0), m_lock(lock), m_out_stream(out_stream), m_out_level(out_level) {
    FastBufferGuard g(fields_, 256);
    g.append('{');
    index_ = fields_.size();
  }

  // A logger whose fixed prefix is the used bytes of fields.
  Logger(const FastBuffer& fields, std::mutex* lock, std::ostream** out_stream,
         LogLevel* out_level)
      : fields_(fields),
        index_(fields_.size()),
        m_lock(lock),
        m_out_stream(out_stream),
        m_out_level(out_level) {}

  Logger(const Logger&) = default;
  Logger& operator=(const Logger&) = default;
  ~Logger() = default;

  // A new logger whose fixed prefix is everything now in this logger's buffer; this logger is
  // cut back to its own prefix.
  Logger Clone() {
    Logger clone(fields_, m_lock, m_out_stream, m_out_level);
    fields_.shrink(index_);
    return clone;
  }

  // Appends the field "key":value, to the record being built. When the value cannot be written
  // (allocation failure) the field's key is taken back out, so the record stays whole.
  template <typename K, typename V>
  Logger& With(const K& key, const V& value) {
    const std::size_t before = fields_.size();
    try {
      FastBufferGuard g(fields_, 2);
      StringFmt(fields_, key);
      g.append(':');
      Append(value);
      g.append(',');
    } catch (...) {
      fields_.shrink(before);
      throw;
    }
    return *this;
  }

  // Writes one value at the write position.
  void Append(const std::string& v) { StringFmt(fields_, v.data(), v.size()); }
  void Append(const char* v) { StringFmt(fields_, v); }
  void Append(char v) { StringFmt(fields_, &v, 1); }
  void Append(bool v) {
    FastBufferGuard g(fields_, 5);
    if (v) {
      g.append("true", 4);
    } else {
      g.append("false", 5);
    }
  }
  void Append(short v) { Int64Fmt(fields_, v); }
  void Append(int v) { Int64Fmt(fields_, v); }
  void Append(long v) { Int64Fmt(fields_, v); }
  // Written as signed: a value of 2^63 or more shows negative.
  void Append(unsigned long v) { Int64Fmt(fields_, static_cast<std::int64_t>(v)); }
  void Append(double v) { DoubleFmt(fields_, v, 12, true); }

  void Append(const JsonRawMessage<std::string>& v) {
    const std::string& s = v.raw_message_;
    FastBufferGuard g(fields_, s.size());
    char* start = g.data();
    char* w = start;
    for (char c : s) {
      if (c != '\n') *w++ = c;
    }
    g.consume(static_cast<std::size_t>(w - start));
  }
  void Append(const JsonRawMessage<const char*>& v) { AppendRaw(v.raw_message_); }
  void Append(const JsonRawMessage<char*>& v) { AppendRaw(v.raw_message_); }

  void Append(const std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>& t) {
    TimeFmt(fields_, t.time_since_epoch().count());
  }

  // Adds the time field, closes the object, writes the line (when a stream is set and the level
  // passes) and cuts the buffer back to the fixed prefix, whatever happens.
  void Emit(LogLevel level) {
    struct Reset {
      Logger* self;
      ~Reset() { self->fields_.shrink(self->index_); }
    } reset{this};

    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    {
      FastBufferGuard g(fields_, 9);
      g.append("\"time\":", 7);
      Append(now);
      // The field's comma is replaced by "}" at once, then the line feed.
      g.append("}\n", 2);
    }
    std::lock_guard<std::mutex> lock(*m_lock);
    std::ostream* out = *m_out_stream;
    if (out != nullptr && *m_out_level >= level) {
      out->write(fields_.get(), static_cast<std::streamsize>(fields_.size()));
      out->flush();
    }
  }

  FastBuffer fields_;           // "{", the fixed context fields, the record's fields
  std::size_t index_;           // length of the fixed prefix
  std::mutex* m_lock;           // -> g_structlog_lock
  std::ostream** m_out_stream;  // -> g_structlog_out_stream
  LogLevel* m_out_level;        // -> g_structlog_out_level

 private:
  // A NUL-terminated raw text in chunks of 128 bytes, 128 reserved per chunk. A null pointer is
  // written as null, so the record stays valid JSON.
  void AppendRaw(const char* p) {
    if (p == nullptr) {
      FastBufferGuard g(fields_, 4);
      g.append("null", 4);
      return;
    }
    FastBufferGuard g(fields_, 0);
    for (;;) {
      g.reserve(128);
      char* start = g.data();
      char* w = start;
      for (int i = 0; i < 128; ++i) {
        char c = p[i];
        if (c == '\0') {
          g.consume(static_cast<std::size_t>(w - start));
          return;
        }
        if (c != '\n') *w++ = c;
      }
      g.consume(static_cast<std::size_t>(w - start));
      p += 128;
    }
  }
};

}  // namespace structlog

#endif  // STRUCTLOG_STRUCTLOG_H_
