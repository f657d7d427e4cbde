// The Rohon asset-management account: login command from the constructor and the common steps.
#include "bexa_rohon.h"

#include <memory>

namespace BexaSdk2 {

// Only fills the login request and account fields; nothing is sent until Login. The broker id is
// used as both broker_id and ctp_broker_id.
BexaRohon::BexaRohon(const std::string& td_url, const std::string& broker_id,
                     const std::string& app_id, const std::string& auth_code,
                     const std::string& user_name, const std::string& password,
                     int default_trading_unit) {
  // The account key is the user name, and the request's user_id is copied from it, so the two
  // start equal.
  m_account_key = user_name;
  m_req_login = std::make_shared<marlo::future::ReqLogin>();
  m_req_login->user_id = m_account_key;
  m_req_login->backend = kBackendRohon;
  m_req_login->broker_id = broker_id;
  m_req_login->user_name = user_name;
  m_req_login->password = password;
  m_req_login->ctp_broker_id = broker_id;
  // Exactly one trading front: td_url.
  m_req_login->ctp_front_list = {td_url};
  m_req_login->ctp_product_info = "xbnrdh_nroisdk_01";
  m_req_login->app_id = app_id;
  m_req_login->auth_code = auth_code;
  m_kind = kKindRohon;
  EnableTradingUnit(default_trading_unit);
}

void BexaRohon::Login() {
  // Sends the request built in the constructor, then blocks in WaitLoginReady; each call resends
  // the same shared request object.
  SendLoginCommand(m_req_login);
  WaitLoginReady(false);
}

}  // namespace BexaSdk2
