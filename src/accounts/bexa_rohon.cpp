// The Rohon asset-management account: set up as a direct counter, logged in with the common steps.
#include "accounts/bexa_rohon.h"

#include "accounts/bexa_ctp.h"

namespace BexaSdk2 {

BexaRohon::BexaRohon(const std::string& td_url, const std::string& broker_id,
                     const std::string& app_id, const std::string& auth_code,
                     const std::string& user_name, const std::string& password,
                     int default_trading_unit) {
  SetUpDirectCounterAccount(*this, kKindRohon, kBackendRohon, "xbnrdh_nroisdk_01", td_url,
                            broker_id, app_id, auth_code, user_name, password,
                            default_trading_unit);
}

void BexaRohon::Login() {
  SendLoginCommand(m_req_login);
  WaitLoginReady(false);
}

}  // namespace BexaSdk2
