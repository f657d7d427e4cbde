// Futures order entry and the trading-record getters of the API object: account choice, the
// checked insert and cancel, the per-account live records and maps, trading units, margin rates.
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "accounts/bexa_base_account.h"
#include "accounts/bexa_ctp.h"
#include "api/api_impl.h"
#include "api/api_quotes.h"
#include "common/python_cast.h"
#include "marlo/commands.h"
#include "marlo/records.h"
#include "marlo/trading_unit_manager.h"
#include "text/field_mapping.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

constexpr char kNeedAccountText[] = "多账户模式下, 需要指定账户实例 account";
constexpr char kUnknownAccountText[] = "无该账户实例, 请确认账户实例参数 account 是否正确";
constexpr char kAdvancedText[] = "advanced 参数错误，只支持以下选项之一 'FAK', 'FOK', None.";
constexpr char kNoFokText[] = " 不支持 advanced 为 FOK, 郑商所期货品种不支持 FOK.";
constexpr char kNoMarketOrderText[] = " 不支持市价单, 请使用 limit_price 参数指定价格.";
constexpr char kBadPriceText[] = "合约价格非法, 请检查价格是否填写正确.";
constexpr char kNoOrderText[] = "撤单失败, 委托或委托单号不能为空.";
constexpr char kCancelledOrRefusedText[] = "撤单失败, 原委托已撤单或废单";
constexpr char kAllTradedText[] = "撤单失败, 原委托已全部成交";
constexpr char kMarginCtpOnlyText[] = "保证金率查询暂时仅支持直连 CTP 柜台使用.";

// Exchanges that refuse futures market orders, and the one that refuses FOK.
const std::set<std::string>& NoMarketOrderExchanges() {
  // The set is built once, on the first call, and shared by every later call.
  static const std::set<std::string> exchanges{"CFFEX", "SHFE", "INE", "SSE", "SZSE"};
  return exchanges;
}
constexpr char kNoFokExchange[] = "CZCE";

// The code of a direction or offset text: the first table entry (in code order) whose text is
// exactly the argument. A text outside the table is refused rather than sent as a guess.
template <typename E>
E CodeOf(const FieldMapping<E>& table, const std::string& text, const char* what) {
  // Example: with what "offset" and a text "X" that is absent from the table, the message reads
  // "offset 参数错误, 不支持 'X', 请检查 offset 是否填写正确.".
  const auto code = ValueOf(table, text);
  if (!code) {
    throw std::invalid_argument(std::string(what) + " 参数错误, 不支持 '" + text + "', 请检查 " +
                                what + " 是否填写正确.");
  }
  return *code;
}

}  // namespace

// The checks run in this order. With exactly one account it is returned whatever the argument
// holds. With no accounts the call throws. With several accounts, None throws, and otherwise the
// Python object's _account_key attribute must be a key of m_accounts.
std::shared_ptr<BexaBaseAccount> BexaPythonApi::GetAccountPtrFromPythonObject(
    const py::object& account) {
  if (m_accounts.size() == 1) return m_accounts.begin()->second;
  if (m_accounts.empty()) throw std::invalid_argument(kUnknownAccountText);
  if (account.is_none()) throw std::invalid_argument(kNeedAccountText);
  const auto key = CastPython<std::string>(account.attr("_account_key"));
  auto it = m_accounts.find(key);
  if (it == m_accounts.end()) throw std::invalid_argument(kUnknownAccountText);
  return it->second;
}

std::shared_ptr<marlo::ContentNode<marlo::future::Order>> BexaPythonApi::InsertOrder(
    const std::string& symbol, const std::string& direction, const std::string& offset,
    int volume, const py::object& limit_price, const py::object& account,
    const py::object& advanced, int trading_unit) {
  // The account is resolved and the quote awaited before the volume check, so a volume of 0 is
  // refused only after the instrument lookup and any quote wait.
  auto chosen = GetAccountPtrFromPythonObject(account);
  EnsureInsValid(symbol);
  if (!QuoteReceived(*Core()->GetNodeDb(), symbol)) GetQuote(symbol);
  if (volume <= 0) {
    throw std::invalid_argument("下单数量 " + std::to_string(volume) +
                                " 错误, 请检查 volume 是否填写正确.");
  }
  const auto parts = SplitSymbolParts(symbol);
  const std::string& exchange_id = parts.first;

  // advanced_text stays empty when advanced is None. Only "FAK" and "FOK" pass, and "FOK" on a
  // CZCE symbol is refused.
  std::string advanced_text;
  if (!advanced.is_none()) {
    advanced_text = CastPython<std::string>(advanced);
    if (advanced_text != "FAK" && advanced_text != "FOK") {
      throw std::invalid_argument(kAdvancedText);
    }
    if (advanced_text == "FOK" && exchange_id == kNoFokExchange) {
      throw std::invalid_argument(symbol + kNoFokText);
    }
  }

  auto command = std::make_shared<marlo::future::InsertOrder>();
  command->user_id = chosen->m_account_key;
  command->unit_id = chosen->GetCurrentUnitID(trading_unit);
  command->direction = CodeOf(g_direction_mapping, direction, "direction");
  command->offset = CodeOf(g_offset_mapping, offset, "offset");
  command->exchange_id = parts.first;
  command->instrument_id = parts.second;

  // None means a market order with kAny and kIOC, refused for the listed exchanges. A price gives
  // kLimit, with kGFD when advanced is None and kIOC for FAK or FOK. Example: limit 3500 with
  // "FOK" gives kLimit, kIOC and kVolumeAll, while no advanced gives kGFD and kVolumeAny.
  if (limit_price.is_none()) {
    if (NoMarketOrderExchanges().count(exchange_id)) {
      throw std::invalid_argument(symbol + kNoMarketOrderText);
    }
    command->price_type = marlo::future::kAny;
    command->time_condition = marlo::future::kIOC;
  } else {
    const double price = CastPython<double>(limit_price);
    if (std::isnan(price)) throw std::invalid_argument(kBadPriceText);
    command->price_type = marlo::future::kLimit;
    command->limit_price = price;
    command->time_condition = advanced.is_none() ? marlo::future::kGFD : marlo::future::kIOC;
  }
  command->volume = volume;
  command->volume_condition =
      advanced_text == "FOK" ? marlo::future::kVolumeAll : marlo::future::kVolumeAny;
  return chosen->InsertOrder(command, [this](const std::string& text) { Notify(text); });
}

void BexaPythonApi::CancelOrder(const py::object& order_or_order_id, const py::object& account) {
  if (order_or_order_id.is_none()) throw std::invalid_argument(kNoOrderText);
  // The class is read from the Python type, so only an object whose class is named exactly "Order"
  // is unpacked through its order_id attribute, and anything else is cast to a string id.
  const auto class_name =
      py::type::of(order_or_order_id).attr("__name__").cast<std::string>();
  const auto order_id = class_name == "Order"
                            ? CastPython<std::string>(order_or_order_id.attr("order_id"))
                            : CastPython<std::string>(order_or_order_id);
  auto chosen = GetAccountPtrFromPythonObject(account);
  // When the account knows the order and its record is kFinished, nothing is sent; the notice
  // reports a cancelled or refused order when volume_left is non-zero and a fully traded one when
  // it is zero. An unknown or unfinished order goes on to the account's cancel.
  if (auto node = chosen->GetOrder(order_id)) {
    auto record = node->record;
    if (record && record->status == marlo::future::kFinished) {
      Notify(record->volume_left != 0 ? kCancelledOrRefusedText : kAllTradedText);
      return;
    }
  }
  chosen->CancelOrder(order_id, [this](const std::string& text) { Notify(text); });
}

// This getter and the others below resolve the account the same way as the order calls, so they
// throw the same errors.
std::shared_ptr<marlo::ContentNode<marlo::future::Account>> BexaPythonApi::GetAccount(
    const py::object& account, int trading_unit) {
  return GetAccountPtrFromPythonObject(account)->GetAccount(trading_unit);
}

std::shared_ptr<marlo::ContentNode<marlo::future::Position>> BexaPythonApi::GetPosition(
    const std::string& symbol, const py::object& account, int trading_unit) {
  return GetAccountPtrFromPythonObject(account)->GetPosition(symbol, trading_unit);
}

const marlo::NodeDbNodeMap<marlo::future::Position>& BexaPythonApi::GetPositions(
    const py::object& account, int trading_unit) {
  return GetAccountPtrFromPythonObject(account)->GetPositions(trading_unit);
}

std::shared_ptr<marlo::ContentNode<marlo::future::Order>> BexaPythonApi::GetOrder(
    const std::string& order_id, const py::object& account, int /*trading_unit*/) {
  return GetAccountPtrFromPythonObject(account)->GetOrder(order_id);
}

const marlo::NodeDbNodeMap<marlo::future::Order>& BexaPythonApi::GetOrders(
    const py::object& account, int trading_unit) {
  return GetAccountPtrFromPythonObject(account)->GetOrders(trading_unit);
}

std::shared_ptr<marlo::ContentNode<marlo::future::Trade>> BexaPythonApi::GetTrade(
    const std::string& trade_id, const py::object& account, int /*trading_unit*/) {
  return GetAccountPtrFromPythonObject(account)->GetTrade(trade_id);
}

const marlo::NodeDbNodeMap<marlo::future::Trade>& BexaPythonApi::GetTrades(
    const py::object& account, int trading_unit) {
  return GetAccountPtrFromPythonObject(account)->GetTrades(trading_unit);
}

std::vector<int32_t> BexaPythonApi::GetTradingUnits() {
  if (m_accounts.empty()) return {};
  // The account's own key: the map's key is only where the account is filed.
  const std::string first_key = m_accounts.begin()->second->m_account_key;
  auto db = Core()->GetNodeDb();
  // The view keeps only positions of the first account with a non-zero unit_id. Unit 0 never
  // appears in the result.
  auto view = db->CreateView<marlo::future::Position>(
      [first_key](const std::shared_ptr<const marlo::future::Position>& position) {
        return position->user_key == first_key && position->unit_id != 0;
      },
      nullptr);
  // The set removes duplicates and sorts the ids, e.g. positions in units 3, 1 and 3 give [1, 3].
  // With no accounts the result is an empty vector.
  std::set<int32_t> units;
  for (const auto& entry : view->GetContent()) {
    auto record = entry.second->record;
    if (record) units.insert(record->unit_id);
  }
  return {units.begin(), units.end()};
}

void BexaPythonApi::DeleteTradingUnits(const py::object& trading_unit) {
  if (m_accounts.empty()) return;
  // The account's own key: the map's key is only where the account is filed.
  const std::string first_key = m_accounts.begin()->second->m_account_key;
  // Only the exact text "ALL" is handled as a string, and it passes unit 0 to the manager.
  if (py::isinstance<py::str>(trading_unit) && CastPython<std::string>(trading_unit) == "ALL") {
    Core()->GetTradingUnitManager().DeleteTradingUnits(first_key, 0);
    return;
  }
  const int unit = CastPython<int>(trading_unit);  // any other text, a float or None: cast error
  // Accepted units run from 0 to 99 inclusive, so a numeric 0 reaches the manager the same way
  // "ALL" does.
  if (unit < 0 || unit > 99) throw std::invalid_argument(kTradingUnitRangeText);
  Core()->GetTradingUnitManager().DeleteTradingUnits(first_key, unit);
}

std::vector<double> BexaPythonApi::GetMarginRates(const std::string& symbol,
                                                  const py::object& account) {
  // The instrument is validated before the account is resolved, so an unknown symbol throws first.
  EnsureInsValid(symbol);
  auto chosen = GetAccountPtrFromPythonObject(account);
  auto ctp = std::dynamic_pointer_cast<BexaCtp>(chosen);
  // The call needs both the kKindCtp kind and a successful cast to BexaCtp. If either fails, it
  // throws before the core is touched.
  if (chosen->m_kind != kKindCtp || !ctp) throw std::invalid_argument(kMarginCtpOnlyText);
  // The completion may run in a later step, after this object is gone: it keeps only what the
  // printer needs, as the login callbacks do.
  const bool disable_print = m_disable_print;
  return ctp->GetMarginRate(Core(), symbol, [disable_print](const std::string& text) {
    PrintNotice(disable_print, text);
  });
}

}  // namespace BexaSdk2
