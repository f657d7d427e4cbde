// The API object's services of the strategy tools: the target-position agent registry with its
// Python price function, and the market-maker list.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "accounts/bexa_base_account.h"
#include "api/api_impl.h"
#include "common/python_cast.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

constexpr char kUnitsDisabledText[] =
    "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.";

BexaPythonApi::TargetPosAgentFactory& AgentFactorySlot() {
  static BexaPythonApi::TargetPosAgentFactory factory;
  return factory;
}

// Keeps a Python callable alive for the agent. The last owner may let go of it on any thread (a
// holder of the API object other than Python), so the reference is dropped with the Python lock
// taken; after the interpreter is gone it is left alone.
class CallableHolder {
 public:
  explicit CallableHolder(py::object callable) : m_callable(std::move(callable)) {}
  ~CallableHolder() {
    if (!Py_IsInitialized()) {
      m_callable.release();
      return;
    }
    py::gil_scoped_acquire lock;
    m_callable = py::object();
  }
  CallableHolder(const CallableHolder&) = delete;
  CallableHolder& operator=(const CallableHolder&) = delete;

  const py::object& Get() const { return m_callable; }

 private:
  py::object m_callable;
};

// The agent's price function over a Python callable. It runs only inside the agent's step of
// wait_update, which holds the Python lock, so it calls Python without taking the lock.
marlo::extension::TargetPosAgent::PriceFunction MakePriceFunction(const py::object& callable) {
  if (callable.is_none()) return nullptr;
  auto holder = std::make_shared<CallableHolder>(callable);
  return [holder](const marlo::future::Direction& direction) -> double {
    const py::object result = holder->Get()(direction == marlo::future::kBuy ? "BUY" : "SELL");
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
  const auto chosen = GetAccountPtrFromPythonObject(account);
  if (trading_unit != 0 && !chosen->IsEnableTradeUnit()) {
    throw std::runtime_error(kUnitsDisabledText);
  }
  const std::string key = chosen->m_account_key + "-" + symbol + "-" + std::to_string(trading_unit);
  const auto known = m_target_pos_agents.find(key);
  if (known != m_target_pos_agents.end()) return known->second;

  // The agent's symbol joins the script's quote subscription, as the market maker's does: it
  // is what a backtest steps through, and the agent prices its orders from that quote.
  GetQuote(symbol);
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

}  // namespace BexaSdk2
