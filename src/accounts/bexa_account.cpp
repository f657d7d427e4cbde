// The live gateway account: login command from the constructor, broker lookup when the gateway
// address is missing, the common login steps and the settlement confirmation.
#include "accounts/bexa_account.h"

#include <memory>

#include "accounts/bexa_http_client.h"

namespace BexaSdk2 {

BexaAccount::BexaAccount(const std::string& broker_id, const std::string& account_id,
                         const std::string& password, int default_trading_unit,
                         const std::string& td_url) {
  m_account_key = account_id;
  m_req_login = std::make_shared<marlo::future::ReqLogin>();
  m_req_login->user_id = m_account_key;
  m_req_login->backend = kBackendGateway;
  m_req_login->broker_id = broker_id;
  m_req_login->user_name = account_id;
  m_req_login->password = password;
  m_req_login->td_url = td_url;
  m_req_login->product_info = "XBNRDH_NROI_1.0";
  m_td_url = td_url;
  m_kind = kKindAccount;
  EnableTradingUnit(default_trading_unit);
}

void BexaAccount::Login() {
  if (m_req_login->td_url.empty()) {
    BexaHttpClient client(m_auth);
    m_req_login->td_url = client.GetTradeUrl(m_req_login->broker_id);
  }
  SendLoginCommand(m_req_login);
  WaitLoginReady(false);
  ConfirmSettlement();
}

}  // namespace BexaSdk2
