// The market-making strategy: each step it follows its orders, hedges the fills of its quotes
// when asked, checks its limits and either quotes both sides around the market (one or two
// pairs) or pauses with the reason in its status message; Stop cancels everything it holds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/agents/agent_core.h"
#include "core/agents/market_maker_rules.h"
#include "core/agents/own_orders.h"
#include "marlo/commands.h"
#include "marlo/extension.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace marlo {
namespace extension {
namespace {

using core::OwnOrder;

constexpr char kRunningText[] = "运行中: 做市运行中";
constexpr char kNotStartedText[] = "未运行";
constexpr int kSlotCount = 4;  // bid and ask of the first pair, then of the second
constexpr int kHedgeSlot = 100;
constexpr int64_t kNanosPerSecond = 1000000000LL;

bool IsBidSlot(int slot) { return slot % 2 == 0; }

bool SamePrice(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a)); }

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Lots the strategy may still close on each side in this step.
struct Closable {
  core::SideLots lots;
  int32_t keep = 0;  // lots the strategy leaves open (min_position_volume)

  // The offset of an order of `volume` lots that reduces this side: a close when that many
  // lots beyond `keep` are free (earlier lots first), else an open.
  future::Offset Take(int32_t volume, bool separates_close_today) {
    const int32_t his = std::max(lots.FreeHis(), 0);
    const int32_t today = std::max(lots.FreeToday(), 0);
    if (volume <= 0 || his + today - keep < volume) return future::kOpen;
    if (!separates_close_today) {
      const int32_t from_his = std::min(volume, his);
      lots.frozen_his += from_his;
      lots.frozen_today += volume - from_his;
      return future::kClose;
    }
    if (his - std::max(keep - today, 0) >= volume) {
      lots.frozen_his += volume;
      return future::kCloseYesterday;
    }
    if (today - std::max(keep - his, 0) >= volume) {
      lots.frozen_today += volume;
      return future::kCloseToday;
    }
    return future::kOpen;
  }
};

class MarketMakerImpl : public MarketMakerStrategy {
 public:
  explicit MarketMakerImpl(std::shared_ptr<BexaApi> api) : m_core(std::move(api)) {
    status_msg = kNotStartedText;
  }

  void Start(const std::string& account_key) override {
    if (account_key.empty()) throw std::invalid_argument("做市策略需要指定账户.");
    if (!quote || !quote->record || quote->record->symbol.empty()) {
      throw std::invalid_argument("做市策略启动前需要设置做市合约行情 quote.");
    }
    if (m_orders) throw std::logic_error("做市策略已经启动过.");
    m_account = account_key;
    m_symbol = quote->record->symbol;
    m_exchange = core::SplitExchange(m_symbol).first;
    m_orders.emplace(m_core, m_account);
    m_core.WatchQuote(m_symbol);
    running = true;
    status_msg = kRunningText;
  }

  void Stop(const std::string& reason) override {
    running = false;
    status_msg = reason.empty() ? std::string("已停止") : "已停止: " + reason;
    if (m_orders) m_orders->CancelAll();
  }

  void RunOnce() override {
    if (!m_orders) return;
    core::OrderChanges changes = m_orders->Refresh();
    const bool traded = ActOnFills(changes);
    if (!changes.refused.empty()) {
      m_refusal = "暂停: 报单失败, " + changes.refused.front().insert->error_msg;
      m_refused_at = quote && quote->record ? quote->record->datetime : 0;
    }
    if (!running) {
      m_orders->CancelAll();
      return;
    }
    const int64_t now = NowAsEpochNano();
    if (traded && pause_seconds_when_trade > 0.0) {
      m_pause_until = now + static_cast<int64_t>(pause_seconds_when_trade * kNanosPerSecond);
    }
    if (m_orders->InFlight()) return;

    std::shared_ptr<const md::Instrument> q = quote ? quote->record : nullptr;
    const core::PositionLots position = m_core.Position(m_account, 0, m_symbol);
    const std::string reason = PauseReason(q, position, now);
    if (!reason.empty()) {
      status_msg = reason;
      for (OwnOrder& order : m_orders->Orders()) {
        if (order.slot != kHedgeSlot) m_orders->Cancel(order);
      }
      return;
    }
    if (!m_refusal.empty() && q->datetime == m_refused_at) {
      status_msg = m_refusal;  // retried once the market moves
      return;
    }
    m_refusal.clear();
    status_msg = kRunningText;
    Quote(*q, position);
  }

 private:
  // Hedges the new fills of the quotes; true when a quote traded.
  bool ActOnFills(core::OrderChanges& changes) {
    bool traded = false;
    auto visit = [&](OwnOrder& order) {
      if (!order.record) return;
      for (const auto& link : order.record->trades) {
        if (!link.node || !link.node->record) continue;
        if (!order.trades_seen.insert(link.key).second) continue;
        if (order.slot == kHedgeSlot) continue;
        traded = true;
        if (run_hedge && running) Hedge(*link.node->record);
      }
    };
    for (OwnOrder& order : m_orders->Orders()) visit(order);
    for (OwnOrder& order : changes.finished) visit(order);
    return traded;
  }

  // An order against a fill of a quote, on the hedge instrument, at the fill price moved by
  // hedge_order_max_price_adjust ticks toward a fill.
  void Hedge(const future::Trade& trade) {
    std::string symbol = hedge_instrument_id.empty() ? m_symbol : hedge_instrument_id;
    if (symbol.find('.') == std::string::npos) symbol = m_exchange + "." + symbol;
    const auto parts = core::SplitExchange(symbol);
    auto hedge_quote = m_core.Quote(symbol);
    double tick = hedge_quote ? hedge_quote->price_tick : kNoValue;
    if (!(tick > 0.0) && quote && quote->record) tick = quote->record->price_tick;
    if (!(tick > 0.0)) tick = 0.0;
    const bool buy = trade.direction == future::kSell;
    const double price =
        trade.price + (buy ? 1.0 : -1.0) * hedge_order_max_price_adjust * tick;
    const core::PositionLots position = m_core.Position(m_account, 0, symbol);
    Closable closable{buy ? position.short_side : position.long_side, 0};
    auto insert = std::make_shared<future::InsertOrder>();
    insert->exchange_id = parts.first;
    insert->instrument_id = parts.second;
    insert->direction = buy ? future::kBuy : future::kSell;
    insert->offset = closable.Take(trade.volume, core::SeparatesCloseToday(parts.first));
    insert->volume = trade.volume;
    insert->price_type = future::kLimit;
    insert->limit_price = price;
    insert->time_condition = future::kGFD;
    m_orders->Insert(std::move(insert)).slot = kHedgeSlot;
  }

  // Why the strategy does not quote now; empty when it quotes.
  std::string PauseReason(const std::shared_ptr<const md::Instrument>& q,
                          const core::PositionLots& position, int64_t now) {
    if (!q || !core::HasMarketData(*q) || !(q->price_tick > 0.0)) return "暂停: 无行情";
    if (quote_spread <= 0 || quote_volume <= 0) return "暂停: 未设置报价价差或报价手数";
    if (!core::InTimeRange(time_range, now)) return "暂停: 超出做市时间范围";
    if (!m_core.IsTradingTime(m_symbol)) return "暂停: 非交易时间";
    if (now < m_pause_until) {
      return "暂停: 挂单成交, 暂停 " + Number(pause_seconds_when_trade) + " 秒";
    }
    if (!std::isfinite(q->bid_price1) || !std::isfinite(q->ask_price1)) {
      return "暂停: 单边市不报价";
    }
    const double tick = q->price_tick;
    if ((q->ask_price1 - q->bid_price1) / tick > spread_limit + 1e-6) {
      return "暂停: 盘口价宽超过阈值";
    }
    if ((std::isfinite(q->upper_limit) && (q->upper_limit - q->ask_price1) / tick < price_limit - 1e-6) ||
        (std::isfinite(q->lower_limit) && (q->bid_price1 - q->lower_limit) / tick < price_limit - 1e-6)) {
      return "暂停: 市场价格接近涨跌停";
    }
    if (std::abs(position.Net()) > net_position_limit) return "暂停: 净持仓超过阈值";
    if (position.close_profit < -close_profit_limit) return "暂停: 平仓亏损超过阈值";
    const double mid = (q->bid_price1 + q->ask_price1) / 2.0;
    if (q->datetime != m_mid_time) {
      m_too_fast = move_speed_limit > 0.0 && std::isfinite(m_last_mid) &&
                   std::fabs(mid - m_last_mid) / tick > move_speed_limit + 1e-6;
      m_last_mid = mid;
      m_mid_time = q->datetime;
    }
    if (m_too_fast) return "暂停: 价格变动过快";
    return std::string();
  }

  // Brings the quote orders to the wanted prices and volumes: an order that does not fit is
  // cancelled, an empty slot gets a new order.
  void Quote(const md::Instrument& q, const core::PositionLots& position) {
    const double tick = q.price_tick;
    const bool separates = core::SeparatesCloseToday(m_exchange);
    // The quotes of a side can all fill: together they stay within the net position limit.
    int64_t bid_room = std::max<int64_t>(0, static_cast<int64_t>(net_position_limit) - position.Net());
    int64_t ask_room = std::max<int64_t>(0, static_cast<int64_t>(net_position_limit) + position.Net());
    Closable close_short{position.short_side, std::max(min_position_volume, 0)};
    Closable close_long{position.long_side, std::max(min_position_volume, 0)};

    const int spreads[2] = {quote_spread, quote_spread_2};
    const int volumes[2] = {quote_volume, quote_volume_2};
    for (int pair = 0; pair < 2; ++pair) {
      const bool used = spreads[pair] > 0 && volumes[pair] > 0;
      const core::QuotePair prices =
          used ? core::QuoteAround(q, tick, spreads[pair], bid_min_volume, ask_min_volume)
               : core::QuotePair();
      for (int side = 0; side < 2; ++side) {
        const int slot = pair * 2 + side;
        const bool bid = IsBidSlot(slot);
        int64_t& room = bid ? bid_room : ask_room;
        const int32_t volume = used ? static_cast<int32_t>(std::min<int64_t>(volumes[pair], room)) : 0;
        room -= volume;
        const double price = bid ? prices.bid : prices.ask;
        OwnOrder* order = Find(slot);
        if (order) {
          if (volume == 0 || order->VolumeLeft() > volume ||
              !SamePrice(order->insert->limit_price, price)) {
            m_orders->Cancel(*order);
          }
          continue;
        }
        if (volume == 0) continue;
        auto insert = std::make_shared<future::InsertOrder>();
        insert->exchange_id = q.exchange_id.empty() ? m_exchange : q.exchange_id;
        insert->instrument_id = core::SplitExchange(m_symbol).second;
        insert->direction = bid ? future::kBuy : future::kSell;
        insert->offset = (bid ? close_short : close_long).Take(volume, separates);
        insert->volume = volume;
        insert->price_type = future::kLimit;
        insert->limit_price = price;
        insert->time_condition = future::kGFD;
        m_orders->Insert(std::move(insert)).slot = slot;
      }
    }
  }

  OwnOrder* Find(int slot) {
    for (OwnOrder& order : m_orders->Orders()) {
      if (order.slot == slot) return &order;
    }
    return nullptr;
  }

  core::CoreAccess m_core;
  std::string m_account;
  std::string m_symbol;
  std::string m_exchange;
  std::optional<core::OwnOrders> m_orders;  // from Start on
  int64_t m_pause_until = 0;
  std::string m_refusal;    // the pause a refused insert caused, until the quote moves
  int64_t m_refused_at = 0;
  double m_last_mid = kNoValue;
  int64_t m_mid_time = -1;
  bool m_too_fast = false;
};

}  // namespace

std::shared_ptr<MarketMakerStrategy> MarketMakerStrategy::Create(std::shared_ptr<BexaApi> api) {
  return std::make_shared<MarketMakerImpl>(std::move(api));
}

}  // namespace extension
}  // namespace marlo
