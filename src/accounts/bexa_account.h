// The live futures account reached through the maker's trading gateway: its login command, the
// broker trade-front lookup when no gateway address is given, and the settlement confirmation.
#pragma once

#include <string>

#include "accounts/bexa_base_account.h"

namespace BexaSdk2 {

class BexaAccount : public BexaBaseAccount {
 public:
  // The account key is account_id. An empty td_url is looked up by broker id at login.
  BexaAccount(const std::string& broker_id, const std::string& account_id,
              const std::string& password, int default_trading_unit, const std::string& td_url);

  void Login() override;

  // The gateway address given at construction (the looked-up one goes only into the command).
  std::string m_td_url;
};

}  // namespace BexaSdk2
