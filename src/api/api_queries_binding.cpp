// Registers the is_changing overloads and the instrument and option query methods of BexaApi
// with their parameter names, defaults and docstrings.
#include "api/api_queries_binding.h"

#include <pybind11/stl.h>

#include <string>

#include "common/python_cast.h"

namespace BexaSdk2 {

namespace py = pybind11;

namespace {

// Attached only to the str-key overload registered first below; pybind11 merges the signatures of
// all three is_changing overloads into the one docstring Python shows.
constexpr const char* kIsChangingDoc = R"pbdoc(
        判定 obj 最近是否有更新

        当业务数据更新导致 wait_update 返回后可以使用该函数判断本次业务数据更新是否包含特定 obj 或其中某个字段.
        对于 K 线序列, 生成一根新 K 线时视为其所有字段都有更新.

        Args:
            obj (any): 任意业务对象, 包括 get_quote 返回的盘口, get_kline_serial 返回的 K 线序列,
                get_tick_serial 返回的 tick 序列, get_account 返回的账户, get_position 返回的持仓,
                get_order 返回的委托单, get_trade 返回的成交等.

            key (str/list of str): [可选]需要判断的字段名, 或字段名组成的列表, 默认不检查字段.
                * 不指定: 当该 obj 下的任意字段有更新时返回 True, 否则返回 False.
                * str: 当该 obj 下的指定字段有更新时返回 True, 否则返回 False.
                * list of str: 当该 obj 下的指定字段中任何一个字段有更新时返回 True, 否则返回 False.

        Returns:
            bool: 如果本次业务数据更新包含了待判定的数据则返回 True, 否则返回 False.

        Example::

            from bexasdk2 import BexaApi, BexaAuth

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            quote = api.get_quote("SHFE.cu2201")
            while True:
                api.wait_update()
                if api.is_changing(quote, "last_price"):
                    print("最新价变化", quote.last_price)
    )pbdoc";

// Used by query_symbol_info. The listed columns are whatever the JSON text from QuerySymbolInfo
// holds, because pandas builds the frame from that text alone, and the frame is not refreshed
// afterwards.
constexpr const char* kQuerySymbolInfoDoc = R"pbdoc(
        查询合约信息.

        Args:
            symbol (str/list of str): [必填]合约代码, 或合约代码组成的列表.

        Returns:
            pandas.DataFrame: 每个合约一行, 查询时刻的合约信息, 之后不会再更新. 包含以下列:
                * ins_class: 合约类型
                * instrument_id: 合约代码
                * instrument_name: 合约中文名
                * exchange_id: 交易所代码
                * product_id: 品种代码
                * price_tick: 最小变动价位
                * volume_multiple: 合约乘数
                * max_limit_order_volume: 限价单最大下单手数
                * max_market_order_volume: 市价单最大下单手数
                * underlying_symbol: 标的合约
                * strike_price: 行权价
                * expired: 是否已下市
                * expire_datetime: 到期时间, 秒级时间戳
                * expire_rest_days: 距到期日的剩余天数
                * delivery_year: 交割年份
                * delivery_month: 交割月份
                * last_exercise_datetime: 期权最后行权日, 秒级时间戳
                * exercise_year: 期权最后行权年份
                * exercise_month: 期权最后行权月份
                * option_class: 期权方向
                * upper_limit: 涨停价
                * lower_limit: 跌停价
                * pre_settlement: 昨结算价
                * pre_open_interest: 昨持仓量
                * pre_close: 昨收盘价
                * trading_time_day: 白盘交易时间段
                * trading_time_night: 夜盘交易时间段

        注: 回测时涨跌停价、昨结算、昨持仓、昨收盘等列为 NaN; 中金所合约不提供涨跌停价.

        Example::

            from bexasdk2 import BexaApi, BexaAuth

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            df = api.query_symbol_info(["SHFE.cu2201", "SHFE.au2112"])
            print(df[["instrument_id", "price_tick", "volume_multiple"]])
            api.close()
    )pbdoc";

// Used by query_quotes. When ins_class is empty, QueryQuotes subscribes the future, continuous and
// index classes, so an empty class covers those three rather than every class listed here.
constexpr const char* kQueryQuotesDoc = R"pbdoc(
        根据相应的参数发送合约服务请求查询，并返回查询结果.

        Args:
            ins_class (str): [可选]合约类型
                * FUTURE: 期货
                * CONT: 主连
                * COMBINE: 组合
                * INDEX: 指数
                * OPTION: 期权
                * STOCK: 股票

            exchange_id (str): [可选]交易所
                * CFFEX: 中金所
                * SHFE: 上期所
                * DCE: 大商所
                * CZCE: 郑商所
                * INE: 能源交易所
                * SSE: 上交所
                * SZSE: 深交所

            product_id (str): [可选]品种 (股票、期权不能通过 product_id 筛选查询)

            expired (bool): [可选]是否已下市

            has_night (bool): [可选]是否有夜盘
                * None: 不限
                * True: 只返回有夜盘交易的品种
                * False: 只返回没有夜盘交易的品种

        Returns:
            list: 符合筛选条件的合约代码的列表, 例如: ["SHFE.cu2012", "SHFE.au2012", "SHFE.wr2012"]

        Example::

            from bexasdk2 import BexaApi, BexaAuth

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            print(api.query_quotes(ins_class="FUTURE", product_id="cu", expired=False))
            api.close()
    )pbdoc";

// Used by query_cont_quotes. The result comes from ContUnderlyings over the filtered view: the
// contracts that continuous quotes now follow, not the continuous symbols themselves.
constexpr const char* kQueryContQuotesDoc = R"pbdoc(
        根据填写的参数筛选，返回主力连续合约对应的标的合约列表.

        Args:
            exchange_id (str): [可选]交易所
                * CFFEX: 中金所
                * SHFE: 上期所
                * DCE: 大商所
                * CZCE: 郑商所
                * INE: 能源交易所

            product_id (str): [可选]品种

            has_night (bool): [可选]是否有夜盘
                * None: 不限
                * True: 只返回有夜盘交易的品种
                * False: 只返回没有夜盘交易的品种

        Returns:
            list: 主力连续合约当前对应的标的合约代码列表, 例如: ["SHFE.cu2101"]

        Example::

            from bexasdk2 import BexaApi, BexaAuth

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            print(api.query_cont_quotes(exchange_id="SHFE"))
            api.close()
    )pbdoc";

// Used by query_options. QueryOptions reads expired before has_A, so when both objects fail their
// truth test, the error raised is expired's.
constexpr const char* kQueryOptionsDoc = R"pbdoc(
        发送合约服务请求查询，查询符合条件的期权列表，并返回查询结果.

        Args:
            underlying_symbol (str): [可选]标的合约

            option_class (str): [可选]期权类型
                * CALL: 看涨期权
                * PUT: 看跌期权

            exercise_year (int): [可选]最后行权日年份

            exercise_month (int): [可选]最后行权日月份

            strike_price (float): [可选]行权价格

            expired (bool): [可选]是否已下市

            has_A (bool): [可选]是否含有 A
                * None: 不限
                * True: 只返回调整过合约单位的期权 (交易代码中含有 A)
                * False: 只返回未调整合约单位的期权

        Returns:
            list: 符合筛选条件的期权合约代码的列表, 例如: ["SHFE.cu2101C60000", "SHFE.cu2101P60000"]

        Example::

            from bexasdk2 import BexaApi, BexaAuth

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            print(api.query_options("SHFE.cu2101", option_class="CALL", expired=False))
            api.close()
    )pbdoc";

// Used by query_all_level_options. CalculateOptions receives an empty expiry set here, so expiries
// come only from the exercise year and month conditions.
constexpr const char* kQueryAllLevelOptionsDoc = R"pbdoc(
        发送合约服务请求查询，查询符合条件的期权列表，返回全部的实值、平值、虚值期权

        Args:
            underlying_symbol (str): [必填]标的合约

            underlying_price (float): [必填]标的价格, 以该价格判断期权的实值、平值、虚值

            option_class (str): [必填]期权类型
                * CALL: 看涨期权
                * PUT: 看跌期权

            exercise_year (int): [可选]最后行权日年份

            exercise_month (int): [可选]最后行权日月份

            has_A (bool): [可选]是否含有 A
                * None: 不限
                * True: 只返回调整过合约单位的期权
                * False: 只返回未调整合约单位的期权

        Returns:
            list: [实值期权列表, 平值期权列表, 虚值期权列表]. 平值期权列表只有一个元素; 三个列表中的
            期权都按行权价从低到高排列. 看涨期权的实值期权是行权价低于平值期权的期权, 看跌期权的
            实值期权是行权价高于平值期权的期权.

            平值期权的选取规则:
                1. 把全部期权按行权价从低到高排列;
                2. 取行权价与标的价格之差的绝对值最小的期权为平值期权;
                3. 有两个期权与标的价格距离相同时, 取行权价较低的一个.

        Example::

            from bexasdk2 import BexaApi, BexaAuth

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            quote = api.get_quote("SHFE.cu2201")
            in_money, at_money, out_of_money = api.query_all_level_options(
                "SHFE.cu2201", quote.last_price, "CALL")
            print(in_money, at_money, out_of_money)
            api.close()
    )pbdoc";

// Used by query_all_level_finance_options. Its options are always filtered as not expired, and the
// nearby indices are turned into expiries by NearbyExpiries over the same view.
constexpr const char* kQueryAllLevelFinanceOptionsDoc = R"pbdoc(
        发送合约服务请求查询，查询符合条件的金融期权 (ETF 期权和指数期权) 列表，返回全部的实值、平值、虚值期权.
        只返回未下市的期权, 并按距最后行权日的远近选取.

        Args:
            underlying_symbol (str): [必填]标的合约, 仅支持:
                * SSE.000300: 沪深300指数
                * SSE.510050: 上证50ETF
                * SSE.510300: 沪深300ETF (上交所)
                * SZSE.159919: 沪深300ETF (深交所)

            underlying_price (float): [必填]标的价格, 以该价格判断期权的实值、平值、虚值

            option_class (str): [必填]期权类型
                * CALL: 看涨期权
                * PUT: 看跌期权

            nearbys (int/list of int): [必填]最后行权日距今的远近, 0 为最近的一期.
                * ETF 期权: 0 当月, 1 下月, 2 下季, 3 隔季
                * 指数期权: 0 当月, 1 下月, 2 下下月, 3 至 5 为随后三个季月

            has_A (bool): [可选]是否含有 A
                * None: 不限
                * True: 只返回调整过合约单位的期权
                * False: 只返回未调整合约单位的期权

        Returns:
            list: [实值期权列表, 平值期权列表, 虚值期权列表], 与 query_all_level_options 相同,
            平值期权的选取规则也相同.

        Example::

            from bexasdk2 import BexaApi, BexaAuth

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            quote = api.get_quote("SSE.510300")
            in_money, at_money, out_of_money = api.query_all_level_finance_options(
                "SSE.510300", quote.last_price, "CALL", nearbys=[0, 1])
            print(in_money, at_money, out_of_money)
            api.close()
    )pbdoc";

}  // namespace

// pybind11 tries overloads in registration order and takes the first whose arguments convert. A
// str key therefore reaches the field form, a list reaches the list form, and a call with only obj
// reaches the object form. No py::arg is given, so these take positional arguments.
void BindIsChanging(BexaApiClass& api) {
  // The field form: a frame checks the column, memoised by the key object's identity. A quote,
  // account, order or position needs its step mark and then a differing _get_ value; any other
  // class returns false.
  api.def("is_changing",
          py::overload_cast<const py::object&, const py::str&>(&BexaPythonApi::IsChanging),
          kIsChangingDoc);
  // The list form walks a snapshot of the list, turns each item into text with py::str and stops
  // at the first changing field. For example, ["volume", 3] checks "volume", then "3". An empty
  // list gives false.
  api.def("is_changing",
          py::overload_cast<const py::object&, const py::list&>(&BexaPythonApi::IsChanging));
  // The object form: frames go to FrameChanging with no column, the entity classes use their step
  // marks, and any other class name raises the unsupported-usage error.
  api.def("is_changing", py::overload_cast<const py::object&>(&BexaPythonApi::IsChanging));
}

// Every query subscribes to the instrument data first and then reads the store through a temporary
// view. Each call therefore reflects the store at the moment it finishes.
void BindQueries(BexaApiClass& api) {
  // Bound as a lambda so the JSON text can be turned into a DataFrame on the Python side; self
  // arrives as a plain object and is resolved to the implementation object.
  api.def(
      "query_symbol_info",
      [](const py::object& self, const py::object& symbol) {
        // The method name is passed along with self, so a failure here can name the call that made
        // it.
        BexaPythonApi& impl = SelfAs<BexaPythonApi>(self, "query_symbol_info");
        // Every symbol is checked before any record is read. A symbol whose node has no record
        // raises invalid_argument, which pybind11 turns into ValueError, and no frame is built.
        const std::string text = impl.QuerySymbolInfo(symbol);
        // pandas is imported on each call; after the first import Python returns the cached
        // module, so the cost is one lookup.
        return py::module_::import("pandas").attr("read_json")(text);
      },
      py::arg("symbol"), kQuerySymbolInfoDoc);
  // Empty strings impose no condition. Passing None for expired or has_night also imposes none,
  // while any other object is read once by its truth value; for example, expired=0 keeps only
  // instruments that are not expired.
  api.def("query_quotes", &BexaPythonApi::QueryQuotes, py::arg("ins_class") = "",
          py::arg("exchange_id") = "", py::arg("product_id") = "",
          py::arg("expired") = py::none(), py::arg("has_night") = py::none(), kQueryQuotesDoc);
  // The exchange is not passed to the subscription, which asks for continuous and future classes
  // by product only. exchange_id takes effect only in the view's filter.
  api.def("query_cont_quotes", &BexaPythonApi::QueryContQuotes, py::arg("exchange_id") = "",
          py::arg("product_id") = "", py::arg("has_night") = py::none(), kQueryContQuotesDoc);
  // Zero defaults for year, month and strike are passed to MakeOptionFilter unchanged. expired and
  // has_A follow the same None-or-truth rule as query_quotes.
  api.def("query_options", &BexaPythonApi::QueryOptions, py::arg("underlying_symbol") = "",
          py::arg("option_class") = "", py::arg("exercise_year") = 0,
          py::arg("exercise_month") = 0, py::arg("strike_price") = 0.0,
          py::arg("expired") = py::none(), py::arg("has_A") = py::none(), kQueryOptionsDoc);
  // The first three arguments are required. has_A is the only flag; expired is not set, so expired
  // options are not excluded here.
  api.def("query_all_level_options", &BexaPythonApi::QueryAllLevelOptions,
          py::arg("underlying_symbol"), py::arg("underlying_price"), py::arg("option_class"),
          py::arg("exercise_year") = 0, py::arg("exercise_month") = 0,
          py::arg("has_A") = py::none(), kQueryAllLevelOptionsDoc);
  // nearbys defaults to None, but NearbyIndices rejects None, so omitting it raises ValueError.
  // The underlying is checked against the four supported symbols only after the subscription.
  // nearbys=[0, 1] yields indices 0 and 1, and nearbys=2 yields index 2.
  api.def("query_all_level_finance_options", &BexaPythonApi::QueryAllLevelFinanceOptions,
          py::arg("underlying_symbol"), py::arg("underlying_price"), py::arg("option_class"),
          py::arg("nearbys") = py::none(), py::arg("has_A") = py::none(),
          kQueryAllLevelFinanceOptionsDoc);
}

}  // namespace BexaSdk2
