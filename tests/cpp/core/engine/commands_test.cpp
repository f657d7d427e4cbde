// Tests of the command objects: each command's id, constructor defaults and exact JSON text, with
// the base members first and NaN written bare.
#include "marlo/commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace commands_test {

using marlo::UserCommand;

// The base members of a fresh command with id `id`, tag `tag` and time-out `timeout`.
std::string Base(int id, int tag = 0, int timeout = 10000) {
  // Writes the six base members in this fixed order, and every expected JSON begins with them. For
  // example, Base(3) gives
  // "command_id":3,"tag":0,"timeout_ms":10000,"status":0,"result":0,"error_msg":"". Logins pass
  // 30000 as the timeout, and QueryMarginRate passes tag -1.
  return "\"command_id\":" + std::to_string(id) + ",\"tag\":" + std::to_string(tag) +
         ",\"timeout_ms\":" + std::to_string(timeout) +
         ",\"status\":0,\"result\":0,\"error_msg\":\"\"";
}

struct CommandCase {
  std::string name;
  // Returns the new command through a UserCommand pointer, so each ToJson call below is reached
  // through the base type.
  std::function<std::shared_ptr<UserCommand>()> make;
  int id;
  std::string json;
};

TEST(CommandDefaults, IdsAndJsonOfFreshCommands) {
  // Fresh commands write empty strings as "", empty lists as [], zero doubles as 0.0, and unset
  // doubles as a bare NaN without quotes. The two logins carry a 30000 timeout, while the other
  // commands carry 10000.
  const std::vector<CommandCase> cases{
      {"future::ReqLogin", [] { return std::make_shared<marlo::future::ReqLogin>(); }, 1,
       "{" + Base(1, 0, 30000) +
           ",\"user_id\":\"\",\"backend\":0,\"user_name\":\"\",\"password\":\"\","
           "\"ctp_broker_id\":\"\",\"ctp_front_list\":[],\"ctp_product_info\":\"\",\"app_id\":\"\","
           "\"auth_code\":\"\",\"product_info\":\"\",\"td_url\":\"\",\"broker_id\":\"\"}"},
      {"future::InsertOrder", [] { return std::make_shared<marlo::future::InsertOrder>(); }, 3,
       "{" + Base(3) +
           ",\"user_id\":\"\",\"exchange_id\":\"\",\"instrument_id\":\"\",\"direction\":2,"
           "\"offset\":6,\"volume\":0,\"price_type\":4,\"limit_price\":0.0,\"volume_condition\":0,"
           "\"time_condition\":3,\"unit_id\":0,\"order_id\":\"\"}"},
      {"future::CancelOrder", [] { return std::make_shared<marlo::future::CancelOrder>(); }, 4,
       "{" + Base(4) + ",\"user_id\":\"\",\"order_id\":\"\"}"},
      {"future::ConfirmSettlementInfo",
       [] { return std::make_shared<marlo::future::ConfirmSettlementInfo>(); }, 6,
       "{" + Base(6) + ",\"user_id\":\"\"}"},
      {"future::TransferMoney", [] { return std::make_shared<marlo::future::TransferMoney>(); },
       11, "{" + Base(11) + ",\"user_id\":\"\",\"amount\":0.0,\"deposit\":false}"},
      {"future::QueryMarginRate", [] { return std::make_shared<marlo::future::QueryMarginRate>(); },
       13, "{" + Base(13, -1) + ",\"user_id\":\"\",\"exchange_id\":\"\",\"instrument_id\":\"\"}"},
      {"future::SetMarginRate", [] { return std::make_shared<marlo::future::SetMarginRate>(); },
       30, "{" + Base(30) + ",\"user_id\":\"\",\"symbol\":\"\",\"margin\":NaN}"},
      {"future::SetCommissionRate",
       [] { return std::make_shared<marlo::future::SetCommissionRate>(); }, 31,
       "{" + Base(31) + ",\"user_id\":\"\",\"symbol\":\"\",\"commissions\":[NaN,NaN,NaN]}"},
      {"security::ReqLogin", [] { return std::make_shared<marlo::security::ReqLogin>(); }, 10001,
       "{" + Base(10001, 0, 30000) +
           ",\"user_id\":\"\",\"backend\":0,\"user_name\":\"\",\"password\":\"\",\"td_url\":\"\","
           "\"broker_id\":\"\"}"},
      {"security::InsertOrder", [] { return std::make_shared<marlo::security::InsertOrder>(); },
       10002,
       "{" + Base(10002) +
           ",\"user_id\":\"\",\"order_id\":\"\",\"exchange_id\":\"\",\"instrument_id\":\"\","
           "\"direction\":2,\"price_type\":2,\"volume\":0,\"limit_price\":NaN}"},
      {"security::CancelOrder", [] { return std::make_shared<marlo::security::CancelOrder>(); },
       10003, "{" + Base(10003) + ",\"user_id\":\"\",\"order_id\":\"\"}"},
      {"md::SubscribeObjectInfo", [] { return std::make_shared<marlo::md::SubscribeObjectInfo>(); },
       20001,
       "{" + Base(20001) +
           ",\"query_id\":\"\",\"product_classes\":[],\"symbols\":[],\"exchange_ids\":[],"
           "\"product_ids\":[],\"expired\":2,\"has_night\":2,\"time\":-1}"},
      {"md::SubscribeOptionsByUnderlyingSymbol",
       [] { return std::make_shared<marlo::md::SubscribeOptionsByUnderlyingSymbol>(); }, 20002,
       "{" + Base(20002) + ",\"query_id\":\"\",\"underlying_symbols\":[],\"time\":-1}"},
      {"md::SubscribeQuote", [] { return std::make_shared<marlo::md::SubscribeQuote>(); }, 20003,
       "{" + Base(20003) + ",\"query_id\":\"\",\"symbols\":[]}"},
      {"md::SubscribeChartLatest",
       [] { return std::make_shared<marlo::md::SubscribeChartLatest>(); }, 20004,
       "{" + Base(20004) +
           ",\"symbols\":[],\"chart_id\":\"\",\"duration\":0,\"view_width\":0}"},
  };
  for (const auto& row : cases) {
    std::shared_ptr<UserCommand> command = row.make();
    EXPECT_EQ(command->command_id, row.id) << row.name;
    EXPECT_EQ(command->status, 0) << row.name;
    EXPECT_EQ(command->result, 0) << row.name;
    // The whole text is compared, so a change in member order, spacing or number format fails
    // here.
    EXPECT_EQ(command->ToJson(), row.json) << row.name;
  }
}

TEST(CommandDefaults, OrderInsertsBeforeTheCallerFillsThem) {
  marlo::future::InsertOrder future;
  EXPECT_EQ(future.direction, marlo::future::kDirectionInvalid);
  EXPECT_EQ(future.offset, marlo::future::kOffsetInvalid);
  // A fresh futures insert writes "direction":2, "offset":6 and "price_type":4 in the table above,
  // and these are those invalid markers.
  EXPECT_EQ(future.price_type, marlo::future::kPriceTypeInvalid);
  EXPECT_EQ(future.volume_condition, marlo::future::kVolumeAny);
  // Good-for-day is the default, written as "time_condition":3.
  EXPECT_EQ(future.time_condition, marlo::future::kGFD);
  EXPECT_EQ(future.limit_price, 0.0);
  EXPECT_EQ(future.timeout_ms, 10000);
  EXPECT_EQ(future.tag, 0);

  marlo::security::InsertOrder stock;
  EXPECT_EQ(stock.direction, 2);
  EXPECT_EQ(stock.price_type, 2);
  // Unlike the futures insert, the stock insert starts with a NaN price rather than 0.0.
  EXPECT_TRUE(std::isnan(stock.limit_price));

  // The -1 tag matches the Base(13, -1) used for it in the table.
  EXPECT_EQ(marlo::future::QueryMarginRate().tag, -1);
  // The base command writes an empty string, not an empty object.
  EXPECT_EQ(UserCommand().ToJson(), "");
}

TEST(CommandJson, FilledCommands) {
  auto login = std::make_shared<marlo::future::ReqLogin>();
  login->user_id = "sim|1";
  login->backend = 0;
  // The quote inside the user name must come out escaped as \" in the JSON.
  login->user_name = "u\"1";
  login->password = "p";
  login->ctp_broker_id = "9999";
  login->ctp_front_list = {"tcp://a:1", "tcp://b:2"};
  login->ctp_product_info = "info";

  auto insert = std::make_shared<marlo::future::InsertOrder>();
  insert->user_id = "acc";
  insert->exchange_id = "SHFE";
  insert->instrument_id = "cu2401";
  insert->direction = marlo::future::kBuy;
  insert->offset = marlo::future::kOpen;
  insert->volume = 3;
  insert->price_type = marlo::future::kLimit;
  insert->limit_price = 68000.5;
  insert->unit_id = 7;

  auto commission = std::make_shared<marlo::future::SetCommissionRate>();
  commission->symbol = "SHFE.cu2401";
  // Only the first of the three rates is set, so the other two still write NaN.
  commission->commissions[0] = 3.0;

  auto transfer = std::make_shared<marlo::future::TransferMoney>();
  // A value this large is written as 1e21.
  transfer->amount = 1e21;
  transfer->deposit = true;

  auto objects = std::make_shared<marlo::md::SubscribeObjectInfo>();
  // The JSON shows this constant as a 30000 timeout.
  objects->timeout_ms = marlo::kLongCommandTimeoutMs;
  objects->query_id = "q1";
  // Product classes are written as their numbers: 2, 4 and 256.
  objects->product_classes = {marlo::md::kFuture, marlo::md::kOption, marlo::md::kFund};
  objects->exchange_ids = {"SHFE", "DCE"};
  objects->expired = 1;
  objects->time = 1700000000000000000;

  auto quote = std::make_shared<marlo::md::SubscribeQuote>();
  quote->query_id = "quote";
  // Given out of order, the symbols are written sorted: DCE.m2405, then SHFE.cu2401, then
  // SHFE.cu2402.
  quote->symbols = {"SHFE.cu2402", "DCE.m2405", "SHFE.cu2401"};

  auto chart = std::make_shared<marlo::md::SubscribeChartLatest>();
  chart->symbols = {"SHFE.cu2401"};
  chart->chart_id = "c1";
  chart->duration = 60000000000;
  chart->view_width = 8964;

  const std::vector<std::pair<std::shared_ptr<UserCommand>, std::string>> cases{
      {login, "{" + Base(1, 0, 30000) +
                  ",\"user_id\":\"sim|1\",\"backend\":0,\"user_name\":\"u\\\"1\","
                  "\"password\":\"p\","
                  "\"ctp_broker_id\":\"9999\",\"ctp_front_list\":[\"tcp://a:1\",\"tcp://b:2\"],"
                  "\"ctp_product_info\":\"info\",\"app_id\":\"\",\"auth_code\":\"\","
                  "\"product_info\":\"\",\"td_url\":\"\",\"broker_id\":\"\"}"},
      {insert, "{" + Base(3) +
                   ",\"user_id\":\"acc\",\"exchange_id\":\"SHFE\",\"instrument_id\":\"cu2401\","
                   "\"direction\":0,\"offset\":0,\"volume\":3,\"price_type\":0,"
                   "\"limit_price\":68000.5,\"volume_condition\":0,\"time_condition\":3,"
                   "\"unit_id\":7,\"order_id\":\"\"}"},
      {commission, "{" + Base(31) +
                       ",\"user_id\":\"\",\"symbol\":\"SHFE.cu2401\","
                       "\"commissions\":[3.0,NaN,NaN]}"},
      {transfer, "{" + Base(11) + ",\"user_id\":\"\",\"amount\":1e21,\"deposit\":true}"},
      {objects, "{" + Base(20001, 0, 30000) +
                    ",\"query_id\":\"q1\",\"product_classes\":[2,4,256],\"symbols\":[],"
                    "\"exchange_ids\":[\"SHFE\",\"DCE\"],\"product_ids\":[],\"expired\":1,"
                    "\"has_night\":2,\"time\":1700000000000000000}"},
      {quote, "{" + Base(20003) +
                  ",\"query_id\":\"quote\",\"symbols\":[\"DCE.m2405\",\"SHFE.cu2401\","
                  "\"SHFE.cu2402\"]}"},
      {chart, "{" + Base(20004) +
                  ",\"symbols\":[\"SHFE.cu2401\"],\"chart_id\":\"c1\",\"duration\":60000000000,"
                  "\"view_width\":8964}"},
  };
  for (const auto& [command, json] : cases) {
    // The command id labels a failing row.
    EXPECT_EQ(command->ToJson(), json) << command->command_id;
  }
}

// The command definitions read back what they wrote, product classes included.
TEST(CommandJson, DefinitionsReadBackWhatTheyWrote) {
  marlo::md::SubscribeObjectInfo sent;
  sent.query_id = "q";
  sent.product_classes = {marlo::md::kCont, marlo::md::kIndex};
  sent.symbols = {"a", "b"};
  // A negative time must survive the round trip unchanged.
  sent.time = -5;

  marlo::CommandSerializer serializer;
  // ParseText must succeed before LoadStruct fills the struct; failed is checked afterwards,
  // because the load reports through it.
  ASSERT_TRUE(serializer.ParseText(sent.ToJson()));
  marlo::md::SubscribeObjectInfo received;
  serializer.LoadStruct(received);
  EXPECT_FALSE(serializer.failed);
  EXPECT_EQ(received.query_id, "q");
  // Product classes are compared as whole lists, so order and values both have to match.
  EXPECT_EQ(received.product_classes, sent.product_classes);
  EXPECT_EQ(received.symbols, sent.symbols);
  EXPECT_EQ(received.time, -5);
}

}  // namespace commands_test
