// Command objects: every request made of the core (logins, orders, settings, subscriptions) with
// its numeric id, the defaults its constructor gives, and the JSON text the core reads.
#pragma once

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "marlo/enums.h"
#include "marlo/serializer.h"

namespace marlo {

inline constexpr int32_t kDefaultCommandTimeoutMs = 10000;
// Logins, and the API object's start-up instrument-information subscription.
inline constexpr int32_t kLongCommandTimeoutMs = 30000;
// `status` of a command the core has finished, successfully or not.
inline constexpr int32_t kCommandFinished = 2;

class CommandSerializer;

// The JSON text of `command`: one object with the members of `Base`'s definition first and the
// command's own after them.
template <typename Base, typename T>
std::string CommandToJson(T& command);

// Base of every command. Commands are made with make_shared and destroyed through the pointer of
// their concrete type, so there is no virtual destructor.
struct UserCommand {
  virtual std::string ToJson() { return std::string(); }

  int32_t command_id = 0;
  int32_t tag = 0;  // passed to the core as is
  int32_t timeout_ms = kDefaultCommandTimeoutMs;
  int32_t status = 0;  // set by the core; kCommandFinished once it is done
  int32_t result = 0;  // set by the core when finishing; 0 = success
  std::string error_msg;  // set by the core on failure
};

// A concrete market-data command: sets its id and renders itself over the base definition.
template <typename T, int32_t kId>
struct CommandT : UserCommand {
  CommandT() { command_id = kId; }
  std::string ToJson() override { return CommandToJson<UserCommand>(static_cast<T&>(*this)); }
};

namespace future {

struct FutureCommand : UserCommand {
  std::string user_id;  // account key of the account the command is for
};

template <typename T, int32_t kId>
struct FutureCommandT : FutureCommand {
  FutureCommandT() { command_id = kId; }
  std::string ToJson() override { return CommandToJson<FutureCommand>(static_cast<T&>(*this)); }
};

struct ReqLogin : FutureCommandT<ReqLogin, 1> {
  ReqLogin() { timeout_ms = kLongCommandTimeoutMs; }

  int32_t backend = 0;
  std::string user_name;
  std::string password;
  std::string ctp_broker_id;
  std::vector<std::string> ctp_front_list;
  std::string ctp_product_info;
  std::string app_id;
  std::string auth_code;
  std::string product_info;
  std::string td_url;
  std::string broker_id;
};

struct InsertOrder : FutureCommandT<InsertOrder, 3> {
  std::string exchange_id;
  std::string instrument_id;
  int32_t direction = kDirectionInvalid;
  int32_t offset = kOffsetInvalid;
  int32_t volume = 0;
  int32_t price_type = kPriceTypeInvalid;
  double limit_price = 0.0;
  int32_t volume_condition = kVolumeAny;
  int32_t time_condition = kGFD;
  int32_t unit_id = 0;
  std::string order_id;  // filled by the core
};

struct CancelOrder : FutureCommandT<CancelOrder, 4> {
  std::string order_id;
};

struct ConfirmSettlementInfo : FutureCommandT<ConfirmSettlementInfo, 6> {};

struct TransferMoney : FutureCommandT<TransferMoney, 11> {
  double amount = 0.0;
  bool deposit = false;  // true moves money into the account
};

struct QueryMarginRate : FutureCommandT<QueryMarginRate, 13> {
  QueryMarginRate() { tag = -1; }

  std::string exchange_id;
  std::string instrument_id;
};

struct SetMarginRate : FutureCommandT<SetMarginRate, 30> {
  std::string symbol;  // exchange id, "." and instrument id
  double margin = std::numeric_limits<double>::quiet_NaN();  // per contract
};

struct SetCommissionRate : FutureCommandT<SetCommissionRate, 31> {
  std::string symbol;
  // Open, close and close-today commission; NaN = not set.
  std::vector<double> commissions =
      std::vector<double>(3, std::numeric_limits<double>::quiet_NaN());
};

}  // namespace future

namespace security {

struct SecurityCommand : UserCommand {
  std::string user_id;  // account key of the account the command is for
};

template <typename T, int32_t kId>
struct SecurityCommandT : SecurityCommand {
  SecurityCommandT() { command_id = kId; }
  std::string ToJson() override {
    return CommandToJson<SecurityCommand>(static_cast<T&>(*this));
  }
};

struct ReqLogin : SecurityCommandT<ReqLogin, 10001> {
  ReqLogin() { timeout_ms = kLongCommandTimeoutMs; }

  int32_t backend = 0;
  std::string user_name;
  std::string password;
  std::string td_url;
  std::string broker_id;
};

// Direction and price type use the stock codes (BUY 0, SELL 1; LIMIT 0, ANY 1); the default 2
// is outside both.
struct InsertOrder : SecurityCommandT<InsertOrder, 10002> {
  std::string order_id;  // filled by the core
  std::string exchange_id;
  std::string instrument_id;
  int32_t direction = 2;
  int32_t price_type = 2;
  int32_t volume = 0;
  double limit_price = std::numeric_limits<double>::quiet_NaN();
};

struct CancelOrder : SecurityCommandT<CancelOrder, 10003> {
  std::string order_id;
};

}  // namespace security

namespace md {

struct SubscribeObjectInfo : CommandT<SubscribeObjectInfo, 20001> {
  std::string query_id;
  std::vector<ProductClass> product_classes;
  std::vector<std::string> symbols;
  std::vector<std::string> exchange_ids;
  std::vector<std::string> product_ids;
  int32_t expired = 2;    // 1 not expired, 2 any
  int32_t has_night = 2;  // 0 with night session, 1 without, 2 any
  int64_t time = -1;      // ns; -1 = now
};

struct SubscribeOptionsByUnderlyingSymbol : CommandT<SubscribeOptionsByUnderlyingSymbol, 20002> {
  std::string query_id;
  std::vector<std::string> underlying_symbols;
  int64_t time = -1;  // ns; -1 = now
};

struct SubscribeQuote : CommandT<SubscribeQuote, 20003> {
  std::string query_id;
  std::set<std::string> symbols;
};

struct SubscribeChartLatest : CommandT<SubscribeChartLatest, 20004> {
  std::vector<std::string> symbols;
  std::string chart_id;
  int64_t duration = 0;  // ns; 0 = ticks
  int32_t view_width = 0;
};

}  // namespace md
}  // namespace marlo

// The member definitions of the commands: every member under its own name, in member order.
// A concrete command's definition holds its own members only; ToJson writes the base's first.
namespace rapid_serialize {

void DefineStruct(marlo::CommandSerializer* serializer, marlo::UserCommand& command);
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::FutureCommand& command);
void DefineStruct(marlo::CommandSerializer* serializer, marlo::security::SecurityCommand& command);

void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::ReqLogin& command);
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::InsertOrder& command);
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::CancelOrder& command);
void DefineStruct(marlo::CommandSerializer* serializer,
                  marlo::future::ConfirmSettlementInfo& command);
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::TransferMoney& command);
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::QueryMarginRate& command);
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::SetMarginRate& command);
void DefineStruct(marlo::CommandSerializer* serializer, marlo::future::SetCommissionRate& command);

void DefineStruct(marlo::CommandSerializer* serializer, marlo::security::ReqLogin& command);
void DefineStruct(marlo::CommandSerializer* serializer, marlo::security::InsertOrder& command);
void DefineStruct(marlo::CommandSerializer* serializer, marlo::security::CancelOrder& command);

void DefineStruct(marlo::CommandSerializer* serializer, marlo::md::SubscribeObjectInfo& command);
void DefineStruct(marlo::CommandSerializer* serializer,
                  marlo::md::SubscribeOptionsByUnderlyingSymbol& command);
void DefineStruct(marlo::CommandSerializer* serializer, marlo::md::SubscribeQuote& command);
void DefineStruct(marlo::CommandSerializer* serializer, marlo::md::SubscribeChartLatest& command);

}  // namespace rapid_serialize

namespace marlo {

// Renders commands for the core. Product classes are written as their numeric codes.
class CommandSerializer : public rapid_serialize::Serializer<CommandSerializer> {
 public:
  using Serializer::Process;
  bool Process(md::ProductClass& value, rapidjson::Value& json);

  template <typename T>
  void DefineStruct(T& value) {
    rapid_serialize::DefineStruct(this, value);
  }
};

template <typename Base, typename T>
std::string CommandToJson(T& command) {
  CommandSerializer serializer;
  serializer.saving = true;
  serializer.document->SetObject();
  serializer.current_value = serializer.document;
  rapid_serialize::DefineStruct(&serializer, static_cast<Base&>(command));
  rapid_serialize::DefineStruct(&serializer, command);
  serializer.current_value = nullptr;
  std::string text;
  serializer.ToString(&text);
  return text;
}

}  // namespace marlo
