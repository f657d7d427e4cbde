// Merge rules of the record types: how a merged group view folds one member record into the
// group's merged record (orders, position legs, positions, accounts, stock orders).
#include "marlo/records.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace marlo {

namespace {

// Prices whose size is at most this count as not set when legs are merged.
constexpr double kPriceEpsilon = 1e-5;

bool IsPriceSet(double price) { return !std::isnan(price) && std::fabs(price) > kPriceEpsilon; }

// Amounts of an account that a merge adds up. Left out on purpose: frozen_premium, the two
// ratios (recomputed from the sums) and exchange_rate, which is a rate, not an amount.
constexpr double future::AccountBase::*kAccountSums[] = {
    &future::AccountBase::pre_balance,
    &future::AccountBase::deposit,
    &future::AccountBase::withdraw,
    &future::AccountBase::close_profit,
    &future::AccountBase::commission,
    &future::AccountBase::premium,
    &future::AccountBase::position_profit,
    &future::AccountBase::float_profit,
    &future::AccountBase::client_equity,
    &future::AccountBase::balance,
    &future::AccountBase::margin,
    &future::AccountBase::frozen_margin,
    &future::AccountBase::frozen_commission,
    &future::AccountBase::available,
    &future::AccountBase::market_value,
    &future::AccountBase::long_margin,
    &future::AccountBase::short_margin,
    &future::AccountBase::long_frozen_margin,
    &future::AccountBase::short_frozen_margin,
    &future::AccountBase::static_balance,
    &future::AccountBase::pre_margin,
    &future::AccountBase::pre_credit,
    &future::AccountBase::pre_mortgage,
    &future::AccountBase::mortgage,
    &future::AccountBase::credit,
    &future::AccountBase::interest_base,
    &future::AccountBase::interest,
    &future::AccountBase::cash_in,
    &future::AccountBase::reserve,
    &future::AccountBase::reserve_balance,
    &future::AccountBase::delivery_margin,
    &future::AccountBase::exchange_delivery_margin,
    &future::AccountBase::exchange_margin,
    &future::AccountBase::fund_mortgage_in,
    &future::AccountBase::fund_mortgage_out,
    &future::AccountBase::fund_mortgage_available,
};

// Volumes and amounts of a leg that a merge adds up.
constexpr int32_t future::SubPosition::*kLegVolumeSums[] = {
    &future::SubPosition::volume_yd,           &future::SubPosition::volume_today,
    &future::SubPosition::volume_his,          &future::SubPosition::volume_closable,
    &future::SubPosition::volume_frozen_today, &future::SubPosition::volume_frozen_his,
};

constexpr double future::SubPosition::*kLegAmountSums[] = {
    &future::SubPosition::float_profit, &future::SubPosition::position_profit,
    &future::SubPosition::close_profit, &future::SubPosition::margin,
    &future::SubPosition::market_value, &future::SubPosition::frozen_margin,
    &future::SubPosition::commission,
};

}  // namespace

void NodeDbMerge(std::string& target, const std::string& source) {
  NodeDbMerge(target, source, kMergeMarker);
}

void NodeDbMerger<future::Order>::Merge(future::Order* target, const future::Order* source) {
  // Value traded so far by the group, before this member joins it.
  const int32_t target_traded = target->volume_orign - target->volume_left;
  const double traded_value =
      target_traded != 0 ? static_cast<double>(target_traded) * target->trade_price : 0.0;

  if (source->trading_day < target->trading_day || target->trading_day == 0) {
    target->trading_day = source->trading_day;
  }
  target->direction = source->direction;
  target->offset = source->offset;

  // ALIVE while any member is alive, FINISHED only when every member is.
  if (target->volume_orign == 0 || target->status == future::kStatusUnset) {
    target->status = source->status;
  } else if (target->status != source->status && target->status != future::kAlive) {
    target->status = future::kAlive;
  }

  target->price_type = source->price_type;
  target->limit_price = source->limit_price;
  target->time_condition = source->time_condition;
  target->volume_condition = source->volume_condition;
  target->insert_date_time = source->insert_date_time;
  target->order_type = source->order_type;
  target->error_id = source->error_id;

  NodeDbMerge(target->last_msg, source->last_msg);
  NodeDbMerge(target->order_ref, source->order_ref);
  NodeDbMerge(target->user_key, source->user_key);
  NodeDbMerge(target->remark, source->remark);
  NodeDbMerge(target->exchange_id, source->exchange_id);
  NodeDbMerge(target->instrument_id, source->instrument_id);
  NodeDbMerge(target->investor_id, source->investor_id);
  NodeDbMerge(target->exchange_order_id, source->exchange_order_id);
  NodeDbMerge(target->instrument.key, source->instrument.key);

  if (source->update_date_time > target->update_date_time) {
    target->update_date_time = source->update_date_time;
  }
  if (target->instrument.key != kMergeMarker) {
    target->instrument.node = source->instrument.node;
  }
  if (target->order_id.empty()) {
    target->order_id = source->order_id;
  }

  target->volume_left += source->volume_left;
  target->volume_orign += source->volume_orign;

  // Average trade price over all members that traded.
  const int32_t source_traded = source->volume_orign - source->volume_left;
  if (!std::isnan(source->trade_price) && source_traded > 0) {
    const int32_t merged_traded = target->volume_orign - target->volume_left;
    target->trade_price =
        (static_cast<double>(source_traded) * source->trade_price + traded_value) / merged_traded;
  }
}

void NodeDbMerger<future::SubPosition>::Merge(future::SubPosition* target,
                                              const future::SubPosition* source) {
  // Volume-weighted prices; the weights are taken before the volumes are added.
  const int64_t target_volume =
      static_cast<int64_t>(target->volume_today) + static_cast<int64_t>(target->volume_his);
  const int64_t source_volume =
      static_cast<int64_t>(source->volume_today) + static_cast<int64_t>(source->volume_his);
  const int64_t total = target_volume + source_volume;

  if (total == 0) {
    target->open_price = 0.0;
    target->position_price = 0.0;
  } else if (!IsPriceSet(source->open_price)) {
    // The member brings no price: the group's prices stay.
  } else if (!IsPriceSet(target->open_price)) {
    target->open_price = source->open_price;
    target->position_price = source->position_price;
  } else {
    const double tw = static_cast<double>(target_volume);
    const double sw = static_cast<double>(source_volume);
    const double tt = static_cast<double>(total);
    target->open_price = (target->open_price * tw + source->open_price * sw) / tt;
    target->position_price = (target->position_price * tw + source->position_price * sw) / tt;
  }

  for (auto member : kLegVolumeSums) target->*member += source->*member;
  for (auto member : kLegAmountSums) target->*member += source->*member;
}

void NodeDbMerger<future::Position>::Merge(future::Position* target,
                                           const future::Position* source) {
  NodeDbMerger<future::SubPosition>::Merge(&target->long_leg_1, &source->long_leg_1);
  NodeDbMerger<future::SubPosition>::Merge(&target->long_leg_2, &source->long_leg_2);
  NodeDbMerger<future::SubPosition>::Merge(&target->short_leg_1, &source->short_leg_1);
  NodeDbMerger<future::SubPosition>::Merge(&target->short_leg_2, &source->short_leg_2);

  NodeDbMerge(target->user_key, source->user_key);
  NodeDbMerge(target->exchange_id, source->exchange_id);
  NodeDbMerge(target->instrument_id, source->instrument_id);
  NodeDbMerge(target->investor_id, source->investor_id);

  NodeDbMerge(target->instrument.key, source->instrument.key);
  if (target->instrument.key != kMergeMarker) {
    target->instrument.node = source->instrument.node;
  }
}

void NodeDbMerger<future::Account>::Merge(future::Account* target,
                                          const future::Account* source) {
  for (auto member : kAccountSums) target->*member += source->*member;

  NodeDbMerge(target->user_key, source->user_key);
  NodeDbMerge(target->currency, source->currency);
  NodeDbMerge(target->investor_id, source->investor_id);

  // Ratios of the running sums; a divisor of 0 or below keeps the earlier ratio.
  if (target->client_equity > 0.0) target->risk_ratio = target->margin / target->client_equity;
  if (target->balance > 0.0) target->margin_ratio = target->margin / target->balance;
}

void NodeDbMerger<security::Order>::Merge(security::Order* /*target*/,
                                          const security::Order* /*source*/) {}

}  // namespace marlo
