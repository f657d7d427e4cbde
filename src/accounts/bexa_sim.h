// The local simulated account: the core's own simulator matches its orders. It logs in, sets its
// funds to the initial balance and offers per-symbol margin and commission settings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "accounts/bexa_base_account.h"

namespace BexaSdk2 {

// The simulator opens every simulated account with this much money.
inline constexpr double kSimOpeningBalance = 10000000.0;

class BexaSim : public BexaBaseAccount {
 public:
  // An empty account_id makes the key the object's address in decimal.
  BexaSim(double init_balance, const std::string& account_id);

  void Login() override;
  void EnableBacktestMode() override { m_backtest = true; }
  void DisableBacktestMode() override { m_backtest = false; }

  // Subscribes the instrument information of one symbol and waits for it.
  void SubInstrumentInfo(const std::string& symbol);
  double SetMargin(const std::string& symbol, double margin);
  double GetMargin(const std::string& symbol);
  double SetCommission(const std::string& symbol, double commission, const std::string& type);
  double GetCommission(const std::string& symbol, const std::string& type);
  static double GetCommissionByOffset(
      const std::shared_ptr<marlo::ContentNode<marlo::future::Rate>>& node, int index,
      double fallback);

  // State of the request-id generator (minimal-standard LCG).
  int64_t m_rand_seed = 1;
  bool m_backtest = false;
};

}  // namespace BexaSdk2
