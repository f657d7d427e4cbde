// The futures paper account of the maker's paper-trading service: keyed by the authenticated
// user name, which it learns at login, where it also builds its login command.
#pragma once

#include <string>

#include "accounts/bexa_base_account.h"

namespace BexaSdk2 {

class BexaBrook : public BexaBaseAccount {
 public:
  // An empty td_url selects the futures paper-trading gateway, kBrookDefaultTdUrl.
  BexaBrook(int default_trading_unit, const std::string& td_url);

  void Login() override;

  std::string m_td_url;
};

// The default gateway addresses of the paper-trading service (futures and stock).
extern const char kBrookDefaultTdUrl[];
extern const char kBrookStockDefaultTdUrl[];

}  // namespace BexaSdk2
