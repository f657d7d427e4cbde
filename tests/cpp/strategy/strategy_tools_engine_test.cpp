// The strategy tools end to end on our engine through the API object's main loop: a target
// position task goes flat, long 5, short 3 and flat again in a backtest with each price mode,
// and the market maker quotes a quiet market, keeps its net position limit on a moving one and
// drains its orders on cancel. Positions and orders are read through the account layer.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounts/bexa_base_account.h"
#include "api/api_data.h"
#include "api/api_impl.h"
#include "backtest/backtest.h"
#include "marlo/backtest_service.h"
#include "marlo/commands.h"
#include "marlo/future_records.h"
#include "marlo/md_records.h"
#include "marlo/time.h"
#include "strategy/market_maker.h"
#include "strategy/target_pos_task.h"

namespace {

namespace py = pybind11;
namespace future = marlo::future;
using BexaSdk2::BexaApiData;
using BexaSdk2::BexaMarketMaker;
using BexaSdk2::BexaPythonApi;
using BexaSdk2::BexaTargetPosTask;

constexpr char kSymbol[] = "DCE.m2605";

// An API object on the engine with the default simulated account; a backtest over
// [start, end] when `end` is given, else live at the mock time `start`.
class EngineApi {
 public:
  EngineApi(const char* start, const char* end) {
    // The classes a Python BexaApi object needs to exist as one.
    py::module_::import("strategy_tools_test");
    py::object marker = py::none();
    if (end) {
      service = marlo::md::BackTestService::Create(marlo::StringToEpochNano(start),
                                                   marlo::StringToEpochNano(end));
      marker = py::dict();
      auto found = service;
      BexaPythonApi::SetBacktestLookup([marker, found](const py::object& backtest) {
        return backtest.is(marker) ? found : nullptr;
      });
    }
    py::object account = py::none(), auth = py::str("user,password"), no = py::bool_(false);
    api = std::make_shared<BexaPythonApi>(account, auth, marker, no, no, true, "", 1,
                                          end ? 0 : marlo::StringToEpochNano(start));
    object = py::cast(api);
    api->GetQuote(kSymbol);  // as a script does: the window then steps through trading time
  }
  ~EngineApi() {
    BexaPythonApi::SetBacktestLookup(nullptr);
    object = py::none();
    api->Close();
    BexaApiData::CloseCore(BexaApiData::GetBexaApi());
    marlo::MockDateTime(0);
  }

  // One wait_update; in live mode with a deadline already past, so it never waits.
  void Step() { api->RunOnce(service ? 0.0 : 1.0); }

  BexaSdk2::BexaBaseAccount& Account() { return *api->m_accounts.begin()->second; }
  int Net() {
    auto node = Account().GetPosition(kSymbol, 0);
    if (!node || !node->record) return 0;
    const auto& p = *node->record;
    return p.long_leg_1.volume_today + p.long_leg_1.volume_his + p.long_leg_2.volume_today +
           p.long_leg_2.volume_his - p.short_leg_1.volume_today - p.short_leg_1.volume_his -
           p.short_leg_2.volume_today - p.short_leg_2.volume_his;
  }
  std::vector<std::shared_ptr<const future::Order>> Orders() {
    std::vector<std::shared_ptr<const future::Order>> orders;
    for (const auto& entry : Account().GetOrders(0)) {
      if (entry.second->record) orders.push_back(entry.second->record);
    }
    return orders;
  }
  std::shared_ptr<const marlo::md::Instrument> Quote() { return api->GetQuote(kSymbol)->record; }

  std::shared_ptr<marlo::md::BackTestService> service;
  std::shared_ptr<BexaPythonApi> api;
  py::object object;
};

// Traded lots by (direction, offset) of the orders not in `before`; every such order is finished
// and priced.
std::map<std::pair<int, int>, int> TradedSince(EngineApi& engine,
                                               const std::set<std::string>& before) {
  std::map<std::pair<int, int>, int> traded;
  for (const auto& order : engine.Orders()) {
    if (before.count(order->order_id)) continue;
    EXPECT_EQ(order->status, future::kFinished) << order->order_id;
    EXPECT_EQ(order->price_type, future::kLimit);
    const int lots = order->volume_orign - order->volume_left;
    if (lots > 0) traded[{order->direction, order->offset}] += lots;
  }
  return traded;
}

std::set<std::string> OrderIds(EngineApi& engine) {
  std::set<std::string> ids;
  for (const auto& order : engine.Orders()) ids.insert(order->order_id);
  return ids;
}

// Steps wait_update until the position is `target` with no order working; at every step the
// working orders can at most reach the target. `check` sees each new order once.
void RunToTarget(EngineApi& engine, int target,
                 const std::function<void(const future::Order&)>& check) {
  std::set<std::string> seen = OrderIds(engine);
  for (int pass = 0; pass < 200000; ++pass) {
    engine.Step();
    const int net = engine.Net();
    int buying = 0, selling = 0;
    for (const auto& order : engine.Orders()) {
      if (seen.insert(order->order_id).second) check(*order);
      if (order->status != future::kAlive) continue;
      (order->direction == future::kBuy ? buying : selling) += order->volume_left;
    }
    if (target >= net) {
      ASSERT_LE(net + buying, target) << "pass " << pass;
      ASSERT_EQ(selling, 0) << "pass " << pass;
    } else {
      ASSERT_GE(net - selling, target) << "pass " << pass;
      ASSERT_EQ(buying, 0) << "pass " << pass;
    }
    if (net == target && buying == 0 && selling == 0) return;
  }
  FAIL() << "the position did not reach " << target << ", it is " << engine.Net();
}

TEST(StrategyToolsOnTheEngine, TargetPositionTaskFlatToLongToShortToFlatInEachPriceMode) {
  enum Mode { kActive, kPassive, kFunction };
  for (Mode mode : {kActive, kPassive, kFunction}) {
    SCOPED_TRACE(mode);
    EngineApi engine("2026-03-03 09:00:00", "2026-03-05 15:00:00");
    // The script's price function: one tick inside the spread on the own side.
    py::list calls;
    std::set<double> returned;
    py::object price = py::str(mode == kPassive ? "PASSIVE" : "ACTIVE");
    if (mode == kFunction) {
      py::dict scope;
      scope["calls"] = calls;
      scope["book"] = py::cpp_function([&engine, &returned](const std::string& direction) {
        auto q = engine.Quote();
        double value = direction == "BUY" ? q->bid_price1 + q->price_tick
                                          : q->ask_price1 - q->price_tick;
        if (!std::isfinite(value)) value = q->last_price;
        returned.insert(value);
        return value;
      });
      py::exec("def price(direction):\n    calls.append(direction)\n    return book(direction)\n",
               scope);
      price = scope["price"];
    }
    BexaTargetPosTask task(engine.object, kSymbol, price, "今昨,开", py::none(), 0);

    // The price of a new order: one the function returned, or the side of the book that the
    // mode names (the quote may have moved since the order was priced).
    auto check = [&](const future::Order& order) {
      if (mode == kFunction) {
        EXPECT_EQ(returned.count(order.limit_price), 1u) << order.limit_price;
        return;
      }
      const auto q = engine.Quote();
      const double tick = q->price_tick;
      // ACTIVE crosses the spread, PASSIVE waits on the own side: compare with the side's price
      // range of the current quote, a step later at most a few ticks away.
      const bool buy = order.direction == future::kBuy;
      const bool crosses = mode == kActive;
      const double near = buy == crosses ? q->ask_price1 : q->bid_price1;
      EXPECT_NEAR(order.limit_price, near, 20 * tick) << order.order_id;
      EXPECT_NEAR(std::fmod(order.limit_price / tick, 1.0), 0.0, 1e-6);
    };

    std::set<std::string> before = OrderIds(engine);
    task.SetTargetVolume(5);
    RunToTarget(engine, 5, check);
    if (HasFatalFailure()) return;
    EXPECT_EQ(TradedSince(engine, before),
              (std::map<std::pair<int, int>, int>{{{future::kBuy, future::kOpen}, 5}}));

    before = OrderIds(engine);
    task.SetTargetVolume(-3);
    RunToTarget(engine, -3, check);
    if (HasFatalFailure()) return;
    EXPECT_EQ(TradedSince(engine, before),
              (std::map<std::pair<int, int>, int>{{{future::kSell, future::kClose}, 5},
                                                  {{future::kSell, future::kOpen}, 3}}));

    // A second task of the same key drives the same agent.
    BexaTargetPosTask again(engine.object, kSymbol, py::str("PASSIVE"), "开", py::none(), 0);
    EXPECT_EQ(again.m_agent, task.m_agent);
    before = OrderIds(engine);
    again.SetTargetVolume(0);
    RunToTarget(engine, 0, check);
    if (HasFatalFailure()) return;
    EXPECT_EQ(TradedSince(engine, before),
              (std::map<std::pair<int, int>, int>{{{future::kBuy, future::kClose}, 3}}));
    if (mode == kFunction) {
      EXPECT_GT(py::len(calls), 0u);
      std::set<std::string> directions;
      for (auto item : calls) directions.insert(item.cast<std::string>());
      EXPECT_EQ(directions, (std::set<std::string>{"BUY", "SELL"}));
    }
  }
}

TEST(StrategyToolsOnTheEngine, MarketMakerQuotesAQuietMarketAndCancelDrainsItsOrders) {
  EngineApi engine("2026-03-03 10:00:00", nullptr);  // the clock stands still
  BexaMarketMaker maker(engine.object, kSymbol);
  EXPECT_EQ(maker.GetStatus(), "RUNNING");
  py::dict config;
  config["quote_spread"] = 2;
  config["quote_volume"] = 1;
  config["time_range"] = py::eval("[('000000', '240000')]");
  maker.SetMarketMakerConfig(py::reinterpret_borrow<py::kwargs>(config));
  // Nothing arrives on a still market: a subscription in flight gives the first step its work,
  // as a quote would; after that the maker's own orders keep the steps going until it rests.
  auto subscribe = std::make_shared<marlo::md::SubscribeQuote>();
  subscribe->symbols = {kSymbol};
  engine.api->m_api->SendCommand(subscribe);
  for (int i = 0; i < 10; ++i) engine.Step();
  EXPECT_EQ(maker.GetStatus(), "RUNNING") << maker.GetStatusMsg();
  std::vector<std::shared_ptr<const future::Order>> alive;
  for (const auto& order : engine.Orders()) {
    if (order->status == future::kAlive) alive.push_back(order);
  }
  ASSERT_EQ(alive.size(), 2u);
  const double tick = engine.Quote()->price_tick;
  const auto& bid = alive[0]->direction == future::kBuy ? alive[0] : alive[1];
  const auto& ask = alive[0]->direction == future::kBuy ? alive[1] : alive[0];
  EXPECT_EQ(bid->direction, future::kBuy);
  EXPECT_EQ(ask->direction, future::kSell);
  EXPECT_NEAR(ask->limit_price - bid->limit_price, 2 * tick, 1e-9);
  EXPECT_EQ(engine.Orders().size(), 2u);  // a quiet market: placed once and left there

  maker.Stop("收盘");
  EXPECT_FALSE(maker.HasAliveOrders());
  EXPECT_EQ(maker.GetStatus(), "NOT_RUNNING");
  EXPECT_EQ(maker.GetStatusMsg(), "已停止: 收盘");
  for (int i = 0; i < 5; ++i) engine.Step();  // a stopped maker places nothing more
  EXPECT_EQ(engine.Orders().size(), 2u);
}

TEST(StrategyToolsOnTheEngine, MarketMakerKeepsItsNetPositionLimitOnAMovingMarket) {
  EngineApi engine("2026-03-03 09:00:00", "2026-03-03 15:00:00");
  BexaMarketMaker maker(engine.object, kSymbol);
  py::dict config;
  config["quote_spread"] = 1;  // at the best prices: fills come often
  config["quote_volume"] = 1;
  config["net_position_limit"] = 2;
  config["time_range"] = py::eval("[('000000', '240000')]");
  maker.SetMarketMakerConfig(py::reinterpret_borrow<py::kwargs>(config));
  int max_net = 0;
  bool finished = false;
  for (int pass = 0; pass < 200000 && !finished; ++pass) {
    try {
      engine.Step();
    } catch (const BexaSdk2::BacktestFinished&) {
      finished = true;
    }
    const int net = engine.Net();
    int buying = 0, selling = 0;
    for (const auto& order : engine.Orders()) {
      if (order->status == future::kAlive) {
        (order->direction == future::kBuy ? buying : selling) += order->volume_left;
      }
    }
    ASSERT_LE(std::abs(net), 2) << "pass " << pass;
    ASSERT_LE(net + buying, 2) << "pass " << pass;
    ASSERT_GE(net - selling, -2) << "pass " << pass;
    max_net = std::max(max_net, std::abs(net));
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(max_net, 2);  // it reached its limit and held there
  int traded = 0;
  for (const auto& order : engine.Orders()) traded += order->volume_orign - order->volume_left;
  EXPECT_GT(traded, 2);
}

}  // namespace
