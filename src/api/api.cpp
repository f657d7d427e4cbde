// The module entry of bexasdk2 and its body: registers the module's classes in their fixed order
// (strategy tools, backtest, accounts, entities, BexaAuth, ta/bexadatetime/tafunc, BexaApi).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "accounts/account_binding.h"
#include "accounts/bexa_auth.h"
#include "api/api_fast_calls.h"
#include "api/api_impl.h"
#include "api/api_queries_binding.h"
#include "api/api_stock_binding.h"
#include "api/api_trading_binding.h"
#include "backtest/backtest.h"
#include "backtest/backtest_binding.h"
#include "common/instance_guard.h"
#include "common/python_cast.h"
#include "objects/api_futures_objects.h"
#include "objects/api_map.h"
#include "objects/api_quote.h"
#include "objects/api_stock_objects.h"
#include "series/matrix.h"
#include "strategy/binding.h"
#include "strategy/target_pos_task_binding.h"
#include "structlog/structlog.h"
#include "trading_status/trading_status_binding.h"

namespace BexaSdk2 {
namespace py = pybind11;

// The module docstring: a Sphinx autosummary block of the classes a script starts from.
constexpr const char* kModuleDoc = R"pbdoc(
        .. currentmodule:: bexasdk2

        .. autosummary::
           :toctree: _generate

           BexaApi
           BexaAuth
           BexaAccount
           BexaBrook
           BexaBrookStock
           BexaSim
           BexaCtp
           TargetPosTask
           BexaMarketMaker
    )pbdoc";

constexpr const char* kVersion = "2.1.11";

constexpr const char* kBexaAuthDoc = R"pbdoc(
        用户权限认证类, 使用 Velmor账户 登录账户服务.

        Velmor账户 是用户在本系统注册的账户, 用户可以在账户服务中注册并管理自己的 Velmor账户.

        Args:
            user_name (str): [必填]Velmor账户, 可以是邮箱、用户名或手机号.

            password (str): [必填]Velmor账户的密码.

        Returns:
            BexaAuth: 返回用户权限认证实例.

        Example::

            from bexasdk2 import BexaApi, BexaAuth, BexaBrook

            api = BexaApi(BexaBrook(), auth=BexaAuth("Velmor账户", "账户密码"))
            api.close()
    )pbdoc";

constexpr const char* kInitDoc = R"pbdoc(
        创建Bexa2 接口实例.

        Args:
            account (None/BexaAccount/BexaBrook/BexaBrookStock/BexaSim/BexaCtp/BexaRohon/list): [可选]交易账户:
                * None: 默认使用本地模拟账户 BexaSim, 初始资金 10000000.

                * BexaAccount: 通过中继服务器连接期货公司柜台的实盘账户.

                * BexaBrook: 期货模拟交易账户.

                * BexaBrookStock: 股票模拟交易账户.

                * BexaSim: 本地模拟账户.

                * BexaCtp: 直连 CTP 柜台的实盘账户.

                * BexaRohon: 融航资管系统账户.

                * list: 以上账户对象组成的列表, 用于多账户.

            auth (BexaAuth/str): [必填]用户权限认证对象, 或 "用户名,密码" 形式的文本, 例如
                BexaAuth("Velmor账户", "账户密码") 或 "Velmor账户,账户密码".

            debug (bool/str): [可选]是否输出日志文件, 默认为 False 不输出; True 时在
                /tmp/bexasdk2/logs 下按启动时间和进程号命名日志文件; 也可以填写日志文件名或绝对路径.

            disable_print (bool): [可选]是否禁止打印通知信息, 默认为 False.

            backtest (BexaBacktest): [可选]进入回测模式, 回测时账户类型必须为 BexaSim.

            web_gui (bool/str): [可选]是否启动图形化界面, 默认为 False; 填写 True 或带端口号的
                地址(例如 "127.0.0.1:9876")即启动, 启动后需要持续调用 wait_update 以刷新页面.

        Returns:
            BexaApi: 返回 BexaApi 接口实例.

        Example::

            from bexasdk2 import BexaApi, BexaAccount, BexaAuth

            api = BexaApi(BexaAccount("期货公司", "账户", "密码"), auth=BexaAuth("Velmor账户", "账户密码"))
    )pbdoc";

constexpr const char* kCloseDoc = R"pbdoc(
        关闭Bexa接口实例并释放相应资源

        Example::

            from bexasdk2 import BexaApi, BexaAuth

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            api.close()
    )pbdoc";

constexpr const char* kWaitUpdateDoc = R"pbdoc(
        等待业务数据更新.

        调用此函数将阻塞当前线程, 直到业务数据有更新才返回. 这是本接口中最重要的函数, 每次调用都会
        刷新账户状态、行情、tick 序列和 K 线序列等数据, 并运行一次调仓工具.

        Args:
            deadline (float): [可选]等待的截止时间, 自 unix epoch 以来的秒数(与 Python 的
                time.time() 相同), 默认不超时(无限等待).

        Returns:
            bool: 有业务数据更新时返回 True, 到截止时间仍没有更新时返回 False.
    )pbdoc";

constexpr const char* kGetTickSerialDoc = R"pbdoc(
        获取 tick 序列数据

        Args:
            symbol (str): [必填]指定合约代码, 例如 "SHFE.cu2201".

            data_length (int): [可选]需要获取的序列长度, 默认 200 行, 每个序列最大支持 8000 行.

        Returns:
            pandas.DataFrame: 返回 pandas.DataFrame, 每行是一个 tick, 之后每次调用 wait_update
            都会在原处更新, 包含以下列:

            * id: 12345 tick 序列号
            * datetime: 1501074872000000000 (tick 从交易所发出的时间, 自 unix epoch 以来的纳秒数)
            * last_price: 3887.0 (最新价)
            * average: 3820.0 (当日均价)
            * highest: 3897.0 (当日最高价)
            * lowest: 3806.0 (当日最低价)
            * ask_price1: 3886.0 (卖一价)
            * ask_volume1: 3 (卖一量)
            * bid_price1: 3881.0 (买一价)
            * bid_volume1: 18 (买一量)
            * volume: 7823 (当日成交量)
            * amount: 19237841.0 (成交额)
            * open_interest: 1941 (持仓量)

        Example::

            from bexasdk2 import BexaApi, BexaAuth

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            ticks = api.get_tick_serial("SHFE.cu2201")
            while True:
                api.wait_update()
                print(ticks.iloc[-1].last_price)
    )pbdoc";

constexpr const char* kGetKlineSerialDoc = R"pbdoc(
        获取 K 线序列数据

        Args:
            symbol (str/list of str): [必填]指定合约代码或合约代码列表.
                * str: 一个合约代码, 例如 "SHFE.cu2201".
                * list of str: 合约代码列表, 例如 ["SHFE.cu2201", "SHFE.cu2202"], 其后的合约按第一个
                  合约的时间对齐, 它们的列名带有序号后缀 (例如 close1).

            duration_seconds (int): [可选]K 线周期, 以秒为单位, 默认 60 秒; 可以是一天以内的任意秒数,
                超过一天时必须是一天 (86400 秒) 的整数倍.

            data_length (int): [可选]需要获取的序列长度, 默认 200 根, 每个序列最大支持 8000 根.

        Returns:
            pandas.DataFrame: 返回 pandas.DataFrame, 每行是一根 K 线, 之后每次调用 wait_update
            都会在原处更新, 包含以下列:

            * id: 1234 (K 线序列号)
            * datetime: 1501080715000000000 (K 线起点时间, 自 unix epoch 以来的纳秒数)
            * open: 51450.0 (K 线起始时刻的最新价)
            * high: 51450.0 (K 线时间范围内的最高价)
            * low: 51450.0 (K 线时间范围内的最低价)
            * close: 51450.0 (K 线结束时刻的最新价)
            * volume: 11 (K 线时间范围内的成交量)
            * open_oi: 27354 (K 线起始时刻的持仓量)
            * close_oi: 27355 (K 线结束时刻的持仓量)

        Example::

            from bexasdk2 import BexaApi, BexaAuth

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            klines = api.get_kline_serial("SHFE.cu2201", 60)
            while True:
                api.wait_update()
                print(klines.iloc[-1].close)
    )pbdoc";

// The three placeholder classes: constructing one imports the Python module of its name.
struct Ta {};
struct Datetime {};
struct TaFunc {};

// The class BexaAuth: the user's authentication at the account service.
void BindBexaAuth(py::module_& m) {
  py::class_<BexaAuth, std::shared_ptr<BexaAuth>>(m, "BexaAuth")
      .def(py::init([](const std::string& user_name, const std::string& password) {
             return std::make_shared<BexaAuth>(user_name, password, "");
           }),
           py::arg("user_name"), py::arg("password"), kBexaAuthDoc);
}

void BindPlaceholders(py::module_& m) {
  py::class_<Ta>(m, "ta").def(py::init([] {
    py::module_::import("ta");
    return Ta();
  }));
  py::class_<Datetime>(m, "bexadatetime").def(py::init([] {
    py::module_::import("bexadatetime");
    return Datetime();
  }));
  py::class_<TaFunc>(m, "tafunc").def(py::init([] {
    py::module_::import("tafunc");
    return TaFunc();
  }));
}

// The class BexaApi. The methods are registered in this fixed order (the order decides which
// overload is tried first); each row names the member it calls. Rows not bound yet are bound
// here, at their place, by the work that builds their member.
void BindBexaApi(py::module_& m) {
  py::class_<BexaPythonApi, std::shared_ptr<BexaPythonApi>> api(m, "BexaApi");

  // Row 1: __init__ -> BexaPythonApi(account, auth, backtest, web_gui, debug, disable_print,
  // _md_url, _srandom, _mock_date_time).
  api.def(py::init([](py::object account, py::object auth, py::object backtest,
                      py::object web_gui, py::object debug, bool disable_print,
                      const std::string& md_url, int srandom, int64_t mock_date_time) {
            return std::make_shared<BexaPythonApi>(account, auth, backtest, web_gui, debug,
                                                   disable_print, md_url, srandom,
                                                   mock_date_time);
          }),
          py::arg("account") = py::none(), py::arg("auth") = py::none(),
          py::arg("backtest") = py::none(), py::arg("web_gui") = false,
          py::arg("debug") = false, py::arg("disable_print") = false, py::arg("_md_url") = "",
          py::arg("_srandom") = 0, py::arg("_mock_date_time") = 0, kInitDoc);
  // Row 2: close() -> Close().
  api.def("close", &BexaPythonApi::Close, kCloseDoc);
  // Row 3: wait_update(deadline=0.0) -> RunOnce(deadline).
  api.def("wait_update", &BexaPythonApi::RunOnce, py::arg("deadline") = 0.0, kWaitUpdateDoc);
  // Rows 4-6: is_changing(obj, key), is_changing(obj, keys: list), is_changing(obj)
  //   -> IsChanging (change tracking).
  BindIsChanging(api);
  // Row 7: get_quote(symbol) -> GetQuote.
  api.def("get_quote", &BexaPythonApi::GetQuote, py::arg("symbol"), kGetQuoteDoc);
  // Row 8: get_quote_list(symbols) -> GetQuoteList.
  api.def("get_quote_list", &BexaPythonApi::GetQuoteList, py::arg("symbols"), kGetQuoteListDoc);
  // Row 9: get_tick_serial(symbol='', data_length=200): the symbol's tick series as a DataFrame
  // over its buffer, owned by `self`.
  api.def(
      "get_tick_serial",
      [](py::object self, const std::string& symbol, int data_length) {
        BexaPythonApi& impl = SelfAs<BexaPythonApi>(self, "get_tick_serial");
        const std::shared_ptr<TickWrapper> ticks = impl.GetTickSerial(symbol, data_length);
        py::list columns;
        for (const auto& name : ticks->columns) columns.append(py::str(name));
        return impl.GetDataFrame("tick", symbol, ticks->rows,
                                 static_cast<int>(ticks->columns.size()), ticks->data, columns,
                                 self);
      },
      py::arg("symbol") = "", py::arg("data_length") = 200, kGetTickSerialDoc);
  // Row 10: get_kline_serial(symbol='', duration_seconds=60, data_length=200): the K-line series
  // of one symbol or a list of symbols as a DataFrame over its buffer, owned by `self`.
  api.def(
      "get_kline_serial",
      [](py::object self, py::object symbol, int duration_seconds, int data_length) {
        BexaPythonApi& impl = SelfAs<BexaPythonApi>(self, "get_kline_serial");
        const std::shared_ptr<Kline> kline =
            impl.GetKlineSerial(symbol, duration_seconds, data_length, nullptr);
        return kline->GetDataFrame(self);
      },
      py::arg("symbol") = "", py::arg("duration_seconds") = 60, py::arg("data_length") = 200,
      kGetKlineSerialDoc);
  // Rows 11-21: insert_order, cancel_order, get_account, get_position (2), get_order (2),
  //   get_trade (2), get_trading_unit, _delete_trading_unit.
  BindTradingMethods(api);
  // Rows 22-27: query_symbol_info (module-body function over QuerySymbolInfo), query_quotes,
  //   query_cont_quotes, query_options, query_all_level_options, query_all_level_finance_options.
  BindQueries(api);
  // Row 28: get_trading_status(symbol) -> GetTradingStatus.
  api.def("get_trading_status", &BexaPythonApi::GetTradingStatus, py::arg("symbol"),
          kGetTradingStatusDoc);
  // Row 29: get_margin_rates(symbol, account=None).
  BindMarginRatesMethod(api);
  // Rows 30-38: _insert_stock_order, _cancel_stock_order, _get_stock_account, _get_stock_position
  //   (2), _get_stock_order (2), _get_stock_trade (2).
  BindStockMethods(api);
  // The main loop's two per-step calls, taken straight to the API object in their common forms.
  InstallFastCalls(api);
}

// The module body: one straight sequence of registrations in this fixed order.
static void pybind11_init_bexasdk2(py::module_& m) {
  // Log records are written only where an API object's log set-up sends them (its log file with
  // `debug`): records made before it, such as the account-service client's at BexaAuth(...),
  // must not reach the console.
  structlog::SetOutput(nullptr);
  // 1. The module docstring.
  m.attr("__doc__") = kModuleDoc;
  // 2. The class BexaMarketMaker.
  BindingBexaMarketMaker(m);
  // 3. The class BexaBacktest and the exception BacktestFinished; a BexaBacktest argument of the
  //    API object starts a backtest on its clock.
  BindingBacktest(m);
  BexaPythonApi::SetBacktestLookup(
      [](const py::object& backtest) -> std::shared_ptr<marlo::md::BackTestService> {
        if (!py::isinstance<BackTest>(backtest)) return nullptr;
        return backtest.cast<const BackTest&>().GetService();
      });
  // 4. The account classes.
  BindAccounts(m);
  // 5. The class TargetPosTask.
  BindingTargetPosTask(m);
  // 6. The class Matrix.
  BindingMatrix(m);
  // 7. The class Quote.
  BindingQuote(m);
  // 8. The class TradingStatus.
  BindingTradingStatus(m);
  // 9. Order, then its container Orders.
  BindOrder(m);
  BindMap<marlo::future::Order>(m, "Orders");
  // 10. Trade, then Trades.
  BindTrade(m);
  BindMap<marlo::future::Trade>(m, "Trades");
  // 11. Account (no container).
  BindAccount(m);
  // 12. Position, then Positions.
  BindPosition(m);
  BindMap<marlo::future::Position>(m, "Positions");
  // 13. SecurityAccount.
  BindSecurityAccount(m);
  // 14. SecurityPosition, then "SecurityPositions".
  BindSecurityPosition(m);
  BindMap<marlo::security::Position>(m, "SecurityPositions");
  // 15. SecuritiesOrder, then "SecuritiesOrders".
  BindSecuritiesOrder(m);
  BindMap<marlo::security::Order>(m, "SecuritiesOrders");
  // 16. SecuritiesTrade, then "SecuritiesTrades".
  BindSecuritiesTrade(m);
  BindMap<marlo::security::Trade>(m, "SecuritiesTrades");
  // 17. BexaAuth.
  BindBexaAuth(m);
  // 18-20. ta, bexadatetime, tafunc.
  BindPlaceholders(m);
  // 21. BexaApi with its methods in their fixed order.
  BindBexaApi(m);
  // 22. Every class refuses objects made without __init__ and None as `self` (registers nothing).
  GuardModuleClasses(m);
  // 23. The version, last.
  m.attr("__version__") = kVersion;
}

}  // namespace BexaSdk2

// PYBIND11_MODULE builds the entry PyInit_bexasdk2: it compares the interpreter's version text with
// "3.8" (a following digit, as in 3.80, fails too) and raises "Python version mismatch: ..." on a
// mismatch; errors of the body become ImportError("initialization failed") with the error as cause.
PYBIND11_MODULE(bexasdk2, module) { BexaSdk2::pybind11_init_bexasdk2(module); }
