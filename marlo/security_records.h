// Stock trading records of the record store (logins, orders, trades, positions, accounts,
// banks, transfers and notices) and their record keys.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "marlo/enums.h"
#include "marlo/md_records.h"
#include "marlo/node_pointer.h"
#include "marlo/records_fwd.h"
#include "marlo/shared_records.h"

namespace marlo {
namespace security {

// Login state of one stock account, keyed by the account key.
struct LoginContent {
  std::string user_key;
  std::string broker_id;
  std::string user_name;
  // The two readiness flags (kept adjacent), as for futures logins.
  bool login_ready = false;
  bool data_ready = false;

  std::string GetKey() const { return user_key; }
};

// A stock order. A new order has direction and price type 2 (neither value of its table).
struct Order {
  std::string user_key;
  std::string broker_id;
  // Fund account.
  std::string user_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string order_id;
  Direction direction = static_cast<Direction>(2);
  int32_t volume_orign = 0;
  PriceType price_type = static_cast<PriceType>(2);
  double limit_price = 0.0;
  std::string exchange_order_id;
  int64_t insert_date_time = 0;
  OrderStatus status = kAlive;
  int32_t volume_left = 0;
  std::string status_msg;
  int32_t unit_id = 0;
  // The order's trades.
  std::set<NodePointer<Trade>> trades;

  // account key, "|", order id.
  std::string GetKey() const { return user_key + "|" + order_id; }
};

// One fill of a stock order.
struct Trade {
  std::string user_key;
  std::string broker_id;
  std::string user_id;
  // The record's own trade number.
  std::string trade_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string order_id;
  std::string exchange_trade_id;
  Direction direction = kBuy;
  int32_t volume = 0;
  double price = 0.0;
  double fee = 0.0;
  int64_t trade_date_time = 0;
  int32_t unit_id = 0;

  // account key, "|", the record's own trade number.
  std::string GetKey() const { return user_key + "|" + trade_id; }
};

// One stock holding of an account.
struct Position {
  std::string user_key;
  std::string broker_id;
  std::string user_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string create_date;
  int32_t volume_his = 0;
  int32_t volume = 0;
  double last_price = 0.0;
  int32_t buy_volume_today = 0;
  double buy_balance_today = 0.0;
  double buy_fee_today = 0.0;
  int32_t sell_volume_today = 0;
  double sell_balance_today = 0.0;
  double sell_fee_today = 0.0;
  int32_t shared_volume_today = 0;
  double devidend_balance_today = 0.0;
  int32_t buy_volume_his = 0;
  double buy_balance_his = 0.0;
  double buy_fee_his = 0.0;
  int32_t sell_volume_his = 0;
  double sell_balance_his = 0.0;
  double sell_fee_his = 0.0;
  double cost_his = 0.0;
  double cost = 0.0;
  double market_value_his = 0.0;
  double market_value = 0.0;
  double float_profit_today = 0.0;
  double real_profit_today = 0.0;
  double profit_today = 0.0;
  double profit_rate_today = 0.0;
  double hold_profit = 0.0;
  double real_profit_total = 0.0;
  double real_profit_total_his = 0.0;
  double profit_total = 0.0;
  double profit_rate_total = 0.0;
  int32_t unit_id = 0;

  // account key, "|", exchange code, ".", security code ("a|SSE.600000").
  std::string GetKey() const { return user_key + "|" + exchange_id + "." + instrument_id; }
};

// Funds of a stock account in one currency.
struct Account {
  std::string user_key;
  std::string broker_id;
  std::string user_id;
  std::string currency;
  double available = 0.0;
  double available_his = 0.0;
  double buy_frozen_balance = 0.0;
  double buy_frozen_fee = 0.0;
  double buy_balance_today = 0.0;
  double buy_fee_today = 0.0;
  double sell_balance_today = 0.0;
  double sell_fee_today = 0.0;
  double deposit = 0.0;
  double withdraw = 0.0;
  double drawable = 0.0;
  double market_value = 0.0;
  double asset = 0.0;
  double asset_his = 0.0;
  double dividend_balance_today = 0.0;
  double cost = 0.0;
  double hold_profit = 0.0;
  double float_profit_today = 0.0;
  double real_profit_today = 0.0;
  double profit_today = 0.0;
  double profit_rate_today = 0.0;

  // account key, "|", currency ("a|CNY").
  std::string GetKey() const { return user_key + "|" + currency; }
};

struct Bank : BankRecord {};

struct TransferLog : TransferLogRecord {};

// A notice to the user about stock trading; keyed by its sequence number.
struct Notice : NoticeRecord {};

}  // namespace security
}  // namespace marlo
