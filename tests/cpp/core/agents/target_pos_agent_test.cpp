// The target-position agent on the whole engine: the simulated account goes from flat to +5,
// -3 and 0 in a backtest with each price mode, closes today's and earlier lots on SHFE as its
// offset priority says, and reports failures through its error text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../support/simulated_login.h"
#include "marlo/backtest_service.h"
#include "marlo/bexa_api.h"
#include "marlo/commands.h"
#include "marlo/extension.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace {

using marlo::extension::TargetPosAgent;
namespace future = marlo::future;

constexpr char kAccount[] = "BEXASIM";

// A core with the simulated account logged in, stepped the way the API's main loop steps it:
// one core step, in a backtest the clock moved on when the step did nothing, then the agent.
class AgentBench {
 public:
  // A backtest over [start, end], or a live core at the mock time `start` when `end` is null.
  AgentBench(const char* start, const char* end) {
    marlo::BexaApiOptions options;
    if (end) {
      marlo::MockDateTime(0);
      service_ = marlo::md::BackTestService::Create(marlo::StringToEpochNano(start),
                                                     marlo::StringToEpochNano(end));
      options.backtest_service = service_;
    } else {
      mock_ = marlo::StringToEpochNano(start);
      marlo::MockDateTime(mock_);
    }
    api_ = marlo::BexaApi::Create(options, nullptr);
    db_ = api_->GetNodeDb();
    test_support::LoginSimulatedAccount(api_, kAccount);
  }
  ~AgentBench() {
    api_->Close();
    marlo::MockDateTime(0);
  }

  // Subscribes the quote of `symbol`, as a script does before it hands the symbol to an agent; a
  // backtest then steps through the symbol's trading time instead of running to its end.
  void SubscribeQuote(const std::string& symbol) {
    auto quote = std::make_shared<marlo::md::SubscribeQuote>();
    quote->symbols = {symbol};
    marlo::SyncRequest(api_, quote);
    EXPECT_EQ(quote->result, 0) << quote->error_msg;
  }

  // One loop pass; returns the agent's result. False in `*more` once a backtest window is over.
  int Step(TargetPosAgent& agent, bool* more = nullptr) {
    const int worked = api_->RunOnce(0);
    if (service_) {
      if (!worked && service_->GetStatus() == 2) service_->UpdateDateTime();
      if (more) *more = service_->GetStatus() != 3;
    } else {
      mock_ += 500000000LL;  // the live market ticks every 500 ms
      marlo::MockDateTime(mock_);
      if (more) *more = true;
    }
    if (before_agent) before_agent();
    inside_agent_ = true;
    struct Leave {
      bool& flag;
      ~Leave() { flag = false; }
    } leave{inside_agent_};
    return agent.RunOnce();
  }

  // Moves a live core's clock to a later time (the counter settles the day it leaves).
  void MoveTo(const char* time) {
    mock_ = marlo::StringToEpochNano(time);
    marlo::MockDateTime(mock_);
    api_->RunOnce(0);
  }

  template <typename T>
  const auto& Records() {
    return db_->readers.front()->GetRecords<T>();
  }

  std::shared_ptr<const future::Position> Position(const std::string& symbol) {
    const auto& map = Records<future::Position>();
    auto it = map.find(future::Position::MakeKey(kAccount, 0, symbol));
    return it == map.end() ? nullptr : it->second->record;
  }
  int Net(const std::string& symbol) {
    auto p = Position(symbol);
    if (!p) return 0;
    return p->long_leg_1.volume_today + p->long_leg_1.volume_his + p->long_leg_2.volume_today +
           p->long_leg_2.volume_his - p->short_leg_1.volume_today - p->short_leg_1.volume_his -
           p->short_leg_2.volume_today - p->short_leg_2.volume_his;
  }
  std::vector<std::shared_ptr<const future::Order>> Orders(const std::string& symbol) {
    std::vector<std::shared_ptr<const future::Order>> orders;
    for (const auto& [key, node] : Records<future::Order>()) {
      if (node->record && node->record->exchange_id + "." + node->record->instrument_id == symbol) {
        orders.push_back(node->record);
      }
    }
    return orders;
  }
  std::shared_ptr<const marlo::md::Instrument> Quote(const std::string& symbol) {
    const auto& map = Records<marlo::md::Instrument>();
    auto it = map.find(symbol);
    return it == map.end() ? nullptr : it->second->record;
  }

  bool InsideAgent() const { return inside_agent_; }
  // Runs in every pass right before the agent's step.
  std::function<void()> before_agent;
  std::shared_ptr<marlo::BexaApi> Api() { return api_; }

 private:
  std::shared_ptr<marlo::md::BackTestService> service_;
  std::shared_ptr<marlo::BexaApi> api_;
  std::shared_ptr<marlo::BexaNodeDb> db_;
  int64_t mock_ = 0;
  bool inside_agent_ = false;
};

// Steps until the position is at `target` with no order of the symbol alive, checking at every
// pass that the working orders never reach past the target.
void RunToTarget(AgentBench& bench, TargetPosAgent& agent, const std::string& symbol, int target,
                 const std::function<void(const future::Order&)>& check_new_order) {
  std::set<std::string> seen;
  for (const auto& order : bench.Orders(symbol)) seen.insert(order->order_id);
  bool more = true;
  for (int pass = 0; pass < 200000 && more; ++pass) {
    ASSERT_EQ(bench.Step(agent, &more), 0) << agent.ErrorMessage();
    const int net = bench.Net(symbol);
    int alive_buy = 0, alive_sell = 0;
    for (const auto& order : bench.Orders(symbol)) {
      if (seen.insert(order->order_id).second) check_new_order(*order);
      if (order->status != future::kAlive) continue;
      (order->direction == future::kBuy ? alive_buy : alive_sell) += order->volume_left;
    }
    // The position moves toward the target and the orders working can at most reach it.
    if (target >= net) {
      ASSERT_LE(net + alive_buy, target) << "pass " << pass;
      ASSERT_EQ(alive_sell, 0) << "pass " << pass;
    } else {
      ASSERT_GE(net - alive_sell, target) << "pass " << pass;
      ASSERT_EQ(alive_buy, 0) << "pass " << pass;
    }
    if (net == target && alive_buy == 0 && alive_sell == 0) return;
  }
  FAIL() << "the position did not reach " << target << ", it is " << bench.Net(symbol);
}

// Sum of the traded lots of the orders sent since `since` (order ids), by direction and offset.
std::map<std::pair<int, int>, int> TradedSince(AgentBench& bench, const std::string& symbol,
                                               const std::set<std::string>& since) {
  std::map<std::pair<int, int>, int> traded;
  for (const auto& order : bench.Orders(symbol)) {
    if (since.count(order->order_id)) continue;
    EXPECT_EQ(order->status, future::kFinished);
    EXPECT_EQ(order->price_type, future::kLimit);
    const int lots = order->volume_orign - order->volume_left;
    if (lots > 0) traded[{order->direction, order->offset}] += lots;
  }
  return traded;
}

std::set<std::string> OrderIds(AgentBench& bench, const std::string& symbol) {
  std::set<std::string> ids;
  for (const auto& order : bench.Orders(symbol)) ids.insert(order->order_id);
  return ids;
}

TEST(TargetPosAgent, FlatToLongToShortToFlatInABacktestWithEachPriceMode) {
  const std::string symbol = "DCE.m2605";
  enum Mode { kActive, kPassive, kFunction };
  for (Mode mode : {kActive, kPassive, kFunction}) {
    SCOPED_TRACE(mode);
    AgentBench bench("2026-03-03 09:00:00", "2026-03-05 15:00:00");
    bench.SubscribeQuote(symbol);
    int calls = 0;
    std::set<double> returned;
    TargetPosAgent::PriceFunction price_function;
    if (mode == kFunction) {
      // As a script would write it: one tick inside the spread on the own side.
      price_function = [&](const future::Direction& direction) {
        EXPECT_TRUE(bench.InsideAgent()) << "price function called outside the agent's step";
        ++calls;
        auto q = bench.Quote(symbol);
        double price = direction == future::kBuy ? q->bid_price1 + q->price_tick
                                                 : q->ask_price1 - q->price_tick;
        if (!std::isfinite(price)) price = q->last_price;
        returned.insert(price);
        return price;
      };
    }
    auto agent = TargetPosAgent::Create(bench.Api(), kAccount, symbol, 0,
                                        mode == kPassive ? "PASSIVE" : "ACTIVE", "今昨,开",
                                        price_function);
    // The price each new order should carry, from the quote the agent saw in the pass before
    // the one whose core step took the order.
    std::shared_ptr<const marlo::md::Instrument> quote_before, quote_now;
    bench.before_agent = [&] {
      quote_before = quote_now;
      quote_now = bench.Quote(symbol);
    };
    auto check = [&](const future::Order& order) {
      if (mode == kFunction) {
        EXPECT_EQ(returned.count(order.limit_price), 1u) << order.limit_price;
        return;
      }
      ASSERT_TRUE(quote_before);
      const bool buy = order.direction == future::kBuy;
      const bool opposite = mode == kActive;
      const double want = buy == opposite ? quote_before->ask_price1 : quote_before->bid_price1;
      EXPECT_DOUBLE_EQ(order.limit_price, want) << "order " << order.order_id;
    };
    auto step_and_check = [&](int target) { RunToTarget(bench, *agent, symbol, target, check); };

    agent->SetTargetVolume(5);
    std::set<std::string> before = OrderIds(bench, symbol);
    step_and_check(5);
    if (HasFatalFailure()) return;
    auto traded = TradedSince(bench, symbol, before);
    EXPECT_EQ(traded, (std::map<std::pair<int, int>, int>{{{future::kBuy, future::kOpen}, 5}}));

    before = OrderIds(bench, symbol);
    agent->SetTargetVolume(-3);
    step_and_check(-3);
    if (HasFatalFailure()) return;
    traded = TradedSince(bench, symbol, before);
    // Closes the five long lots first, then opens three short ones (DCE: a plain close).
    EXPECT_EQ(traded, (std::map<std::pair<int, int>, int>{{{future::kSell, future::kClose}, 5},
                                                          {{future::kSell, future::kOpen}, 3}}));

    before = OrderIds(bench, symbol);
    agent->SetTargetVolume(0);
    step_and_check(0);
    if (HasFatalFailure()) return;
    traded = TradedSince(bench, symbol, before);
    EXPECT_EQ(traded, (std::map<std::pair<int, int>, int>{{{future::kBuy, future::kClose}, 3}}));
    if (mode == kFunction) EXPECT_GT(calls, 0);
    // Setting the same target again sends nothing.
    agent->SetTargetVolume(0);
    before = OrderIds(bench, symbol);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(bench.Step(*agent), 0);
    EXPECT_EQ(OrderIds(bench, symbol), before);
  }
}

// On SHFE the agent tells today's lots from earlier ones: yesterday's three long lots and
// today's two are closed as the priority says before it opens.
TEST(TargetPosAgent, ClosesTodayAndEarlierLotsOnShfeAsThePrioritySays) {
  const std::string symbol = "SHFE.cu2605";
  const struct {
    const char* priority;
    int long_left;   // long lots left in the end
    int short_open;  // short lots opened
    int close_today;
    int close_his;
  } cases[] = {
      {"今昨,开", 0, 1, 2, 3},
      {"昨今开", 0, 1, 2, 3},
      {"昨,开", 2, 3, 0, 3},
      {"开", 5, 6, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priority);
    AgentBench bench("2026-03-03 10:00:00", nullptr);
    auto agent = TargetPosAgent::Create(bench.Api(), kAccount, symbol, 0, "ACTIVE", c.priority,
                                        nullptr);
    auto any = [](const future::Order&) {};
    agent->SetTargetVolume(3);
    RunToTarget(bench, *agent, symbol, 3, any);
    if (HasFatalFailure()) return;
    bench.MoveTo("2026-03-04 10:00:00");  // the day is settled: the three lots are earlier lots
    auto p = bench.Position(symbol);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->long_leg_1.volume_his, 3);
    agent->SetTargetVolume(5);
    RunToTarget(bench, *agent, symbol, 5, any);
    if (HasFatalFailure()) return;

    const auto before = OrderIds(bench, symbol);
    agent->SetTargetVolume(-1);
    RunToTarget(bench, *agent, symbol, -1, any);
    if (HasFatalFailure()) return;
    std::map<int, int> by_offset;
    for (const auto& order : bench.Orders(symbol)) {
      if (before.count(order->order_id)) continue;
      EXPECT_EQ(order->direction, future::kSell);
      by_offset[order->offset] += order->volume_orign - order->volume_left;
    }
    EXPECT_EQ(by_offset[future::kCloseToday], c.close_today);
    EXPECT_EQ(by_offset[future::kCloseYesterday], c.close_his);
    EXPECT_EQ(by_offset[future::kOpen], c.short_open);
    p = bench.Position(symbol);
    EXPECT_EQ(p->long_leg_1.volume_today + p->long_leg_1.volume_his, c.long_left);
    EXPECT_EQ(p->short_leg_1.volume_today + p->short_leg_1.volume_his, c.short_open);
  }
}

TEST(TargetPosAgent, ARefusedOrderIsReportedThroughTheErrorTextOnce) {
  AgentBench bench("2026-03-03 10:00:00", nullptr);
  const std::string symbol = "DCE.m2605";
  auto agent = TargetPosAgent::Create(bench.Api(), kAccount, symbol, 0, "ACTIVE", "今昨,开",
                                      nullptr);
  agent->SetTargetVolume(10000000);  // far more than one order may carry
  int result = 0;
  for (int i = 0; i < 50 && result == 0; ++i) result = bench.Step(*agent);
  ASSERT_EQ(result, -1);
  EXPECT_NE(agent->ErrorMessage().find("下单失败"), std::string::npos) << agent->ErrorMessage();
  EXPECT_NE(agent->ErrorMessage().find("超过合约 DCE.m2605 的最大限价单手数 1000."),
            std::string::npos)
      << agent->ErrorMessage();
  // The agent then waits for a new target instead of sending the same order again.
  const auto orders = OrderIds(bench, symbol);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(bench.Step(*agent), 0);
  EXPECT_EQ(OrderIds(bench, symbol), orders);
  agent->SetTargetVolume(1);
  RunToTarget(bench, *agent, symbol, 1, [](const future::Order&) {});
}

TEST(TargetPosAgent, PriceFunctionFailuresReachTheCaller) {
  AgentBench bench("2026-03-03 10:00:00", nullptr);
  const std::string symbol = "DCE.m2605";
  auto nan_agent = TargetPosAgent::Create(
      bench.Api(), kAccount, symbol, 0, "ACTIVE", "今昨,开",
      [](const future::Direction&) { return std::nan(""); });
  nan_agent->SetTargetVolume(1);
  int result = 0;
  for (int i = 0; i < 20 && result == 0; ++i) result = bench.Step(*nan_agent);
  EXPECT_EQ(result, -1);
  EXPECT_NE(nan_agent->ErrorMessage().find("无效价格"), std::string::npos)
      << nan_agent->ErrorMessage();

  auto throwing = TargetPosAgent::Create(
      bench.Api(), kAccount, symbol, 0, "ACTIVE", "今昨,开",
      [](const future::Direction&) -> double { throw std::runtime_error("script error"); });
  // Without a target the price function is never asked.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bench.Step(*throwing), 0);
  throwing->SetTargetVolume(1);
  bool thrown = false;
  for (int i = 0; i < 20 && !thrown; ++i) {
    try {
      bench.Step(*throwing);
    } catch (const std::runtime_error& e) {
      thrown = true;
      EXPECT_STREQ(e.what(), "script error");
    }
  }
  EXPECT_TRUE(thrown);
}

TEST(TargetPosAgent, SettingsThatCannotWorkAreRefusedAtCreation) {
  AgentBench bench("2026-03-03 10:00:00", nullptr);
  const struct {
    const char* name;
    const char* account;
    const char* symbol;
    const char* price;
    const char* priority;
  } cases[] = {
      {"unknown price text", kAccount, "DCE.m2605", "BEST", "今昨,开"},
      {"bad priority", kAccount, "DCE.m2605", "ACTIVE", "今,,开"},
      {"empty priority", kAccount, "DCE.m2605", "ACTIVE", ""},
      {"no account", "", "DCE.m2605", "ACTIVE", "今昨,开"},
      {"symbol without exchange", kAccount, "m2605", "ACTIVE", "今昨,开"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(TargetPosAgent::Create(bench.Api(), c.account, c.symbol, 0, c.price, c.priority,
                                        nullptr),
                 std::invalid_argument);
  }
  // With a price function the price text does not matter.
  EXPECT_NO_THROW(TargetPosAgent::Create(bench.Api(), kAccount, "DCE.m2605", 0, "BEST", "开",
                                         [](const future::Direction&) { return 1.0; }));
}

}  // namespace
