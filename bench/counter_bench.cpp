// Benchmarks of the simulated counter: futures orders inserted and matched per step against a
// scripted market, and trading-day settlements of accounts holding positions.
#include <benchmark/benchmark.h>

#include <climits>
#include <map>
#include <memory>
#include <string>

#include "core/counter/counter.h"
#include "core/market/market.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"

namespace {

using marlo::core::CommandOutcome;
using marlo::core::StepContext;
namespace future = marlo::future;
namespace md = marlo::md;

// A market with a handful of futures whose quote moves by one tick at every call of Move.
class BenchMarket : public marlo::core::Market {
 public:
  // Builds eight DCE futures named "DCE.m2410" to "DCE.m2417" (i = 0 gives instrument id "m2410"),
  // each with 10 per lot, margin 3000 and commission 1.5.
  BenchMarket() {
    for (int i = 0; i < 8; ++i) {
      md::Instrument ins;
      ins.exchange_id = "DCE";
      ins.instrument_id = "m24" + std::to_string(10 + i);
      ins.symbol = ins.exchange_id + "." + ins.instrument_id;
      ins.ins_class = md::kFuture;
      ins.volume_multiple = 10;
      ins.margin = 3000;
      ins.commission = 1.5;
      quotes[ins.symbol] = ins;
      symbols.push_back(ins.symbol);
    }
    // Prices the quotes before any order arrives: serial becomes 1, so every mid is 3001, with bid
    // 3000 and ask 3002.
    Move();
  }
  void Move() {
    ++serial;
    for (auto& entry : quotes) {
      md::Instrument& q = entry.second;
      // The mid cycles through 3000 to 3006 as serial % 7. That keeps the bid at or above 2999 and
      // the ask at or below 3007, so the benchmarks' limits of 3100 (buy) and 2900 (sell) always
      // cross.
      const double mid = 3000 + (serial % 7);
      q.datetime = serial;
      q.bid_price1 = mid - 1;
      q.ask_price1 = mid + 1;
      q.bid_volume1 = q.ask_volume1 = 1000;
      q.last_price = mid;
    }
  }
  bool Advance(StepContext&) override { return false; }
  CommandOutcome HandleCommand(const std::shared_ptr<marlo::UserCommand>&, StepContext&) override {
    return CommandOutcome::kNotMine;
  }
  int64_t NextDueTime(int64_t) const override { return INT64_MAX; }
  std::shared_ptr<const md::Instrument> FindInstrument(const std::string& symbol) const override {
    auto it = quotes.find(symbol);
    // Hands out a fresh copy of the stored quote, so a later Move does not alter a quote already
    // returned; an unknown symbol gives nullptr.
    return it == quotes.end() ? nullptr : std::make_shared<const md::Instrument>(it->second);
  }
  std::shared_ptr<const md::Instrument> CurrentQuote(const std::string& symbol,
                                                     int64_t) override {
    return FindInstrument(symbol);
  }
  bool IsTradingTime(const std::string&, int64_t) const override { return true; }
  // Ignores the time. The trading day changes only when a benchmark increments day.
  int TradingDay(int64_t) const override { return day; }

  std::map<std::string, md::Instrument> quotes;
  std::vector<std::string> symbols;
  int64_t serial = 0;
  int day = 20240102;
};

struct Bench {
  // The counter is declared after db, market and history, so those are built before the counter
  // receives them. Each account history record the counter emits only increments history.
  Bench() : counter(market, [this](future::AccountHisRecord) { ++history; }) {
    // Logs in acc0 to acc3 before any order, since Order addresses orders to these user ids.
    for (int a = 0; a < accounts; ++a) {
      auto login = std::make_shared<future::ReqLogin>();
      login->user_id = "acc" + std::to_string(a);
      login->backend = 4;
      login->broker_id = "BexaSim";
      Handle(login);
    }
  }
  StepContext Ctx() { return StepContext{db, now, true}; }
  void Handle(const std::shared_ptr<marlo::UserCommand>& command) {
    StepContext ctx = Ctx();
    counter.HandleCommand(command, ctx);
  }
  // Each step moves the clock on by 0.5 s (500,000,000 ns), lets the counter advance at that time,
  // then finishes the store's step.
  void Step() {
    now += 500000000;
    StepContext ctx = Ctx();
    counter.Advance(ctx);
    db.FinishStep();
  }
  std::shared_ptr<future::InsertOrder> Order(int account, int symbol, int direction, int offset,
                                             double price) {
    auto order = std::make_shared<future::InsertOrder>();
    order->user_id = "acc" + std::to_string(account);
    // The symbol index wraps modulo 8; for example, 9 selects symbols[1].
    const std::string& sym = market.symbols[symbol % market.symbols.size()];
    order->exchange_id = "DCE";
    // Drops the four characters "DCE." of the symbol, leaving the instrument id, e.g. "m2410".
    order->instrument_id = sym.substr(4);
    order->direction = direction;
    order->offset = offset;
    order->volume = 1;
    order->price_type = future::kLimit;
    order->limit_price = price;
    return order;
  }

  static constexpr int accounts = 4;
  marlo::BexaNodeDb db;
  BenchMarket market;
  int64_t history = 0;
  marlo::core::Counter counter;
  // Epoch seconds scaled to nanoseconds. The LL suffixes keep the product in 64 bits.
  int64_t now = 1704157200LL * 1000000000LL;
};

// Each step: every account opens one lot and closes it again, both crossing the quote.
void BM_CounterInsertMatch(benchmark::State& state) {
  Bench bench;
  int64_t orders = 0;
  int i = 0;
  for (auto _ : state) {
    for (int a = 0; a < Bench::accounts; ++a) {
      // Buys symbol i and sells symbol i + 1, so each account ends the step long in one future and
      // short in the next.
      bench.Handle(bench.Order(a, i, future::kBuy, future::kOpen, 3100));
      bench.Handle(bench.Order(a, i + 1, future::kSell, future::kOpen, 2900));
      orders += 2;
    }
    bench.Step();
    for (int a = 0; a < Bench::accounts; ++a) {
      // Closes today's positions from the step before with the opposite directions at the same
      // crossing limits.
      bench.Handle(bench.Order(a, i, future::kSell, future::kCloseToday, 2900));
      bench.Handle(bench.Order(a, i + 1, future::kBuy, future::kCloseToday, 3100));
      orders += 2;
    }
    // The quote moves before the closing step, so the trades close at a price different from the
    // opening one.
    bench.market.Move();
    bench.Step();
    ++i;
  }
  // kIsRate divides the total by elapsed time. Each iteration adds 16 orders (4 accounts × 2 opens
  // + 2 closes).
  state.counters["orders/s"] = benchmark::Counter(static_cast<double>(orders),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CounterInsertMatch);

// Accounts holding a position in every symbol, with resting orders, settled day after day.
void BM_CounterSettle(benchmark::State& state) {
  Bench bench;
  // Setup before timing: 32 opening buys (4 accounts × 8 symbols) that fill at the next step,
  // leaving each account a position in every symbol.
  for (int a = 0; a < Bench::accounts; ++a) {
    for (size_t s = 0; s < bench.market.symbols.size(); ++s) {
      bench.Handle(bench.Order(a, static_cast<int>(s), future::kBuy, future::kOpen, 3100));
    }
  }
  bench.Step();
  int64_t settlements = 0;
  for (auto _ : state) {
    for (int a = 0; a < Bench::accounts; ++a) {
      bench.Handle(bench.Order(a, 0, future::kBuy, future::kOpen, 1000));  // rests, then expires
    }
    // A new trading day at each step, so every timed step crosses a day boundary with the
    // positions still held.
    ++bench.market.day;
    bench.market.Move();
    bench.Step();
    ++settlements;
  }
  state.counters["settlements/s"] = benchmark::Counter(static_cast<double>(settlements),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CounterSettle);

}  // namespace
