// Member lists of the entity texts: which keys each futures, stock and quote record shows, in
// which order, and how the computed keys (joined trade id, times) are formed. The futures account
// and position walk the key lists they share with the web GUI's state document.
#include "text/field_serializer.h"

#include <cstdint>
#include <memory>
#include <string>

#include "common/common.h"
#include "marlo/node_db_node.h"
#include "text/futures_field_walk.h"

namespace BexaSdk2 {

std::string UnderlyingSymbolOf(const marlo::md::Instrument& instrument) {
  // Hold the node and its snapshot while reading, so neither can go away underneath.
  const std::shared_ptr<marlo::ContentNode<marlo::md::Instrument>> node =
      instrument.underlying.node;
  if (!node) return std::string();
  const std::shared_ptr<const marlo::md::Instrument> snapshot = node->snapshot;
  if (!snapshot) return std::string();
  return snapshot->symbol;
}

void FieldSerializer::DefineStruct(marlo::future::Order& order) {
  AddItem(order.order_id, "order_id");
  AddItem(order.exchange_order_id, "exchange_order_id");
  AddItem(order.exchange_id, "exchange_id");
  AddItem(order.instrument_id, "instrument_id");
  AddItem(order.direction, "direction");
  AddItem(order.offset, "offset");
  AddItem(order.volume_orign, "volume_orign");
  AddItem(order.volume_left, "volume_left");
  AddItem(order.limit_price, "limit_price");
  AddItem(order.price_type, "price_type");
  AddItem(order.volume_condition, "volume_condition");
  AddItem(order.time_condition, "time_condition");
  AddItem(order.insert_date_time, "insert_date_time");
  AddItem(order.last_msg, "last_msg");
  // The record's own status, not one derived from its trades.
  AddItem(order.status, "status");
  AddItem(order.user_id, "user_id");
  AddItem(order.trade_price, "trade_price");
  AddItem(order.unit_id, "unit_id");
}

void FieldSerializer::DefineStruct(marlo::future::Trade& trade) {
  // A futures trade is known to the user by the exchange's trade number joined with its order.
  std::string trade_id;
  trade_id.reserve(trade.exchange_trade_id.size() + 1 + trade.order_id.size());
  trade_id.append(trade.exchange_trade_id).append("|").append(trade.order_id);
  AddItem(trade_id, "trade_id");
  AddItem(trade.order_id, "order_id");
  AddItem(trade.exchange_trade_id, "exchange_trade_id");
  AddItem(trade.exchange_id, "exchange_id");
  AddItem(trade.instrument_id, "instrument_id");
  AddItem(trade.direction, "direction");
  AddItem(trade.offset, "offset");
  AddItem(trade.price, "price");
  AddItem(trade.volume, "volume");
  AddItem(trade.trade_date_time, "trade_date_time");
  AddItem(trade.user_id, "user_id");
  AddItem(trade.commission, "commission");
}

void FieldSerializer::DefineStruct(marlo::future::Account& account) {
  WalkAccountFields<FieldText::kEntity>(*this, account);
}

void FieldSerializer::DefineStruct(marlo::future::Position& position) {
  WalkPositionFields<FieldText::kEntity>(*this, position);
}

void FieldSerializer::DefineStruct(marlo::security::Account& account) {
  AddItem(account.user_id, "user_id");
  // Stock accounts are kept in yuan only, whatever the record's currency text says.
  AddItem(std::string("CNY"), "currency");
  AddItem(account.available, "available");
  AddItem(account.available_his, "available_his");
  AddItem(account.buy_frozen_balance, "buy_frozen_balance");
  AddItem(account.buy_frozen_fee, "buy_frozen_fee");
  AddItem(account.buy_balance_today, "buy_balance_today");
  AddItem(account.buy_fee_today, "buy_fee_today");
  AddItem(account.sell_balance_today, "sell_balance_today");
  AddItem(account.sell_fee_today, "sell_fee_today");
  AddItem(account.deposit, "deposit");
  AddItem(account.withdraw, "withdraw");
  AddItem(account.drawable, "drawable");
  AddItem(account.market_value, "market_value");
  AddItem(account.asset, "asset");
  AddItem(account.asset_his, "asset_his");
  AddItem(account.dividend_balance_today, "dividend_balance_today");
  AddItem(account.cost, "cost");
  AddItem(account.hold_profit, "hold_profit");
  AddItem(account.float_profit_today, "float_profit_today");
  AddItem(account.real_profit_today, "real_profit_today");
  AddItem(account.profit_today, "profit_today");
  AddItem(account.profit_rate_today, "profit_rate_today");
}

// The members ending in "_his" are not shown. The key "devidend_balance_today" is the record's
// own spelling and differs from the stock account's "dividend_balance_today".
void FieldSerializer::DefineStruct(marlo::security::Position& position) {
  AddItem(position.user_id, "user_id");
  AddItem(position.exchange_id, "exchange_id");
  AddItem(position.instrument_id, "instrument_id");
  AddItem(position.create_date, "create_date");
  AddItem(position.volume, "volume");
  AddItem(position.last_price, "last_price");
  AddItem(position.buy_volume_today, "buy_volume_today");
  AddItem(position.buy_balance_today, "buy_balance_today");
  AddItem(position.buy_fee_today, "buy_fee_today");
  AddItem(position.sell_volume_today, "sell_volume_today");
  AddItem(position.sell_balance_today, "sell_balance_today");
  AddItem(position.sell_fee_today, "sell_fee_today");
  AddItem(position.shared_volume_today, "shared_volume_today");
  AddItem(position.devidend_balance_today, "devidend_balance_today");
  AddItem(position.cost, "cost");
  AddItem(position.market_value, "market_value");
  AddItem(position.float_profit_today, "float_profit_today");
  AddItem(position.real_profit_today, "real_profit_today");
  AddItem(position.profit_today, "profit_today");
  AddItem(position.profit_rate_today, "profit_rate_today");
  AddItem(position.hold_profit, "hold_profit");
  AddItem(position.real_profit_total, "real_profit_total");
  AddItem(position.profit_total, "profit_total");
  AddItem(position.profit_rate_total, "profit_rate_total");
}

// Stock codes differ from the futures ones (a live stock order has status 0), so the stock enums
// go through their own tables; a code outside a table shows as the empty text.
void FieldSerializer::DefineStruct(marlo::security::Order& order) {
  AddItem(order.user_id, "user_id");
  AddItem(order.exchange_id, "exchange_id");
  AddItem(order.instrument_id, "instrument_id");
  AddItem(order.order_id, "order_id");
  AddItem(order.volume_orign, "volume_orign");
  AddItem(order.volume_left, "volume_left");
  AddItem(order.limit_price, "limit_price");
  AddItem(order.insert_date_time, "insert_date_time");
  AddItem(order.status_msg, "status_msg");
  AddItemEnum(order.direction, "direction", StockDirectionMapping());
  AddItemEnum(order.price_type, "price_type", StockPriceTypeMapping());
  AddItemEnum(order.status, "status", StockOrderStatusMapping());
}

void FieldSerializer::DefineStruct(marlo::security::Trade& trade) {
  AddItem(trade.user_id, "user_id");
  AddItem(trade.exchange_id, "exchange_id");
  AddItem(trade.instrument_id, "instrument_id");
  // The record's own trade number; unlike a futures trade nothing is joined.
  AddItem(trade.trade_id, "trade_id");
  AddItem(trade.order_id, "order_id");
  AddItem(trade.exchange_trade_id, "exchange_trade_id");
  AddItem(trade.price, "price");
  AddItem(trade.volume, "volume");
  AddItem(trade.fee, "fee");
  AddItemEnum(trade.direction, "direction", StockDirectionMapping());
  AddItem(trade.trade_date_time, "trade_date_time");
}

// The quote: live book and prices first, then the static data. The record's `symbol` is not
// shown; "instrument_id" is the exchange's own code. The option class and exercise type appear
// only for the values their tables know (options), so futures show neither key.
void FieldSerializer::DefineStruct(marlo::md::Instrument& instrument) {
  AddItem(EpochNanoToHumanTime(instrument.datetime), "datetime");
  AddItem(instrument.ask_price1, "ask_price1");
  AddItem(instrument.ask_volume1, "ask_volume1");
  AddItem(instrument.bid_price1, "bid_price1");
  AddItem(instrument.bid_volume1, "bid_volume1");
  AddItem(instrument.ask_price2, "ask_price2");
  AddItem(instrument.ask_volume2, "ask_volume2");
  AddItem(instrument.bid_price2, "bid_price2");
  AddItem(instrument.bid_volume2, "bid_volume2");
  AddItem(instrument.ask_price3, "ask_price3");
  AddItem(instrument.ask_volume3, "ask_volume3");
  AddItem(instrument.bid_price3, "bid_price3");
  AddItem(instrument.bid_volume3, "bid_volume3");
  AddItem(instrument.ask_price4, "ask_price4");
  AddItem(instrument.ask_volume4, "ask_volume4");
  AddItem(instrument.bid_price4, "bid_price4");
  AddItem(instrument.bid_volume4, "bid_volume4");
  AddItem(instrument.ask_price5, "ask_price5");
  AddItem(instrument.ask_volume5, "ask_volume5");
  AddItem(instrument.bid_price5, "bid_price5");
  AddItem(instrument.bid_volume5, "bid_volume5");
  AddItem(instrument.last_price, "last_price");
  AddItem(instrument.highest, "highest");
  AddItem(instrument.lowest, "lowest");
  AddItem(instrument.open, "open");
  AddItem(instrument.close, "close");
  AddItem(instrument.average, "average");
  AddItem(instrument.volume, "volume");
  AddItem(instrument.amount, "amount");
  AddItem(instrument.open_interest, "open_interest");
  AddItem(instrument.settlement, "settlement");
  AddItem(instrument.upper_limit, "upper_limit");
  AddItem(instrument.lower_limit, "lower_limit");
  AddItem(instrument.pre_open_interest, "pre_open_interest");
  AddItem(instrument.pre_settlement, "pre_settlement");
  AddItem(instrument.pre_close, "pre_close");
  AddItem(instrument.price_tick, "price_tick");
  AddItem(instrument.price_decs, "price_decs");
  AddItem(instrument.volume_multiple, "volume_multiple");
  AddItem(instrument.max_limit_order_volume, "max_limit_order_volume");
  AddItem(instrument.max_market_order_volume, "max_market_order_volume");
  AddItem(UnderlyingSymbolOf(instrument), "underlying_symbol");
  AddItem(instrument.strike_price, "strike_price");
  AddItem(instrument.ins_class, "ins_class");
  AddItem(instrument.instrument_id, "instrument_id");
  AddItem(instrument.instrument_name, "instrument_name");
  AddItem(instrument.exchange_id, "exchange_id");
  AddItem(instrument.expired, "expired");
  AddItem(EpochNanoToSeconds(instrument.expire_datetime), "expire_datetime");
  AddItem(instrument.delivery_year, "delivery_year");
  AddItem(instrument.delivery_month, "delivery_month");
  AddItem(EpochNanoToSeconds(instrument.last_exercise_datetime), "last_exercise_datetime");
  if (instrument.option_class == marlo::md::kCall || instrument.option_class == marlo::md::kPut) {
    AddItem(instrument.option_class, "option_class");
  }
  if (instrument.exercise_type == marlo::md::kAmerican ||
      instrument.exercise_type == marlo::md::kEuropean) {
    AddItem(instrument.exercise_type, "exercise_type");
  }
  AddItem(instrument.product_id, "product_id");
  AddItem(instrument.margin, "margin");
  AddItem(instrument.commission, "commission");
}

}  // namespace BexaSdk2
