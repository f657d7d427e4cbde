// The target-position agent: each step it follows its orders, cancels those that no longer fit
// the target or the market, and, once none is left, sends the next orders of its offset
// priority at the price of its price mode.
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/agents/agent_core.h"
#include "core/agents/offset_priority.h"
#include "core/agents/own_orders.h"
#include "marlo/commands.h"
#include "marlo/extension.h"

namespace marlo {
namespace extension {
namespace {

using core::CoreAccess;
using core::OwnOrder;
using core::OwnOrders;

constexpr char kActive[] = "ACTIVE";
constexpr char kPassive[] = "PASSIVE";

enum class PriceMode { kActive, kPassive, kFunction };

std::string PriceText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

bool SamePrice(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a)); }

class TargetPosAgentImpl : public TargetPosAgent {
 public:
  TargetPosAgentImpl(std::shared_ptr<BexaApi> api, std::string account_key, std::string symbol,
                     int trading_unit, const std::string& price,
                     const std::string& offset_priority, PriceFunction price_function)
      : m_core(std::move(api)),
        m_account(std::move(account_key)),
        m_symbol(std::move(symbol)),
        m_unit(trading_unit),
        m_priority(core::ParseOffsetPriority(offset_priority)),
        m_price_function(std::move(price_function)),
        m_orders(m_core, m_account) {
    if (m_account.empty()) throw std::invalid_argument("目标持仓需要指定账户.");
    const auto parts = core::SplitExchange(m_symbol);
    if (parts.first.empty() || parts.second.empty()) {
      throw std::invalid_argument("合约代码 " + m_symbol + " 格式错误, 应为 交易所.合约.");
    }
    m_exchange = parts.first;
    m_instrument = parts.second;
    m_position_key = future::Position::MakeKey(m_account, m_unit, m_symbol);
    m_separates_close_today = core::SeparatesCloseToday(m_exchange);
    if (m_price_function) {
      m_mode = PriceMode::kFunction;
    } else if (price == kActive) {
      m_mode = PriceMode::kActive;
    } else if (price == kPassive) {
      m_mode = PriceMode::kPassive;
    } else {
      throw std::invalid_argument("下单方式 price 参数错误: \"" + price +
                                  "\", 仅支持 \"ACTIVE\", \"PASSIVE\" 或价格函数.");
    }
  }

  void SetTargetVolume(int volume) override {
    if (m_has_target && volume == m_target) return;
    m_target = volume;
    m_has_target = true;
    ++m_plan;
    m_halted = false;  // a new target starts afresh after a failure
  }

  int RunOnce() override {
    if (!m_has_target) return 0;
    if (!m_watching) {
      m_core.WatchQuote(m_symbol);
      m_watching = true;
    }
    core::OrderChanges changes = m_orders.Refresh();
    if (!m_halted && !changes.refused.empty()) {
      return Fail("目标持仓 " + m_symbol + " 下单失败: " + changes.refused.front().insert->error_msg);
    }
    if (m_halted) {
      m_orders.CancelAll();
      return 0;
    }
    if (m_orders.InFlight()) return 0;
    auto quote = m_core.Quote(m_symbol);
    if (!quote || !core::HasMarketData(*quote)) return 0;

    if (!m_orders.Empty()) {
      // Orders of an earlier target go; orders whose price the market left behind are re-priced
      // by cancelling them and planning again once they are finished.
      for (OwnOrder& order : m_orders.Orders()) {
        if (order.plan != m_plan) {
          m_orders.Cancel(order);
          continue;
        }
        if (order.priced_at == quote->datetime) continue;
        order.priced_at = quote->datetime;
        const double price = Price(static_cast<future::Direction>(order.insert->direction), *quote);
        if (std::isnan(price) && m_mode != PriceMode::kFunction) continue;
        if (!std::isfinite(price)) return FailPrice(price);
        if (!SamePrice(price, order.insert->limit_price)) m_orders.Cancel(order);
      }
      return 0;
    }

    const core::PositionLots position = m_core.PositionAt(m_position_key);
    const auto planned = core::PlanNextOrders(m_priority, position, m_target,
                                              m_separates_close_today);
    if (planned.empty()) return 0;
    // Asked only when there is something to send: the position and the plan are plain reads, and
    // the market's session lookup costs more than both on the many steps that reach the target.
    if (!m_core.IsTradingTime(m_symbol)) return 0;
    const double price = Price(planned.front().direction, *quote);
    if (std::isnan(price) && m_mode != PriceMode::kFunction) return 0;  // no price to trade at yet
    if (!std::isfinite(price)) return FailPrice(price);
    for (const auto& plan : planned) {
      auto insert = std::make_shared<future::InsertOrder>();
      insert->exchange_id = m_exchange;
      insert->instrument_id = m_instrument;
      insert->direction = plan.direction;
      insert->offset = plan.offset;
      insert->volume = plan.volume;
      insert->price_type = future::kLimit;
      insert->limit_price = price;
      insert->volume_condition = future::kVolumeAny;
      insert->time_condition = future::kGFD;
      insert->unit_id = m_unit;
      OwnOrder& order = m_orders.Insert(std::move(insert));
      order.plan = m_plan;
      order.priced_at = quote->datetime;
    }
    return 0;
  }

  const std::string& ErrorMessage() const override { return m_error; }

 private:
  // The order price of the direction; NaN when the quote offers none. The price function is
  // called only here, inside the agent's own step.
  double Price(future::Direction direction, const md::Instrument& quote) const {
    const bool buy = direction == future::kBuy;
    double price = kNoValue;
    switch (m_mode) {
      case PriceMode::kFunction:
        return m_price_function(direction);
      case PriceMode::kActive:
        price = buy ? quote.ask_price1 : quote.bid_price1;
        break;
      case PriceMode::kPassive:
        price = buy ? quote.bid_price1 : quote.ask_price1;
        break;
    }
    // A one-sided market: the last price stands in for the missing side.
    return std::isfinite(price) ? price : quote.last_price;
  }

  int Fail(std::string message) {
    m_error = std::move(message);
    m_halted = true;
    m_orders.CancelAll();
    return -1;
  }

  int FailPrice(double price) {
    return Fail("目标持仓 " + m_symbol + " 的价格函数返回了无效价格 " + PriceText(price) + ".");
  }

  CoreAccess m_core;
  std::string m_account;
  std::string m_symbol;
  std::string m_exchange;
  std::string m_instrument;
  int m_unit = 0;
  std::string m_position_key;  // the store key of the position the agent steers
  bool m_separates_close_today = false;  // the exchange's rule, fixed with the symbol
  core::OffsetPriority m_priority;
  PriceMode m_mode = PriceMode::kActive;
  PriceFunction m_price_function;
  OwnOrders m_orders;

  int m_target = 0;
  bool m_has_target = false;
  int64_t m_plan = 0;  // counts target changes; orders note the one they were sent for
  bool m_halted = false;
  bool m_watching = false;
  std::string m_error;
};

}  // namespace

std::shared_ptr<TargetPosAgent> TargetPosAgent::Create(std::shared_ptr<BexaApi> api,
                                                       const std::string& account_key,
                                                       const std::string& symbol,
                                                       int trading_unit, const std::string& price,
                                                       const std::string& offset_priority,
                                                       PriceFunction price_function) {
  return std::make_shared<TargetPosAgentImpl>(std::move(api), account_key, symbol, trading_unit,
                                              price, offset_priority, std::move(price_function));
}

}  // namespace extension
}  // namespace marlo
