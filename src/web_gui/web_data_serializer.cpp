// Member lists of the state document: the write order of the root, header, account descriptors,
// trading state, clock and subscriptions, and the keys of accounts, positions, orders and trades.
#include "web_gui/web_data_serializer.h"

#include <string>
#include <vector>

#include "text/futures_field_walk.h"

namespace BexaSdk2 {

// Built once on the first call and returned by reference, so orders and trades share one map; an
// invalid direction reads "UNKNOWN".
const std::map<marlo::future::Direction, const char*>& WebDirectionTable() {
  static const std::map<marlo::future::Direction, const char*> table = {
      {marlo::future::kBuy, "BUY"},
      {marlo::future::kSell, "SELL"},
      {marlo::future::kDirectionInvalid, "UNKNOWN"}};
  return table;
}

// Same scheme as the direction table, with four entries including "CLOSETODAY" and "UNKNOWN" for
// an invalid offset.
const std::map<marlo::future::Offset, const char*>& WebOffsetTable() {
  static const std::map<marlo::future::Offset, const char*> table = {
      {marlo::future::kOpen, "OPEN"},
      {marlo::future::kClose, "CLOSE"},
      {marlo::future::kCloseToday, "CLOSETODAY"},
      {marlo::future::kOffsetInvalid, "UNKNOWN"}};
  return table;
}

// Holds only the two live states and, unlike the direction and offset tables, has no entry for an
// invalid value.
const std::map<marlo::future::OrderStatus, const char*>& WebOrderStatusTable() {
  static const std::map<marlo::future::OrderStatus, const char*> table = {
      {marlo::future::kAlive, "ALIVE"}, {marlo::future::kFinished, "FINISHED"}};
  return table;
}

// The order of the AddItem calls sets the member order of the written root. The diff first looks
// for each member at the same position in the previous document, so a fixed order keeps those
// lookups direct.
void WebDataSerializer::DefineStruct(WebData& data) {
  AddItem(data.action, "action");
  AddItem(data.trade, "trade");
  AddItem(data.subscribed, "subscribed");
  AddItem(data.backtest, "_bexasdk_backtest");
  AddItem(data.snapshots, "snapshots");
}

// The accounts map comes first, before the scalar header fields.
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

// The accounts map is always written, even when it holds a null node. The other three maps are
// left out when empty, so no empty member appears.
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

// Any type other than 0 or 2 takes the K-line branch. For example, type 1 with symbol "X" and a
// one-minute bar gives {"symbol":["X"],"dur_nano":60000000000}. A quote gets no dur_nano, and a
// tick series writes its 0.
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

// The account's keys and their order come from the shared field walk in its web-document form, not
// from a list in this file.
void WebDataSerializer::DefineStruct(marlo::future::Account& account) {
  WalkAccountFields<FieldText::kWebDocument>(*this, account);
}

// Position keys come from the same walk, in the same form as the account's.
void WebDataSerializer::DefineStruct(marlo::future::Position& position) {
  WalkPositionFields<FieldText::kWebDocument>(*this, position);
}

// The plain fields are written first and the three enum fields after them, each through its own
// text table.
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

// The trade's enum fields reuse the direction and offset tables of orders, so both records spell
// these values alike.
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
