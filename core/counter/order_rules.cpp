// The order checks an exchange makes (prices, volumes, board lots) and the trading phase of an
// instrument from its session tables.
#include "core/counter/order_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace marlo {
namespace core {
namespace {

constexpr int32_t kBoardLot = 100;
constexpr int32_t kStarMinimumShares = 200;

// A price as the user wrote it: six decimals at most, without trailing zeros.
std::string PriceText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string out(text);
  if (out.find('.') == std::string::npos) return out;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// SSE STAR market shares: codes 688xxx and the depositary receipts 689xxx.
bool IsStarBoard(const std::string& exchange_id, const std::string& instrument_id) {
  return exchange_id == "SSE" &&
         (instrument_id.rfind("688", 0) == 0 || instrument_id.rfind("689", 0) == 0);
}

}  // namespace

std::string LimitPriceRefusal(const md::Instrument& quote, const std::string& symbol,
                              const char* noun, double price) {
  if (!(price > 0.0)) return "委托价格错误, 必须大于 0.";
  const double tick = quote.price_tick;
  if (std::isfinite(tick) && tick > 0.0) {
    // A price typed in decimals is a whole number of ticks up to the rounding of the division.
    if (std::fabs(price - std::round(price / tick) * tick) > tick * 1e-6) {
      return "委托价格 " + PriceText(price) + " 不是" + noun + " " + symbol + " 最小变动价位 " +
             PriceText(tick) + " 的整数倍.";
    }
  }
  const double slack = std::isfinite(tick) && tick > 0.0 ? tick * 1e-6 : 1e-9;
  if (std::isfinite(quote.upper_limit) && price > quote.upper_limit + slack) {
    return "委托价格 " + PriceText(price) + " 高于" + noun + " " + symbol + " 的涨停价 " +
           PriceText(quote.upper_limit) + ".";
  }
  if (std::isfinite(quote.lower_limit) && price < quote.lower_limit - slack) {
    return "委托价格 " + PriceText(price) + " 低于" + noun + " " + symbol + " 的跌停价 " +
           PriceText(quote.lower_limit) + ".";
  }
  return std::string();
}

std::string OrderVolumeRefusal(const md::Instrument& info, const std::string& symbol,
                               const char* noun, const char* unit, bool market_order,
                               int32_t volume) {
  const int32_t most = market_order ? info.max_market_order_volume : info.max_limit_order_volume;
  if (most <= 0 || volume <= most) return std::string();
  return std::string("下单") + unit + "数 " + std::to_string(volume) + " 超过" + noun + " " +
         symbol + " 的最大" + (market_order ? "市价单" : "限价单") + unit + "数 " +
         std::to_string(most) + ".";
}

std::string StockBuyLotRefusal(const std::string& exchange_id, const std::string& instrument_id,
                               int32_t volume) {
  if (IsStarBoard(exchange_id, instrument_id)) {
    if (volume < kStarMinimumShares) return "科创板股票买入股数不能少于 200 股.";
    return std::string();
  }
  if (volume % kBoardLot != 0) return "买入股数必须是 100 股的整数倍.";
  return std::string();
}

std::string StockSellLotRefusal(const std::string& exchange_id, const std::string& instrument_id,
                                int32_t volume, int32_t sellable) {
  const std::string left = " (可卖 " + std::to_string(std::max(sellable, 0)) + " 股).";
  if (IsStarBoard(exchange_id, instrument_id)) {
    if (volume >= kStarMinimumShares || volume == sellable) return std::string();
    return "科创板股票卖出股数不能少于 200 股, 不足 200 股的余额须一次性卖出" + left;
  }
  if (volume % kBoardLot == 0 || volume % kBoardLot == sellable % kBoardLot) return std::string();
  return "卖出股数必须是 100 股的整数倍, 不足 100 股的零股须一次性卖出" + left;
}

TradingPhase SessionPhases::At(const md::Instrument& info, int64_t now) {
  auto it = m_hours.find(info.symbol);
  if (it == m_hours.end()) {
    it = m_hours
             .emplace(info.symbol,
                      SessionHoursFromTexts(info.trading_time_day, info.trading_time_night))
             .first;
  }
  // A record without session tables says nothing about its hours: it is not held to any.
  if (it->second.day.empty() && it->second.night.empty()) return TradingPhase::kContinuous;
  return PhaseAt(it->second, now);
}

}  // namespace core
}  // namespace marlo
