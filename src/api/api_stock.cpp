// Stock order entry and the stock getters of the API object: all serve the first account (the
// smallest account key); results reach Python as the stock entity classes and containers.
#include <pybind11/pybind11.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "accounts/bexa_base_account.h"
#include "api/api_impl.h"
#include "api/api_quotes.h"
#include "common/python_cast.h"
#include "marlo/commands.h"
#include "marlo/security_records.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

constexpr char kNoAccount[] = "BexaApi 实例没有交易账户.";
constexpr char kStockPriceInvalid[] = "委托价格非法, 请检查价格是否填写正确.";
constexpr char kCancelEmpty[] = "撤单失败, 委托或委托单号不能为空.";

// m_accounts is an ordered map, so begin() is the smallest account key. An empty map throws
// runtime_error, and the reference returned points into the map.
const std::shared_ptr<BexaBaseAccount>& FirstAccount(
    const std::map<std::string, std::shared_ptr<BexaBaseAccount>>& accounts) {
  if (accounts.empty()) throw std::runtime_error(kNoAccount);
  return accounts.begin()->second;
}

}  // namespace

std::shared_ptr<marlo::ContentNode<marlo::security::Order>> BexaPythonApi::InsertStockOrder(
    const std::string& symbol, const std::string& direction, int volume,
    const py::object& limit_price) {
  // Volume is checked first, so a volume of 0 fails with "0" in the message before the account or
  // the core is touched.
  if (volume <= 0) {
    throw std::invalid_argument("下单股数 " + std::to_string(volume) +
                                " 错误, 请检查 volume 是否填写正确.");
  }
  // Only the two exact texts are directions: a typo must never become a sell order.
  marlo::security::Direction code;
  if (direction == "BUY") {
    code = marlo::security::kBuy;
  } else if (direction == "SELL") {
    code = marlo::security::kSell;
  } else {
    throw std::invalid_argument("下单方向 " + direction +
                                " 错误, 股票委托仅支持 BUY 和 SELL, 请检查 direction 是否填写正确.");
  }
  const auto& account = FirstAccount(m_accounts);
  const auto& core = Core();
  // The instrument must exist before the order is built. If no quote has arrived yet, GetQuote
  // subscribes and waits for it.
  EnsureInsValid(symbol);
  if (!QuoteReceived(*core->GetNodeDb(), symbol)) GetQuote(symbol);

  auto command = std::make_shared<marlo::security::InsertOrder>();
  command->user_id = account->m_account_key;
  // Splits the symbol into exchange and code, e.g. "SSE.600000" gives exchange_id "SSE" and
  // instrument_id "600000".
  const auto parts = SplitSymbolParts(symbol);
  command->exchange_id = parts.first;
  command->instrument_id = parts.second;
  command->direction = code;
  if (limit_price.is_none()) {
    command->price_type = marlo::security::kAny;  // a market order, on every exchange
  } else {
    // A price that casts to NaN is refused rather than sent as a limit.
    const double price = CastPython<double>(limit_price);
    if (std::isnan(price)) throw std::invalid_argument(kStockPriceInvalid);
    command->price_type = marlo::security::kLimit;
    command->limit_price = price;
  }
  command->volume = volume;
  // The notice callback holds a copy of the flag, not this object.
  const bool disable_print = m_disable_print;
  return account->InsertStockOrder(
      command, [disable_print](const std::string& text) { PrintNotice(disable_print, text); });
}

// None is refused first. An object whose class is named SecuritiesOrder gives its order_id
// attribute, and any other value is cast to a string, so a plain id text passes through unchanged.
void BexaPythonApi::CancelStockOrder(const py::object& order_or_order_id) {
  if (order_or_order_id.is_none()) throw std::invalid_argument(kCancelEmpty);
  const std::string class_name =
      py::str(order_or_order_id.attr("__class__").attr("__name__")).cast<std::string>();
  const std::string order_id = class_name == "SecuritiesOrder"
                                   ? CastPython<std::string>(order_or_order_id.attr("order_id"))
                                   : CastPython<std::string>(order_or_order_id);
  const auto& account = FirstAccount(m_accounts);
  Core();
  const bool disable_print = m_disable_print;
  account->CancelStockOrder(
      order_id, [disable_print](const std::string& text) { PrintNotice(disable_print, text); });
}

// This getter and each one below it go to FirstAccount, so each throws runtime_error when the
// object has no account.
std::shared_ptr<marlo::ContentNode<marlo::security::Account>> BexaPythonApi::GetStockAccount() {
  return FirstAccount(m_accounts)->GetStockAccount();
}

std::shared_ptr<marlo::ContentNode<marlo::security::Position>> BexaPythonApi::GetStockPosition(
    const std::string& symbol) {
  return FirstAccount(m_accounts)->GetStockPosition(symbol);
}

std::shared_ptr<marlo::ContentNode<marlo::security::Order>> BexaPythonApi::GetStockOrder(
    const std::string& order_id) {
  return FirstAccount(m_accounts)->GetStockOrder(order_id);
}

std::shared_ptr<marlo::ContentNode<marlo::security::Trade>> BexaPythonApi::GetStockTrade(
    const std::string& trade_id) {
  return FirstAccount(m_accounts)->GetStockTrade(trade_id);
}

const marlo::NodeDbNodeMap<marlo::security::Position>& BexaPythonApi::GetStockPositions() {
  return FirstAccount(m_accounts)->GetStockPositions();
}

const marlo::NodeDbNodeMap<marlo::security::Order>& BexaPythonApi::GetStockOrders() {
  return FirstAccount(m_accounts)->GetStockOrders();
}

const marlo::NodeDbNodeMap<marlo::security::Trade>& BexaPythonApi::GetStockTrades() {
  return FirstAccount(m_accounts)->GetStockTrades();
}

}  // namespace BexaSdk2
