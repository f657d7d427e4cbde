// The API object's services of the strategy tools and trading units: the target-position agent
// registry with its Python price function, the market-maker list, and the first account's
// trading units.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "api_impl.h"
#include "bexa_base_account.h"
#include "marlo/future_records.h"
#include "marlo/node_db.h"
#include "marlo/trading_unit_manager.h"
#include "python_cast.h"
#include "trading_unit.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

constexpr char kClosedText[] = "BexaApi 实例已关闭.";
constexpr char kNeedAccountText[] = "多账户模式下, 需要指定账户实例 account";
constexpr char kNoSuchAccountText[] = "无该账户实例, 请确认账户实例参数 account 是否正确";
constexpr char kUnitsDisabledText[] =
    "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.";
constexpr char kAllUnits[] = "ALL";
constexpr int kMaxUnit = 99;

BexaPythonApi::TargetPosAgentFactory& AgentFactorySlot() {
  static BexaPythonApi::TargetPosAgentFactory factory;
  return factory;
}

// The account an operation works on: the only one whatever `account` is; with several, the one
// whose key the object's `_account_key` names.
std::shared_ptr<BexaBaseAccount> ChooseAccount(const BexaPythonApi& api,
                                               const py::object& account) {
  if (api.m_accounts.empty()) throw std::runtime_error(kClosedText);
  if (api.m_accounts.size() == 1) return api.m_accounts.begin()->second;
  if (account.is_none()) throw std::invalid_argument(kNeedAccountText);
  const auto key = CastPython<std::string>(account.attr("_account_key"));
  const auto it = api.m_accounts.find(key);
  if (it == api.m_accounts.end()) throw std::invalid_argument(kNoSuchAccountText);
  return it->second;
}

// The agent's price function over a Python callable. It holds the callable and runs only inside
// the agent's step of wait_update, which holds the Python lock; it is released with the agent,
// which the API object keeps until it is destroyed on the Python thread.
marlo::extension::TargetPosAgent::PriceFunction MakePriceFunction(const py::object& callable) {
  if (callable.is_none()) return nullptr;
  return [callable](const marlo::future::Direction& direction) -> double {
    const py::object result = callable(direction == marlo::future::kBuy ? "BUY" : "SELL");
    return CastPython<double>(result);
  };
}

}  // namespace

void BexaPythonApi::SetTargetPosAgentFactory(TargetPosAgentFactory factory) {
  AgentFactorySlot() = std::move(factory);
}

std::shared_ptr<marlo::extension::TargetPosAgent> BexaPythonApi::AddTargetPosAgent(
    const std::string& symbol, const std::string& price, const std::string& offset_priority,
    int trading_unit, const py::object& account, const py::object& callable) {
  const auto chosen = ChooseAccount(*this, account);
  if (trading_unit != 0 && !chosen->IsEnableTradeUnit()) {
    throw std::runtime_error(kUnitsDisabledText);
  }
  const std::string key = chosen->m_account_key + "-" + symbol + "-" + std::to_string(trading_unit);
  const auto known = m_target_pos_agents.find(key);
  if (known != m_target_pos_agents.end()) return known->second;

  EnsureInsValid(symbol);
  auto function = MakePriceFunction(callable);
  const auto& core = Core();
  auto agent = AgentFactorySlot()
                   ? AgentFactorySlot()(core, chosen->m_account_key, symbol, trading_unit, price,
                                        offset_priority, std::move(function))
                   : marlo::extension::TargetPosAgent::Create(core, chosen->m_account_key, symbol,
                                                              trading_unit, price,
                                                              offset_priority, std::move(function));
  m_target_pos_agents.emplace(key, agent);
  return agent;
}

void BexaPythonApi::AddMarketMakerStrategy(
    std::shared_ptr<marlo::extension::MarketMakerStrategy> strategy) {
  if (std::find(m_market_makers.begin(), m_market_makers.end(), strategy) !=
      m_market_makers.end()) {
    return;
  }
  m_market_makers.push_back(std::move(strategy));
}

std::vector<int> BexaPythonApi::GetTradingUnits() {
  if (m_accounts.empty()) throw std::runtime_error(kClosedText);
  const std::string account_key = m_accounts.begin()->first;
  auto db = Core()->GetNodeDb();
  // A temporary view: released on return, so it does not stay registered with the store.
  auto view = db->CreateView<marlo::future::Position>(
      [account_key](std::shared_ptr<const marlo::future::Position> position) {
        return position->user_key == account_key && position->unit_id != 0;
      },
      nullptr);
  std::set<int> units;
  for (const auto& entry : view->GetContent()) {
    if (entry.second && entry.second->record) units.insert(entry.second->record->unit_id);
  }
  return std::vector<int>(units.begin(), units.end());
}

void BexaPythonApi::DeleteTradingUnits(const py::object& trading_unit) {
  if (m_accounts.empty()) throw std::runtime_error(kClosedText);
  const std::string account_key = m_accounts.begin()->first;
  int unit = 0;
  if (py::isinstance<py::str>(trading_unit) && trading_unit.cast<std::string>() == kAllUnits) {
    unit = 0;
  } else {
    unit = CastPython<int>(trading_unit);
    if (unit < 0 || unit > kMaxUnit) throw std::invalid_argument(kTradingUnitRangeText);
  }
  Core()->GetTradingUnitManager().DeleteTradingUnits(account_key, unit);
}

}  // namespace BexaSdk2
