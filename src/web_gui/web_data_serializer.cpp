// Member lists of the state document: the write order of the root, header, account descriptors,
// trading state, clock and subscriptions, and the keys of accounts, positions, orders and trades.
#include "web_gui/web_data_serializer.h"

#include <string>
#include <vector>

namespace BexaSdk2 {

namespace {

using marlo::future::SubPosition;

// 32-bit sum that wraps instead of overflowing (signed overflow would be undefined).
int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t SideVolume(const SubPosition& first, const SubPosition& second) {
  return Add32(Add32(first.volume_his, first.volume_today),
               Add32(second.volume_his, second.volume_today));
}

}  // namespace

const std::map<marlo::future::Direction, const char*>& WebDirectionTable() {
  static const std::map<marlo::future::Direction, const char*> table = {
      {marlo::future::kBuy, "BUY"},
      {marlo::future::kSell, "SELL"},
      {marlo::future::kDirectionInvalid, "UNKNOWN"}};
  return table;
}

const std::map<marlo::future::Offset, const char*>& WebOffsetTable() {
  static const std::map<marlo::future::Offset, const char*> table = {
      {marlo::future::kOpen, "OPEN"},
      {marlo::future::kClose, "CLOSE"},
      {marlo::future::kCloseToday, "CLOSETODAY"},
      {marlo::future::kOffsetInvalid, "UNKNOWN"}};
  return table;
}

const std::map<marlo::future::OrderStatus, const char*>& WebOrderStatusTable() {
  static const std::map<marlo::future::OrderStatus, const char*> table = {
      {marlo::future::kAlive, "ALIVE"}, {marlo::future::kFinished, "FINISHED"}};
  return table;
}

void WebDataSerializer::DefineStruct(WebData& data) {
  AddItem(data.action, "action");
  AddItem(data.trade, "trade");
  AddItem(data.subscribed, "subscribed");
  AddItem(data.backtest, "_bexasdk_backtest");
  AddItem(data.snapshots, "snapshots");
}

void WebDataSerializer::DefineStruct(Action& action) {
  AddItem(action.accounts, "accounts");
  AddItem(action.mode, "mode");
  AddItem(action.md_url_status, "md_url_status");
  AddItem(action.user_name, "user_name");
  AddItem(action.file_path, "file_path");
  AddItem(action.file_name, "file_name");
}

void WebDataSerializer::DefineStruct(ActionAccounts& account) {
  AddItem(account.md_url_status, "md_url_status");
  AddItem(account.account_key, "account_key");
  AddItem(account.account_name, "account_name");
  AddItem(account.account_id, "account_id");
  AddItem(account.account_type, "account_type");
}

void WebDataSerializer::DefineStruct(WebTrade& trade) {
  AddItem(trade.accounts, "accounts");
  if (!trade.positions.empty()) AddItem(trade.positions, "positions");
  if (!trade.orders.empty()) AddItem(trade.orders, "orders");
  if (!trade.trades.empty()) AddItem(trade.trades, "trades");
}

void WebDataSerializer::DefineStruct(WebBacktest& backtest) {
  AddItem(backtest.start_dt, "start_dt");
  AddItem(backtest.end_dt, "end_dt");
  AddItem(backtest.current_dt, "current_dt");
}

void WebDataSerializer::DefineStruct(SubscribedContent& content) {
  switch (content.type) {
    case 0:  // quote
      AddItem(content.symbol, "symbol");
      break;
    case 2:  // tick series
      AddItem(content.symbol, "symbol");
      AddItem(content.dur_nano, "dur_nano");
      break;
    default: {  // K-line series: the page reads the symbols of a chart as a list
      std::vector<std::string> symbols{content.symbol};
      AddItem(symbols, "symbol");
      AddItem(content.dur_nano, "dur_nano");
      break;
    }
  }
}

void WebDataSerializer::DefineStruct(marlo::future::Account& account) {
  AddItem(account.currency, "currency");
  AddItem(account.pre_balance, "pre_balance");
  AddItem(account.balance, "balance");
  AddItem(account.client_equity, "client_equity");
  AddItem(account.available, "available");
  AddItem(account.float_profit, "float_profit");
  AddItem(account.position_profit, "position_profit");
  AddItem(account.close_profit, "close_profit");
  AddItem(account.frozen_margin, "frozen_margin");
  AddItem(account.margin, "margin");
  AddItem(account.frozen_commission, "frozen_commission");
  AddItem(account.commission, "commission");
  AddItem(account.frozen_premium, "frozen_premium");
  AddItem(account.premium, "premium");
  AddItem(account.deposit, "deposit");
  AddItem(account.withdraw, "withdraw");
  AddItem(account.risk_ratio, "risk_ratio");
}

void WebDataSerializer::DefineStruct(marlo::future::Position& position) {
  const SubPosition& long1 = position.long_leg_1;
  const SubPosition& long2 = position.long_leg_2;
  const SubPosition& short1 = position.short_leg_1;
  const SubPosition& short2 = position.short_leg_2;
  // Sums over the four legs in leg order; a NaN in any leg makes the sum NaN and drops its key.
  auto sum = [&](double SubPosition::*field) {
    return long1.*field + long2.*field + short1.*field + short2.*field;
  };
  int32_t pos_long_his = long1.volume_his;
  int32_t pos_long_today = long1.volume_today;
  int32_t pos_short_his = short1.volume_his;
  int32_t pos_short_today = short1.volume_today;
  int32_t pos_long = SideVolume(long1, long2);
  int32_t pos_short = SideVolume(short1, short2);

  AddItem(position.exchange_id, "exchange_id");
  AddItem(position.instrument_id, "instrument_id");
  AddItem(pos_long_his, "pos_long_his");
  AddItem(pos_long_today, "pos_long_today");
  AddItem(pos_short_his, "pos_short_his");
  AddItem(pos_short_today, "pos_short_today");
  AddDoubleItem(long1.open_price, "open_price_long");
  AddDoubleItem(short1.open_price, "open_price_short");
  AddDoubleItem(long1.open_cost, "open_cost_long");
  AddDoubleItem(short1.open_cost, "open_cost_short");
  AddDoubleItem(long1.position_price, "position_price_long");
  AddDoubleItem(short1.position_price, "position_price_short");
  AddDoubleItem(long1.position_cost, "position_cost_long");
  AddDoubleItem(short1.position_cost, "position_cost_short");
  AddDoubleItem(long1.float_profit, "float_profit_long");
  AddDoubleItem(short1.float_profit, "float_profit_short");
  AddDoubleItem(sum(&SubPosition::float_profit), "float_profit");
  AddDoubleItem(long1.position_profit, "position_profit_long");
  AddDoubleItem(short1.position_profit, "position_profit_short");
  AddDoubleItem(sum(&SubPosition::position_profit), "position_profit");
  AddItem(pos_long, "pos_long");
  AddItem(pos_short, "pos_short");
  AddDoubleItem(sum(&SubPosition::close_profit), "close_profit");
}

void WebDataSerializer::DefineStruct(marlo::future::Order& order) {
  AddItem(order.order_id, "order_id");
  AddItem(order.exchange_order_id, "exchange_order_id");
  AddItem(order.exchange_id, "exchange_id");
  AddItem(order.instrument_id, "instrument_id");
  AddItem(order.volume_orign, "volume_orign");
  AddItem(order.volume_left, "volume_left");
  AddItem(order.limit_price, "limit_price");
  AddItem(order.insert_date_time, "insert_date_time");
  AddItem(order.last_msg, "last_msg");
  AddItemEnum(order.direction, "direction", WebDirectionTable());
  AddItemEnum(order.offset, "offset", WebOffsetTable());
  // The status stored in the record, not one derived from the order's trades.
  AddItemEnum(order.status, "status", WebOrderStatusTable());
}

void WebDataSerializer::DefineStruct(marlo::future::Trade& trade) {
  AddItem(trade.order_id, "order_id");
  // The page knows a futures trade by the exchange's trade id alone.
  AddItem(trade.exchange_trade_id, "trade_id");
  AddItem(trade.exchange_trade_id, "exchange_trade_id");
  AddItem(trade.exchange_id, "exchange_id");
  AddItem(trade.instrument_id, "instrument_id");
  AddItem(trade.price, "price");
  AddItem(trade.volume, "volume");
  AddItem(trade.commission, "commission");
  AddItem(trade.trade_date_time, "trade_date_time");
  AddItemEnum(trade.direction, "direction", WebDirectionTable());
  AddItemEnum(trade.offset, "offset", WebOffsetTable());
}

}  // namespace BexaSdk2
