// An account's trading-unit settings: the range check of the default unit and the database path
// under the executable's directory.
#include "accounts/trading_unit.h"

#include <filesystem>
#include <stdexcept>

#include "common/common.h"

namespace BexaSdk2 {

void TradingUnit::EnableTradingUnit(int unit) {
  if (unit <= 0 || unit >= 100) throw std::invalid_argument(kTradingUnitRangeText);
  m_default_unit_id = unit;
  const std::filesystem::path dir = exe_path() / ".bexasdk2/data";
  std::filesystem::create_directories(dir);
  m_db_path = (dir / "trade_unit.db").string();
}

}  // namespace BexaSdk2
