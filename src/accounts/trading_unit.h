// An account's trading-unit settings: the default unit (1 to 99, 0 when units are off) and the
// path of the unit database file that the core keeps under the executable's directory.
#pragma once

#include <string>

namespace BexaSdk2 {

// The unit argument every per-unit operation defaults to: "use the account's default unit".
inline constexpr int ktrading_unit_unset = 0;

// Range error text of every unit outside 1 to 99.
inline constexpr char kTradingUnitRangeText[] =
    "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.";

class TradingUnit {
 public:
  TradingUnit() = default;

  // Sets the default unit and creates the database directory (the executable's directory joined
  // with ".bexasdk2/data"); the path becomes that directory's "trade_unit.db". Raises
  // std::invalid_argument for a unit outside 1 to 99, std::filesystem::filesystem_error when the
  // directory cannot be created.
  void EnableTradingUnit(int unit);
  // 0 when units are not enabled.
  int GetDefaultUnitID() const { return m_default_unit_id; }
  bool IsEnable() const { return m_default_unit_id != 0; }
  // Empty until units are enabled.
  std::string GetTradeUnitPath() const { return m_db_path; }

 private:
  int m_default_unit_id = 0;
  std::string m_db_path;
};

}  // namespace BexaSdk2
