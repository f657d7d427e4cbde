// The market-making strategy: on the engine it quotes both sides of a quiet market and keeps its
// net position limit on a moving one, and cancel drains its orders; on the scripted core each of
// its limits pauses it with the reason in its status message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../support/simulated_login.h"
#include "core/engine/scripted_core.h"
#include "marlo/backtest_service.h"
#include "marlo/bexa_api.h"
#include "marlo/commands.h"
#include "marlo/extension.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace {

using marlo::extension::MarketMakerStrategy;
namespace future = marlo::future;

// Account name used by the simulated login and as the first part of the position key built in the
// moving-market test.
constexpr char kAccount[] = "BEXASIM";
// Status text while quoting; the first and last tests compare it exactly, and the table test looks
// for it as a substring.
constexpr char kRunning[] = "运行中: 做市运行中";

template <typename T>
std::shared_ptr<marlo::ContentNode<T>> Node(marlo::BexaApi& api, const std::string& key) {
  // Reads from the first reader of the node db only, and returns null when the key is absent
  // rather than creating a node.
  const auto& map = api.GetNodeDb()->readers.front()->GetRecords<T>();
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const future::Order>> AliveOrders(marlo::BexaApi& api) {
  std::vector<std::shared_ptr<const future::Order>> alive;
  for (const auto& [key, node] : api.GetNodeDb()->readers.front()->GetRecords<future::Order>()) {
    // Nodes whose record is still null are skipped, as are orders in any status other than alive.
    if (node->record && node->record->status == future::kAlive) alive.push_back(node->record);
  }
  return alive;
}

// The engine with the simulated account logged in and the symbol's quote subscribed.
std::shared_ptr<marlo::BexaApi> EngineWithQuote(const marlo::BexaApiOptions& options,
                                                const std::string& symbol) {
  auto api = marlo::BexaApi::Create(options, nullptr);
  test_support::LoginSimulatedAccount(api, kAccount);
  auto subscribe = std::make_shared<marlo::md::SubscribeQuote>();
  subscribe->symbols = {symbol};
  marlo::SyncRequest(api, subscribe);
  // Node looks the quote up right after this returns, so the loop is stepped here first.
  for (int i = 0; i < 3; ++i) api->RunOnce(0);
  return api;
}

// The values the script's constructor and set_market_maker give, quoting all day.
void Configure(MarketMakerStrategy& mm, int spread, int volume, int net_limit) {
  mm.quote_spread = spread;
  mm.quote_volume = volume;
  mm.net_position_limit = net_limit;
  // Set high so that by default only the table test's -20000 position trips the close-loss pause.
  mm.close_profit_limit = 10000.0;
  // A single start at 000000 with no closing entry; in the time-range rule test, an entry marked
  // false ends a period.
  mm.time_range = {{0, true}};
}

TEST(MarketMaker, QuotesBothSidesOfAQuietMarketAndCancelDrainsThem) {
  // The mock clock is set once and never advanced in this test, so the quote the strategy sees
  // does not change.
  marlo::MockDateTime(marlo::StringToEpochNano("2026-03-03 10:00:00"));
  const std::string symbol = "DCE.m2605";
  auto api = EngineWithQuote(marlo::BexaApiOptions(), symbol);
  auto mm = MarketMakerStrategy::Create(api);
  EXPECT_FALSE(mm->running);
  // These are the defaults Create leaves; the table test lowers spread_limit to make its wide
  // market trip the limit.
  EXPECT_EQ(mm->spread_limit, 100);
  EXPECT_EQ(mm->price_limit, 1);
  mm->quote = Node<marlo::md::Instrument>(*api, symbol);
  // Asserted because the quote's record is dereferenced below to compute the tick and the middle
  // price.
  ASSERT_TRUE(mm->quote && mm->quote->record);
  // First level is 2 ticks wide with 1 lot, and the second level is 6 ticks wide with 2 lots, so
  // two buys and two sells are expected.
  Configure(*mm, 2, 1, 100);
  mm->quote_spread_2 = 6;
  mm->quote_volume_2 = 2;
  mm->Start(kAccount);
  EXPECT_TRUE(mm->running);

  // The clock stands still: the quote does not move, so the quotes are placed once and stay.
  for (int i = 0; i < 10; ++i) {
    api->RunOnce(0);
    mm->RunOnce();
  }
  EXPECT_EQ(mm->status_msg, kRunning);
  const auto q = mm->quote->record;
  const double tick = q->price_tick;
  const double mid = (q->bid_price1 + q->ask_price1) / 2.0;
  auto alive = AliveOrders(*api);
  ASSERT_EQ(alive.size(), 4u);
  // Direction and original volume are enough to tell the four orders apart, because the two levels
  // carry 1 and 2 lots.
  std::map<std::pair<int, int>, double> prices;  // (direction, volume) -> price
  for (const auto& order : alive) {
    EXPECT_EQ(order->offset, future::kOpen);
    prices[{order->direction, order->volume_orign}] = order->limit_price;
  }
  const double bid_1 = prices[{future::kBuy, 1}], ask_1 = prices[{future::kSell, 1}];
  const double bid_2 = prices[{future::kBuy, 2}], ask_2 = prices[{future::kSell, 2}];
  // Widths are checked in ticks, e.g. 2 ticks for the first level; EXPECT_NEAR absorbs
  // floating-point error.
  EXPECT_NEAR(ask_1 - bid_1, 2 * tick, 1e-9);
  EXPECT_NEAR(ask_2 - bid_2, 6 * tick, 1e-9);
  EXPECT_LE(bid_1, mid);
  EXPECT_GE(ask_1, mid);
  // Counts every order record, alive or not; still 4 after ten passes means no quote was cancelled
  // and replaced.
  std::size_t orders_seen = api->GetNodeDb()->readers.front()->GetRecords<future::Order>().size();
  EXPECT_EQ(orders_seen, 4u);

  mm->Stop("收盘");
  EXPECT_FALSE(mm->running);
  // A non-empty reason is appended after a colon; the last test shows that an empty reason leaves
  // only the stopped prefix.
  EXPECT_EQ(mm->status_msg, "已停止: 收盘");
  // Allows up to five passes for the cancels to come back, and stops early once nothing is alive.
  for (int i = 0; i < 5 && !AliveOrders(*api).empty(); ++i) {
    api->RunOnce(0);
    mm->RunOnce();
  }
  EXPECT_TRUE(AliveOrders(*api).empty());
  // A stopped strategy quotes no more.
  for (int i = 0; i < 5; ++i) {
    api->RunOnce(0);
    mm->RunOnce();
  }
  // An unchanged record count shows that no insert was sent after Stop.
  EXPECT_EQ(api->GetNodeDb()->readers.front()->GetRecords<future::Order>().size(), orders_seen);
  api->Close();
  marlo::MockDateTime(0);
}

TEST(MarketMaker, KeepsItsNetPositionLimitOnAMovingMarket) {
  marlo::MockDateTime(0);
  const std::string symbol = "DCE.m2605";
  auto service = marlo::md::BackTestService::Create(
      marlo::StringToEpochNano("2026-03-03 09:00:00"), marlo::StringToEpochNano("2026-03-03 15:00:00"));
  marlo::BexaApiOptions options;
  options.backtest_service = service;
  auto api = EngineWithQuote(options, symbol);
  auto mm = MarketMakerStrategy::Create(api);
  mm->quote = Node<marlo::md::Instrument>(*api, symbol);
  ASSERT_TRUE(mm->quote);
  // With a one-tick spread the quotes sit on the best bid and ask (see the 100/101 case in the
  // rules test), and the net limit is 2.
  Configure(*mm, 1, 1, 2);  // at the best prices: fills come often
  mm->Start(kAccount);

  int max_net = 0;
  int trades = 0;
  // Status 3 ends the backtest; the pass cap bounds the loop if it never does.
  for (int pass = 0; pass < 200000 && service->GetStatus() != 3; ++pass) {
    const int worked = api->RunOnce(0);
    // The clock is moved on only when a step did no work and the service is in status 2.
    if (!worked && service->GetStatus() == 2) service->UpdateDateTime();
    mm->RunOnce();
    auto node = Node<future::Position>(*api, future::Position::MakeKey(kAccount, 0, symbol));
    // There is no position node until the first fill, so earlier passes check nothing.
    if (!node || !node->record) continue;
    const auto& p = *node->record;
    const int net = p.long_leg_1.volume_today + p.long_leg_1.volume_his -
                    p.short_leg_1.volume_today - p.short_leg_1.volume_his;
    // Net counts only leg 1, today's and earlier lots, long minus short.
    ASSERT_LE(std::abs(net), 2) << "pass " << pass;
    max_net = std::max(max_net, std::abs(net));
    // The quotes that could still fill keep within the limit too.
    int bids = 0, asks = 0;
    for (const auto& order : AliveOrders(*api)) {
      (order->direction == future::kBuy ? bids : asks) += order->volume_left;
    }
    // Worst case if every bid filled; at net 2 no buy volume may be alive at all.
    ASSERT_LE(net + bids, 2) << "pass " << pass;
    // Mirror rule for asks: at net -2 no sell volume may be alive.
    ASSERT_GE(net - asks, -2) << "pass " << pass;
  }
  for (const auto& [key, node] : api->GetNodeDb()->readers.front()->GetRecords<future::Trade>()) {
    if (node->record) ++trades;
  }
  EXPECT_GT(trades, 2);
  // Equal to 2 rather than merely at most 2, so the limit was actually reached.
  EXPECT_EQ(max_net, 2);  // it did reach its limit and held there
  api->Close();
}

// A scripted counter: inserts are accepted as alive orders, cancels finish them.
class ScriptedCounter {
 public:
  explicit ScriptedCounter(marlo::core::ScriptedCore& core) : core_(core) {
    // The handler under 3 treats its command as an insert and answers with an alive, unfilled
    // order; the cast is unchecked.
    core_.SetHandler(3, [this](const std::shared_ptr<marlo::UserCommand>& command) {
      auto insert = std::static_pointer_cast<future::InsertOrder>(command);
      auto order = std::make_shared<future::Order>();
      order->user_key = insert->user_id;
      // Ids count up from 1 for each counter and are never reused.
      order->order_id = std::to_string(++next_id_);
      order->exchange_id = insert->exchange_id;
      order->instrument_id = insert->instrument_id;
      order->direction = static_cast<future::Direction>(insert->direction);
      order->offset = static_cast<future::Offset>(insert->offset);
      order->limit_price = insert->limit_price;
      order->volume_orign = order->volume_left = insert->volume;
      order->status = future::kAlive;
      // Stored so a later cancel can find it by id.
      orders_[order->order_id] = order;
      return marlo::core::ScriptedOutcome::Success().WithOrderId(order->order_id).WithRecord(order);
    });
    core_.SetHandler(4, [this](const std::shared_ptr<marlo::UserCommand>& command) {
      auto cancel = std::static_pointer_cast<future::CancelOrder>(command);
      auto it = orders_.find(cancel->order_id);
      // An unknown id fails with code 1 and leaves the map unchanged.
      if (it == orders_.end()) return marlo::core::ScriptedOutcome::Failure(1, "no order");
      // The finished record is a copy; the stored order is dropped, so Alive falls by one.
      auto done = std::make_shared<future::Order>(*it->second);
      done->status = future::kFinished;
      orders_.erase(it);
      return marlo::core::ScriptedOutcome::Success().WithRecord(done);
    });
  }
  // Orders inserted and not yet cancelled.
  std::size_t Alive() const { return orders_.size(); }

 private:
  marlo::core::ScriptedCore& core_;
  int next_id_ = 0;
  std::map<std::string, std::shared_ptr<future::Order>> orders_;
};

// A two-sided market one tick wide (70000/70010, tick 10) with both price limits 5000 away.
std::shared_ptr<marlo::md::Instrument> ScriptedQuote() {
  auto q = std::make_shared<marlo::md::Instrument>();
  q->symbol = "SHFE.cu2605";
  q->exchange_id = "SHFE";
  q->instrument_id = "cu2605";
  q->price_tick = 10.0;
  q->trading_day = "20260303";
  q->datetime = marlo::StringToEpochNano("2026-03-03 10:00:00");
  q->bid_price1 = 70000.0;
  q->ask_price1 = 70010.0;
  q->bid_volume1 = q->ask_volume1 = 10;
  q->upper_limit = 75000.0;
  q->lower_limit = 65000.0;
  q->last_price = 70000.0;
  return q;
}

TEST(MarketMaker, EachLimitPausesQuotingWithItsReason) {
  const struct {
    const char* name;
    std::function<void(marlo::md::Instrument&)> quote;
    std::function<void(MarketMakerStrategy&)> config;
    std::shared_ptr<future::Position> position;
    // Matched with find, so a case needs only a distinctive fragment.
    const char* status;  // a part of the status message
  } cases[] = {
      {"quoting", nullptr, nullptr, nullptr, kRunning},
      {"no quote volume", nullptr, [](MarketMakerStrategy& m) { m.quote_volume = 0; }, nullptr,
       "未设置报价"},
      {"outside the time range", nullptr,
       [](MarketMakerStrategy& m) { m.time_range = {{91000, true}, {93000, false}}; }, nullptr,
       "超出做市时间范围"},
      {"one-sided market", [](marlo::md::Instrument& q) { q.ask_price1 = std::nan(""); }, nullptr,
       nullptr, "单边市不报价"},
      {"wide market", [](marlo::md::Instrument& q) { q.ask_price1 = 70200.0; },
       [](MarketMakerStrategy& m) { m.spread_limit = 10; }, nullptr, "盘口价宽超过阈值"},
      {"near the price limit", [](marlo::md::Instrument& q) { q.upper_limit = 70010.0; }, nullptr,
       nullptr, "接近涨跌停"},
      {"net position over the limit", nullptr, nullptr,
       [] {
         auto p = std::make_shared<future::Position>();
         p->user_key = kAccount;
         p->exchange_id = "SHFE";
         p->instrument_id = "cu2605";
         // 5 long lots against the net limit of 3 set at 278.
         p->long_leg_1.volume_today = 5;
         return p;
       }(),
       "净持仓超过阈值"},
      {"close loss over the limit", nullptr, nullptr,
       [] {
         auto p = std::make_shared<future::Position>();
         p->user_key = kAccount;
         p->exchange_id = "SHFE";
         p->instrument_id = "cu2605";
         // -20000 exceeds the close_profit_limit of 10000 set by Configure.
         p->long_leg_1.close_profit = -20000.0;
         return p;
       }(),
       "平仓亏损超过阈值"},
  };
  marlo::MockDateTime(marlo::StringToEpochNano("2026-03-03 10:00:00"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh core and counter per case, so commands and alive orders never carry over between
    // cases.
    auto core = std::make_shared<marlo::core::ScriptedCore>();
    ScriptedCounter counter(*core);
    auto q = ScriptedQuote();
    if (c.quote) c.quote(*q);
    core->QueueRecord(q);
    if (c.position) core->QueueRecord(c.position);
    // Publishes the queued quote and position so Node can find the quote below.
    core->RunOnce(0);
    auto mm = MarketMakerStrategy::Create(core);
    mm->quote = Node<marlo::md::Instrument>(*core, "SHFE.cu2605");
    Configure(*mm, 2, 1, 3);
    // Applied after Configure so a case's tweak overrides its defaults.
    if (c.config) c.config(*mm);
    mm->Start(kAccount);
    for (int i = 0; i < 3; ++i) {
      mm->RunOnce();
      core->RunOnce(0);
    }
    EXPECT_NE(mm->status_msg.find(c.status), std::string::npos) << mm->status_msg;
    const auto inserts = core->CommandsOf<future::InsertOrder>();
    // Only the running case may send inserts; every limit case must send none.
    if (std::string(c.status) == kRunning) {
      ASSERT_EQ(inserts.size(), 2u);
      EXPECT_EQ(counter.Alive(), 2u);
      // Middle 70005 minus half of 2 ticks (10) gives 69995, which falls to 69990 on the 10 grid,
      // and the ask is 2 ticks above it at 70010.
      EXPECT_DOUBLE_EQ(inserts[0]->limit_price, 69990.0);
      EXPECT_DOUBLE_EQ(inserts[1]->limit_price, 70010.0);
    } else {
      EXPECT_TRUE(inserts.empty());
    }
  }
  marlo::MockDateTime(0);
}

TEST(MarketMaker, CancelWithoutOrdersSendsNothingAndAPauseCancelsTheQuotes) {
  marlo::MockDateTime(marlo::StringToEpochNano("2026-03-03 10:00:00"));
  auto core = std::make_shared<marlo::core::ScriptedCore>();
  ScriptedCounter counter(*core);
  core->QueueRecord(ScriptedQuote());
  core->RunOnce(0);

  // Started and stopped before any RunOnce, so no quote was ever placed.
  auto idle = MarketMakerStrategy::Create(core);
  idle->quote = Node<marlo::md::Instrument>(*core, "SHFE.cu2605");
  Configure(*idle, 2, 1, 3);
  idle->Start(kAccount);
  idle->Stop("");
  idle->RunOnce();
  core->RunOnce(0);
  EXPECT_FALSE(idle->running);
  EXPECT_EQ(idle->status_msg, "已停止");
  // No command at all reached the core, not even a cancel.
  EXPECT_TRUE(core->Commands().empty());

  auto mm = MarketMakerStrategy::Create(core);
  mm->quote = Node<marlo::md::Instrument>(*core, "SHFE.cu2605");
  Configure(*mm, 2, 1, 3);
  mm->Start(kAccount);
  for (int i = 0; i < 3; ++i) {
    mm->RunOnce();
    core->RunOnce(0);
  }
  ASSERT_EQ(counter.Alive(), 2u);
  // The market turns one-sided: the quotes are cancelled until it is two-sided again.
  auto one_sided = ScriptedQuote();
  one_sided->ask_price1 = std::nan("");
  // The quote time is half a second later, in nanoseconds, than the first quote.
  one_sided->datetime += 500000000;
  core->QueueRecord(one_sided);
  for (int i = 0; i < 3; ++i) {
    // Here the core steps first, so the strategy sees the new quote within the same round.
    core->RunOnce(0);
    mm->RunOnce();
  }
  // Both quotes were cancelled through the counter's cancel handler.
  EXPECT_EQ(counter.Alive(), 0u);
  EXPECT_NE(mm->status_msg.find("单边市"), std::string::npos);
  auto back = ScriptedQuote();
  back->datetime += 1000000000;
  core->QueueRecord(back);
  for (int i = 0; i < 3; ++i) {
    core->RunOnce(0);
    mm->RunOnce();
  }
  // Once the market is two-sided again, two new quotes are placed and the status returns to the
  // running text.
  EXPECT_EQ(counter.Alive(), 2u);
  EXPECT_EQ(mm->status_msg, kRunning);
  marlo::MockDateTime(0);
}

}  // namespace
