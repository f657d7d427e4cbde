// The stock paper account of the maker's paper-trading service: keyed by the authenticated user
// name with "-sim-securities", logged in with the stock login command.
#pragma once

#include <string>

#include "accounts/bexa_base_account.h"

namespace BexaSdk2 {

class BexaBrookStock : public BexaBaseAccount {
 public:
  // An empty td_url selects the stock paper-trading gateway, kBrookStockDefaultTdUrl.
  BexaBrookStock(int default_trading_unit, const std::string& td_url);

  void Login() override;

  std::string m_td_url;
};

}  // namespace BexaSdk2
