// Tests of the strategy tools' Python side over the scripted core, with a recording market maker
// and recording agents: construction order, configuration conversions, status, cancel, the
// price modes, agent sharing and account choice, and the stepping order.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/scripted_api_fixture.h"
#include "accounts/account_binding.h"
#include "accounts/bexa_base_account.h"
#include "accounts/bexa_sim.h"
#include "api/api_data.h"
#include "api/api_impl.h"
#include "core/engine/scripted_core.h"
#include "marlo/commands.h"
#include "marlo/extension.h"
#include "marlo/future_records.h"
#include "marlo/md_records.h"
#include "marlo/time.h"
#include "strategy/binding.h"
#include "strategy/market_maker.h"
#include "strategy/target_pos_task.h"
#include "strategy/target_pos_task_binding.h"

namespace py = pybind11;

// The classes the tests hand to Python. Types another test module registered already are not
// registered twice.
PYBIND11_EMBEDDED_MODULE(strategy_tools_test, m) {
  // pybind11 refuses a second registration of the same C++ type, so the account classes are bound
  // here only when no other test module has bound them already.
  if (!py::detail::get_type_info(typeid(BexaSdk2::BexaBaseAccount))) BexaSdk2::BindAccounts(m);
  if (!py::detail::get_type_info(typeid(BexaSdk2::BexaPythonApi))) {
    // Bound with a shared_ptr holder, so MakeApi can hand a shared_ptr to Python and Api can cast
    // the object back to the same shared_ptr.
    py::class_<BexaSdk2::BexaPythonApi, std::shared_ptr<BexaSdk2::BexaPythonApi>>(m, "BexaApi");
  }
  BexaSdk2::BindingBexaMarketMaker(m);
  BexaSdk2::BindingTargetPosTask(m);
}

namespace {

using BexaSdk2::BexaApiData;
using BexaSdk2::BexaMarketMaker;
using BexaSdk2::BexaPythonApi;
using BexaSdk2::BexaTargetPosTask;
using marlo::core::ScriptedCore;
using marlo::core::ScriptedOutcome;
using marlo::extension::MarketMakerStrategy;
using marlo::extension::TargetPosAgent;

constexpr int64_t kMockNow = 1638322205250000000;  // 2021-12-01 09:30:05.250 at UTC+8
constexpr char kSymbol[] = "SHFE.cu2201";
constexpr char kOtherSymbol[] = "SHFE.au2206";
// The text pybind11 gives a failed Python-to-C++ conversion when built without debug details.
// Cases compare it exactly.
constexpr char kCastError[] =
    "Unable to cast Python instance to C++ type (compile in debug mode for details)";

// A quote for `symbol`, split at its first dot. "SHFE.cu2201" gives exchange "SHFE" and instrument
// "cu2201", with bid and ask one 10-point tick either side of the last price.
std::shared_ptr<marlo::md::Instrument> Instrument(const std::string& symbol) {
  auto quote = std::make_shared<marlo::md::Instrument>();
  const auto dot = symbol.find('.');
  quote->symbol = symbol;
  quote->exchange_id = symbol.substr(0, dot);
  quote->instrument_id = symbol.substr(dot + 1);
  quote->price_tick = 10.0;
  quote->last_price = 70000.0;
  quote->bid_price1 = 69990.0;
  quote->ask_price1 = 70010.0;
  quote->datetime = kMockNow;
  quote->trading_day = "20211201";
  return quote;
}

// A minimal order record that the scripted core can be given, to make an order of `account` appear
// as alive or finished.
std::shared_ptr<marlo::future::Order> OrderRecord(const std::string& account,
                                                  const std::string& order_id,
                                                  marlo::future::OrderStatus status) {
  auto order = std::make_shared<marlo::future::Order>();
  order->user_key = account;
  order->order_id = order_id;
  order->exchange_id = "SHFE";
  order->instrument_id = "cu2201";
  order->status = status;
  return order;
}

// A market-making strategy that records what the system does to it.
class RecordingStrategy : public MarketMakerStrategy {
 public:
  // Starting values that SetUp code never writes. The first test checks that they are still there
  // after the maker starts the strategy.
  explicit RecordingStrategy(BexaPythonApi* api) : m_api(api) {
    spread_limit = 100;
    price_limit = 1;
  }
  void RunOnce() override {
    log.push_back("RunOnce");
    // The hook gets the log size after this entry. In the cancel test the Stop entry comes first,
    // so the second RunOnce sees 3.
    if (on_run) on_run(static_cast<int>(log.size()));
  }
  // Records the values the strategy holds at the moment Start is called, and whether it is already
  // in the API's market maker list. The first test expects it not to be listed yet.
  void Start(const std::string& account_key) override {
    bool registered = false;
    for (const auto& s : m_api->m_market_makers) registered = registered || s.get() == this;
    // A dash stands for a missing quote node or record.
    const std::string symbol = quote && quote->record ? quote->record->symbol : "-";
    log.push_back("Start " + account_key + " quote=" + symbol +
                  " spread2=" + std::to_string(quote_spread_2) +
                  " volume2=" + std::to_string(quote_volume_2) +
                  " net=" + std::to_string(net_position_limit) +
                  " profit=" + std::to_string(static_cast<int>(close_profit_limit)) +
                  " registered=" + std::to_string(registered));
    // GetStatus and the status tests read this flag, and Stop clears it again.
    running = true;
  }
  void Stop(const std::string& reason) override {
    log.push_back("Stop " + reason);
    running = false;
  }
  std::vector<std::string> log;
  std::function<void(int)> on_run;

 private:
  // A raw pointer taken from current_api at creation; the API object owns the strategy's lifetime,
  // not this class.
  BexaPythonApi* m_api;
};

// A target-position agent that records its settings, targets and steps.
class RecordingAgent : public TargetPosAgent {
 public:
  void SetTargetVolume(int volume) override { targets.push_back(volume); }
  // Counts the step and appends this agent's name to a shared log, so one log shows the order in
  // which the API steps all agents. The result is returned as is; -1 is used below as a failure.
  int RunOnce() override {
    ++steps;
    if (step_log) step_log->push_back(name);
    return result;
  }
  const std::string& ErrorMessage() const override { return error; }

  std::string account, symbol, price, priority, name;
  int unit = 0;
  PriceFunction price_function;
  std::vector<int> targets;
  int steps = 0;
  int result = 0;
  std::string error;
  // Not owned; it points at a vector local to the ordering test.
  std::vector<std::string>* step_log = nullptr;
};

// SetUp installs three factories that capture `this`, so each test sees every core, strategy and
// agent that its code makes. TearDown removes them again so nothing leaks into the next test.
class StrategyToolsTest : public ::testing::Test {
 public:
  void SetUp() override {
    module = py::module_::import("strategy_tools_test");
    BexaApiData::SetCoreFactory([this](const marlo::BexaApiOptions& options, structlog::Logger*) {
      auto core = scripted_api::ReadyCore(options);
      // Both symbols are queued for every new core, so makers and tasks on either one find their
      // quote, while a symbol such as SHFE.xx9999 stays unknown.
      core->QueueRecord(Instrument(kSymbol));
      core->QueueRecord(Instrument(kOtherSymbol));
      cores.push_back(core);
      return core;
    });
    BexaMarketMaker::SetStrategyFactory([this](std::shared_ptr<marlo::BexaApi>) {
      ++strategies_made;
      // Uses current_api, so a maker must be built after MakeApi has run.
      auto strategy = std::make_shared<RecordingStrategy>(current_api);
      // Only the most recent strategy is kept; the tests make one maker before reading it.
      strategy_ = strategy;
      return strategy;
    });
    BexaPythonApi::SetTargetPosAgentFactory(
        [this](std::shared_ptr<marlo::BexaApi>, const std::string& account,
               const std::string& symbol, int unit, const std::string& price,
               const std::string& priority, TargetPosAgent::PriceFunction function) {
          // Copies every factory argument onto the agent so that the tests can read what the task
          // passed down.
          auto agent = std::make_shared<RecordingAgent>();
          agent->account = account;
          agent->symbol = symbol;
          agent->unit = unit;
          agent->price = price;
          agent->priority = priority;
          agent->price_function = std::move(function);
          agents.push_back(agent);
          return agent;
        });
  }

  void TearDown() override {
    BexaMarketMaker::SetStrategyFactory(nullptr);
    // A test that set a clock would otherwise leave it in place for the next test.
    BexaMarketMaker::SetClock(nullptr);
    BexaPythonApi::SetTargetPosAgentFactory(nullptr);
    BexaApiData::CloseCore(BexaApiData::GetBexaApi());
    BexaApiData::SetCoreFactory(nullptr);
    marlo::MockDateTime(0);
  }

  // An API object over a scripted core; `accounts` None gives the default simulated account.
  py::object MakeApi(py::object accounts = py::none()) {
    // Arguments as a script would give them, with kMockNow as the mock time of this live API.
    py::object auth = py::str("user,password");
    py::object none = py::none();
    py::object no = py::bool_(false);
    auto api = std::make_shared<BexaPythonApi>(accounts, auth, none, no, no, true, "", 1, kMockNow);
    // Recorded before the cast so the strategy factory can give its strategy this API.
    current_api = api.get();
    return py::cast(api);
  }
  BexaPythonApi& Api(const py::object& api) { return *api.cast<std::shared_ptr<BexaPythonApi>>(); }
  // Calling the registered Python type rather than a C++ constructor makes the account a real
  // Python instance, as a script's account would be.
  py::object Sim(const std::string& key, int default_unit = 0) {
    // The registered class, whichever test module registered it.
    py::object sim = py::type::of<BexaSdk2::BexaSim>()(10000000.0, key);
    auto account = sim.cast<std::shared_ptr<BexaSdk2::BexaBaseAccount>>();
    // Zero means no default trading unit is enabled on the account.
    if (default_unit) account->EnableTradingUnit(default_unit);
    return sim;
  }
  ScriptedCore& Core() { return *cores.back(); }
  // A Python list of two accounts, which makes the API run in multi-account mode.
  static py::object Pair(py::object first, py::object second) {
    py::list list;
    list.append(first);
    list.append(second);
    return std::move(list);
  }

  // The text of the exception that `call` raises ("" when none); a Python error is given as
  // "<type name>: <text>".
  template <typename F>
  static std::string ErrorOf(F&& call) {
    try {
      call();
    } catch (py::error_already_set& e) {
      const std::string type = py::str(e.type().attr("__name__"));
      return type + ": " + py::str(e.value()).cast<std::string>();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  py::module_ module;
  std::vector<std::shared_ptr<ScriptedCore>> cores;
  BexaPythonApi* current_api = nullptr;
  int strategies_made = 0;
  std::shared_ptr<RecordingStrategy> strategy_;
  std::vector<std::shared_ptr<RecordingAgent>> agents;
};

// ---------------------------------------------------------------- market maker

TEST_F(StrategyToolsTest, MarketMakerIsStartedWithItsStartingValuesThenRegistered) {
  py::object api = MakeApi();
  BexaMarketMaker maker(api, kSymbol);
  ASSERT_TRUE(strategy_);
  // The Start entry shows 1 for both second-level values, a limit of 100 and a profit limit of
  // 10000 at start, and registered=0. Afterwards the second-level fields read 0 and the strategy
  // appears in the list, so registration follows Start.
  EXPECT_EQ(strategy_->log, (std::vector<std::string>{"Start BEXASIM quote=SHFE.cu2201 spread2=1 "
                                                      "volume2=1 net=100 profit=10000 registered=0"}));
  EXPECT_EQ(strategy_->quote_spread_2, 0);
  EXPECT_EQ(strategy_->quote_volume_2, 0);
  EXPECT_EQ(strategy_->spread_limit, 100);  // the values the strategy was created with stay
  EXPECT_EQ(strategy_->price_limit, 1);
  EXPECT_EQ(strategy_->quote_spread, 0);
  EXPECT_EQ(maker.m_account_key, "BEXASIM");
  EXPECT_EQ(maker.m_strategy, strategy_);
  auto& db = *Core().GetNodeDb();
  // The strategy's quote is the very node the core's first reader holds for the symbol, not a
  // copy.
  EXPECT_EQ(strategy_->quote, db.readers.front()->GetRecords<marlo::md::Instrument>().at(kSymbol));
  ASSERT_EQ(Api(api).m_market_makers.size(), 1u);
  EXPECT_EQ(Api(api).m_market_makers[0], strategy_);

  // Registering the same strategy again keeps one entry; a second maker adds its own.
  Api(api).AddMarketMakerStrategy(strategy_);
  EXPECT_EQ(Api(api).m_market_makers.size(), 1u);
  BexaMarketMaker second(api, kOtherSymbol);
  EXPECT_EQ(Api(api).m_market_makers.size(), 2u);
}

TEST_F(StrategyToolsTest, MarketMakerConstructionFailuresLeaveTheListAlone) {
  py::object two = MakeApi(Pair(Sim("a"), Sim("b")));
  // With two accounts the maker refuses before asking the factory for a strategy, so none is made
  // and none is registered.
  EXPECT_EQ(ErrorOf([&] { BexaMarketMaker(two, kSymbol); }), "做市模块暂不支持多账户模式");
  EXPECT_EQ(strategies_made, 0);
  EXPECT_TRUE(Api(two).m_market_makers.empty());
  // Closed before the next MakeApi, so only one API runs on the core at a time.
  Api(two).Close();

  py::object api = MakeApi();
  // A Python str in place of the API object fails on the cast.
  EXPECT_EQ(ErrorOf([&] { BexaMarketMaker(py::str("api"), kSymbol); }), kCastError);
  EXPECT_EQ(strategies_made, 0);
  EXPECT_TRUE(Api(api).m_market_makers.empty());
}

// Each case writes one keyword dictionary (a Python expression) into a fresh strategy and reads
// back one field.
TEST_F(StrategyToolsTest, SetMarketMakerConvertsEachKeyOrRaisesAfterTheKeysBeforeIt) {
  py::object api = MakeApi();
  BexaMarketMaker maker(api, kSymbol);
  auto& s = *strategy_;
  // Reads one field as text. Doubles go through std::to_string and so show six decimals, for
  // example 5000 becomes "5000.000000".
  auto text = [&](const std::string& field) -> std::string {
    const std::map<std::string, std::function<std::string()>> read = {
        {"quote_spread", [&] { return std::to_string(s.quote_spread); }},
        {"quote_volume", [&] { return std::to_string(s.quote_volume); }},
        {"quote_spread_2", [&] { return std::to_string(s.quote_spread_2); }},
        {"quote_volume_2", [&] { return std::to_string(s.quote_volume_2); }},
        {"min_position_volume", [&] { return std::to_string(s.min_position_volume); }},
        {"bid_min_volume", [&] { return std::to_string(s.bid_min_volume); }},
        {"ask_min_volume", [&] { return std::to_string(s.ask_min_volume); }},
        {"use_quote_command", [&] { return std::to_string(s.use_quote_command); }},
        {"spread_limit", [&] { return std::to_string(s.spread_limit); }},
        {"price_limit", [&] { return std::to_string(s.price_limit); }},
        {"net_position_limit", [&] { return std::to_string(s.net_position_limit); }},
        {"close_profit_limit", [&] { return std::to_string(s.close_profit_limit); }},
        {"move_speed_limit", [&] { return std::to_string(s.move_speed_limit); }},
        {"pause_seconds_when_trade", [&] { return std::to_string(s.pause_seconds_when_trade); }},
        {"run_hedge", [&] { return std::to_string(s.run_hedge); }},
        {"hedge_instrument_id", [&] { return s.hedge_instrument_id; }},
        {"hedge_order_max_price_adjust",
         [&] { return std::to_string(s.hedge_order_max_price_adjust); }},
    };
    return read.at(field)();
  };
  const struct {
    const char* kwargs;
    const char* field;
    const char* value;  // the field afterwards
    const char* error;  // "" when the call succeeds
  } cases[] = {
      {"dict(quote_spread=2)", "quote_spread", "2", ""},
      {"dict(quote_volume=3)", "quote_volume", "3", ""},
      {"dict(quote_spread_2=4, quote_volume_2=5)", "quote_volume_2", "5", ""},
      {"dict(min_position_volume=1, bid_min_volume=2, ask_min_volume=3)", "ask_min_volume", "3", ""},
      {"dict(spread_limit=7, price_limit=2)", "price_limit", "2", ""},
      {"dict(net_position_limit=9)", "net_position_limit", "9", ""},
      {"dict(hedge_order_max_price_adjust=-3)", "hedge_order_max_price_adjust", "-3", ""},
      {"dict(use_quote_command=1)", "use_quote_command", "1", ""},
      {"dict(use_quote_command=None)", "use_quote_command", "0", ""},
      {"dict(run_hedge=True)", "run_hedge", "1", ""},
      {"dict(close_profit_limit=5000)", "close_profit_limit", "5000.000000", ""},
      {"dict(move_speed_limit=2.5)", "move_speed_limit", "2.500000", ""},
      {"dict(pause_seconds_when_trade=1.5)", "pause_seconds_when_trade", "1.500000", ""},
      {"dict(hedge_instrument_id='SHFE.cu2202')", "hedge_instrument_id", "SHFE.cu2202", ""},
      {"dict(hedge_instrument_id=b'cu2203')", "hedge_instrument_id", "cu2203", ""},
      {"dict()", "quote_spread", "2", ""},
      {"dict(quote_spreads=8)", "quote_spread", "2", ""},  // an unknown key is ignored
      // Refused values; what was written before stays.
      {"dict(use_quote_command='yes')", "use_quote_command", "0", kCastError},
      {"dict(quote_spread=2.0)", "quote_spread", "2", kCastError},
      {"dict(quote_spread='3')", "quote_spread", "2", kCastError},
      {"dict(quote_spread=2**31)", "quote_spread", "2", kCastError},
      {"dict(close_profit_limit='1')", "close_profit_limit", "5000.000000", kCastError},
      {"dict(hedge_instrument_id=5)", "hedge_instrument_id", "cu2203", kCastError},
      // The partial write: keys go in the table's order, whatever order the script used.
      {"dict(quote_volume=2.5, quote_spread=6)", "quote_spread", "6", kCastError},
      {"dict(quote_volume=2.5, quote_spread=6)", "quote_volume", "3", kCastError},
      {"dict(quote_spread=11, time_range=5, net_position_limit=1)", "net_position_limit", "9",
       "做市时间段格式错误."},
      {"dict(quote_spread=11, time_range=5, net_position_limit=1)", "quote_spread", "11",
       "做市时间段格式错误."},
  };
  // All cases run in order on one strategy, so each case sees what earlier cases wrote. For
  // example, dict() still reads quote_spread 2 from the first case.
  for (const auto& c : cases) {
    py::dict kwargs = py::eval(c.kwargs);
    const std::string error =
        ErrorOf([&] { maker.SetMarketMakerConfig(py::reinterpret_borrow<py::kwargs>(kwargs)); });
    EXPECT_EQ(error, c.error) << c.kwargs;
    EXPECT_EQ(text(c.field), c.value) << c.kwargs;
  }
}

// ReadTimeRange marks each start in HHMMSS form as true and each end as false, in one map shared
// across calls. In the second case the first range's end at 101000 (false) is overwritten by the
// next start (true). Equal start and end leave only false, because the end is written after the
// start.
TEST_F(StrategyToolsTest, TimeRangePairsAddStartsAndEnds) {
  using Range = std::map<int, bool>;
  const struct {
    const char* calls[2];  // Python values given one after another
    Range result;
    const char* error;  // of the last call
  } cases[] = {
      {{"[('091000', '101000'), ('103500', '112500')]"},
       Range{{91000, true}, {101000, false}, {103500, true}, {112500, false}}, ""},
      {{"[('091000', '101000')]", "[('101000', '112500')]"},
       Range{{91000, true}, {101000, true}, {112500, false}}, ""},
      {{"[['210000', '250000']]"}, Range{{210000, true}, {250000, false}}, ""},
      {{"[(b'090000', ' +0930xx')]"}, Range{{90000, true}, {930, false}}, ""},
      {{"[('abc', '100000')]"}, Range{{0, true}, {100000, false}}, ""},
      {{"[('093000', '093000')]"}, Range{{93000, false}}, ""},
      {{"[('091000', '101000')]", "[]"}, Range{{91000, true}, {101000, false}}, ""},
      {{"(('091000', '101000'),)"}, Range{}, "做市时间段格式错误."},
      {{"'091000'"}, Range{}, "做市时间段格式错误."},
      {{"[('091000', '101000'), ('1', '2', '3')]"}, Range{{91000, true}, {101000, false}},
       "做市时间段格式错误."},
      {{"[('091000',)]"}, Range{}, "做市时间段格式错误."},
      {{"[(91000, 101000)]"}, Range{}, kCastError},
      {{"[('091000', '101000'), 5]"}, Range{{91000, true}, {101000, false}},
       "TypeError: 'int' object is not iterable"},
  };
  for (const auto& c : cases) {
    Range range;
    std::string error;
    // The second call slot is null in the one-call cases and is skipped.
    for (const char* call : c.calls) {
      if (!call) continue;
      py::object value = py::eval(call);
      // Only the last call's error is kept. The map keeps whatever earlier calls and earlier pairs
      // of a failing call already wrote.
      error = ErrorOf([&] { BexaSdk2::ReadTimeRange(value, range); });
    }
    EXPECT_EQ(range, c.result) << c.calls[0];
    EXPECT_EQ(error, c.error) << c.calls[0];
  }
}

TEST_F(StrategyToolsTest, StatusFollowsRunningAndTheExactRunningText) {
  py::object api = MakeApi();
  BexaMarketMaker maker(api, kSymbol);
  const struct {
    bool running;
    const char* message;
    const char* status;
  } cases[] = {
      {false, "运行中: 做市运行中", "NOT_RUNNING"},
      {false, "", "NOT_RUNNING"},
      {true, "运行中: 做市运行中", "RUNNING"},
      {true, "运行中: 做市运行中 ", "PAUSE"},
      {true, "", "PAUSE"},
      {true, "暂停: 净持仓超过阈值", "PAUSE"},
  };
  // RUNNING needs both the running flag and exactly the running text; a trailing space is enough
  // to give PAUSE. The message itself is returned unchanged in every case.
  for (const auto& c : cases) {
    strategy_->running = c.running;
    strategy_->status_msg = c.message;
    EXPECT_EQ(maker.GetStatus(), c.status) << c.running << " " << c.message;
    EXPECT_EQ(maker.GetStatusMsg(), c.message);
  }
  // The message reaches Python as UTF-8 text; bytes that are not UTF-8 raise there.
  py::object object = py::cast(&maker, py::return_value_policy::reference);
  strategy_->status_msg = "暂停";
  EXPECT_EQ(object.attr("status_msg").cast<std::string>(), "暂停");
  strategy_->status_msg = "\xff";
  const std::string error = ErrorOf([&] { py::object text = object.attr("status_msg"); });
  // rfind with position 0 tests for a prefix only.
  EXPECT_EQ(error.rfind("UnicodeDecodeError", 0), 0u) << error;
}

TEST_F(StrategyToolsTest, CancelStepsTheCoreAndStrategyOnlyWhileAnOrderIsAlive) {
  py::object api = MakeApi();
  BexaMarketMaker maker(api, kSymbol);
  int64_t now = 0;
  // Each clock reading advances one second, so a 30 second wait lasts 30 readings.
  BexaMarketMaker::SetClock([&now] { return now += 1000000000LL; });  // 1 s per reading

  // No order alive: Stop, and no step at all.
  Core().QueueRecord(OrderRecord("BEXASIM", "done", marlo::future::kFinished));
  Core().RunOnce(0);
  int steps = Core().StepCount();
  maker.Stop("first");
  EXPECT_EQ(strategy_->log.back(), "Stop first");
  EXPECT_EQ(Core().StepCount(), steps);

  // An order that finishes in the third core step: three passes.
  Core().QueueRecord(OrderRecord("BEXASIM", "mine", marlo::future::kAlive));
  Core().RunOnce(0);
  strategy_->log.clear();
  // The Stop entry counts as 1, so count 3 is the second RunOnce. The finished record queued there
  // is read in the third pass, which ends the wait.
  strategy_->on_run = [&](int count) {
    if (count == 3) Core().QueueRecord(OrderRecord("BEXASIM", "mine", marlo::future::kFinished));
  };
  steps = Core().StepCount();
  maker.Stop("second");
  EXPECT_EQ(strategy_->log,
            (std::vector<std::string>{"Stop second", "RunOnce", "RunOnce", "RunOnce"}));
  EXPECT_EQ(Core().StepCount(), steps + 3);
  // The last core wait in that loop was given a zero timeout.
  EXPECT_EQ(Core().Waits().back(), 0);
  strategy_->on_run = nullptr;

  // An order of another account that never finishes: the wait ends after 30 s.
  Core().QueueRecord(OrderRecord("other", "manual", marlo::future::kAlive));
  Core().RunOnce(0);
  strategy_->log.clear();
  maker.Stop("third");
  // One Stop entry plus one RunOnce per second until the 30 second limit, with the order still
  // alive afterwards.
  EXPECT_EQ(strategy_->log.size(), 1u + 30u);
  EXPECT_TRUE(maker.HasAliveOrders());
}

// ---------------------------------------------------------------- target position

TEST_F(StrategyToolsTest, PriceModeFollowsThePythonTypeOfPrice) {
  py::exec(R"(
class Text(str):
    pass
def fixed(direction):
    seen.append(direction)
    return 3000
def half(direction):
    return 2.5
def words(direction):
    return "1"
def broken(direction):
    raise KeyError("no price")
seen = []
)");
  // The classes and functions just defined live in the interpreter's globals, so the price
  // expressions are evaluated there.
  py::dict scope = py::globals();
  const struct {
    const char* price;  // Python expression
    const char* text;
    bool function;
    double buy;            // price of a BUY call, when it returns
    const char* error;     // of a call, "" when it returns
  } cases[] = {
      {"'ACTIVE'", "ACTIVE", false, 0, ""},
      {"None", "ACTIVE", false, 0, ""},
      {"'PASSIVE'", "PASSIVE", false, 0, ""},
      {"Text('PASSIVE')", "PASSIVE", false, 0, ""},
      {"fixed", "ACTIVE", true, 3000.0, ""},
      {"half", "ACTIVE", true, 2.5, ""},
      {"words", "ACTIVE", true, 0, kCastError},
      {"broken", "ACTIVE", true, 0, "KeyError: 'no price'"},
      {"5", "ACTIVE", true, 0, "TypeError: 'int' object is not callable"},
  };
  py::object api = MakeApi();
  int unit = 0;
  for (const auto& c : cases) {
    // A separate symbol key per case: each task gets its own agent. The account has no default
    // unit, so the cases differ by symbol.
    const std::string symbol = unit++ % 2 ? kOtherSymbol : kSymbol;
    // Clearing the API's agent map makes every case build a new agent rather than reuse one from
    // an earlier case.
    Api(api).m_target_pos_agents.clear();
    agents.clear();
    BexaTargetPosTask task(api, symbol, py::eval(c.price, scope), "今昨,开", py::none(), 0);
    ASSERT_EQ(agents.size(), 1u) << c.price;
    const auto& agent = *agents[0];
    EXPECT_EQ(agent.price, c.text) << c.price;
    EXPECT_EQ(agent.priority, "今昨,开");
    EXPECT_EQ(agent.symbol, symbol);
    EXPECT_EQ(agent.account, "BEXASIM");
    // A string, including a str subclass, or None gives a mode text and no function. Anything
    // else, even the int 5, becomes a function whose failure only shows when it is called.
    EXPECT_EQ(static_cast<bool>(agent.price_function), c.function) << c.price;
    if (!agent.price_function) continue;
    double price = 0;
    const std::string error = ErrorOf([&] { price = agent.price_function(marlo::future::kBuy); });
    EXPECT_EQ(error, c.error) << c.price;
    // A return value that converts to double comes through: 3000 becomes 3000.0. The string "1"
    // fails the cast.
    if (!*c.error) {
      EXPECT_EQ(price, c.buy) << c.price;
    }
  }
  // The callable sees "BUY" for BUY and "SELL" for every other direction.
  scope["seen"] = py::list();
  Api(api).m_target_pos_agents.clear();
  agents.clear();
  BexaTargetPosTask task(api, kSymbol, scope["fixed"], "开", py::none(), 0);
  for (auto direction :
       {marlo::future::kBuy, marlo::future::kSell, marlo::future::kDirectionInvalid}) {
    agents[0]->price_function(direction);
  }
  EXPECT_EQ(py::repr(scope["seen"]).cast<std::string>(), "['BUY', 'SELL', 'SELL']");
}

// The agent's price function holds a reference to the Python callable. That reference must be
// released correctly even when the last copy is dropped on a thread that does not hold the GIL.
TEST_F(StrategyToolsTest, ThePriceFunctionLetsGoOfTheCallableOnAnyThread) {
  py::object api = MakeApi();
  py::object callable = py::eval("lambda direction: 1.0");
  const auto before = callable.ref_count();
  TargetPosAgent::PriceFunction function;
  {
    BexaTargetPosTask task(api, kSymbol, callable, "开", py::none(), 0);
    function = agents.at(0)->price_function;
  }
  Api(api).m_target_pos_agents.clear();
  agents.clear();
  // Tasks and agents are gone, but the copied function still holds the callable.
  EXPECT_GT(callable.ref_count(), before);
  {
    // The GIL is released so that the other thread's drop runs the way it would on a thread that
    // is not Python's.
    py::gil_scoped_release released;  // as on a thread that is not Python's
    std::thread other([&function] { function = nullptr; });
    other.join();
  }
  EXPECT_EQ(callable.ref_count(), before);
}

TEST_F(StrategyToolsTest, TasksOfOneAccountSymbolAndUnitShareTheirAgent) {
  py::object sim = Sim("acc", 1);
  py::object api = MakeApi(sim);
  BexaTargetPosTask first(api, kSymbol, py::str("PASSIVE"), "昨,开", py::none(), 0);
  BexaTargetPosTask second(api, kSymbol, py::str("ACTIVE"), "开", py::none(), 0);
  // The key is account, symbol and unit, so the second task reuses the first agent. The agent
  // keeps the first task's price and priority, and the second task's settings are not applied.
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(first.m_agent, second.m_agent);
  EXPECT_EQ(agents[0]->price, "PASSIVE");
  EXPECT_EQ(agents[0]->priority, "昨,开");
  first.SetTargetVolume(5);
  second.SetTargetVolume(-3);
  // Targets from both tasks reach the one shared agent in call order.
  EXPECT_EQ(agents[0]->targets, (std::vector<int>{5, -3}));

  // Unit 1 on an account whose default unit is 1 is a key of its own.
  BexaTargetPosTask unit_one(api, kSymbol, py::str("ACTIVE"), "开", py::none(), 1);
  EXPECT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[1]->unit, 1);
  std::vector<std::string> keys;
  for (const auto& entry : Api(api).m_target_pos_agents) keys.push_back(entry.first);
  // Keys have the form "account-symbol-unit". Unit 0 and unit 1 stay apart even though the
  // account's default unit is 1.
  EXPECT_EQ(keys, (std::vector<std::string>{"acc-SHFE.cu2201-0", "acc-SHFE.cu2201-1"}));

  // A shared agent is returned without any symbol check; an unknown new symbol is refused and
  // registers nothing.
  const auto commands = Core().Commands().size();
  BexaTargetPosTask again(api, kSymbol, py::none(), "开", py::none(), 0);
  EXPECT_EQ(again.m_agent, first.m_agent);
  // Reusing an agent sends no command to the core.
  EXPECT_EQ(Core().Commands().size(), commands);
  const std::string error =
      ErrorOf([&] { BexaTargetPosTask(api, "SHFE.xx9999", py::none(), "开", py::none(), 0); });
  EXPECT_EQ(error, "合约代码 SHFE.xx9999 不存在, 请检查合约代码是否填写正确.");
  // The refused symbol adds no key, and the two earlier keys remain.
  EXPECT_EQ(Api(api).m_target_pos_agents.size(), 2u);
}

TEST_F(StrategyToolsTest, AccountChoiceAndTradingUnitErrors) {
  py::exec(R"(
class NoKey:
    pass
class Named:
    def __init__(self, key):
        self._account_key = key
)");
  py::dict scope = py::globals();
  py::object a = Sim("a");
  py::object b = Sim("b", 2);
  py::object two = MakeApi(Pair(a, b));
  const struct {
    const char* account;  // Python expression, a and b being the two accounts
    int unit;
    const char* symbol;
    const char* error;    // "" when the agent is made for `chosen`
    const char* chosen;
  } cases[] = {
      {"None", 0, kSymbol, "多账户模式下, 需要指定账户实例 account", ""},
      {"Named('c')", 0, kSymbol, "无该账户实例, 请确认账户实例参数 account 是否正确", ""},
      {"NoKey()", 0, kSymbol, "AttributeError: 'NoKey' object has no attribute '_account_key'", ""},
      {"a", 5, "SHFE.xx9999", "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.", ""},
      {"a", 0, kSymbol, "", "a"},
      {"Named('b')", 0, kSymbol, "", "b"},
      {"b", 7, kSymbol, "", "b"},
  };
  scope["a"] = a;
  scope["b"] = b;
  for (const auto& c : cases) {
    agents.clear();
    const std::string error = ErrorOf([&] {
      BexaTargetPosTask(two, c.symbol, py::none(), "开", py::eval(c.account, scope), c.unit);
    });
    EXPECT_EQ(error, c.error) << c.account;
    if (*c.chosen) {
      ASSERT_EQ(agents.size(), 1u) << c.account;
      EXPECT_EQ(agents[0]->account, c.chosen);
      EXPECT_EQ(agents[0]->unit, c.unit);
    } else {
      EXPECT_TRUE(agents.empty()) << c.account;
    }
  }
  // The three agents made are a with unit 0, b with unit 0 and b with unit 7.
  EXPECT_EQ(Api(two).m_target_pos_agents.size(), 3u);
  Api(two).Close();

  // With one account, `account` is ignored whatever it names; unit 0 passes on any account.
  py::object one = MakeApi(Sim("only"));
  agents.clear();
  // With a single account, an object naming an unknown key is still accepted, and the only account
  // is used.
  BexaTargetPosTask task(one, kSymbol, py::none(), "开", py::eval("Named('zzz')", scope), 0);
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0]->account, "only");
  EXPECT_EQ(ErrorOf([&] {
              // An int in place of the API object fails on the cast.
              BexaTargetPosTask(py::int_(1), kSymbol, py::none(), "开", py::none(), 0);
            }),
            kCastError);
}

TEST_F(StrategyToolsTest, WaitUpdateStepsMakersThenAgentsInKeyOrderAndStopsAtAFailure) {
  py::object api = MakeApi(Sim("acc", 1));
  std::vector<std::string> order;
  BexaMarketMaker maker(api, kSymbol);
  strategy_->on_run = [&](int) { order.push_back("maker"); };
  // Created out of key order; stepped in key order ("-0" < "-1" < "au" < "cu").
  BexaTargetPosTask cu1(api, kSymbol, py::none(), "开", py::none(), 1);
  BexaTargetPosTask au0(api, kOtherSymbol, py::none(), "开", py::none(), 0);
  BexaTargetPosTask cu0(api, kSymbol, py::none(), "开", py::none(), 0);
  const char* names[] = {"cu1", "au0", "cu0"};
  for (int i = 0; i < 3; ++i) {
    agents[i]->name = names[i];
    agents[i]->step_log = &order;
  }
  // The queued record gives the core step work, which RunOnce reports by returning true.
  Core().QueueRecord(Instrument(kSymbol));  // a step that reports work
  EXPECT_TRUE(Api(api).RunOnce(0.0));
  // Makers run before agents. Agents are stepped in the order of their keys, not the order in
  // which they were created.
  EXPECT_EQ(order, (std::vector<std::string>{"maker", "au0", "cu0", "cu1"}));

  order.clear();
  // The third agent made is cu0. Its failure raises its error text from RunOnce, and cu1, which
  // comes after it, is not stepped.
  agents[2]->result = -1;
  agents[2]->error = "目标持仓 失败";
  Core().QueueRecord(Instrument(kSymbol));
  EXPECT_EQ(ErrorOf([&] { Api(api).RunOnce(0.0); }), "目标持仓 失败");
  EXPECT_EQ(order, (std::vector<std::string>{"maker", "au0", "cu0"}));
}

}  // namespace
