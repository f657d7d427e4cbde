// The Python class TradingStatus: both properties read the shared record afresh on every access,
// so an object shows whatever the trading-status worker last applied in wait_update.
#include "trading_status/trading_status_binding.h"

#include <memory>
#include <string>

#include "trading_status/trading_status.h"

namespace BexaSdk2 {
namespace py = pybind11;

const char* const kTradeStatusDoc =
    "交易状态, 对于每个在交易所交易的品种，它在任意时刻都处于以下三种状态之一.\n"
    "\n"
    "      * AUCTIONORDERING : 集合竞价报单, 此时可以报单, 但不会立即成交, 而是在集合竞价撮合阶段成交.\n"
    "\n"
    "      * CONTINOUS : 连续交易, 即主要的交易时段.\n"
    "\n"
    "      * NOTRADING : 非交易时间, 例如午间休市、收盘之后和集合竞价撮合时, 此时不能报单.\n"
    "\n"
    " ";

const char* const kGetTradingStatusDoc = R"pbdoc(
        获取指定合约的交易状态

        Args:
            symbol (str): [必填]合约代码, 格式为 交易所代码.合约代码, 例如 "SHFE.cu2601".

        Returns:
            TradingStatus: 返回指定合约的交易状态引用, 其内容将在 wait_update 时更新.
            trade_status 为以下三种状态之一:

                * AUCTIONORDERING: 集合竞价报单, 此时可以报单, 报单在集合竞价撮合时成交.

                * CONTINOUS: 连续交易, 即主要的交易时段.

                * NOTRADING: 非交易时间, 此时不能报单.

        Example::

            from bexasdk2 import BexaApi, BexaAuth, BexaSim

            api = BexaApi(BexaSim(), auth=BexaAuth("Velmor账户", "账户密码"))
            status = api.get_trading_status("SHFE.cu2601")
            while True:
                api.wait_update()
                if status.trade_status == "AUCTIONORDERING":
                    # 集合竞价报单阶段下单
                    order = api.insert_order("SHFE.cu2601", "BUY", "OPEN", 1, 70000.0)
                    break
            api.close()
    )pbdoc";

void BindingTradingStatus(py::module_& m) {
  // Strings go to Python through the binding's strict UTF-8 decoding: a record text that is not
  // UTF-8 raises UnicodeDecodeError instead of showing altered text.
  py::class_<TradingStatus, std::shared_ptr<TradingStatus>>(m, "TradingStatus")
      .def_property_readonly(
          "symbol",
          [](const TradingStatus* status) { return status ? status->symbol : std::string(); },
          "合约代码")
      .def_property_readonly(
          "trade_status",
          [](const TradingStatus* status) {
            return status ? status->trade_status : std::string();
          },
          kTradeStatusDoc);
}

}  // namespace BexaSdk2
