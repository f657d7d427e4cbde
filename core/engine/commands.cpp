// JSON member definitions of the command objects: every member under its own name, in member
// order, and the numeric form of the product classes the core reads.
#include "marlo/commands.h"

namespace marlo {

// Saving writes the product class as its plain integer value and returns false. Loading returns
// true, leaving `value` as it was, when the JSON value is not an integer; otherwise it stores the
// integer as the enum and returns false.
bool CommandSerializer::Process(md::ProductClass& value, rapidjson::Value& json) {
  if (saving) {
    json.SetInt(static_cast<int32_t>(value));
    return false;
  }
  // A string or a floating-point number such as 2.0 fails `IsInt`, so the old value is kept.
  if (!json.IsInt()) return true;
  value = static_cast<md::ProductClass>(json.GetInt());
  return false;
}

}  // namespace marlo

namespace rapid_serialize {

// These are the members every user command shares. The derived definitions below call this first,
// so these keys come before their own, in this order.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::UserCommand& command) {
  serializer->AddItem(command.command_id, "command_id");
  serializer->AddItem(command.tag, "tag");
  serializer->AddItem(command.timeout_ms, "timeout_ms");
  serializer->AddItem(command.status, "status");
  serializer->AddItem(command.result, "result");
  serializer->AddItem(command.error_msg, "error_msg");
}

// The futures command adds only `user_id` after the shared members, so its keys run command_id,
// tag, timeout_ms, status, result, error_msg, user_id.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::FutureCommand& command) {
  DefineStruct(serializer, static_cast<marlo::UserCommand&>(command));
  serializer->AddItem(command.user_id, "user_id");
}

// This mirrors the futures command: the shared members first, then `user_id`.
void DefineStruct(marlo::CommandSerializer* serializer,
                  marlo::security::SecurityCommand& command) {
  DefineStruct(serializer, static_cast<marlo::UserCommand&>(command));
  serializer->AddItem(command.user_id, "user_id");
}

// Only the login's own members are defined here, with no call to the shared definition. Each key
// is written and read under its member's name.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::ReqLogin& command) {
  serializer->AddItem(command.backend, "backend");
  serializer->AddItem(command.user_name, "user_name");
  serializer->AddItem(command.password, "password");
  serializer->AddItem(command.ctp_broker_id, "ctp_broker_id");
  serializer->AddItem(command.ctp_front_list, "ctp_front_list");
  serializer->AddItem(command.ctp_product_info, "ctp_product_info");
  serializer->AddItem(command.app_id, "app_id");
  serializer->AddItem(command.auth_code, "auth_code");
  serializer->AddItem(command.product_info, "product_info");
  serializer->AddItem(command.td_url, "td_url");
  serializer->AddItem(command.broker_id, "broker_id");
}

// The keys follow the order of these calls, with `order_id` last here but first in the securities
// order below; lookup is by name, so the difference affects only the saved layout.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::InsertOrder& command) {
  serializer->AddItem(command.exchange_id, "exchange_id");
  serializer->AddItem(command.instrument_id, "instrument_id");
  serializer->AddItem(command.direction, "direction");
  serializer->AddItem(command.offset, "offset");
  serializer->AddItem(command.volume, "volume");
  serializer->AddItem(command.price_type, "price_type");
  serializer->AddItem(command.limit_price, "limit_price");
  serializer->AddItem(command.volume_condition, "volume_condition");
  serializer->AddItem(command.time_condition, "time_condition");
  serializer->AddItem(command.unit_id, "unit_id");
  serializer->AddItem(command.order_id, "order_id");
}

// A cancel names only the order it refers to.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::CancelOrder& command) {
  serializer->AddItem(command.order_id, "order_id");
}

// This definition is empty because the command has no members of its own to serialize, and the
// overload must still exist for the command type.
void DefineStruct(marlo::CommandSerializer*, marlo::future::ConfirmSettlementInfo&) {}

// `amount` and the `deposit` flag are the only members of a transfer.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::TransferMoney& command) {
  serializer->AddItem(command.amount, "amount");
  serializer->AddItem(command.deposit, "deposit");
}

// A margin-rate query is keyed by exchange and instrument.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::QueryMarginRate& command) {
  serializer->AddItem(command.exchange_id, "exchange_id");
  serializer->AddItem(command.instrument_id, "instrument_id");
}

// Setting a rate is keyed by one `symbol` instead.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::SetMarginRate& command) {
  serializer->AddItem(command.symbol, "symbol");
  serializer->AddItem(command.margin, "margin");
}

void DefineStruct(marlo::CommandSerializer* serializer,
                  marlo::future::SetCommissionRate& command) {
  serializer->AddItem(command.symbol, "symbol");
  serializer->AddItem(command.commissions, "commissions");
}

// The securities login defines five keys, a subset of the futures login's: backend, user_name,
// password, td_url and broker_id.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::security::ReqLogin& command) {
  serializer->AddItem(command.backend, "backend");
  serializer->AddItem(command.user_name, "user_name");
  serializer->AddItem(command.password, "password");
  serializer->AddItem(command.td_url, "td_url");
  serializer->AddItem(command.broker_id, "broker_id");
}

// This has the same names as the futures order for the members it shares, so both serialize them
// under equal keys.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::security::InsertOrder& command) {
  serializer->AddItem(command.order_id, "order_id");
  serializer->AddItem(command.exchange_id, "exchange_id");
  serializer->AddItem(command.instrument_id, "instrument_id");
  serializer->AddItem(command.direction, "direction");
  serializer->AddItem(command.price_type, "price_type");
  serializer->AddItem(command.volume, "volume");
  serializer->AddItem(command.limit_price, "limit_price");
}

void DefineStruct(marlo::CommandSerializer* serializer, marlo::security::CancelOrder& command) {
  serializer->AddItem(command.order_id, "order_id");
}

// `query_id` comes first, followed by the filters and `time`.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::md::SubscribeObjectInfo& command) {
  serializer->AddItem(command.query_id, "query_id");
  serializer->AddItem(command.product_classes, "product_classes");
  serializer->AddItem(command.symbols, "symbols");
  serializer->AddItem(command.exchange_ids, "exchange_ids");
  serializer->AddItem(command.product_ids, "product_ids");
  serializer->AddItem(command.expired, "expired");
  serializer->AddItem(command.has_night, "has_night");
  serializer->AddItem(command.time, "time");
}

// This takes the same `query_id` and `time` as the object query, with underlying symbols as the
// only filter.
void DefineStruct(marlo::CommandSerializer* serializer,
                  marlo::md::SubscribeOptionsByUnderlyingSymbol& command) {
  serializer->AddItem(command.query_id, "query_id");
  serializer->AddItem(command.underlying_symbols, "underlying_symbols");
  serializer->AddItem(command.time, "time");
}

// A quote subscription carries its query id and the symbols.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::md::SubscribeQuote& command) {
  serializer->AddItem(command.query_id, "query_id");
  serializer->AddItem(command.symbols, "symbols");
}

// A chart subscription has no `query_id`; it is named by `chart_id`.
void DefineStruct(marlo::CommandSerializer* serializer, marlo::md::SubscribeChartLatest& command) {
  serializer->AddItem(command.symbols, "symbols");
  serializer->AddItem(command.chart_id, "chart_id");
  serializer->AddItem(command.duration, "duration");
  serializer->AddItem(command.view_width, "view_width");
}

}  // namespace rapid_serialize
