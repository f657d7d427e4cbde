// Tests of the subscription registry: entry keys and their order, repeated and colliding entries,
// the lists it hands out, and a web-GUI-like reader thread against the Python thread's appends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/subscribed_instrument.h"

namespace {

using BexaSdk2::SubscribedContent;
using BexaSdk2::SubscribeSymbol;

constexpr int64_t kSecond = 1000000000;

std::vector<std::tuple<int, std::string, int64_t>> Flat(
    const std::vector<SubscribedContent>& content) {
  std::vector<std::tuple<int, std::string, int64_t>> flat;
  for (const auto& entry : content) flat.emplace_back(entry.type, entry.symbol, entry.dur_nano);
  return flat;
}

TEST(SubscribeSymbol, EmptyRegistry) {
  SubscribeSymbol registry;
  EXPECT_TRUE(registry.GetQuoteSymbolSet().empty());
  EXPECT_TRUE(registry.GetKlineSymbols().empty());
  EXPECT_TRUE(registry.GetContent().empty());
  EXPECT_TRUE(registry.QuoteAppend(std::vector<std::string>{}).empty());
}

TEST(SubscribeSymbol, ContentOrderAndTypes) {
  SubscribeSymbol registry;
  registry.QuoteAppend("A");
  registry.TickAppend("B", 0);
  registry.klineAppend({"C"}, 60 * kSecond);
  EXPECT_EQ(Flat(registry.GetContent()),
            (std::vector<std::tuple<int, std::string, int64_t>>{
                {0, "A", -1}, {1, "C", 60 * kSecond}, {2, "B", 0}}));
}

TEST(SubscribeSymbol, KeyTable) {
  // Each row appends to a fresh registry, in order; the content lists what stays, in key order.
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> klines;
    std::vector<std::string> symbols;  // GetKlineSymbols afterwards
  } cases[] = {
      {"same pair twice", {{"X", 60 * kSecond}, {"X", 60 * kSecond}}, {"X"}},
      // X300000000000 sorts before X60000000000 (byte order of the joined text).
      {"two durations", {{"X", 60 * kSecond}, {"X", 300 * kSecond}}, {"X", "X"}},
      // X1 at 15 s and X11 at 5 s are both keyed X115000000000: the later is not recorded.
      {"collision", {{"X1", 15 * kSecond}, {"X11", 5 * kSecond}}, {"X1"}},
      {"collision reversed", {{"X11", 5 * kSecond}, {"X1", 15 * kSecond}}, {"X11"}},
  };
  for (const auto& c : cases) {
    SubscribeSymbol registry;
    for (const auto& [symbol, duration] : c.klines) registry.klineAppend({symbol}, duration);
    EXPECT_EQ(registry.GetKlineSymbols(), c.symbols) << c.name;
  }

  SubscribeSymbol registry;
  registry.klineAppend({"X"}, 60 * kSecond);
  EXPECT_EQ(registry.klineAppend({"X"}, 300 * kSecond), (std::vector<std::string>{"X", "X"}));
  EXPECT_EQ(Flat(registry.GetContent()),
            (std::vector<std::tuple<int, std::string, int64_t>>{{1, "X", 300 * kSecond},
                                                                {1, "X", 60 * kSecond}}));

  SubscribeSymbol collided;
  collided.klineAppend({"X1"}, 15 * kSecond);
  collided.klineAppend({"X11"}, 5 * kSecond);
  EXPECT_EQ(Flat(collided.GetContent()),
            (std::vector<std::tuple<int, std::string, int64_t>>{{1, "X1", 15 * kSecond}}));
}

TEST(SubscribeSymbol, QuotesAndTicks) {
  SubscribeSymbol registry;
  EXPECT_EQ(registry.QuoteAppend("SHFE.cu2201"), (std::set<std::string>{"SHFE.cu2201"}));
  EXPECT_EQ(registry.QuoteAppend(std::vector<std::string>{"DCE.m2205", "SHFE.cu2201", "DCE.m2205"}),
            (std::set<std::string>{"DCE.m2205", "SHFE.cu2201"}));
  EXPECT_EQ(registry.QuoteAppend(std::vector<std::string>{}),
            (std::set<std::string>{"DCE.m2205", "SHFE.cu2201"}));
  registry.TickAppend("SHFE.cu2201", 0);
  registry.TickAppend("SHFE.cu2201", 0);
  // A tick series given another duration is recorded with it (its type follows the duration).
  registry.TickAppend("DCE.m2205", -1);
  // Several symbols of one K-line series: one entry each, same duration.
  EXPECT_EQ(registry.klineAppend({"SHFE.cu2201", "DCE.m2205"}, 60 * kSecond),
            (std::vector<std::string>{"DCE.m2205", "SHFE.cu2201"}));
  EXPECT_EQ(Flat(registry.GetContent()),
            (std::vector<std::tuple<int, std::string, int64_t>>{
                {0, "DCE.m2205", -1},
                {0, "SHFE.cu2201", -1},
                {1, "DCE.m2205", 60 * kSecond},
                {1, "SHFE.cu2201", 60 * kSecond},
                {0, "DCE.m2205", -1},
                {2, "SHFE.cu2201", 0},
            }));
  EXPECT_EQ(registry.GetQuoteSymbolSet(), (std::set<std::string>{"DCE.m2205", "SHFE.cu2201"}));
}

// The web GUI's worker lists the registry while the Python thread appends: every listing is a
// consistent copy, and the last one holds everything. Run under ThreadSanitizer as well.
TEST(SubscribeSymbol, ReaderThreadAgainstAppends) {
  SubscribeSymbol registry;
  constexpr int kRounds = 300;
  std::atomic<bool> done{false};
  std::size_t largest = 0;
  std::thread reader([&] {
    while (!done.load()) {
      const auto content = registry.GetContent();
      largest = std::max(largest, content.size());
      for (const auto& entry : content) ASSERT_FALSE(entry.symbol.empty());
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    const std::string symbol = "SHFE.cu" + std::to_string(2200 + i);
    registry.QuoteAppend(symbol);
    registry.QuoteAppend(std::vector<std::string>{symbol, "DCE.m2205"});
    registry.TickAppend(symbol, 0);
    registry.klineAppend({symbol}, 60 * kSecond);
    registry.GetQuoteSymbolSet();
  }
  done.store(true);
  reader.join();
  EXPECT_LE(largest, static_cast<std::size_t>(4 * kRounds + 1));
  EXPECT_EQ(registry.GetContent().size(), static_cast<std::size_t>(3 * kRounds + 1));
}

}  // namespace
