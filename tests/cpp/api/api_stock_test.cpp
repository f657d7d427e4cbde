// Tests of the API object's stock operations over the scripted core, with a lone stock paper
// account: the getters' store keys, the order-entry checks and command fields, the record of a
// refused insert and its text, the cancel argument forms, and the stock aliases of the process.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/scripted_api_fixture.h"
#include "accounts/bexa_base_account.h"
#include "api/api_data.h"
#include "api/api_impl.h"
#include "core/engine/scripted_core.h"
#include "marlo/commands.h"
#include "marlo/md_records.h"
#include "marlo/security_records.h"
#include "marlo/time.h"
#include "structlog/structlog.h"

// The class of the API object, registered once per process (another test may have done so).
PYBIND11_EMBEDDED_MODULE(api_stock_test_api, m) {
  if (!pybind11::detail::get_type_info(typeid(BexaSdk2::BexaPythonApi))) {
    pybind11::class_<BexaSdk2::BexaPythonApi, std::shared_ptr<BexaSdk2::BexaPythonApi>>(m,
                                                                                       "BexaApi");
  }
}

namespace {

namespace py = pybind11;
namespace security = marlo::security;
using BexaSdk2::BexaApiData;
using BexaSdk2::BexaPythonApi;
using marlo::core::ScriptedCore;
using marlo::core::ScriptedOutcome;

constexpr int64_t kMockNow = 1638322205250000000;  // 2021-12-01 09:30:05.250 at UTC+8
const std::string kKey = "user-sim-securities";    // the stock account of user "user"

std::shared_ptr<marlo::md::Instrument> MakeInstrument(const std::string& symbol, bool quoted) {
  auto instrument = std::make_shared<marlo::md::Instrument>();
  instrument->symbol = symbol;
  instrument->exchange_id = symbol.substr(0, symbol.find('.'));
  instrument->instrument_id = symbol.substr(symbol.find('.') + 1);
  if (quoted) {
    instrument->trading_day = "20211201";
    instrument->last_price = 8.0;
  }
  return instrument;
}

std::shared_ptr<security::Order> StoredOrder(const std::string& key, const std::string& id) {
  auto order = std::make_shared<security::Order>();
  order->user_key = key;
  order->user_id = key;
  order->order_id = id;
  return order;
}

// Makes the registered class BexaApi a stand-in, whose attributes the stock aliases rebind:
// each of the six stock methods is a distinct object, the plain names start as None.
constexpr char kStandIn[] = R"(
for name in ("get_account", "get_order", "get_trade", "get_position", "insert_order",
             "cancel_order"):
    setattr(BexaApi, name, None)
for name in ("_get_stock_account", "_get_stock_order", "_get_stock_trade", "_get_stock_position",
             "_insert_stock_order", "_cancel_stock_order"):
    setattr(BexaApi, name, object())
)";

// API objects over scripted cores that log the stock paper account in, know SSE.600000 and
// quote it, and answer stock inserts with `insert_outcome`.
class StockApiTest : public ::testing::Test {
 public:
  void SetUp() override {
    accounts = py::module_::import("api_test_accounts");
    stock_objects = py::module_::import("stock_objects_test");
    main_globals = py::module_::import("__main__").attr("__dict__");
    // The aliases reach the class registered for the API object, whatever the caller's globals
    // hold; the tests read it as __main__'s BexaApi.
    py::module_::import("api_stock_test_api");
    py::dict scope;
    scope["BexaApi"] = py::type::of<BexaPythonApi>();
    py::exec(kStandIn, scope);
    main_globals["BexaApi"] = scope["BexaApi"];
    BexaApiData::SetCoreFactory([this](const marlo::BexaApiOptions& options, structlog::Logger*) {
      auto core = scripted_api::ReadyCore(options);
      core->SetHandler(10001, [](const std::shared_ptr<marlo::UserCommand>& command) {
        auto login = std::make_shared<security::LoginContent>();
        login->user_key = std::static_pointer_cast<security::ReqLogin>(command)->user_id;
        login->login_ready = login->data_ready = true;
        return ScriptedOutcome::Success().WithRecord(login);
      });
      core->SetHandler(20001, [](const std::shared_ptr<marlo::UserCommand>& command) {
        auto outcome = ScriptedOutcome::Success();
        for (const auto& symbol : static_cast<marlo::md::SubscribeObjectInfo&>(*command).symbols) {
          if (symbol == "SSE.600000") outcome.WithRecord(MakeInstrument(symbol, false));
        }
        return outcome;
      });
      core->SetHandler(20003, [](const std::shared_ptr<marlo::UserCommand>& command) {
        auto outcome = ScriptedOutcome::Success();
        for (const auto& symbol : static_cast<marlo::md::SubscribeQuote&>(*command).symbols) {
          if (symbol == "SSE.600000") outcome.WithRecord(MakeInstrument(symbol, true));
        }
        return outcome;
      });
      core->SetHandler(10002, [this](const std::shared_ptr<marlo::UserCommand>& command) {
        return insert_outcome(static_cast<security::InsertOrder&>(*command));
      });
      if (script) script(*core);
      cores.push_back(core);
      return core;
    });
  }

  void TearDown() override {
    py::exec("del BexaApi", main_globals);
    structlog::SetOutput(nullptr);
    BexaApiData::CloseCore(BexaApiData::GetBexaApi());
    BexaApiData::SetCoreFactory(nullptr);
    marlo::MockDateTime(0);
  }

  std::shared_ptr<BexaPythonApi> Make(py::object account) {
    py::object auth = py::str("user,password"), backtest = py::none();
    py::object web_gui = py::bool_(false), debug = py::bool_(false);
    return std::make_shared<BexaPythonApi>(account, auth, backtest, web_gui, debug, true, "", 1,
                                           kMockNow);
  }
  std::shared_ptr<BexaPythonApi> MakeStock() { return Make(accounts.attr("BexaBrookStock")()); }

  ScriptedCore& Core() { return *cores.back(); }

  py::module_ accounts, stock_objects;
  py::dict main_globals;
  std::function<void(ScriptedCore&)> script;
  // Accepts every insert with order id "7" and stores the order.
  std::function<ScriptedOutcome(security::InsertOrder&)> insert_outcome =
      [](security::InsertOrder& command) {
        auto order = StoredOrder(command.user_id, "7");
        return ScriptedOutcome::Success().WithOrderId("7").WithRecord(order);
      };
  std::vector<std::shared_ptr<ScriptedCore>> cores;
};

TEST_F(StockApiTest, GettersLookUpTheFirstAccountsKeys) {
  script = [](ScriptedCore& core) {
    for (const std::string key : {kKey, std::string("other")}) {
      auto account = std::make_shared<security::Account>();
      account->user_key = key;
      account->currency = "CNY";
      core.QueueRecord(account);
      auto position = std::make_shared<security::Position>();
      position->user_key = key;
      position->exchange_id = "SSE";
      position->instrument_id = "600000";
      core.QueueRecord(position);
      core.QueueRecord(StoredOrder(key, "7"));
      auto trade = std::make_shared<security::Trade>();
      trade->user_key = key;
      trade->trade_id = "T9";
      core.QueueRecord(trade);
    }
  };
  auto api = MakeStock();
  ASSERT_EQ(api->m_accounts.begin()->second->m_account_key, kKey);

  auto account = api->GetStockAccount();
  ASSERT_TRUE(account && account->record);
  EXPECT_EQ(account->record->GetKey(), kKey + "|CNY");
  const struct {
    std::string argument;
    std::string found_key;  // "" when nothing is found
  } positions[] = {{"SSE.600000", kKey + "|SSE.600000"}, {"SSE.600001", ""}, {"600000", ""}},
    orders[] = {{"7", kKey + "|7"}, {"8", ""}, {kKey + "|7", ""}},
    // A trade is looked up by the whole store key, without the account key in front.
    trades[] = {{kKey + "|T9", kKey + "|T9"}, {"other|T9", "other|T9"}, {"T9", ""}};
  for (const auto& c : positions) {
    auto node = api->GetStockPosition(c.argument);
    EXPECT_EQ(node ? node->record->GetKey() : "", c.found_key) << c.argument;
  }
  for (const auto& c : orders) {
    auto node = api->GetStockOrder(c.argument);
    EXPECT_EQ(node ? node->record->GetKey() : "", c.found_key) << c.argument;
  }
  for (const auto& c : trades) {
    auto node = api->GetStockTrade(c.argument);
    EXPECT_EQ(node ? node->record->GetKey() : "", c.found_key) << c.argument;
  }
  // The whole maps are the store's, every account's records keyed by record key, and live.
  const auto& all_orders = api->GetStockOrders();
  EXPECT_EQ(all_orders.size(), 2u);
  EXPECT_EQ(all_orders.count("other|7"), 1u);
  EXPECT_EQ(api->GetStockPositions().count("other|SSE.600000"), 1u);
  EXPECT_EQ(api->GetStockTrades().count(kKey + "|T9"), 1u);
  Core().QueueRecord(StoredOrder(kKey, "8"));
  Core().RunOnce(0);
  EXPECT_EQ(all_orders.size(), 3u);
  EXPECT_TRUE(api->GetStockOrder("8"));
}

TEST_F(StockApiTest, TheAccountBeforeAnyStockRecordGivesNone) {
  auto api = MakeStock();
  EXPECT_FALSE(api->GetStockAccount());
  EXPECT_FALSE(api->GetStockPosition("SSE.600000"));
  EXPECT_TRUE(api->GetStockOrders().empty());
}

TEST_F(StockApiTest, InsertArgumentChecks) {
  auto api = MakeStock();
  const double nan = std::nan("");
  const std::string direction_text = " 错误, 股票委托仅支持 BUY 和 SELL, 请检查 direction 是否填写正确.";
  const struct {
    std::string symbol, direction;
    int volume;
    py::object price;
    std::string error;  // the invalid-argument text
  } cases[] = {
      // The volume is checked first, before the symbol.
      {"SSE.999999", "BUY", 0, py::none(), "下单股数 0 错误, 请检查 volume 是否填写正确."},
      {"SSE.600000", "BUY", -100, py::none(), "下单股数 -100 错误, 请检查 volume 是否填写正确."},
      // Only the two exact texts are directions; a typo never becomes a sell.
      {"SSE.600000", "sell", 100, py::none(), "下单方向 sell" + direction_text},
      {"SSE.600000", "Buy", 100, py::none(), "下单方向 Buy" + direction_text},
      {"SSE.600000", "", 100, py::none(), "下单方向 " + direction_text},
      {"SSE.600000", "INVALID", 100, py::none(), "下单方向 INVALID" + direction_text},
      {"SSE.999999", "BUY", 100, py::none(),
       "合约代码 SSE.999999 不存在, 请检查合约代码是否填写正确."},
      {"SSE.600000", "SELL", 100, py::float_(nan), "委托价格非法, 请检查价格是否填写正确."},
  };
  for (const auto& c : cases) {
    try {
      api->InsertStockOrder(c.symbol, c.direction, c.volume, c.price);
      ADD_FAILURE() << c.error;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  EXPECT_THROW(api->InsertStockOrder("SSE.600000", "BUY", 100, py::str("8.0")), py::cast_error);
  EXPECT_TRUE(Core().CommandsOf<security::InsertOrder>().empty());
}

TEST_F(StockApiTest, InsertCommandFields) {
  auto api = MakeStock();
  const struct {
    std::string direction;
    py::object price;
    int32_t code, price_type;
    double limit_price;  // NaN: the command's NaN default stays
  } cases[] = {
      {"BUY", py::int_(8), security::kBuy, security::kLimit, 8.0},
      {"SELL", py::float_(8.25), security::kSell, security::kLimit, 8.25},
      {"SELL", py::none(), security::kSell, security::kAny, std::nan("")},
  };
  for (const auto& c : cases) {
    auto node = api->InsertStockOrder("SSE.600000", c.direction, 200, c.price);
    auto command = Core().LastCommandOf<security::InsertOrder>();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->user_id, kKey);
    EXPECT_EQ(command->exchange_id, "SSE");
    EXPECT_EQ(command->instrument_id, "600000");
    EXPECT_EQ(command->direction, c.code);
    EXPECT_EQ(command->price_type, c.price_type);
    EXPECT_EQ(command->volume, 200);
    if (std::isnan(c.limit_price)) {
      EXPECT_TRUE(std::isnan(command->limit_price));
    } else {
      EXPECT_EQ(command->limit_price, c.limit_price);
    }
    ASSERT_TRUE(node && node->record);
    EXPECT_EQ(node->record->GetKey(), kKey + "|7");
    EXPECT_EQ(node, api->GetStockOrder("7"));
  }
  // The quote is subscribed once; later inserts find it received.
  EXPECT_EQ(Core().CommandsOf<marlo::md::SubscribeQuote>().size(), 1u);
}

TEST_F(StockApiTest, RefusedInsertRecordAndItsText) {
  insert_outcome = [](security::InsertOrder&) {
    return ScriptedOutcome::Failure(1, "可用资金不足");
  };
  auto api = MakeStock();
  auto first = api->InsertStockOrder("SSE.600000", "BUY", 300, py::float_(8.5));
  auto second = api->InsertStockOrder("SSE.600000", "SELL", 100, py::none());
  ASSERT_TRUE(first && first->record && second && second->record);
  const std::string id = first->record->order_id;
  EXPECT_EQ(id.rfind("bexasdk2|", 0), 0u) << id;
  EXPECT_NE(second->record->order_id, id);  // each refusal has an order id of its own
  EXPECT_EQ(std::string(py::repr(py::cast(first))),
            "{\"user_id\":\"\",\"exchange_id\":\"SSE\",\"instrument_id\":\"600000\","
            "\"order_id\":\"" + id + "\",\"volume_orign\":300,\"volume_left\":300,"
            "\"limit_price\":8.5,\"insert_date_time\":0,\"status_msg\":\"可用资金不足\","
            "\"direction\":\"BUY\",\"price_type\":\"LIMIT\",\"status\":\"FINISHED\"}");
  EXPECT_EQ(std::string(py::repr(py::cast(second))),
            "{\"user_id\":\"\",\"exchange_id\":\"SSE\",\"instrument_id\":\"600000\","
            "\"order_id\":\"" + second->record->order_id + "\",\"volume_orign\":100,"
            "\"volume_left\":100,\"limit_price\":NaN,\"insert_date_time\":0,"
            "\"status_msg\":\"可用资金不足\",\"direction\":\"SELL\",\"price_type\":\"ANY\","
            "\"status\":\"FINISHED\"}");
  // The first object still shows the first refusal.
  EXPECT_EQ(py::cast(first).attr("order_id").cast<std::string>(), id);
  EXPECT_EQ(py::cast(first).attr("status").cast<std::string>(), "FINISHED");
}

TEST_F(StockApiTest, CancelArgumentForms) {
  auto api = MakeStock();
  auto order = api->InsertStockOrder("SSE.600000", "BUY", 100, py::float_(8.0));
  ASSERT_TRUE(order);
  try {
    api->CancelStockOrder(py::none());
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "撤单失败, 委托或委托单号不能为空.");
  }
  EXPECT_THROW(api->CancelStockOrder(py::int_(7)), py::cast_error);
  api->CancelStockOrder(py::cast(order));  // a SecuritiesOrder gives its order id
  api->CancelStockOrder(py::str("unknown"));
  auto cancels = Core().CommandsOf<security::CancelOrder>();
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[0]->order_id, "7");
  EXPECT_EQ(cancels[0]->user_id, kKey);
  EXPECT_EQ(cancels[1]->order_id, "unknown");
}

TEST_F(StockApiTest, OperationsAfterCloseRefuseToSend) {
  auto api = MakeStock();
  api->Close();
  EXPECT_THROW(api->InsertStockOrder("SSE.600000", "BUY", 100, py::none()), std::runtime_error);
  EXPECT_THROW(api->CancelStockOrder(py::str("7")), std::runtime_error);
}

TEST_F(StockApiTest, TheStockAliasesHoldForTheProcess) {
  const char* names[][2] = {
      {"get_account", "_get_stock_account"},   {"get_order", "_get_stock_order"},
      {"get_trade", "_get_stock_trade"},       {"get_position", "_get_stock_position"},
      {"insert_order", "_insert_stock_order"}, {"cancel_order", "_cancel_stock_order"},
  };
  py::object cls = main_globals["BexaApi"];
  // A simulated account changes nothing.
  Make(accounts.attr("BexaSim")(10000000.0, "SIM"))->Close();
  for (auto& pair : names) EXPECT_TRUE(cls.attr(pair[0]).is_none()) << pair[0];
  // A lone stock paper account points the plain names at the stock methods, on the class.
  MakeStock()->Close();
  for (auto& pair : names) EXPECT_TRUE(cls.attr(pair[0]).is(cls.attr(pair[1]))) << pair[0];
}

}  // namespace
