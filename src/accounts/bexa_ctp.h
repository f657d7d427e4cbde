// The live account on a broker's CTP counter, connected directly: its login with an asynchronous
// command and the margin-rate query of a symbol.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "accounts/bexa_base_account.h"

namespace BexaSdk2 {

// Sets up an account on a direct broker counter (CTP and Rohon speak the same login): its kind,
// the user name as its key, the default trading unit, and the login command with the counter's
// front address, broker, app id and auth code and the user's name and password.
void SetUpDirectCounterAccount(BexaBaseAccount& account, int kind, int backend,
                               const char* product_info, const std::string& td_url,
                               const std::string& broker_id, const std::string& app_id,
                               const std::string& auth_code, const std::string& user_name,
                               const std::string& password, int default_trading_unit);

class BexaCtp : public BexaBaseAccount {
 public:
  BexaCtp(const std::string& td_url, const std::string& broker_id, const std::string& app_id,
          const std::string& auth_code, const std::string& user_name, const std::string& password,
          int default_trading_unit);

  void Login() override;

  // [long margin rate, short margin rate] of the symbol, NaN where unknown. Answers from the
  // account's rate record; without one it asks the counter once and waits up to 60 s for it.
  // A refused query is passed to `notify`.
  std::vector<double> GetMarginRate(const std::shared_ptr<marlo::BexaApi>& core,
                                    const std::string& symbol, NoticeCallback notify);
  // The ratios of the first two margin entries of the node's live record, NaN where missing.
  static std::vector<double> GetRates(
      const std::shared_ptr<marlo::ContentNode<marlo::future::Rate>>& node);
};

}  // namespace BexaSdk2
