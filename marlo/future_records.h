// Futures trading records of the record store (logins, accounts, positions, orders, trades,
// rates, notices and the rest) and their record keys.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "marlo/enums.h"
#include "marlo/md_records.h"
#include "marlo/node_pointer.h"
#include "marlo/records_fwd.h"
#include "marlo/shared_records.h"

namespace marlo {
namespace future {

// Login state of one futures account, keyed by the account key.
struct LoginContent {
  std::string user_key;
  std::string broker_id;
  std::string user_name;
  // The two readiness flags (kept adjacent): the login itself succeeded, and the account's
  // initial data has arrived. The account is ready when both are true.
  bool login_ready = false;
  bool data_ready = false;

  std::string GetKey() const { return user_key; }
};

// Funds of an account in one trading unit and currency. Every member lives here so that
// the merged views can treat the account as one block of values.
struct AccountBase {
  std::string user_key;
  std::string investor_id;
  std::string user_id;
  std::string currency;
  double pre_balance = 0.0;
  double deposit = 0.0;
  double withdraw = 0.0;
  double close_profit = 0.0;
  double commission = 0.0;
  double premium = 0.0;
  double position_profit = 0.0;
  double float_profit = 0.0;
  double client_equity = 0.0;
  double balance = 0.0;
  double margin = 0.0;
  double frozen_margin = 0.0;
  double frozen_commission = 0.0;
  double frozen_premium = 0.0;
  double available = 0.0;
  // margin / client_equity.
  double risk_ratio = 0.0;
  // margin / balance.
  double margin_ratio = 0.0;
  // Market value of the option positions.
  double market_value = 0.0;
  double long_margin = 0.0;
  double short_margin = 0.0;
  double long_frozen_margin = 0.0;
  double short_frozen_margin = 0.0;
  double static_balance = 0.0;
  // Rate of the account's currency against the base currency; not an amount.
  double exchange_rate = 0.0;
  double pre_margin = 0.0;
  double pre_credit = 0.0;
  double pre_mortgage = 0.0;
  double mortgage = 0.0;
  double credit = 0.0;
  double interest_base = 0.0;
  double interest = 0.0;
  double cash_in = 0.0;
  double reserve = 0.0;
  double reserve_balance = 0.0;
  double delivery_margin = 0.0;
  double exchange_delivery_margin = 0.0;
  double exchange_margin = 0.0;
  double fund_mortgage_in = 0.0;
  double fund_mortgage_out = 0.0;
  double fund_mortgage_available = 0.0;
  int32_t unit_id = 0;

  // account key, "|", unit, "|", currency ("a|0|CNY").
  std::string GetKey() const { return user_key + "|" + std::to_string(unit_id) + "|" + currency; }
};

struct Account : AccountBase {};

// One open position lot of a leg (copied with the leg, kept for the core).
struct PositionDetail {
  std::string trade_id;
  int64_t open_date_time = 0;
  int32_t volume = 0;
  double open_price = kNoValue;
};

// One combination the leg takes part in (copied with the leg, kept for the core).
struct CombineDetail {
  std::string combine_id;
  std::string combine_instrument_id;
  int32_t volume = 0;
};

// One leg of a futures position. A new leg holds no volume, no amounts and no average prices.
struct SubPosition {
  int32_t volume_yd = 0;
  int32_t volume_today = 0;
  int32_t volume_his = 0;
  // Volume that can be closed now.
  int32_t volume_closable = 0;
  int32_t volume_frozen_today = 0;
  int32_t volume_frozen_his = 0;
  double open_price = kNoValue;
  double float_profit = 0.0;
  double position_price = kNoValue;
  double position_profit = 0.0;
  double close_profit = 0.0;
  double margin = 0.0;
  double market_value = 0.0;
  double frozen_margin = 0.0;
  int64_t update_date_time = 0;
  double commission = 0.0;
  std::list<std::shared_ptr<const PositionDetail>> details_today;
  std::list<std::shared_ptr<const PositionDetail>> details_his;
  std::list<std::shared_ptr<const CombineDetail>> combines;
  double open_cost = 0.0;
  double position_cost = 0.0;
};

// Position of an account in one trading unit and symbol.
struct PositionBase {
  std::string user_key;
  std::string investor_id;
  std::string exchange_id;
  std::string instrument_id;
  double last_price = kNoValue;
  SubPosition long_leg_1;
  SubPosition long_leg_2;
  SubPosition short_leg_1;
  SubPosition short_leg_2;
  int32_t unit_id = 0;
  // The position's instrument: key = the whole symbol, node = the instrument's store node.
  NodePointer<md::Instrument> instrument;

  // exchange code, ".", instrument code.
  std::string symbol() const { return exchange_id + "." + instrument_id; }

  // account key, "|", unit, "|", symbol ("a|0|SHFE.cu2201").
  std::string GetKey() const { return MakeKey(user_key, unit_id, symbol()); }

  // The key a position of that account, unit and symbol has, also before it exists.
  static std::string MakeKey(const std::string& account_key, int unit, const std::string& sym) {
    return account_key + "|" + std::to_string(unit) + "|" + sym;
  }
};

struct Position : PositionBase {};

// A futures order's own fields.
struct OrderBase {
  std::string user_key;
  std::string investor_id;
  std::string user_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string order_id;
  // 1: speculation.
  int32_t hedge_flag = 1;
  int32_t order_type = 7;
  Direction direction = kDirectionInvalid;
  Offset offset = kOffsetInvalid;
  PriceType price_type = kPriceTypeInvalid;
  double limit_price = 0.0;
  int32_t volume_orign = 0;
  int32_t volume_left = 0;
  OrderVolumeCondition volume_condition = kVolumeInvalid;
  OrderTimeCondition time_condition = kTimeInvalid;
  OrderStatus status = kAlive;
  std::string exchange_order_id;
  int64_t insert_date_time = 0;
  // Time of the order's latest change.
  int64_t update_date_time = 0;
  std::string last_msg;
  // Error code that goes with last_msg (0: none).
  int32_t error_id = 0;
  // The counter's reference of the order.
  std::string order_ref;
  int32_t unit_id = 0;
  // Trading day of the order as yyyymmdd; 0 while unknown.
  int32_t trading_day = 0;
  std::string remark;
  // Average trade price; NaN before the first trade.
  double trade_price = kNoValue;

  // account key, "|", order id ("a|x").
  std::string GetKey() const { return user_key + "|" + order_id; }
};

struct Order : OrderBase {
  // The order's instrument: key = its symbol, node = its store node when known.
  NodePointer<md::Instrument> instrument;
  // Orders this one was split into or grouped with.
  std::set<NodePointer<Order>> sub_orders;
  // The order's trades.
  std::set<NodePointer<Trade>> trades;
};

// How one trade closed an earlier open lot (copied with the trade, kept for the core).
struct CloseLog {
  std::string open_trade_id;
  int32_t volume = 0;
  double open_price = kNoValue;
  double close_profit = 0.0;
};

// One fill of a futures order. A new trade holds zeros (direction BUY, offset OPEN).
struct TradeBase {
  std::string user_key;
  std::string user_id;
  std::string exchange_trade_id;
  std::string exchange_id;
  std::string instrument_id;
  // The order id as the trade history records it a second time.
  std::string second_order_id;
  std::string order_id;
  int32_t seqno = 0;
  Direction direction = kBuy;
  Offset offset = kOpen;
  int32_t volume = 0;
  double price = 0.0;
  int64_t trade_date_time = 0;
  double commission = 0.0;
  int32_t unit_id = 0;
  std::list<std::shared_ptr<const CloseLog>> close_logs;

  // account key, "|", the exchange's trade id: what an account looks a trade up by.
  std::string GetKey() const { return user_key + "|" + exchange_trade_id; }
};

struct Trade : TradeBase {};

// One rate entry: an amount per contract (NaN: not set) and a ratio.
struct RateEntry {
  double amount = kNoValue;
  double ratio = kNoValue;
};

// An account's margin and commission rates of one instrument.
struct Rate {
  std::string user_key;
  std::string exchange_id;
  std::string instrument_id;
  // By direction: 0 long, 1 short.
  std::vector<RateEntry> margins;
  // By offset: 0 open, 1 close, 2 close today.
  std::vector<RateEntry> commissions;

  // account key, "|", instrument code (without the exchange).
  std::string GetKey() const { return user_key + "|" + instrument_id; }
};

struct Bank : BankRecord {};

struct TransferLog : TransferLogRecord {};

struct BankBalance {
  std::string user_key;
  std::string bank_id;
  std::string currency;
  double balance = 0.0;
  double fetch_amount = 0.0;

  std::string GetKey() const { return user_key + "|" + bank_id + "|" + currency; }
};

// A notice to the user. Notices belong to no account; each has a sequence number of its own.
struct Notice : NoticeRecord {};

struct ExecOrder {
  std::string user_key;
  std::string exec_order_id;
  std::string exchange_id;
  std::string instrument_id;
  int32_t volume = 0;
  OrderStatus status = kStatusUnset;
  std::string last_msg;

  std::string GetKey() const { return user_key + "|" + exec_order_id; }
};

struct OptionSelfClose {
  std::string user_key;
  std::string self_close_id;
  std::string exchange_id;
  std::string instrument_id;
  int32_t volume = 0;
  OrderStatus status = kStatusUnset;
  std::string last_msg;

  std::string GetKey() const { return user_key + "|" + self_close_id; }
};

// A two-sided quote placed by the account (market making).
struct Quote {
  std::string user_key;
  std::string quote_id;
  std::string exchange_id;
  std::string instrument_id;
  double bid_price = kNoValue;
  double ask_price = kNoValue;
  int32_t bid_volume = 0;
  int32_t ask_volume = 0;
  OrderStatus status = kStatusUnset;

  std::string GetKey() const { return user_key + "|" + quote_id; }
};

}  // namespace future
}  // namespace marlo
