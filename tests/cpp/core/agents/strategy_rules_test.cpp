// Rules of the strategy engines that depend only on their inputs: the offset priority text and
// the orders it plans, the market maker's quoting periods and quote prices.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/agents/market_maker_rules.h"
#include "core/agents/offset_priority.h"
#include "marlo/time.h"

namespace {

using marlo::core::OffsetStep;
using marlo::core::PlannedOrder;
using marlo::core::PositionLots;

// Commas split the text into groups, and each character within a group is one step, in its written
// order.
TEST(OffsetPriority, TextsReadAsGroupsOfSteps) {
  using S = OffsetStep;
  const struct {
    const char* text;
    std::vector<std::vector<S>> groups;
  } cases[] = {
      {"今昨,开", {{S::kCloseToday, S::kCloseHis}, {S::kOpen}}},
      {"今昨开", {{S::kCloseToday, S::kCloseHis, S::kOpen}}},
      {"昨今,开", {{S::kCloseHis, S::kCloseToday}, {S::kOpen}}},
      {"昨,今,开", {{S::kCloseHis}, {S::kCloseToday}, {S::kOpen}}},
      {"昨开", {{S::kCloseHis, S::kOpen}}},
      {"开", {{S::kOpen}}},
      {"今", {{S::kCloseToday}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(marlo::core::ParseOffsetPriority(c.text), c.groups);
  }
  // Rejected inputs: empty text or empty groups, a step repeated within or across groups, spaces,
  // unknown characters, and any other separator.
  for (const char* bad : {"", ",", "今,", ",开", "今,,开", "今今", "开,开", "今 开", "close", "今昨;开"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(marlo::core::ParseOffsetPriority(bad), std::invalid_argument);
  }
}

// Arguments in the order long today, long earlier, short today, short earlier.
PositionLots Lots(int long_today, int long_his, int short_today, int short_his) {
  PositionLots p;
  p.long_side.today = long_today;
  p.long_side.his = long_his;
  p.short_side.today = short_today;
  p.short_side.his = short_his;
  return p;
}

TEST(OffsetPriority, PlansTheFirstGroupThatHasOrders) {
  using namespace marlo::future;
  const struct {
    const char* name;
    const char* priority;
    PositionLots position;
    int target;
    // When false, closing today's and earlier lots is merged into one plain close order.
    bool separates;
    std::vector<PlannedOrder> orders;
  } cases[] = {
      {"at target", "今昨,开", Lots(2, 0, 0, 0), 2, true, {}},
      {"open from flat", "今昨,开", Lots(0, 0, 0, 0), 5, true, {{kBuy, kOpen, 5}}},
      {"close today and earlier lots first", "今昨,开", Lots(2, 3, 0, 0), -1, true,
       {{kSell, kCloseToday, 2}, {kSell, kCloseYesterday, 3}}},
      {"then open once nothing is left to close", "今昨,开", Lots(0, 0, 0, 0), -1, true,
       {{kSell, kOpen, 1}}},
      {"one group closes and opens together", "今昨开", Lots(2, 3, 0, 0), -1, true,
       {{kSell, kCloseToday, 2}, {kSell, kCloseYesterday, 3}, {kSell, kOpen, 1}}},
      {"earlier lots only, then open", "昨,开", Lots(2, 3, 0, 0), -1, true,
       {{kSell, kCloseYesterday, 3}}},
      {"today's lots cannot be closed", "昨,开", Lots(2, 0, 0, 0), -1, true, {{kSell, kOpen, 3}}},
      {"close only: nothing more to do", "今昨", Lots(0, 0, 0, 0), -2, true, {}},
      {"order of letters decides which lots go first", "今昨,开", Lots(2, 3, 0, 0), 4, true,
       {{kSell, kCloseToday, 1}}},
      {"earlier first", "昨今,开", Lots(2, 3, 0, 0), 4, true, {{kSell, kCloseYesterday, 1}}},
      {"plain close elsewhere, merged", "今昨,开", Lots(2, 3, 0, 0), 0, false, {{kSell, kClose, 5}}},
      {"buying closes shorts", "今昨,开", Lots(0, 0, 1, 4), 2, false, {{kBuy, kClose, 5}}},
  };
  // Only the first group that yields an order is planned; e.g. Lots(2,3,0,0) to -1 needs 6 sells,
  // so "今昨,开" gives closes of 2 and 3, and the open of 1 waits for a later call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto orders = marlo::core::PlanNextOrders(marlo::core::ParseOffsetPriority(c.priority),
                                                    c.position, c.target, c.separates);
    ASSERT_EQ(orders.size(), c.orders.size());
    for (std::size_t i = 0; i < orders.size(); ++i) {
      EXPECT_EQ(orders[i].direction, c.orders[i].direction) << i;
      EXPECT_EQ(orders[i].offset, c.orders[i].offset) << i;
      EXPECT_EQ(orders[i].volume, c.orders[i].volume) << i;
    }
  }
}

TEST(OffsetPriority, LotsHeldByOtherOrdersAreNotClosedAgain) {
  PositionLots p = Lots(2, 3, 0, 0);
  // All three earlier lots are held by other orders, so only today's 2 are closed, and the open
  // group waits because the first group already produced an order.
  p.long_side.frozen_his = 3;
  const auto orders = marlo::core::PlanNextOrders(marlo::core::ParseOffsetPriority("今昨,开"), p,
                                                  -1, true);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].offset, marlo::future::kCloseToday);
  EXPECT_EQ(orders[0].volume, 2);
}

TEST(MarketMakerRules, TimeRanges) {
  // The pairs 091000-101000 and 101000-112500 and a night period up to 01:00.
  const std::map<int, bool> ranges = {
      {91000, true}, {101000, true}, {112500, false}, {210000, true}, {250000, false}};
  const struct {
    const char* time;
    bool inside;
  } cases[] = {
      {"2026-03-03 09:09:59", false}, {"2026-03-03 09:10:00", true}, {"2026-03-03 10:10:00", true},
      {"2026-03-03 11:24:59", true},  {"2026-03-03 11:25:00", false}, {"2026-03-03 20:59:59", false},
      {"2026-03-03 21:00:00", true},  {"2026-03-04 00:30:00", true},  {"2026-03-04 01:00:00", false},
      {"2026-03-04 02:00:00", false},
  };
  // Starts are inclusive and ends exclusive: 09:10:00 is inside, 11:25:00 and 01:00:00 are
  // outside.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(marlo::core::InTimeRange(ranges, marlo::StringToEpochNano(c.time)), c.inside);
  }
  // An empty map is never inside.
  EXPECT_FALSE(marlo::core::InTimeRange({}, marlo::StringToEpochNano("2026-03-03 10:00:00")));
}

TEST(MarketMakerRules, QuotesSitOnTheTickGridAroundTheMiddle) {
  const struct {
    double bid, ask;
    int bid_volume, ask_volume;
    int spread, bid_min, ask_min;
    double want_bid, want_ask;
  } cases[] = {
      {100.0, 101.0, 5, 5, 1, 0, 0, 100.0, 101.0},
      {100.0, 101.0, 5, 5, 2, 0, 0, 99.0, 101.0},
      {100.0, 101.0, 5, 5, 3, 0, 0, 99.0, 102.0},
      {100.0, 102.0, 5, 5, 2, 0, 0, 100.0, 102.0},
      {100.0, 101.0, 2, 5, 2, 3, 0, 98.0, 101.0},  // thin bid: the bid steps back
      {100.0, 101.0, 5, 2, 2, 0, 3, 99.0, 102.0},  // thin ask
      {100.0, 101.0, 5, 5, 2, 5, 5, 99.0, 101.0},  // at the minimum: no step
  };
  // The expected values agree with the bid being the middle minus half the spread, floored to the
  // grid, and the ask spread ticks above it: 100.5-1=99.5 gives 99 and 101, and 100.5-1.5 gives 99
  // and 102.
  for (const auto& c : cases) {
    marlo::md::Instrument q;
    q.bid_price1 = c.bid;
    q.ask_price1 = c.ask;
    q.bid_volume1 = c.bid_volume;
    q.ask_volume1 = c.ask_volume;
    // A side whose volume is below its minimum steps back one tick (bid volume 2 below 3 gives
    // 98); a volume equal to the minimum does not.
    const auto pair = marlo::core::QuoteAround(q, 1.0, c.spread, c.bid_min, c.ask_min);
    EXPECT_DOUBLE_EQ(pair.bid, c.want_bid) << c.spread;
    EXPECT_DOUBLE_EQ(pair.ask, c.want_ask) << c.spread;
  }
  // A fractional tick stays on its grid.
  marlo::md::Instrument q;
  q.bid_price1 = 3020.0;
  q.ask_price1 = 3020.2;
  // Middle 3020.1 minus 0.2 gives 3019.9, which falls to 3019.8 on the 0.2 grid, with the ask 2
  // ticks up at 3020.2.
  const auto pair = marlo::core::QuoteAround(q, 0.2, 2, 0, 0);
  EXPECT_NEAR(pair.bid, 3019.8, 1e-9);
  EXPECT_NEAR(pair.ask, 3020.2, 1e-9);
}

}  // namespace
