// Tests of the account base class against the scripted core: trading-unit resolution, per-unit
// views and their cache, placeholder records, single-record lookups, calls before attachment.
#include <filesystem>
#include <stdexcept>

#include "accounts/bexa_ctp.h"
#include "accounts/bexa_sim.h"
#include "accounts_fixture.h"
#include "common/common.h"

namespace accounts_test {
namespace {

using BexaSdk2::BexaBaseAccount;

// A kind that only keys itself; its login is not the point of these tests.
class KeyedAccount : public BexaBaseAccount {
 public:
  KeyedAccount(const std::string& key, int default_unit) {
    m_account_key = key;
    m_kind = 2;
    m_req_login = std::make_shared<marlo::future::ReqLogin>();
    m_req_login->backend = 3;
    EnableTradingUnit(default_unit);
  }
  void Login() override {}
};

// Enabling trading units creates ".bexasdk2/data" beside the running executable (the test
// binary's build directory). The tests leave it there: the entries of the suite run as parallel
// processes that share it, and one removing it would pull it from under another.

constexpr char kRange[] = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.";
constexpr char kSim[] = "本地模拟账户 BexaSim 暂不支持交易单元功能.";
constexpr char kOff[] = "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.";

TEST(TradingUnitTest, ResolutionTable) {
  KeyedAccount plain("a", 0);
  KeyedAccount seven("b", 7);
  BexaSdk2::BexaSim sim(10000000.0, "s");
  struct Case {
    BexaBaseAccount* account;
    int unit;
    int expected;       // when no error
    const char* error;  // nullptr when resolved
  } cases[] = {
      {&plain, 0, 0, nullptr},   {&seven, 0, 7, nullptr},  {&seven, 3, 3, nullptr},
      {&seven, 99, 99, nullptr}, {&plain, 100, 0, kRange}, {&plain, -1, 0, kRange},
      {&seven, 100, 0, kRange},  {&sim, 3, 0, kSim},       {&sim, 0, 0, nullptr},
      {&sim, 100, 0, kRange},    {&plain, 3, 0, kOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account->m_account_key + " unit " + std::to_string(c.unit));
    if (c.error) {
      try {
        c.account->GetCurrentUnitID(c.unit);
        ADD_FAILURE() << "no error";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    } else {
      EXPECT_EQ(c.account->GetCurrentUnitID(c.unit), c.expected);
    }
  }
  EXPECT_TRUE(seven.IsEnableTradeUnit());
  EXPECT_FALSE(plain.IsEnableTradeUnit());
}

TEST(TradingUnitTest, DefaultUnitMakesTheDatabasePathUnderTheExecutableDirectory) {
  BexaSdk2::TradingUnit none;
  EXPECT_EQ(none.GetTradeUnitPath(), "");
  EXPECT_FALSE(none.IsEnable());
  KeyedAccount zero("z", 0);
  EXPECT_EQ(zero.m_trading_unit->GetTradeUnitPath(), "");

  BexaSdk2::TradingUnit unit;
  unit.EnableTradingUnit(5);
  const auto dir = BexaSdk2::exe_path() / ".bexasdk2/data";
  EXPECT_EQ(unit.GetTradeUnitPath(), (dir / "trade_unit.db").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(unit.GetDefaultUnitID(), 5);
  for (int bad : {0, -3, 100}) {
    BexaSdk2::TradingUnit refused;
    EXPECT_THROW(refused.EnableTradingUnit(bad), std::invalid_argument) << bad;
    EXPECT_EQ(refused.GetTradeUnitPath(), "");
  }
  EXPECT_THROW(BexaSdk2::BexaCtp("", "", "", "", "u", "p", 100), std::invalid_argument);
}

TEST_F(AccountsTest, PerUnitViewsSeparateAccountsUnitsAndCurrencies) {
  KeyedAccount a("a", 0);
  KeyedAccount b("b", 5);
  Attach(a);
  Attach(b);
  for (int unit : {0, 3, 5}) {
    const std::string id = std::to_string(unit);
    core_->QueueRecord(MakeOrder("a", "oa" + id, unit));
    core_->QueueRecord(MakeOrder("b", "ob" + id, unit));
    auto trade = std::make_shared<marlo::future::Trade>();
    trade->user_key = "a";
    trade->exchange_trade_id = "ta" + id;
    trade->unit_id = unit;
    core_->QueueRecord(trade);
    core_->QueueRecord(MakePosition("a", unit, "SHFE", "cu220" + id));
    core_->QueueRecord(MakePosition("b", unit, "DCE", "m220" + id));
    core_->QueueRecord(MakeAccount("a", unit, "CNY", 100.0 + unit));
  }
  core_->QueueRecord(MakeAccount("a", 3, "USD", 7.0));
  core_->QueueRecord(MakeAccount("b", 5, "USD", 7.0));
  core_->RunOnce(0);

  auto keys = [](const auto& map) {
    std::vector<std::string> out;
    for (const auto& entry : map) out.push_back(entry.first);
    return out;
  };
  using V = std::vector<std::string>;
  // Account without units: unit 0 is every unit for orders and trades, unit 0 only otherwise.
  EXPECT_EQ(keys(a.GetOrders(0)), (V{"oa0", "oa3", "oa5"}));
  EXPECT_EQ(keys(a.GetTrades(0)), (V{"ta0", "ta3", "ta5"}));
  EXPECT_EQ(keys(a.GetPositions(0)), (V{"SHFE.cu2200"}));
  EXPECT_DOUBLE_EQ(a.GetAccount(0)->record->balance, 100.0);
  // Account with default unit 5: 0 resolves to 5, and the same cached view serves both.
  EXPECT_EQ(keys(b.GetOrders(0)), (V{"ob5"}));
  EXPECT_EQ(&b.GetOrders(0), &b.GetOrders(5));
  EXPECT_EQ(b.m_order_views.size(), 1u);
  EXPECT_EQ(b.m_order_views.count("b|5"), 1u);
  EXPECT_EQ(keys(b.GetOrders(3)), (V{"ob3"}));
  EXPECT_EQ(keys(b.GetPositions(3)), (V{"DCE.m2203"}));
  // An account record in another currency: the unit's view holds a record, but not the CNY one.
  EXPECT_THROW(b.GetAccount(5), std::out_of_range);
  EXPECT_DOUBLE_EQ(a.GetAccount(0)->record->balance, 100.0);
  // Views stay live: a later order appears in the cached view.
  const auto& orders = a.GetOrders(0);
  core_->QueueRecord(MakeOrder("a", "late", 3));
  core_->RunOnce(0);
  EXPECT_EQ(orders.count("late"), 1u);
  EXPECT_EQ(b.GetOrders(0).count("late"), 0u);
  // A refused unit caches nothing.
  EXPECT_THROW(a.GetOrders(3), std::invalid_argument);
  EXPECT_EQ(a.m_order_views.size(), 1u);
}

TEST_F(AccountsTest, PlaceholderPositionAndAccount) {
  KeyedAccount a("a", 0);
  Attach(a);
  auto instrument = std::make_shared<marlo::md::Instrument>();
  instrument->symbol = "SHFE.cu2201";
  instrument->exchange_id = "SHFE";
  instrument->instrument_id = "cu2201";
  core_->QueueRecord(instrument);
  core_->RunOnce(0);

  auto position = a.GetPosition("SHFE.cu2201", 0);
  ASSERT_TRUE(position && position->record);
  EXPECT_EQ(position->record->user_key, "a");
  EXPECT_EQ(position->record->investor_id, "a");
  EXPECT_EQ(position->record->exchange_id, "SHFE");
  EXPECT_EQ(position->record->instrument_id, "cu2201");
  EXPECT_EQ(position->record->long_leg_1.volume_today, 0);
  EXPECT_EQ(position->record->instrument.key, "SHFE.cu2201");
  EXPECT_EQ(position->record->instrument.node, Node<marlo::md::Instrument>("SHFE.cu2201"));
  EXPECT_EQ(a.GetPosition("SHFE.cu2201", 0), position);
  EXPECT_EQ(a.GetPositions(0).count("SHFE.cu2201"), 1u);
  // A symbol absent from the store: the link has no node, nothing fails.
  auto absent = a.GetPosition("DCE.none", 0);
  ASSERT_TRUE(absent && absent->record);
  EXPECT_FALSE(absent->record->instrument.node);

  auto account = a.GetAccount(0);
  ASSERT_TRUE(account && account->record);
  EXPECT_EQ(account->record->currency, "CNY");
  EXPECT_EQ(account->record->investor_id, "a");
  EXPECT_EQ(account->record->unit_id, 0);
  EXPECT_EQ(account->record->balance, 0.0);
  EXPECT_EQ(a.GetAccount(0), account);
  // The real record replaces the placeholder in the same node.
  core_->QueueRecord(MakeAccount("a", 0, "CNY", 55.0));
  core_->RunOnce(0);
  EXPECT_DOUBLE_EQ(account->record->balance, 55.0);
}

TEST_F(AccountsTest, SingleRecordLookups) {
  KeyedAccount a("a", 0);
  Attach(a);
  core_->QueueRecord(MakeOrder("a", "7", 0));
  auto trade = std::make_shared<marlo::future::Trade>();
  trade->user_key = "a";
  trade->exchange_trade_id = "t1";
  core_->QueueRecord(trade);
  auto stock_trade = std::make_shared<marlo::security::Trade>();
  stock_trade->user_key = "a";
  stock_trade->trade_id = "st";
  core_->QueueRecord(stock_trade);
  auto stock_order = std::make_shared<marlo::security::Order>();
  stock_order->user_key = "a";
  stock_order->order_id = "so";
  core_->QueueRecord(stock_order);
  auto stock_position = std::make_shared<marlo::security::Position>();
  stock_position->user_key = "a";
  stock_position->exchange_id = "SSE";
  stock_position->instrument_id = "600000";
  core_->QueueRecord(stock_position);
  auto stock_account = std::make_shared<marlo::security::Account>();
  stock_account->user_key = "a";
  stock_account->currency = "CNY";
  core_->QueueRecord(stock_account);
  core_->RunOnce(0);

  EXPECT_TRUE(a.GetOrder("7"));
  EXPECT_FALSE(a.GetOrder("a|7"));
  EXPECT_TRUE(a.GetTrade("t1"));
  EXPECT_TRUE(a.GetStockOrder("so"));
  EXPECT_TRUE(a.GetStockTrade("a|st"));
  EXPECT_FALSE(a.GetStockTrade("st"));
  EXPECT_TRUE(a.GetStockPosition("SSE.600000"));
  EXPECT_TRUE(a.GetStockAccount());
  EXPECT_EQ(a.GetStockOrders().size(), 1u);
  EXPECT_EQ(a.GetStockTrades().size(), 1u);
  EXPECT_EQ(a.GetStockPositions().size(), 1u);
  EXPECT_FALSE(a.GetOrder("missing"));
}

TEST(AccountBeforeAttachTest, CallsBeforeAttachmentRaiseInsteadOfCrashing) {
  KeyedAccount a("a", 0);
  EXPECT_THROW(a.GetOrders(0), std::runtime_error);
  EXPECT_THROW(a.GetAccount(0), std::runtime_error);
  EXPECT_THROW(a.GetPosition("SHFE.cu2201", 0), std::runtime_error);
  EXPECT_THROW(a.GetOrder("1"), std::runtime_error);
  EXPECT_THROW(a.GetStockOrders(), std::runtime_error);
  EXPECT_THROW(a.InsertOrder(std::make_shared<marlo::future::InsertOrder>(), [](const std::string&) {}),
               std::runtime_error);
  EXPECT_THROW(a.CancelOrder("1", [](const std::string&) {}), std::runtime_error);
  EXPECT_THROW(a.SubscribeNotice([](const std::string&) {}), std::runtime_error);
  BexaSdk2::BexaSim sim(1.0, "");
  EXPECT_THROW(sim.SetMargin("SHFE.cu2201", 1.0), std::runtime_error);
  EXPECT_THROW(sim.GetMargin("SHFE.cu2201"), std::runtime_error);
  EXPECT_THROW(sim.GetCommission("SHFE.cu2201", "ALL"), std::runtime_error);
}

}  // namespace
}  // namespace accounts_test
