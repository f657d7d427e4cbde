// The key walks of a futures account and position that the entity text and the web GUI's state
// document share (one list of keys in the order both write them, two outputs), and the position
// totals that both texts and the Python Position object compute alike.
#pragma once

#include <cstdint>

#include "marlo/future_records.h"

namespace BexaSdk2 {

// The text a walk writes: the entity text a script prints, or the web GUI's state document.
enum class FieldText { kEntity, kWebDocument };

// Signed 32-bit sum and difference of volumes, wrapping like the counter's own 32-bit fields
// instead of overflowing (signed overflow would be undefined).
inline int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The position totals that the texts and the Python Position object show alike. Contracts held
// on one side: today's and historic volume of both of its legs.
inline int32_t LongVolume(const marlo::future::Position& p) {
  return Add32(Add32(p.long_leg_1.volume_today, p.long_leg_1.volume_his),
               Add32(p.long_leg_2.volume_today, p.long_leg_2.volume_his));
}
inline int32_t ShortVolume(const marlo::future::Position& p) {
  return Add32(Add32(p.short_leg_1.volume_today, p.short_leg_1.volume_his),
               Add32(p.short_leg_2.volume_today, p.short_leg_2.volume_his));
}
// A money member added over the four legs: first long, second long, first short, second short,
// left to right.
inline double LegSum(const marlo::future::Position& p,
                     double marlo::future::SubPosition::*field) {
  return p.long_leg_1.*field + p.long_leg_2.*field + p.short_leg_1.*field + p.short_leg_2.*field;
}

// The account's keys. Both texts write NaN members; the document adds the client equity after
// the balance, the entity text the market value and the trading unit at the end.
template <FieldText kText, typename Writer>
void WalkAccountFields(Writer& writer, marlo::future::Account& account) {
  constexpr bool kEntity = kText == FieldText::kEntity;
  writer.AddItem(account.currency, "currency");
  writer.AddItem(account.pre_balance, "pre_balance");
  writer.AddItem(account.balance, "balance");
  if constexpr (!kEntity) writer.AddItem(account.client_equity, "client_equity");
  writer.AddItem(account.available, "available");
  writer.AddItem(account.float_profit, "float_profit");
  writer.AddItem(account.position_profit, "position_profit");
  writer.AddItem(account.close_profit, "close_profit");
  writer.AddItem(account.frozen_margin, "frozen_margin");
  writer.AddItem(account.margin, "margin");
  writer.AddItem(account.frozen_commission, "frozen_commission");
  writer.AddItem(account.commission, "commission");
  writer.AddItem(account.frozen_premium, "frozen_premium");
  writer.AddItem(account.premium, "premium");
  writer.AddItem(account.deposit, "deposit");
  writer.AddItem(account.withdraw, "withdraw");
  writer.AddItem(account.risk_ratio, "risk_ratio");
  if constexpr (kEntity) {
    writer.AddItem(account.market_value, "market_value");
    writer.AddItem(account.unit_id, "unit_id");
  }
}

// The position's keys. Per-leg keys come from the first leg of each side; the totals
// "pos_long", "pos_short", "pos", "float_profit", "position_profit", "margin" and "close_profit"
// take the second legs in as well, the frozen totals the first legs only. The entity text writes every key, NaN included, and adds
// the volume, margin, market-value and price keys; the document leaves out a money key whose
// value is NaN and adds the total close profit.
template <FieldText kText, typename Writer>
void WalkPositionFields(Writer& writer, marlo::future::Position& position) {
  using marlo::future::SubPosition;
  constexpr bool kEntity = kText == FieldText::kEntity;
  SubPosition& long1 = position.long_leg_1;
  SubPosition& short1 = position.short_leg_1;
  const int32_t volume_long = LongVolume(position);
  const int32_t volume_short = ShortVolume(position);
  auto sum = [&position](double SubPosition::*field) { return LegSum(position, field); };
  auto money = [&writer](double value, const char* key) {
    if constexpr (kEntity) {
      writer.AddItem(value, key);
    } else {
      writer.AddDoubleItem(value, key);
    }
  };

  writer.AddItem(position.exchange_id, "exchange_id");
  writer.AddItem(position.instrument_id, "instrument_id");
  writer.AddItem(long1.volume_his, "pos_long_his");
  writer.AddItem(long1.volume_today, "pos_long_today");
  writer.AddItem(short1.volume_his, "pos_short_his");
  writer.AddItem(short1.volume_today, "pos_short_today");
  if constexpr (kEntity) {
    writer.AddItem(long1.volume_today, "volume_long_today");
    writer.AddItem(long1.volume_his, "volume_long_his");
    writer.AddItem(int32_t{volume_long}, "volume_long");
    writer.AddItem(long1.volume_frozen_today, "volume_long_frozen_today");
    writer.AddItem(long1.volume_frozen_his, "volume_long_frozen_his");
    writer.AddItem(Add32(long1.volume_frozen_today, long1.volume_frozen_his),
                   "volume_long_frozen");
    writer.AddItem(short1.volume_today, "volume_short_today");
    writer.AddItem(short1.volume_his, "volume_short_his");
    writer.AddItem(int32_t{volume_short}, "volume_short");
    writer.AddItem(short1.volume_frozen_today, "volume_short_frozen_today");
    writer.AddItem(short1.volume_frozen_his, "volume_short_frozen_his");
    writer.AddItem(Add32(short1.volume_frozen_today, short1.volume_frozen_his),
                   "volume_short_frozen");
  }
  money(long1.open_price, "open_price_long");
  money(short1.open_price, "open_price_short");
  money(long1.open_cost, "open_cost_long");
  money(short1.open_cost, "open_cost_short");
  money(long1.position_price, "position_price_long");
  money(short1.position_price, "position_price_short");
  money(long1.position_cost, "position_cost_long");
  money(short1.position_cost, "position_cost_short");
  money(long1.float_profit, "float_profit_long");
  money(short1.float_profit, "float_profit_short");
  money(sum(&SubPosition::float_profit), "float_profit");
  money(long1.position_profit, "position_profit_long");
  money(short1.position_profit, "position_profit_short");
  money(sum(&SubPosition::position_profit), "position_profit");
  if constexpr (kEntity) {
    writer.AddItem(long1.margin, "margin_long");
    writer.AddItem(short1.margin, "margin_short");
    writer.AddItem(sum(&SubPosition::margin), "margin");
    writer.AddItem(long1.market_value, "market_value_long");
    writer.AddItem(short1.market_value, "market_value_short");
    writer.AddItem(Sub32(volume_long, volume_short), "pos");
  }
  writer.AddItem(int32_t{volume_long}, "pos_long");
  writer.AddItem(int32_t{volume_short}, "pos_short");
  if constexpr (!kEntity) money(sum(&SubPosition::close_profit), "close_profit");
  if constexpr (kEntity) {
    writer.AddItem(position.last_price, "last_price");
    writer.AddItem(position.unit_id, "unit_id");
  }
}

}  // namespace BexaSdk2
