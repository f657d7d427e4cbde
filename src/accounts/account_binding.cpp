// Python registration of the seven account classes: the base class without constructor, the six
// kinds with their keyword arguments and defaults, and the simulated account's four settings.
#include "accounts/account_binding.h"

#include <memory>
#include <string>

#include "accounts/bexa_account.h"
#include "accounts/bexa_base_account.h"
#include "accounts/bexa_brook.h"
#include "accounts/bexa_brook_stock.h"
#include "accounts/bexa_ctp.h"
#include "accounts/bexa_rohon.h"
#include "accounts/bexa_sim.h"
#include "accounts/trading_unit.h"

namespace BexaSdk2 {

namespace py = pybind11;

namespace {

// Docstring of the read-only `_account_key` property. The property is registered on
// BexaBaseAccount, so every account kind registered below inherits it.
constexpr const char* kAccountKeyDoc = "账户 user_key";

// Docstring of BexaAccount's constructor. It documents four arguments, while the binding also
// accepts the keyword `_td_url`, which defaults to an empty string.
constexpr const char* kBexaAccountDoc = R"pbdoc(
        实盘账户类: 通过 BexaSdk2 的中继服务器连接期货公司的交易柜台进行实盘交易.

        Args:
            broker_id (str): [必填] 期货公司, 支持的期货公司列表请参见 BexaSdk2 文档中的期货公司列表

            account_id (str): [必填] 帐号

            password (str): [必填] 密码

            default_trading_unit (int): [可选] 默认交易单元, 指定后该账户之后的所有下单及查询都只作用于此交易单元

        Example::

            from bexasdk2 import BexaApi, BexaAccount, BexaAuth

            account = BexaAccount("期货公司", "帐号", "密码")
            api = BexaApi(account, auth=BexaAuth("Velmor账户", "账户密码"))
    )pbdoc";

// Docstring of BexaBrook's constructor. It documents only default_trading_unit; the binding also
// takes `_td_url`, defaulting to an empty string.
constexpr const char* kBexaBrookDoc = R"pbdoc(
        BexaSdk2 期货模拟交易类: 模拟账户与用户的 Velmor 账户一一对应, 在 BexaSdk2 的其他产品中使用同一 Velmor 账户时是同一个模拟账户.

        Args:
            default_trading_unit (int): [可选] 默认交易单元, 指定后该账户之后的所有下单及查询都只作用于此交易单元

        Example::

            from bexasdk2 import BexaApi, BexaBrook, BexaAuth

            api = BexaApi(BexaBrook(), auth=BexaAuth("Velmor账户", "账户密码"))
    )pbdoc";

// Docstring of BexaSim's constructor. The defaults Python actually applies come from the py::arg
// values in the binding (10000000.0 and an empty account_id), not from this text.
constexpr const char* kBexaSimDoc = R"pbdoc(
        本地模拟账户类: 在本地内部撮合成交. 回测模式下只能使用本地模拟账户交易.

        Args:
            init_balance (float): [可选] 初始资金, 默认为一千万

            account_id (str): [可选] 帐号, 默认为 "BEXASIM"

        Example::

            from bexasdk2 import BexaApi, BexaSim, BexaAuth

            api = BexaApi(BexaSim(init_balance=100000), auth=BexaAuth("Velmor账户", "账户密码"))
    )pbdoc";

// Docstring of set_margin, which is bound to BexaSim::SetMargin with the keywords symbol and
// margin.
constexpr const char* kSetMarginDoc = R"pbdoc(
        设置合约在模拟交易中的每手保证金.

        Args:
            symbol (str): 合约代码, 只支持期货合约

            margin (float): 每手保证金

        Returns:
            float: 设置的每手保证金

        Example::

            from bexasdk2 import BexaApi, BexaSim, BexaAuth

            sim = BexaSim()
            api = BexaApi(sim, auth=BexaAuth("Velmor账户", "账户密码"))
            sim.set_margin("SHFE.cu2201", 26000)
            print(sim.get_margin("SHFE.cu2201"))
            api.close()
    )pbdoc";

// Docstring of get_margin, which takes only symbol and returns what BexaSim::GetMargin gives for
// it.
constexpr const char* kGetMarginDoc = R"pbdoc(
        获取合约在模拟交易中的每手保证金.

        Args:
            symbol (str): 合约代码

        Returns:
            float: 每手保证金
    )pbdoc";

// Docstring of set_commission. The binding defaults `type` to "ALL", so
// `sim.set_commission("SHFE.cu2201", 50)` reaches BexaSim::SetCommission with type "ALL". The
// binding passes the type string through without restricting it to the listed values.
constexpr const char* kSetCommissionDoc = R"pbdoc(
        设置合约在模拟交易中的每手手续费.

        Args:
            symbol (str): 合约代码, 只支持期货合约

            commission (float): 每手手续费

            type (str): [可选] 手续费适用的成交类型
                * ALL: 开仓和平仓手续费相同 (默认)
                * OPEN: 开仓手续费
                * CLOSE: 平仓手续费, 对上期所合约为平昨手续费
                * CLOSETODAY: 平今手续费, 只支持上期所合约, 其他合约报错
                未设置的类型使用默认手续费

        Returns:
            float: 设置的每手手续费

        Example::

            from bexasdk2 import BexaApi, BexaSim, BexaAuth

            sim = BexaSim()
            api = BexaApi(sim, auth=BexaAuth("Velmor账户", "账户密码"))
            sim.set_commission("SHFE.cu2201", 50)
            print(sim.get_commission("SHFE.cu2201"))
            api.close()
    )pbdoc";

// Docstring of get_commission. Its `type` keyword also defaults to "ALL" in the binding.
constexpr const char* kGetCommissionDoc = R"pbdoc(
        获取合约在模拟交易中的每手手续费.

        Args:
            symbol (str): 合约代码

            type (str): [可选] 成交类型
                * ALL: 返回总的手续费 (默认); 设置了 CLOSE 和 OPEN 而未设置 ALL 时返回系统默认手续费
                * OPEN: 开仓手续费
                * CLOSE: 平仓手续费
                * CLOSETODAY: 平今手续费, 非上期所合约报错

        Returns:
            float: 每手手续费
    )pbdoc";

// Docstring of BexaCtp. The binding gives all seven arguments defaults, so Python accepts a call
// that omits any of them; whether a value is really required is up to the constructor.
constexpr const char* kBexaCtpDoc = R"pbdoc(
        直连 CTP 柜台的实盘账户类.

        Args:
            td_url (str): [必填] 交易柜台地址

            broker_id (str): [必填] CTP 交易前置的期货公司代码, 例如 2020

            app_id (str): [必填] 期货公司授权的 AppID

            auth_code (str): [必填] 期货公司授权的授权码

            user_name (str): [必填] 帐号

            password (str): [必填] 密码

            default_trading_unit (int): [可选] 默认交易单元, 指定后该账户之后的所有下单及查询都只作用于此交易单元
    )pbdoc";

// Docstring of BexaRohon, whose arguments and defaults have the same layout as BexaCtp's.
constexpr const char* kBexaRohonDoc = R"pbdoc(
        融航资管账户类.

        Args:
            td_url (str): [必填] 交易柜台地址

            broker_id (str): [必填] 期货公司代码

            app_id (str): [必填] 期货公司授权的 AppID

            auth_code (str): [必填] 期货公司授权的授权码

            user_name (str): [必填] 帐号

            password (str): [必填] 密码

            default_trading_unit (int): [可选] 默认交易单元, 指定后该账户之后的所有下单及查询都只作用于此交易单元

        Example::

            from bexasdk2 import BexaApi, BexaRohon, BexaAuth

            account = BexaRohon(td_url="tcp://127.0.0.1:10001", broker_id="RohonDemo",
                                app_id="app_id", auth_code="auth_code",
                                user_name="帐号", password="密码")
            api = BexaApi(account, auth=BexaAuth("Velmor账户", "账户密码"))
    )pbdoc";

// Docstring of BexaBrookStock, whose constructor arguments match BexaBrook's: default_trading_unit
// and `_td_url`.
constexpr const char* kBexaBrookStockDoc = R"pbdoc(
        BexaSdk2 股票模拟交易类: 模拟账户与用户的 Velmor 账户一一对应.

        Args:
            default_trading_unit (int): [可选] 默认交易单元, 指定后该账户之后的所有下单及查询都只作用于此交易单元

        Example::

            from bexasdk2 import BexaApi, BexaBrookStock, BexaAuth

            api = BexaApi(BexaBrookStock(), auth=BexaAuth("Velmor账户", "账户密码"))
    )pbdoc";

}  // namespace

// pybind11 needs a base class registered before any class that names it as a base, so
// BexaBaseAccount comes first. Every class uses std::shared_ptr as its holder, so Python and C++
// can share ownership of one account object.
void BindingBexaAccount(py::module_& m) {
  // No py::init is defined here, so Python cannot construct a BexaBaseAccount itself. The lambda
  // returns std::string by value, so Python receives a copy of m_account_key.
  py::class_<BexaBaseAccount, std::shared_ptr<BexaBaseAccount>>(m, "BexaBaseAccount")
      .def_property_readonly(
          "_account_key", [](const BexaBaseAccount& account) { return account.m_account_key; },
          kAccountKeyDoc);

  // The py::init template types must follow the constructor's parameter order: broker_id,
  // account_id, password, trading unit, td_url. An omitted default_trading_unit passes
  // ktrading_unit_unset, which the constructor hands to EnableTradingUnit.
  py::class_<BexaAccount, BexaBaseAccount, std::shared_ptr<BexaAccount>>(m, "BexaAccount")
      .def(py::init<const std::string&, const std::string&, const std::string&, int,
                    const std::string&>(),
           py::arg("broker_id"), py::arg("account_id"), py::arg("password"),
           py::arg("default_trading_unit") = ktrading_unit_unset, py::arg("_td_url") = "",
           kBexaAccountDoc);

  // BexaBrook's constructor takes the trading unit first and the gateway address second, the same
  // order as the keywords.
  py::class_<BexaBrook, BexaBaseAccount, std::shared_ptr<BexaBrook>>(m, "BexaBrook")
      .def(py::init<int, const std::string&>(),
           py::arg("default_trading_unit") = ktrading_unit_unset, py::arg("_td_url") = "",
           kBexaBrookDoc);

  // BexaSim is the only kind with extra methods: two margin settings and two commission settings,
  // each bound directly to a BexaSim member function.
  py::class_<BexaSim, BexaBaseAccount, std::shared_ptr<BexaSim>>(m, "BexaSim")
      .def(py::init<double, const std::string&>(), py::arg("init_balance") = 10000000.0,
           py::arg("account_id") = "", kBexaSimDoc)
      .def("set_margin", &BexaSim::SetMargin, py::arg("symbol"), py::arg("margin"),
           kSetMarginDoc)
      .def("get_margin", &BexaSim::GetMargin, py::arg("symbol"), kGetMarginDoc)
      .def("set_commission", &BexaSim::SetCommission, py::arg("symbol"), py::arg("commission"),
           py::arg("type") = "ALL", kSetCommissionDoc)
      .def("get_commission", &BexaSim::GetCommission, py::arg("symbol"), py::arg("type") = "ALL",
           kGetCommissionDoc);

  // BexaCtp's constructor takes six strings followed by the trading unit; the keyword list must
  // keep that order for pybind11 to map each value correctly.
  py::class_<BexaCtp, BexaBaseAccount, std::shared_ptr<BexaCtp>>(m, "BexaCtp")
      .def(py::init<const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&, const std::string&, int>(),
           py::arg("td_url") = "", py::arg("broker_id") = "", py::arg("app_id") = "",
           py::arg("auth_code") = "", py::arg("user_name") = "", py::arg("password") = "",
           py::arg("default_trading_unit") = ktrading_unit_unset, kBexaCtpDoc);

  // The constructor signature and keyword defaults are identical to BexaCtp's above.
  py::class_<BexaRohon, BexaBaseAccount, std::shared_ptr<BexaRohon>>(m, "BexaRohon")
      .def(py::init<const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&, const std::string&, int>(),
           py::arg("td_url") = "", py::arg("broker_id") = "", py::arg("app_id") = "",
           py::arg("auth_code") = "", py::arg("user_name") = "", py::arg("password") = "",
           py::arg("default_trading_unit") = ktrading_unit_unset, kBexaRohonDoc);

  // The constructor signature and defaults mirror BexaBrook's: the trading unit first, then
  // `_td_url`.
  py::class_<BexaBrookStock, BexaBaseAccount, std::shared_ptr<BexaBrookStock>>(m,
                                                                              "BexaBrookStock")
      .def(py::init<int, const std::string&>(),
           py::arg("default_trading_unit") = ktrading_unit_unset, py::arg("_td_url") = "",
           kBexaBrookStockDoc);
}

}  // namespace BexaSdk2
