// The core's trading-unit store: unit data of the accounts, kept in an SQLite database at the
// path the core options name.
#pragma once

#include <string>

namespace marlo {

class TradingUnitManager {
 public:
  virtual ~TradingUnitManager() = default;
  // Deletes the data of one trading unit of the account; unit 0 deletes every unit.
  virtual void DeleteTradingUnits(const std::string& account_key, int unit) = 0;
};

}  // namespace marlo
