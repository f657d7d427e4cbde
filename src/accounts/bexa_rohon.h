// The account on a Rohon asset-management counter, connected directly.
#pragma once

#include <string>

#include "accounts/bexa_base_account.h"

namespace BexaSdk2 {

class BexaRohon : public BexaBaseAccount {
 public:
  BexaRohon(const std::string& td_url, const std::string& broker_id, const std::string& app_id,
            const std::string& auth_code, const std::string& user_name,
            const std::string& password, int default_trading_unit);

  void Login() override;
};

}  // namespace BexaSdk2
