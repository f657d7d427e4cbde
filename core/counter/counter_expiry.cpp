// Day-end marking of futures positions at the day's settlement price, and cash settlement of
// contracts at the close of their last trading day (futures closed, options exercised or expired).
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "core/counter/counter_book.h"
#include "core/market/market.h"
#include "core/market/market_path.h"
#include "marlo/node_db.h"

namespace marlo {
namespace core {
namespace {

// The cash value per unit of an option at expiry, given its underlying's expiry price, written
// with the option's decimals as its fills are (a difference of two prices carries binary noise).
double IntrinsicValue(const md::Instrument& option, double underlying) {
  const double value = option.option_class == md::kPut ? option.strike_price - underlying
                                                       : underlying - option.strike_price;
  if (!(value > 0.0)) return 0.0;
  const double scale = PriceGrid(option.price_tick).scale;
  return std::round(value * scale) / scale;
}

}  // namespace

void CounterState::MarkToSettlement(StepContext& ctx, bool day_over) {
  for (auto& entry : futures) {
    for (auto& pos_entry : entry.second.positions) {
      FuturesPosition& pos = pos_entry.second;
      if (!pos.sides[kLong].Volume() && !pos.sides[kShort].Volume()) continue;
      // A day that is over has its settlement; a day cut short (a backtest window ending) has
      // one only where the quote shows its session closed.
      double price = kNoValue;
      if (day_over) {
        price = market.SettlementPrice(pos.symbol, trading_day);
      } else if (auto quote = Quote(pos.symbol, ctx.now)) {
        price = quote->settlement;
      }
      if (std::isfinite(price)) pos.last_price = price;
    }
  }
}

void CounterState::SettleExpiries(StepContext& ctx, int64_t settle_time) {
  for (auto& entry : futures) {
    FuturesAccount& account = entry.second;
    for (auto& pos_entry : account.positions) {
      FuturesPosition& pos = pos_entry.second;
      if (!pos.sides[kLong].Volume() && !pos.sides[kShort].Volume()) continue;
      if (pos.expire_at < 0) {
        auto info = market.FindInstrument(pos.symbol);
        pos.expire_at = info ? info->expire_datetime : 0;
      }
      // Expired once the close of its last trading day has passed.
      if (pos.expire_at == 0 || pos.expire_at > ctx.now) continue;
      auto info = market.FindInstrument(pos.symbol);
      if (!info) continue;
      const int last_day = market.TradingDay(info->expire_datetime);

      double price = kNoValue;
      double underlying = kNoValue;
      if (pos.option) {
        underlying = market.UnderlyingExpiryPrice(pos.symbol);
        if (!std::isfinite(underlying)) {
          auto quote = market.CurrentQuote(info->underlying.key, settle_time);
          if (quote) underlying = quote->last_price;
        }
        if (std::isfinite(underlying)) price = IntrinsicValue(*info, underlying);
      } else {
        price = market.SettlementPrice(pos.symbol, last_day);
      }
      if (!std::isfinite(price)) price = pos.last_price;
      if (!std::isfinite(price)) continue;  // nothing to settle at: left for a later settlement

      for (int s = 0; s < 2; ++s) {
        FuturesSide& side = pos.sides[s];
        const int32_t lots = side.Volume();
        if (lots == 0) continue;
        const double sign = s == kLong ? 1.0 : -1.0;
        const double value = price * lots * pos.multiplier;
        if (pos.option) {
          // The long side receives the value in cash, the short side pays it.
          pos.premium -= sign * value;
        } else {
          side.close_profit += sign * (value - side.pos_cost_today - side.pos_cost_his);
        }
        side.today = side.his = 0;
        side.frozen_today = side.frozen_his = 0;
        side.open_cost_today = side.open_cost_his = 0.0;
        side.pos_cost_today = side.pos_cost_his = 0.0;

        auto trade = std::make_shared<future::Trade>();
        trade->user_key = account.key;
        trade->user_id = account.key;
        trade->exchange_trade_id = NextTradeId();
        trade->exchange_id = pos.exchange_id;
        trade->instrument_id = pos.instrument_id;
        trade->seqno = static_cast<int32_t>(trade_seq);
        trade->direction = s == kLong ? future::kSell : future::kBuy;
        trade->offset = future::kClose;
        trade->volume = lots;
        trade->price = price;
        trade->trade_date_time = settle_time;
        trade->commission = 0.0;
        trade->unit_id = pos.unit;
        WriteFuturesTrade(account, trade, ctx);

        const std::string lots_text = (s == kLong ? "多头 " : "空头 ") + std::to_string(lots) + " 手";
        std::string text;
        if (!pos.option) {
          text = "到期结算通知: 账户 " + account.key + ", 合约 " + pos.symbol + " 最后交易日收盘, " +
                 lots_text + "按结算价 " + NoticePriceText(price) + " 平仓.";
        } else if (price > 0.0) {
          text = "期权行权通知: 账户 " + account.key + ", 合约 " + pos.symbol + " 到期行权, " +
                 lots_text + "按标的结算价 " + NoticePriceText(underlying) + " 与行权价 " +
                 NoticePriceText(info->strike_price) + " 之差 " + NoticePriceText(price) +
                 " 现金了结.";
        } else {
          text = "期权到期通知: 账户 " + account.key + ", 合约 " + pos.symbol +
                 " 到期为虚值, " + lots_text + "作废.";
        }
        Notice(ctx, text);
      }
      pos.last_price = price;
      pos.margin_per_lot = {0.0, 0.0};
    }
  }
}

}  // namespace core
}  // namespace marlo
