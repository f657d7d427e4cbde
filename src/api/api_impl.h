// The API object behind the Python class BexaApi: its start-up sequence (logger, authentication,
// accounts, backtest, core handle, instrument information, login), the main-loop step and close.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "accounts/trading_unit.h"
#include "api/subscribed_instrument.h"
#include "marlo/bexa_api.h"
#include "marlo/extension.h"
#include "marlo/node_db.h"
#include "series/kline.h"
#include "structlog/structlog.h"

class BexaAuth;
class TradingStatusWorker;
struct TradingStatus;

namespace marlo {
namespace md {
class BackTestService;
}
}  // namespace marlo

namespace BexaSdk2 {

class BexaBaseAccount;
class CWebGui;

// The default core wait of wait_update without a deadline, in milliseconds.
inline constexpr int64_t kDefaultWaitMs = 2147483647;

// The module's logger: a copy of the root logger, through which the API layer logs; its address
// is handed to the core.
extern structlog::Logger logger;

// Prints one notice: the core clock's time, "-" and the text, unless `disable_print` is set.
// Takes the Python lock itself, so it may run inside a core step that has released it.
void PrintNotice(bool disable_print, const std::string& text);

// The readiness test of the market-data session: the store node keyed "md_session" has a
// published snapshot whose status is 1. The live record alone does not count.
bool MdSessionReady(marlo::BexaNodeDb& db);

// The core wait of one main-loop step, in milliseconds. Backtest mode and subscribed trading
// statuses poll (0). A deadline (seconds since the epoch) whose magnitude exceeds 1e-6 gives the
// time left until it, truncated toward zero and negative when it has passed; the arithmetic is
// clamped to +-kDefaultWaitMs, and a NaN deadline polls. Otherwise `default_wait_ms`.
int64_t ChooseCoreWait(bool backtest, bool trading_status_subscribed, double deadline,
                       int64_t now_ns, int64_t default_wait_ms);

// The start of the request-id generator: `srandom`, or `now_seconds` when it is 0, widened with
// its sign, read unsigned and reduced modulo 2147483647; 0 becomes 1.
uint64_t SeedRequestIds(int srandom, int64_t now_seconds);
// The next state of the generator (Park-Miller minimal standard).
uint64_t NextRequestSeed(uint64_t seed);

// The session object of a script. Constructed by Python's BexaApi(...); everything runs on the
// Python thread with the Python lock held, given away only inside the blocking helpers.
//
// Members are public so that the operations of the other API files and the web GUI read them;
// they are listed in their fixed order (the destructor releases them in reverse, the core
// handle last).
class BexaPythonApi {
 public:
  // Finds the backtest service of a `backtest` argument, or null when the argument does not
  // start a backtest. The backtest window's registration installs it.
  using BacktestLookup =
      std::function<std::shared_ptr<marlo::md::BackTestService>(const pybind11::object&)>;

  // Runs the whole start-up; any failure after the disclaimer closes the object and raises
  // std::runtime_error with the failing step's text.
  BexaPythonApi(pybind11::object& account, pybind11::object& auth, pybind11::object& backtest,
                pybind11::object& web_gui, pybind11::object& debug, bool disable_print,
                const std::string& md_url, int srandom, int64_t mock_date_time);
  ~BexaPythonApi();

  BexaPythonApi(const BexaPythonApi&) = delete;
  BexaPythonApi& operator=(const BexaPythonApi&) = delete;

  // Python close(): closes the account-service client and the core, stops log output and closes
  // the log file. Harmless when repeated.
  void Close();

  // Python wait_update(deadline): one turn of the main loop. False when a live core step
  // reported nothing. With trading statuses subscribed, a live turn whose first core poll found
  // nothing goes on stepping the core until it has work, a status message arrives or the
  // deadline passes.
  bool RunOnce(double deadline);

  // Prints a notice unless printing is disabled.
  void Notify(const std::string& text);

  // The next request id ("%lu" of the advanced generator).
  std::string NextRequestId();

  static void SetBacktestLookup(BacktestLookup lookup);

  // ---- Stock trading (the first account; Python _insert_stock_order, _cancel_stock_order and
  // the _get_stock_ getters; a lone stock paper account aliases the plain names to them).

  // Checks the arguments, sends a stock insert through the first account and returns the
  // order's node (empty when the core has not stored it yet). Only "BUY" and "SELL" are
  // directions; anything else is refused with std::invalid_argument before anything is sent.
  std::shared_ptr<marlo::ContentNode<marlo::security::Order>> InsertStockOrder(
      const std::string& symbol, const std::string& direction, int volume,
      const pybind11::object& limit_price);
  // Cancels a stock order given as a SecuritiesOrder or as its order id.
  void CancelStockOrder(const pybind11::object& order_or_order_id);
  std::shared_ptr<marlo::ContentNode<marlo::security::Account>> GetStockAccount();
  std::shared_ptr<marlo::ContentNode<marlo::security::Position>> GetStockPosition(
      const std::string& symbol);
  std::shared_ptr<marlo::ContentNode<marlo::security::Order>> GetStockOrder(
      const std::string& order_id);
  // Looks the text up as the whole store key.
  std::shared_ptr<marlo::ContentNode<marlo::security::Trade>> GetStockTrade(
      const std::string& trade_id);
  // The store's whole maps of stock records (every account), as live references.
  const marlo::NodeDbNodeMap<marlo::security::Position>& GetStockPositions();
  const marlo::NodeDbNodeMap<marlo::security::Order>& GetStockOrders();
  const marlo::NodeDbNodeMap<marlo::security::Trade>& GetStockTrades();

  // ---- Change tracking and instrument and option queries (api_is_changing.cpp,
  // api_queries.cpp). They read the store and the change marks of the last core step and change
  // no state of their own.
  // Python is_changing(obj, key): whether the field `key` of `obj` changed in the last step.
  bool IsChanging(const pybind11::object& obj, const pybind11::str& key);
  // Python is_changing(obj, keys): the field form for each key in order, the first true answer
  // returned at once.
  bool IsChanging(const pybind11::object& obj, const pybind11::list& keys);
  // Python is_changing(obj): whether `obj` changed in the last step. An object of a class that
  // has no change marks raises std::logic_error.
  bool IsChanging(const pybind11::object& obj);
  // True when the entity's two snapshot values of `field` (its `_get_<field>` method called with
  // True and with False) differ; floats are compared within 1e-6.
  bool IsPythonFieldEqual(const pybind11::object& obj, const pybind11::str& field);
  // A tick or K-line frame (`_key`, `_df_type`) changed in the last step; with a column, the
  // newest row's cell of that column of a K-line series.
  bool FrameChanging(const pybind11::object& obj, const std::string* column);
  // Python query_quotes: the symbols of the stored instruments that match, in symbol order.
  std::vector<std::string> QueryQuotes(const std::string& ins_class,
                                       const std::string& exchange_id,
                                       const std::string& product_id,
                                       const pybind11::object& expired,
                                       const pybind11::object& has_night);
  // Python query_cont_quotes: the underlying symbols the matching continuous contracts follow.
  std::vector<std::string> QueryContQuotes(const std::string& exchange_id,
                                           const std::string& product_id,
                                           const pybind11::object& has_night);
  // Python query_options: the symbols of the matching options.
  std::vector<std::string> QueryOptions(const std::string& underlying_symbol,
                                        const std::string& option_class, int32_t exercise_year,
                                        int32_t exercise_month, double strike_price,
                                        const pybind11::object& expired,
                                        const pybind11::object& has_A);
  // Python query_all_level_options: the underlying's options in, at and out of the money.
  std::vector<std::vector<std::string>> QueryAllLevelOptions(
      const std::string& underlying_symbol, double underlying_price,
      const std::string& option_class, int32_t exercise_year, int32_t exercise_month,
      const pybind11::object& has_A);
  // Python query_all_level_finance_options: as above over the unexpired options of the chosen
  // nearby expiries of an index or ETF underlying.
  std::vector<std::vector<std::string>> QueryAllLevelFinanceOptions(
      const std::string& underlying_symbol, double underlying_price,
      const std::string& option_class, const pybind11::object& nearbys,
      const pybind11::object& has_A);
  // The in/at/out-of-the-money split of the view's options whose last exercise time is in
  // `expiries` (every option when it is empty).
  std::vector<std::vector<std::string>> CalculateOptions(
      const std::shared_ptr<marlo::NodeDbView<marlo::md::Instrument>>& view,
      double underlying_price, const std::string& option_class,
      const std::set<int64_t>& expiries);
  // Python query_symbol_info: the symbol information of a str or list of str as one JSON array.
  std::string QuerySymbolInfo(const pybind11::object& symbol);
  // ---- Strategy tools (api_strategy.cpp).
  // Makes a new target-position agent (the core's TargetPosAgent::Create unless a test
  // installed another).
  using TargetPosAgentFactory = std::function<std::shared_ptr<marlo::extension::TargetPosAgent>(
      std::shared_ptr<marlo::BexaApi>, const std::string& account_key, const std::string& symbol,
      int trading_unit, const std::string& price, const std::string& offset_priority,
      marlo::extension::TargetPosAgent::PriceFunction)>;
  static void SetTargetPosAgentFactory(TargetPosAgentFactory factory);
  // The agent of the chosen account, `symbol` and `trading_unit`: the registered one when the key
  // is known (this call's settings are then dropped), else a new one, registered last, whose
  // symbol joins the script's quote subscription (as get_quote). A
  // `callable` other than None prices the agent's orders: called with "BUY" or "SELL" inside the
  // agent's step (Python lock held there), its result read as a float.
  std::shared_ptr<marlo::extension::TargetPosAgent> AddTargetPosAgent(
      const std::string& symbol, const std::string& price, const std::string& offset_priority,
      int trading_unit, const pybind11::object& account, const pybind11::object& callable);
  // Appends the strategy unless that very strategy is registered already.
  void AddMarketMakerStrategy(std::shared_ptr<marlo::extension::MarketMakerStrategy> strategy);

  // ---- Members, in order.
  std::shared_ptr<marlo::BexaApi> m_api;  // this object's copy of the process core; emptied by Close
  marlo::BexaApiOptions m_options;
  std::shared_ptr<BexaAuth> m_auth;  // emptied by Close
  // The accounts by account key, each filed once it has logged in (a paper account's key is
  // only known then); the first account is the one with the smallest key.
  std::map<std::string, std::shared_ptr<BexaBaseAccount>> m_accounts;
  // The accounts of the start-up in login order, until they are logged in and filed.
  std::vector<std::shared_ptr<BexaBaseAccount>> m_login_accounts;
  uint64_t m_rand_seed = 1;
  bool m_disable_print = false;
  bool m_is_backtest = false;
  int64_t m_timeout_ms = kDefaultWaitMs;
  std::string m_md_url;
  // The core clock this object fixed at start-up (`_mock_date_time`), 0 when it fixed none.
  int64_t m_mock_date_time = 0;
  // Whether this object opened the log file (and closes it at close()).
  bool m_owns_log = false;
  // Quote views by symbol (filled by get_quote).
  std::map<std::string, std::shared_ptr<marlo::NodeDbView<marlo::md::Instrument>>> m_quotes;
  // ---- Quotes, symbol validity and the subscription registry (api_quotes.cpp).
  // The registry of the script's quote, K-line and tick subscriptions, created at start-up
  // whether or not the web GUI runs, and shared with the web GUI.
  std::shared_ptr<SubscribeSymbol> m_subscribe_symbol;
  // How long get_quote and get_quote_list wait for the first quote, in seconds.
  int m_quote_ready_seconds = 60;
  // The instrument's store node; asks the server for it when the store does not hold it yet.
  // Unknown symbol: std::invalid_argument "合约代码 <symbol> 不存在, 请检查合约代码是否填写正确.".
  std::shared_ptr<marlo::ContentNode<marlo::md::Instrument>> EnsureInsValid(
      const std::string& symbol);
  // Python get_quote: subscribes the symbol (with every quote subscribed so far), opens its view
  // and waits for its first quote; later calls return at once.
  std::shared_ptr<marlo::ContentNode<marlo::md::Instrument>> GetQuote(const std::string& symbol);
  // Python get_quote_list: one subscription and one wait for the whole list; an element is null
  // when the store does not hold its symbol.
  std::vector<std::shared_ptr<marlo::ContentNode<marlo::md::Instrument>>> GetQuoteList(
      const std::vector<std::string>& symbols);
  // Synchronous instrument-information subscriptions; false (and one error log record) when the
  // core refused them. `expired` and `has_night` are None, True or False.
  bool SubscribleInstrumens(const std::string& symbol, const std::string& product_id,
                            const std::string& exchange_id,
                            const std::vector<marlo::md::ProductClass>& classes,
                            const pybind11::object& expired, const pybind11::object& has_night);
  bool SubscribleOptions(const std::string& underlying);
  // ---- Futures order entry and trading records (api_trading.cpp).
  // The account a call names: the only account whatever `account` holds; with several, the one
  // whose key is the object's `_account_key` (std::invalid_argument when None or unknown).
  std::shared_ptr<BexaBaseAccount> GetAccountPtrFromPythonObject(const pybind11::object& account);
  // Python insert_order: checks the arguments in a fixed order (the earliest failing check
  // raises), fills the insert command and sends it through the account. The order's node, null
  // when the core has not stored it yet.
  std::shared_ptr<marlo::ContentNode<marlo::future::Order>> InsertOrder(
      const std::string& symbol, const std::string& direction, const std::string& offset,
      int volume, const pybind11::object& limit_price, const pybind11::object& account,
      const pybind11::object& advanced, int trading_unit);
  // Python cancel_order: an Order object or an order id; a finished order is not sent again, a
  // notice says why.
  void CancelOrder(const pybind11::object& order_or_order_id, const pybind11::object& account);
  // The account's live records and maps (the maps are references into the account's views).
  std::shared_ptr<marlo::ContentNode<marlo::future::Account>> GetAccount(
      const pybind11::object& account, int trading_unit);
  std::shared_ptr<marlo::ContentNode<marlo::future::Position>> GetPosition(
      const std::string& symbol, const pybind11::object& account, int trading_unit);
  const marlo::NodeDbNodeMap<marlo::future::Position>& GetPositions(
      const pybind11::object& account, int trading_unit);
  // `trading_unit` is accepted and not used by the two single-record getters.
  std::shared_ptr<marlo::ContentNode<marlo::future::Order>> GetOrder(
      const std::string& order_id, const pybind11::object& account, int trading_unit);
  const marlo::NodeDbNodeMap<marlo::future::Order>& GetOrders(const pybind11::object& account,
                                                             int trading_unit);
  std::shared_ptr<marlo::ContentNode<marlo::future::Trade>> GetTrade(
      const std::string& trade_id, const pybind11::object& account, int trading_unit);
  const marlo::NodeDbNodeMap<marlo::future::Trade>& GetTrades(const pybind11::object& account,
                                                             int trading_unit);
  // The non-zero trading units of the first account's position records, ascending.
  std::vector<int32_t> GetTradingUnits();
  // Deletes the first account's stored data of one unit (int 0 to 99, or "ALL"; 0 is every unit).
  void DeleteTradingUnits(const pybind11::object& trading_unit);
  // [long, short] margin rates of the symbol on a direct CTP account.
  std::vector<double> GetMarginRates(const std::string& symbol, const pybind11::object& account);
  // ---- Tick and K-line series (api_series.cpp, kline.h).
  // Tick series by symbol and K-line series by series key, kept as long as the API object;
  // RunOnce refreshes both, each in key order, after every step that reported work.
  std::map<std::string, std::shared_ptr<TickWrapper>> m_tick_serials;
  std::map<std::string, std::shared_ptr<Kline>> m_kline_serials;
  // is_changing's memory of the last K-line frame it answered: the frame's key and type texts
  // (held, so that their addresses cannot name other texts later) and the series they named; and
  // the last column text it read, with its characters. A frame carrying the same two text objects
  // names the same series, as series are never replaced.
  struct FrameMemo {
    pybind11::object key;
    pybind11::object type;
    std::shared_ptr<Kline> kline;
    pybind11::object column_text;
    std::string column;
  };
  FrameMemo m_frame_memo;
  // How long get_tick_serial and get_kline_serial wait for their first data, in seconds.
  int m_series_ready_seconds = 60;
  // Python get_tick_serial: the symbol's tick series, subscribed and filled on the first request
  // (later requests return it at once, whatever their length). Bad length: std::invalid_argument;
  // no ticks within the wait: std::runtime_error; a refused subscription is only logged.
  std::shared_ptr<TickWrapper> GetTickSerial(const std::string& symbol, int data_length);
  // Python get_kline_serial: the K-line series of one symbol (a str) or several (a list of str)
  // at one bar duration, subscribed and filled on the first request of its key. `sender`, when
  // set, sends the subscription instead of the blocking request.
  std::shared_ptr<Kline> GetKlineSerial(
      pybind11::object& symbol, int duration_seconds, int data_length,
      std::function<void(std::shared_ptr<marlo::UserCommand>)> sender);
  // A DataFrame of rows × cols over `data` (no copy, `base` as owner) with `columns`, marked with
  // `key` and `df_type` like every Series derived from it.
  pybind11::object GetDataFrame(const std::string& df_type, const std::string& key, int rows,
                                int cols, std::vector<double>& data, const pybind11::list& columns,
                                pybind11::object& base);
  std::vector<std::shared_ptr<marlo::extension::MarketMakerStrategy>> m_market_makers;
  // Target-position agents by account key, "-", symbol, "-" and unit.
  std::map<std::string, std::shared_ptr<marlo::extension::TargetPosAgent>> m_target_pos_agents;
  // ---- Web GUI (web_gui/web_gui.cpp). Created at start-up for the first account with the
  // subscription registry, started when web_gui is not False; handed each backtest report.
  std::shared_ptr<CWebGui> m_web_gui;
  // ---- Trading status (api_trading_status.cpp).
  // The trading-status worker: made at start-up, connected by the first GetTradingStatus and
  // drained by every main-loop step. The last member, so it is released first and its network
  // thread is joined while everything else still stands.
  std::shared_ptr<TradingStatusWorker> m_trading_status;
  // Python get_trading_status: checks the symbol, connects the worker on first use, subscribes
  // the symbol and waits (at most 60 s, then std::runtime_error) until its first status arrived.
  // Returns the worker's record of the symbol, the same object on every call.
  std::shared_ptr<TradingStatus> GetTradingStatus(const std::string& symbol);
  // The main loop's trading-status step: applies the waiting status messages. In a backtest,
  // with symbols subscribed, it first waits (Python lock released, bounded) until the engine's own
  // service has sent the statuses of the clock's current time, so that they are applied in the
  // same step.
  void SyncTradingStatus();

 private:
  void SetupLogger(const pybind11::object& debug, structlog::LogLevel level);
  void SetupAuth(const pybind11::object& auth);
  void SetupAccount(const pybind11::object& account);
  std::shared_ptr<BexaBaseAccount> PyObjectToAccount(const pybind11::object& object);
  void SetupBackTest(const pybind11::object& backtest);
  void SetupApi();
  void SubscribeInstrumentsInfo();
  void Login();
  void SetupWebGui(const pybind11::object& web_gui);
  void SetupTradingStatus();
  void AliasFuncWhenSecurities();

  // True while the trading-status worker has subscribed symbols (its messages are then polled).
  bool TradingStatusSubscribed() const;
  // A live main-loop step with subscribed trading statuses whose first core poll had no work:
  // steps the core in short waits until it has work (returned), a status message waits (0) or
  // the deadline passes (0).
  int WaitWorkOrStatus(double deadline);
  // The end of a backtest: reports, close, and the backtest-finished exception.
  [[noreturn]] void FinishBacktest();
  // The core handle, or a runtime error when the object is closed.
  const std::shared_ptr<marlo::BexaApi>& Core() const;
};

}  // namespace BexaSdk2
