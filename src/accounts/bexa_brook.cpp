// The futures paper account: takes the authenticated user name as its key at login and logs in
// to the paper-trading service with a fresh login command.
#include "accounts/bexa_brook.h"

#include <memory>
#include <stdexcept>

namespace BexaSdk2 {

// The paper-trading gateways. The engine serves paper accounts itself and never connects to
// them; a live deployment names its own gateway through _td_url.
const char kBrookDefaultTdUrl[] = "wss://brook-futures.invalid/trade";
const char kBrookStockDefaultTdUrl[] = "wss://brook-stock.invalid/trade";

BexaBrook::BexaBrook(int default_trading_unit, const std::string& td_url) {
  m_td_url = td_url.empty() ? std::string(kBrookDefaultTdUrl) : td_url;
  m_kind = kKindBrook;
  EnableTradingUnit(default_trading_unit);
}

void BexaBrook::Login() {
  if (!m_auth) throw std::runtime_error("BexaApi 实例未正确初始化.");
  m_account_key = m_auth->m_user_name;
  auto login = std::make_shared<marlo::future::ReqLogin>();
  login->user_id = m_account_key;
  login->backend = kBackendGateway;
  login->broker_id = "Brook模拟";
  login->user_name = m_account_key;
  login->password = m_account_key;
  login->td_url = m_td_url;
  m_req_login = login;
  SendLoginCommand(login);
  WaitLoginReady(false);
}

}  // namespace BexaSdk2
