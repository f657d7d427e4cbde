// Benchmarks of structlog::Logger::Emit: a typical record (level, msg and a few string, int and
// double fields) written to a discarding stream and to an in-memory stream.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "structlog/structlog.h"

namespace {

// A stream buffer that accepts and discards every byte.
class NullBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Points the global output at a stream for the duration of a benchmark and restores it.
class OutputScope {
 public:
  explicit OutputScope(std::ostream* out) {
    {
      std::lock_guard<std::mutex> lock(structlog::g_structlog_lock);
      saved_stream_ = structlog::g_structlog_out_stream;
      saved_level_ = structlog::g_structlog_out_level;
    }
    structlog::SetOutput(out);
    structlog::SetLevel(structlog::LogLevel::Info);
  }
  ~OutputScope() {
    structlog::SetOutput(saved_stream_);
    structlog::SetLevel(saved_level_);
  }

 private:
  std::ostream* saved_stream_;
  structlog::LogLevel saved_level_;
};

void EmitTypicalRecord(structlog::Logger& logger, int i) {
  static const std::string kSymbol = "SHFE.cu2201";
  logger.With("level", "info")
      .With("msg", "order inserted")
      .With("symbol", kSymbol)
      .With("order_id", "PYSDK_insert_8c6a2d4f")
      .With("volume", i)
      .With("price", 71230.5)
      .With("commission", 3.825)
      .Emit(structlog::LogLevel::Info);
}

void BM_EmitToNullStream(benchmark::State& state) {
  NullBuf buf;
  std::ostream out(&buf);
  OutputScope scope(&out);
  structlog::Logger logger = structlog::Logger::Root().Clone();
  logger.With("account", "BEXASIM");
  structlog::Logger ctx = logger.Clone();
  int i = 0;
  for (auto _ : state) {
    EmitTypicalRecord(ctx, i++);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitToNullStream);

void BM_EmitToStringStream(benchmark::State& state) {
  std::ostringstream out;
  OutputScope scope(&out);
  structlog::Logger logger = structlog::Logger::Root().Clone();
  logger.With("account", "BEXASIM");
  structlog::Logger ctx = logger.Clone();
  int i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    EmitTypicalRecord(ctx, i++);
    if ((i & 4095) == 0) {  // keep the stream from growing without bound
      bytes += static_cast<std::size_t>(out.tellp());
      out.str(std::string());
    }
  }
  bytes += static_cast<std::size_t>(out.tellp());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EmitToStringStream);

}  // namespace
