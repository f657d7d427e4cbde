// Benchmarks of the entity text: a futures order and a quote rendered by FieldSerializer against
// a hand-written RapidJSON writer of the same members in the same order, with their time ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "common/common.h"
#include "marlo/records.h"
#include "marlo/serializer_writer.h"
#include "text/field_serializer.h"

namespace {

namespace md = marlo::md;
namespace future = marlo::future;
using rapid_serialize::CompactWriter;

// Every member that HandWrittenText emits is set, so the comparison in RenderRatio covers each of
// them.
future::Order MakeOrder() {
  future::Order order;
  order.user_key = "sim|BEXASIM";
  order.order_id = "PYSDK_insert_8c6a2d4f0b3e";
  // The leading spaces are part of the value and must come out unchanged in both renderings.
  order.exchange_order_id = "       43210";
  order.exchange_id = "SHFE";
  order.instrument_id = "cu2201";
  order.direction = future::kBuy;
  order.offset = future::kOpen;
  order.volume_orign = 5;
  order.volume_left = 2;
  order.limit_price = 71230.5;
  order.price_type = future::kLimit;
  order.volume_condition = future::kVolumeAny;
  order.time_condition = future::kGFD;
  // Nanoseconds since the epoch, written as a 64-bit integer.
  order.insert_date_time = 1640000000123456789;
  // Non-ASCII text, so both renderings must carry the multi-byte UTF-8 bytes identically.
  order.last_msg = "部分成交";
  order.status = future::kAlive;
  order.user_id = "BEXASIM";
  order.trade_price = 71230.0;
  order.unit_id = 0;
  return order;
}

// Sets the identity, contract terms and a five-level book. Members written by HandWrittenText but
// not set here, such as close, settlement, strike_price and expired, keep the struct's own initial
// values.
md::Instrument MakeQuote() {
  md::Instrument quote;
  quote.exchange_id = "SHFE";
  quote.ins_class = md::kFuture;
  quote.symbol = "SHFE.cu2201";
  quote.instrument_id = "cu2201";
  quote.instrument_name = "沪铜2201";
  quote.price_tick = 10.0;
  quote.volume_multiple = 5.0;
  quote.max_limit_order_volume = 500;
  quote.max_market_order_volume = 30;
  quote.expire_datetime = 1642143600000000000;
  quote.delivery_year = 2022;
  quote.delivery_month = 1;
  quote.product_id = "cu";
  quote.margin = 35612.5;
  quote.commission = 3.21;
  quote.datetime = 1640000000500000000;
  double price = 71230.0;
  // Pointers to the numbered members let one loop fill all five book levels.
  double* asks[] = {&quote.ask_price1, &quote.ask_price2, &quote.ask_price3, &quote.ask_price4,
                    &quote.ask_price5};
  double* bids[] = {&quote.bid_price1, &quote.bid_price2, &quote.bid_price3, &quote.bid_price4,
                    &quote.bid_price5};
  int32_t* ask_volumes[] = {&quote.ask_volume1, &quote.ask_volume2, &quote.ask_volume3,
                            &quote.ask_volume4, &quote.ask_volume5};
  int32_t* bid_volumes[] = {&quote.bid_volume1, &quote.bid_volume2, &quote.bid_volume3,
                            &quote.bid_volume4, &quote.bid_volume5};
  // Level 0 gives ask 71240 × 3 and bid 71230 × 7. Level 4 gives ask 71280 × 7 and bid 71190 × 11.
  for (int level = 0; level < 5; ++level) {
    *asks[level] = price + 10.0 * (level + 1);
    *bids[level] = price - 10.0 * level;
    *ask_volumes[level] = 3 + level;
    *bid_volumes[level] = 7 + level;
  }
  quote.last_price = 71225.0;
  quote.highest = 71580.0;
  quote.lowest = 70910.0;
  quote.open = 71000.0;
  quote.average = 71232.6178;
  quote.volume = 120345;
  quote.amount = 42866395120.0;
  quote.open_interest = 183200;
  quote.upper_limit = 76000.0;
  quote.lower_limit = 66000.0;
  quote.pre_open_interest = 180045;
  quote.pre_settlement = 71000.0;
  quote.pre_close = 71010.0;
  return quote;
}

// The same text written member by member with the serializers' compact writer, no document.
template <typename E>
void WriteTable(CompactWriter& writer, const char* key, const BexaSdk2::FieldMapping<E>& table,
                E value) {
  // Writes the key and then the table's text for the enum value, as looked up by TextOf.
  writer.Key(key);
  writer.String(BexaSdk2::TextOf(table, value));
}

// Members appear in exactly the order the serializer uses, because RenderRatio compares the two
// texts byte for byte. user_key is set on the order but not written.
std::string HandWrittenText(const future::Order& order) {
  // The buffer is created with kWriteBufferCapacity as its initial capacity.
  rapidjson::StringBuffer buffer(nullptr, rapid_serialize::kWriteBufferCapacity);
  CompactWriter writer(buffer);
  writer.StartObject();
  writer.Key("order_id");
  // Passes the length explicitly, cast to RapidJSON's SizeType, so the writer takes the string's
  // bytes without scanning for a terminator.
  writer.String(order.order_id.data(), static_cast<rapidjson::SizeType>(order.order_id.size()));
  writer.Key("exchange_order_id");
  writer.String(order.exchange_order_id.data(),
                static_cast<rapidjson::SizeType>(order.exchange_order_id.size()));
  writer.Key("exchange_id");
  writer.String(order.exchange_id.data(),
                static_cast<rapidjson::SizeType>(order.exchange_id.size()));
  writer.Key("instrument_id");
  writer.String(order.instrument_id.data(),
                static_cast<rapidjson::SizeType>(order.instrument_id.size()));
  WriteTable(writer, "direction", BexaSdk2::g_direction_mapping, order.direction);
  WriteTable(writer, "offset", BexaSdk2::g_offset_mapping, order.offset);
  writer.Key("volume_orign");
  writer.Int(order.volume_orign);
  writer.Key("volume_left");
  writer.Int(order.volume_left);
  writer.Key("limit_price");
  writer.Double(order.limit_price);
  WriteTable(writer, "price_type", BexaSdk2::g_price_type, order.price_type);
  WriteTable(writer, "volume_condition", BexaSdk2::g_order_volume_condition,
             order.volume_condition);
  WriteTable(writer, "time_condition", BexaSdk2::g_order_time_condition, order.time_condition);
  writer.Key("insert_date_time");
  writer.Int64(order.insert_date_time);
  writer.Key("last_msg");
  writer.String(order.last_msg.data(), static_cast<rapidjson::SizeType>(order.last_msg.size()));
  WriteTable(writer, "status", BexaSdk2::g_order_status, order.status);
  writer.Key("user_id");
  writer.String(order.user_id.data(), static_cast<rapidjson::SizeType>(order.user_id.size()));
  writer.Key("trade_price");
  writer.Double(order.trade_price);
  writer.Key("unit_id");
  writer.Int(order.unit_id);
  writer.EndObject();
  // GetSize is the byte count of the buffer's content.
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string HandWrittenText(const md::Instrument& quote) {
  rapidjson::StringBuffer buffer(nullptr, rapid_serialize::kWriteBufferCapacity);
  CompactWriter writer(buffer);
  // The helpers pair a key with a string, double or 32-bit integer value, keeping the long member
  // list below readable.
  auto text = [&writer](const char* key, const std::string& value) {
    writer.Key(key);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  auto number = [&writer](const char* key, double value) {
    writer.Key(key);
    writer.Double(value);
  };
  auto integer = [&writer](const char* key, int32_t value) {
    writer.Key(key);
    writer.Int(value);
  };
  writer.StartObject();
  // The datetime goes out as human-readable time text, whereas expire_datetime and
  // last_exercise_datetime go out as numbers of seconds.
  text("datetime", BexaSdk2::EpochNanoToHumanTime(quote.datetime));
  number("ask_price1", quote.ask_price1);
  integer("ask_volume1", quote.ask_volume1);
  number("bid_price1", quote.bid_price1);
  integer("bid_volume1", quote.bid_volume1);
  number("ask_price2", quote.ask_price2);
  integer("ask_volume2", quote.ask_volume2);
  number("bid_price2", quote.bid_price2);
  integer("bid_volume2", quote.bid_volume2);
  number("ask_price3", quote.ask_price3);
  integer("ask_volume3", quote.ask_volume3);
  number("bid_price3", quote.bid_price3);
  integer("bid_volume3", quote.bid_volume3);
  number("ask_price4", quote.ask_price4);
  integer("ask_volume4", quote.ask_volume4);
  number("bid_price4", quote.bid_price4);
  integer("bid_volume4", quote.bid_volume4);
  number("ask_price5", quote.ask_price5);
  integer("ask_volume5", quote.ask_volume5);
  number("bid_price5", quote.bid_price5);
  integer("bid_volume5", quote.bid_volume5);
  number("last_price", quote.last_price);
  number("highest", quote.highest);
  number("lowest", quote.lowest);
  number("open", quote.open);
  number("close", quote.close);
  number("average", quote.average);
  integer("volume", quote.volume);
  number("amount", quote.amount);
  integer("open_interest", quote.open_interest);
  number("settlement", quote.settlement);
  number("upper_limit", quote.upper_limit);
  number("lower_limit", quote.lower_limit);
  integer("pre_open_interest", quote.pre_open_interest);
  number("pre_settlement", quote.pre_settlement);
  number("pre_close", quote.pre_close);
  number("price_tick", quote.price_tick);
  integer("price_decs", quote.price_decs);
  number("volume_multiple", quote.volume_multiple);
  integer("max_limit_order_volume", quote.max_limit_order_volume);
  integer("max_market_order_volume", quote.max_market_order_volume);
  text("underlying_symbol", BexaSdk2::UnderlyingSymbolOf(quote));
  number("strike_price", quote.strike_price);
  WriteTable(writer, "ins_class", BexaSdk2::g_ins_class, quote.ins_class);
  text("instrument_id", quote.instrument_id);
  text("instrument_name", quote.instrument_name);
  text("exchange_id", quote.exchange_id);
  writer.Key("expired");
  writer.Bool(quote.expired);
  number("expire_datetime", BexaSdk2::EpochNanoToSeconds(quote.expire_datetime));
  integer("delivery_year", quote.delivery_year);
  integer("delivery_month", quote.delivery_month);
  number("last_exercise_datetime", BexaSdk2::EpochNanoToSeconds(quote.last_exercise_datetime));
  // The key is written only for a call or a put; any other option_class value leaves option_class
  // out entirely. exercise_type below follows the same rule.
  if (quote.option_class == md::kCall || quote.option_class == md::kPut) {
    WriteTable(writer, "option_class", BexaSdk2::g_option_class_mapping, quote.option_class);
  }
  if (quote.exercise_type == md::kAmerican || quote.exercise_type == md::kEuropean) {
    WriteTable(writer, "exercise_type", BexaSdk2::g_option_exe_class_mapping,
               quote.exercise_type);
  }
  text("product_id", quote.product_id);
  number("margin", quote.margin);
  number("commission", quote.commission);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

template <typename Record>
void RenderWithSerializer(benchmark::State& state, const Record& record) {
  // The string is built inside the loop, so each iteration pays for its allocation. DoNotOptimize
  // keeps the rendering from being discarded.
  for (auto _ : state) {
    std::string text = BexaSdk2::EntityText(record);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename Record>
void RenderByHand(benchmark::State& state, const Record& record) {
  for (auto _ : state) {
    std::string text = HandWrittenText(record);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Alternates batches of both renderings under one timer and reports the serializer's time over
// the hand-written writer's as the counter "ratio" (the goal is at most 1.3).
template <typename Record>
void RenderRatio(benchmark::State& state, const Record& record) {
  // Checks once, before timing, that both renderings are identical. If they differ, the run is
  // marked failed and no counters are reported.
  if (BexaSdk2::EntityText(record) != HandWrittenText(record)) {
    state.SkipWithError("the two renderings differ");
    return;
  }
  using Clock = std::chrono::steady_clock;
  // Each iteration times 64 serializer renders and then 64 hand-written renders. Interleaving the
  // batches puts both under the same conditions throughout the run.
  constexpr int kBatch = 64;
  Clock::duration serializer_time{};
  Clock::duration hand_time{};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::string text = BexaSdk2::EntityText(record);
      benchmark::DoNotOptimize(text.data());
    }
    const auto middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::string text = HandWrittenText(record);
      benchmark::DoNotOptimize(text.data());
    }
    const auto end = Clock::now();
    serializer_time += middle - start;
    hand_time += end - middle;
  }
  // Total renders per side; for example, 10,000 iterations give 640,000 renders, and each side's
  // summed time is divided by that number.
  const double renders = static_cast<double>(state.iterations()) * kBatch;
  const double serializer_ns =
      std::chrono::duration<double, std::nano>(serializer_time).count() / renders;
  const double hand_ns = std::chrono::duration<double, std::nano>(hand_time).count() / renders;
  state.counters["serializer_ns"] = serializer_ns;
  state.counters["hand_ns"] = hand_ns;
  // When no hand-written time was measured, the ratio is reported as 0 rather than dividing by
  // zero.
  state.counters["ratio"] = hand_ns > 0 ? serializer_ns / hand_ns : 0.0;
}

// The order is built once per run, outside the timed loop, and passed by reference for the whole
// run.
void BM_OrderTextSerializer(benchmark::State& state) { RenderWithSerializer(state, MakeOrder()); }
BENCHMARK(BM_OrderTextSerializer);

void BM_OrderTextHandWritten(benchmark::State& state) { RenderByHand(state, MakeOrder()); }
BENCHMARK(BM_OrderTextHandWritten);

void BM_OrderTextRatio(benchmark::State& state) { RenderRatio(state, MakeOrder()); }
BENCHMARK(BM_OrderTextRatio);

// The quote text is far longer than the order's, so its ratio tests the serializer over many more
// numeric members.
void BM_QuoteTextSerializer(benchmark::State& state) { RenderWithSerializer(state, MakeQuote()); }
BENCHMARK(BM_QuoteTextSerializer);

void BM_QuoteTextHandWritten(benchmark::State& state) { RenderByHand(state, MakeQuote()); }
BENCHMARK(BM_QuoteTextHandWritten);

void BM_QuoteTextRatio(benchmark::State& state) { RenderRatio(state, MakeQuote()); }
BENCHMARK(BM_QuoteTextRatio);

}  // namespace
