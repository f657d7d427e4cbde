// Tests of futures order entry through the API object over the scripted core: which check fails
// first, the price, time and volume conditions of the sent command, the exchange lists, the
// account choice, cancels (finished orders, ids, objects), the getters, trading units and margin
// rates.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/python_print_capture.h"
#include "../support/scripted_api_fixture.h"
#include "accounts/bexa_base_account.h"
#include "api/api_data.h"
#include "api/api_impl.h"
#include "core/engine/scripted_core.h"
#include "marlo/commands.h"
#include "marlo/records.h"
#include "marlo/time.h"

namespace {

namespace py = pybind11;
using BexaSdk2::BexaApiData;
using BexaSdk2::BexaPythonApi;
using marlo::core::ScriptedCore;
using marlo::core::ScriptedOutcome;
using FutureInsert = marlo::future::InsertOrder;
using FutureCancel = marlo::future::CancelOrder;

// Passed as the last constructor argument of every API object that Make builds. TearDown calls
// marlo::MockDateTime(0), so no mocked time carries over into the next test.
constexpr int64_t kMockNow = 1638322205250000000;

// Instruments the scripted store holds from the first step, every one with a received quote but
// "DCE.y2205", whose first quote comes with its quote subscription.
const char* const kSymbols[] = {"SHFE.cu2201", "CFFEX.IF2201", "INE.sc2201",  "SSE.600000",
                                "SZSE.000001", "DCE.m2205",    "CZCE.SR201",  "GFEX.si2301",
                                "DCE.y2205"};
// Queued without a trading day, unlike every other symbol. Only the 20003 handler delivers its
// received form, so an insert on it has to subscribe to the quote first.
constexpr char kLateQuote[] = "DCE.y2205";

// SplitSymbolParts splits at the exchange part: "DCE.y2205" gives exchange "DCE" and instrument
// "y2205". An empty trading_day is all that separates the late quote from the received ones.
std::shared_ptr<marlo::md::Instrument> InstrumentOf(const std::string& symbol, bool received) {
  auto instrument = std::make_shared<marlo::md::Instrument>();
  instrument->symbol = symbol;
  instrument->exchange_id = BexaSdk2::SplitSymbolParts(symbol).first;
  instrument->instrument_id = BexaSdk2::SplitSymbolParts(symbol).second;
  if (received) instrument->trading_day = "20211201";
  return instrument;
}

// Every order is on DCE.m2205. Status together with volume_orign/volume_left lets the cancel table
// tell a fully traded finished order (left 0) from a cancelled one (left above 0).
std::shared_ptr<marlo::future::Order> OrderOf(const std::string& account, const std::string& id,
                                              marlo::future::OrderStatus status, int volume,
                                              int left) {
  auto order = std::make_shared<marlo::future::Order>();
  order->user_key = account;
  order->order_id = id;
  order->exchange_id = "DCE";
  order->instrument_id = "m2205";
  order->status = status;
  order->volume_orign = volume;
  order->volume_left = left;
  return order;
}

// Each API object gets its own scripted core from the factory. core_ always points at the newest
// one, so a test that closes one object and makes another inspects the new core.
class TradingApiTest : public ::testing::Test {
 public:
  // The factory lambda captures this, so TearDown must clear it before the fixture is destroyed.
  void SetUp() override {
    accounts = py::module_::import("api_test_accounts");
    entities = py::module_::import("entity_map_test");
    BexaApiData::SetCoreFactory([this](const marlo::BexaApiOptions& options, structlog::Logger*) {
      auto core = scripted_api::ReadyCore(options);
      // All instruments are queued for the first step, so they are in the store before any order
      // is entered.
      for (const char* symbol : kSymbols) {
        core->QueueRecord(InstrumentOf(symbol, symbol != std::string(kLateQuote)));
      }
      // A quote subscription brings the late quote.
      core->SetHandler(20003, [](const std::shared_ptr<marlo::UserCommand>&) {
        return ScriptedOutcome::Success().WithRecord(InstrumentOf(kLateQuote, true));
      });
      // An insert is accepted and stored under the next order id.
      core->SetHandler(3, [this](const std::shared_ptr<marlo::UserCommand>& command) {
        auto insert = std::static_pointer_cast<FutureInsert>(command);
        // The counter belongs to the fixture, not the core, so ids keep counting up ("1", "2", …)
        // across cores within one test.
        const std::string id = std::to_string(++next_order_id);
        auto order = OrderOf(insert->user_id, id, marlo::future::kAlive, insert->volume,
                             insert->volume);
        return ScriptedOutcome::Success().WithOrderId(id).WithRecord(order);
      });
      core_ = core;
      return core;
    });
  }

  void TearDown() override {
    // Closes whichever core is still open for the process-wide API before dropping the factory.
    BexaApiData::CloseCore(BexaApiData::GetBexaApi());
    BexaApiData::SetCoreFactory(nullptr);
    marlo::MockDateTime(0);
  }

  // Positions follow the constructor: account, auth, backtest (None), web_gui and debug (both
  // false), then disable_print. CancelTable and the margin-rate test pass false so that printed
  // notices can be captured.
  std::shared_ptr<BexaPythonApi> Make(py::object account, bool disable_print = true) {
    py::object auth = py::str("user,password");
    py::object none = py::none();
    py::object no = py::bool_(false);
    return std::make_shared<BexaPythonApi>(account, auth, none, no, no, disable_print, "", 1,
                                           kMockNow);
  }
  std::shared_ptr<BexaPythonApi> MakeOne(bool disable_print = true) {
    return Make(Sim("acc"), disable_print);
  }

  // The key becomes the account key, which appears as user_id in sent commands (for example
  // "acc").
  py::object Sim(const std::string& key) { return accounts.attr("BexaSim")(10000000.0, key); }

  // Inserts with the given arguments; the defaults make a valid limit order.
  struct Insert {
    std::string symbol = "DCE.m2205";
    std::string direction = "BUY";
    std::string offset = "OPEN";
    int volume = 1;
    py::object price = py::float_(3000.0);
    py::object account = py::none();
    py::object advanced = py::none();
    int unit = 0;
  };
  // Passes the fields in InsertOrder's parameter order.
  std::shared_ptr<marlo::ContentNode<marlo::future::Order>> Send(BexaPythonApi& api,
                                                                const Insert& in) {
    return api.InsertOrder(in.symbol, in.direction, in.offset, in.volume, in.price, in.account,
                           in.advanced, in.unit);
  }

  // The text of what the insert raises, prefixed with the kind ("value: ", "runtime: ",
  // "python: "), or "" when it succeeds.
  std::string FailureOf(BexaPythonApi& api, const Insert& in) {
    // py::cast_error derives from std::runtime_error, so a failed conversion inside the call lands
    // in the "runtime: " branch; kCastError expects exactly that.
    try {
      Send(api, in);
    } catch (const std::invalid_argument& e) {
      return std::string("value: ") + e.what();
    } catch (const py::error_already_set& e) {
      return std::string("python: ") + e.what();
    } catch (const std::runtime_error& e) {
      return std::string("runtime: ") + e.what();
    }
    return "";
  }

  // Counts inserts on the current core. Tests compare the count before and after a call to show
  // that a failing check sent nothing.
  std::size_t Inserts() const { return core_->CommandsOf<FutureInsert>().size(); }

  py::module_ accounts;
  py::module_ entities;
  std::shared_ptr<ScriptedCore> core_;
  int next_order_id = 0;
};

// The binding's cast error, as a value converted inside the call gives it.
const char kCastError[] =
    "runtime: Unable to cast Python instance to C++ type (compile in debug mode for details)";
// Also reused by the margin-rate test, which adds the same "value: " prefix to the
// invalid_argument text.
const char kFirstSymbolError[] = "value: 合约代码 DCE.nope 不存在, 请检查合约代码是否填写正确.";

// Each row breaks the checks from one step on; the error of the earliest broken step wins.
TEST_F(TradingApiTest, TheEarliestFailingCheckWins) {
  // Two accounts, so leaving account as None is itself an error, which the first row relies on.
  const py::object a = Sim("a");
  auto api = Make(py::list(py::make_tuple(a, Sim("b"))));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* what;
    std::function<void(Insert&)> set;
    std::string error;
  };
  // The rows are in check order: account, symbol, volume, advanced text, FOK on CZCE, unit on a
  // simulated account, unit range, direction, offset, market order, NaN price, then argument
  // types. For example, the third row breaks volume, advanced and unit but gets the volume text,
  // so volume is checked before the other two.
  const std::vector<Row> rows = {
      {"account None with several accounts, unknown symbol, volume 0",
       [](Insert& in) { in.account = py::none(); in.symbol = "DCE.nope"; in.volume = 0; },
       "value: 多账户模式下, 需要指定账户实例 account"},
      {"unknown symbol, volume 0, bad advanced",
       [](Insert& in) { in.symbol = "DCE.nope"; in.volume = 0; in.advanced = py::str("x"); },
       kFirstSymbolError},
      {"volume 0, bad advanced, bad unit",
       [](Insert& in) { in.volume = 0; in.advanced = py::str("fak"); in.unit = 5; },
       "value: 下单数量 0 错误, 请检查 volume 是否填写正确."},
      {"negative volume", [](Insert& in) { in.volume = -3; },
       "value: 下单数量 -3 错误, 请检查 volume 是否填写正确."},
      {"lower-case advanced, bad unit, bad direction",
       [](Insert& in) { in.advanced = py::str("fak"); in.unit = 5; in.direction = "buy"; },
       "value: advanced 参数错误，只支持以下选项之一 'FAK', 'FOK', None."},
      {"FOK on CZCE, bad unit",
       [](Insert& in) { in.symbol = "CZCE.SR201"; in.advanced = py::str("FOK"); in.unit = 5; },
       "value: CZCE.SR201 不支持 advanced 为 FOK, 郑商所期货品种不支持 FOK."},
      {"unit on a simulated account, bad direction",
       [](Insert& in) { in.unit = 5; in.direction = "buy"; },
       "value: 本地模拟账户 BexaSim 暂不支持交易单元功能."},
      {"unit out of range", [](Insert& in) { in.unit = 100; },
       "value: 交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."},
      {"lower-case direction, bad offset, market order on SHFE",
       [](Insert& in) {
         // Direction is reported before the bad offset and the SHFE market order, so it is checked
         // before both.
         in.direction = "buy"; in.offset = "x"; in.symbol = "SHFE.cu2201"; in.price = py::none();
       },
       "value: direction 参数错误, 不支持 'buy', 请检查 direction 是否填写正确."},
      {"bad offset, market order on SHFE",
       [](Insert& in) { in.offset = "close"; in.symbol = "SHFE.cu2201"; in.price = py::none(); },
       "value: offset 参数错误, 不支持 'close', 请检查 offset 是否填写正确."},
      {"market order on SHFE", [](Insert& in) { in.symbol = "SHFE.cu2201"; in.price = py::none(); },
       "value: SHFE.cu2201 不支持市价单, 请使用 limit_price 参数指定价格."},
      {"NaN price", [nan](Insert& in) { in.price = py::float_(nan); },
       "value: 合约价格非法, 请检查价格是否填写正确."},
      {"a price that is no number", [](Insert& in) { in.price = py::str("3000"); },
       kCastError},
      {"advanced that is no text", [](Insert& in) { in.advanced = py::int_(1); },
       kCastError},
  };
  // Every row starts from the valid defaults with account a, so only the fields set by the row are
  // broken.
  for (const auto& row : rows) {
    Insert in;
    in.account = a;
    row.set(in);
    const std::size_t before = Inserts();
    const std::string failure = FailureOf(*api, in);
    EXPECT_EQ(failure, row.error) << row.what;
    EXPECT_EQ(Inserts(), before) << row.what << ": nothing is sent";
  }
  // The INVALID entries of the tables are texts of the tables and pass.
  Insert in;
  in.account = a;
  in.direction = "INVALID";
  in.offset = "INVALID";
  EXPECT_EQ(FailureOf(*api, in), "");
  auto sent = core_->LastCommandOf<FutureInsert>();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->direction, marlo::future::kDirectionInvalid);
  EXPECT_EQ(sent->offset, marlo::future::kOffsetInvalid);
}

// From the table: a limit order without advanced is GFD; any market order or FAK/FOK is IOC; only
// FOK asks for the whole volume.
TEST_F(TradingApiTest, PriceTimeAndVolumeConditionsOfTheSentCommand) {
  auto api = MakeOne();
  const struct {
    bool market;
    const char* advanced;
    int price_type, time_condition, volume_condition;
  } rows[] = {
      {false, nullptr, marlo::future::kLimit, marlo::future::kGFD, marlo::future::kVolumeAny},
      {false, "FAK", marlo::future::kLimit, marlo::future::kIOC, marlo::future::kVolumeAny},
      {false, "FOK", marlo::future::kLimit, marlo::future::kIOC, marlo::future::kVolumeAll},
      {true, nullptr, marlo::future::kAny, marlo::future::kIOC, marlo::future::kVolumeAny},
      {true, "FAK", marlo::future::kAny, marlo::future::kIOC, marlo::future::kVolumeAny},
      {true, "FOK", marlo::future::kAny, marlo::future::kIOC, marlo::future::kVolumeAll},
  };
  for (const auto& row : rows) {
    Insert in;
    in.direction = "SELL";
    in.offset = "CLOSETODAY";
    in.volume = 4;
    // A Python int price is accepted and sent as the double 3001.0.
    in.price = row.market ? py::object(py::none()) : py::object(py::int_(3001));  // int accepted
    in.advanced = row.advanced ? py::object(py::str(row.advanced)) : py::object(py::none());
    auto node = Send(*api, in);
    ASSERT_TRUE(node && node->record);
    auto sent = core_->LastCommandOf<FutureInsert>();
    ASSERT_TRUE(sent);
    const std::string what = std::string(row.market ? "market " : "limit ") +
                             (row.advanced ? row.advanced : "None");
    EXPECT_EQ(sent->price_type, row.price_type) << what;
    EXPECT_EQ(sent->time_condition, row.time_condition) << what;
    EXPECT_EQ(sent->volume_condition, row.volume_condition) << what;
    if (row.market) {
      // A market order never writes limit_price, so it equals the value in a freshly built
      // FutureInsert.
      EXPECT_EQ(sent->limit_price, FutureInsert().limit_price) << what << ": left at its default";
    } else {
      EXPECT_EQ(sent->limit_price, 3001.0) << what;
    }
    EXPECT_EQ(sent->user_id, "acc");
    EXPECT_EQ(sent->unit_id, 0);
    EXPECT_EQ(sent->exchange_id, "DCE");
    EXPECT_EQ(sent->instrument_id, "m2205");
    EXPECT_EQ(sent->direction, marlo::future::kSell);
    EXPECT_EQ(sent->offset, marlo::future::kCloseToday);
    EXPECT_EQ(sent->volume, 4);
    // Every row sends the same 10000 ms timeout, whatever the price and advanced mode.
    EXPECT_EQ(sent->timeout_ms, 10000);
    // The returned node carries the id that the command-3 handler assigned to this insert.
    EXPECT_EQ(node->record->order_id, sent->order_id);
  }
}

// Among these exchanges, market orders pass only on DCE, CZCE and GFEX. FOK is refused only on
// CZCE, and FAK passes everywhere.
TEST_F(TradingApiTest, ExchangeListsOfMarketOrdersAndFok) {
  auto api = MakeOne();
  const struct {
    const char* symbol;
    bool market_ok, fok_ok;
  } rows[] = {
      {"SHFE.cu2201", false, true}, {"CFFEX.IF2201", false, true}, {"INE.sc2201", false, true},
      {"SSE.600000", false, true},  {"SZSE.000001", false, true},  {"DCE.m2205", true, true},
      {"CZCE.SR201", true, false},  {"GFEX.si2301", true, true},
  };
  for (const auto& row : rows) {
    Insert market;
    market.symbol = row.symbol;
    market.price = py::none();
    const std::string market_error = FailureOf(*api, market);
    EXPECT_EQ(market_error.empty(), row.market_ok) << row.symbol << " " << market_error;
    if (!row.market_ok) {
      EXPECT_EQ(market_error,
                std::string("value: ") + row.symbol + " 不支持市价单, 请使用 limit_price 参数指定价格.");
    }
    for (const char* advanced : {"FOK", "FAK"}) {
      Insert limit;
      limit.symbol = row.symbol;
      limit.advanced = py::str(advanced);
      // FAK is expected to pass on every exchange; FOK depends on the row.
      const bool ok = std::string(advanced) == "FAK" || row.fok_ok;
      EXPECT_EQ(FailureOf(*api, limit).empty(), ok) << row.symbol << " " << advanced;
    }
  }
}

// The subscription count is taken after construction, so only subscriptions made by the inserts
// are compared.
TEST_F(TradingApiTest, AQuoteNotYetReceivedIsSubscribedBeforeTheInsert) {
  auto api = MakeOne();
  const std::size_t subscriptions = core_->CommandsOf<marlo::md::SubscribeQuote>().size();
  Insert in;
  EXPECT_EQ(FailureOf(*api, in), "");
  // DCE.m2205 already has a received quote, so the insert sends no subscription.
  EXPECT_EQ(core_->CommandsOf<marlo::md::SubscribeQuote>().size(), subscriptions);
  in.symbol = kLateQuote;
  EXPECT_EQ(FailureOf(*api, in), "");
  // The late symbol brings exactly one new subscription naming it, and the insert still goes out
  // afterwards.
  auto quotes = core_->CommandsOf<marlo::md::SubscribeQuote>();
  ASSERT_EQ(quotes.size(), subscriptions + 1);
  EXPECT_EQ(quotes.back()->symbols.count(kLateQuote), 1u);
  auto sent = core_->LastCommandOf<FutureInsert>();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->instrument_id, "y2205");
}

// With a single account, the account argument is ignored entirely, even an int.
TEST_F(TradingApiTest, AccountChoice) {
  // One account: used whatever the argument holds.
  {
    auto api = MakeOne();
    for (py::object account : {py::object(py::none()), Sim("other"), py::object(py::int_(7))}) {
      Insert in;
      in.account = account;
      ASSERT_EQ(FailureOf(*api, in), "");
      EXPECT_EQ(core_->LastCommandOf<FutureInsert>()->user_id, "acc");
      EXPECT_EQ(api->GetAccountPtrFromPythonObject(account)->m_account_key, "acc");
    }
    // After Close, the next Make goes through the factory again, and core_ moves to the new core.
    api->Close();  // the next API object gets a fresh core
  }
  // Several accounts: the object's _account_key chooses.
  py::object a = Sim("a");
  py::object b = Sim("b");
  auto api = Make(py::list(py::make_tuple(a, b)));
  Insert in;
  in.account = b;
  ASSERT_EQ(FailureOf(*api, in), "");
  EXPECT_EQ(core_->LastCommandOf<FutureInsert>()->user_id, "b");
  in.account = Sim("c");
  EXPECT_EQ(FailureOf(*api, in), "value: 无该账户实例, 请确认账户实例参数 account 是否正确");
  in.account = py::int_(7);
  // An int has no _account_key, so the lookup raises a Python AttributeError instead of the "no
  // such account" text.
  EXPECT_EQ(FailureOf(*api, in).rfind("python: AttributeError", 0), 0u) << FailureOf(*api, in);
  // Each getter refuses None with the same invalid_argument when several accounts exist.
  for (const char* getter : {"account", "orders", "positions", "trades"}) {
    try {
      const std::string name = getter;
      if (name == "account") api->GetAccount(py::none(), 0);
      if (name == "orders") api->GetOrders(py::none(), 0);
      if (name == "positions") api->GetPositions(py::none(), 0);
      if (name == "trades") api->GetTrades(py::none(), 0);
      ADD_FAILURE() << getter << " chose an account";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "多账户模式下, 需要指定账户实例 account") << getter;
    }
  }
  // Each account hands out a reference to its own single orders map, the same one on every call.
  EXPECT_EQ(&api->GetOrders(a, 0), &api->GetOrders(a, 0));
  EXPECT_NE(&api->GetOrders(a, 0), &api->GetOrders(b, 0));
}

// Printing is on so that cancel notices can be captured line by line.
TEST_F(TradingApiTest, CancelTable) {
  auto api = MakeOne(/*disable_print=*/false);
  auto& account = *api->m_accounts.at("acc");
  core_->QueueRecord(OrderOf("acc", "traded", marlo::future::kFinished, 2, 0));
  core_->QueueRecord(OrderOf("acc", "cancelled", marlo::future::kFinished, 2, 1));
  core_->QueueRecord(OrderOf("acc", "alive", marlo::future::kAlive, 2, 2));
  // One step delivers the three queued orders into account acc.
  api->RunOnce(0.0);
  ASSERT_TRUE(account.GetOrder("alive"));

  const struct {
    py::object target;
    bool sent;
    const char* notice;
  } rows[] = {
      {py::str("traded"), false, "撤单失败, 原委托已全部成交"},
      {py::str("cancelled"), false, "撤单失败, 原委托已撤单或废单"},
      {py::str("alive"), true, nullptr},
      {py::str("unknown"), true, nullptr},
      {py::cast(account.GetOrder("traded")), false, "撤单失败, 原委托已全部成交"},
      {py::cast(account.GetOrder("alive")), true, nullptr},
  };
  for (const auto& row : rows) {
    const std::size_t before = core_->CommandsOf<FutureCancel>().size();
    // A fresh capture per row, so each row's lines are checked on their own.
    testing_support::PythonPrintCapture capture;
    api->CancelOrder(row.target, py::none());
    const auto sent = core_->CommandsOf<FutureCancel>();
    EXPECT_EQ(sent.size(), before + (row.sent ? 1 : 0)) << py::str(row.target).cast<std::string>();
    if (row.sent) {
      // An Order object is expected to be cancelled by its order_id, a string by itself.
      EXPECT_EQ(sent.back()->order_id, row.target.attr("__class__").attr("__name__")
                                                   .cast<std::string>() == "Order"
                                           ? row.target.attr("order_id").cast<std::string>()
                                           : row.target.cast<std::string>());
      EXPECT_EQ(sent.back()->user_id, "acc");
    }
    const auto lines = capture.Lines();
    if (row.notice) {
      ASSERT_EQ(lines.size(), 1u);
      // Only the end of the line is compared, so whatever precedes the notice on that line is not
      // checked.
      EXPECT_EQ(lines[0].substr(lines[0].size() - std::string(row.notice).size()), row.notice);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  // A refused cancel becomes a notice, not an error.
  core_->QueueOutcome(4, ScriptedOutcome::Failure(1, "已撤单"));
  {
    testing_support::PythonPrintCapture capture;
    api->CancelOrder(py::str("alive"), py::none());
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_NE(capture.Lines()[0].find("撤单失败, 委托单号:alive, 已撤单"), std::string::npos);
  }
  try {
    api->CancelOrder(py::none(), py::none());
    ADD_FAILURE() << "None cancelled";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "撤单失败, 委托或委托单号不能为空.");
  }
  // A non-string, non-Order target fails conversion and raises cast_error directly.
  EXPECT_THROW(api->CancelOrder(py::int_(5), py::none()), py::cast_error);
}

TEST_F(TradingApiTest, GettersHandOutTheAccountsRecordsAndMaps) {
  auto api = MakeOne();
  Insert in;
  auto order = Send(*api, in);
  ASSERT_TRUE(order);
  const auto& orders = api->GetOrders(py::none(), 0);
  EXPECT_EQ(orders.size(), 1u);
  EXPECT_EQ(api->GetOrder(order->record->order_id, py::none(), 0), order);
  // The unit argument does not affect the lookup by order id.
  EXPECT_EQ(api->GetOrder(order->record->order_id, py::none(), 5), order);  // unit not used
  EXPECT_EQ(api->GetOrder("nope", py::none(), 0), nullptr);
  EXPECT_EQ(api->GetTrade("nope", py::none(), 0), nullptr);
  auto account = api->GetAccount(py::none(), 0);
  ASSERT_TRUE(account && account->record);
  EXPECT_EQ(account->record->currency, "CNY");
  auto position = api->GetPosition("DCE.m2205", py::none(), 0);
  ASSERT_TRUE(position && position->record);
  EXPECT_EQ(position->record->symbol(), "DCE.m2205");
  Send(*api, in);
  // The reference taken earlier sees the second order, so the map is not a copy.
  EXPECT_EQ(orders.size(), 2u) << "the map is the live one";
  EXPECT_TRUE(api->GetTrades(py::none(), 0).empty());
  const auto& positions = api->GetPositions(py::none(), 0);
  ASSERT_EQ(positions.size(), 1u) << "the empty position stored by the single getter";
  EXPECT_EQ(positions.begin()->first, "DCE.m2205");
}

TEST_F(TradingApiTest, TradingUnitsOfTheFirstAccount) {
  // Accounts are passed as b then a. The units come from a's positions only: b's unit 7 is not
  // listed.
  auto api = Make(py::list(py::make_tuple(Sim("b"), Sim("a"))));
  auto position = [](const std::string& account, int unit, const std::string& symbol) {
    auto record = std::make_shared<marlo::future::Position>();
    record->user_key = account;
    record->unit_id = unit;
    record->exchange_id = "SHFE";
    record->instrument_id = symbol;
    return record;
  };
  core_->QueueRecord(position("a", 3, "cu2201"));
  core_->QueueRecord(position("a", 1, "cu2201"));
  core_->QueueRecord(position("a", 3, "cu2202"));
  core_->QueueRecord(position("a", 0, "cu2203"));
  core_->QueueRecord(position("b", 7, "cu2201"));
  api->RunOnce(0.0);
  // a's units 3, 1, 3 and 0 give {1, 3}: unit 0 is left out, duplicates merge, and the result is
  // in ascending order.
  EXPECT_EQ(api->GetTradingUnits(), (std::vector<int32_t>{1, 3}));

  // "ALL" and 0 both become a delete of unit 0 on account a; 42 is passed through unchanged.
  api->DeleteTradingUnits(py::str("ALL"));
  api->DeleteTradingUnits(py::int_(0));
  api->DeleteTradingUnits(py::int_(42));
  const std::vector<std::pair<std::string, int>> expected = {{"a", 0}, {"a", 0}, {"a", 42}};
  EXPECT_EQ(core_->TradingUnitDeletes(), expected);
  // -1 and 100 are out of range and refused before anything is sent.
  for (int unit : {-1, 100}) {
    try {
      api->DeleteTradingUnits(py::int_(unit));
      ADD_FAILURE() << unit;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.");
    }
  }
  // A string, a float or None fails conversion, so the delete count stays at 3.
  for (py::object bad : {py::object(py::str("3")), py::object(py::float_(3.0)),
                         py::object(py::none())}) {
    EXPECT_THROW(api->DeleteTradingUnits(bad), py::cast_error);
  }
  EXPECT_EQ(core_->TradingUnitDeletes().size(), 3u);
}

// The symbol is checked before the account kind, with the same text as the insert check; a
// simulated account is then refused.
TEST_F(TradingApiTest, MarginRatesOnlyOnDirectCtp) {
  auto api = MakeOne();
  try {
    api->GetMarginRates("DCE.nope", py::none());
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string("value: ") + e.what(), kFirstSymbolError);
  }
  try {
    api->GetMarginRates("DCE.m2205", py::none());
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "保证金率查询暂时仅支持直连 CTP 柜台使用.");
  }
}

TEST_F(TradingApiTest, AMarginRateRefusalAfterTheObjectIsGoneIsStillPrinted) {
  // Another object keeps the core open after the CTP account's object is gone.
  auto other = MakeOne();
  auto api = Make(accounts.attr("BexaCtp")("tcp://127.0.0.1:1", "b", "a", "c", "u", "p", 0),
                  /*disable_print=*/false);
  // The rate arrives in the first step, the query's refusal finishes in a later one: the call
  // has returned by then, and here its object is gone too.
  auto rate = std::make_shared<marlo::future::Rate>();
  rate->user_key = "u";
  rate->instrument_id = "m2205";
  rate->margins.push_back({1.0, 0.08});
  // The refusal of query 13 is held back one step, so it finishes only after GetMarginRates has
  // returned with the rate that arrived in the first step.
  core_->QueueOutcome(13, ScriptedOutcome::Failure(1, "柜台繁忙").After(1));
  core_->QueueRecord(rate);
  // The first entry of the returned rates is 0.08, the second value of the queued margin pair.
  EXPECT_EQ(api->GetMarginRates("DCE.m2205", py::none())[0], 0.08);
  api.reset();
  testing_support::PythonPrintCapture capture;
  // Two steps are run so the delayed refusal is processed; it must be printed exactly once, even
  // though its object is gone.
  core_->RunOnce(0);
  core_->RunOnce(0);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" - 合约保证金率查询失败,柜台繁忙"), std::string::npos) << lines[0];
  other->Close();
}

}  // namespace
