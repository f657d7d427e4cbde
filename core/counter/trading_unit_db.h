// The core's trading-unit store: which trading units each account has used, kept in an SQLite
// database file, and the deletion of an account's unit data.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "marlo/trading_unit_manager.h"

struct sqlite3;

namespace marlo {
namespace core {

class TradingUnitDb : public TradingUnitManager {
 public:
  // `path` is the database file; it is opened (and created) at the first use. An empty path keeps
  // the data in memory for the life of this object only.
  explicit TradingUnitDb(std::string path);
  ~TradingUnitDb() override;
  TradingUnitDb(const TradingUnitDb&) = delete;
  TradingUnitDb& operator=(const TradingUnitDb&) = delete;

  // Notes that the account has used the unit (1 to 99); repeated calls keep one entry.
  void RecordUnit(const std::string& account_key, int unit);
  // The account's units, ascending.
  std::vector<int> ListUnits(const std::string& account_key);
  // Deletes the data of one unit of the account; unit 0 deletes every unit of the account.
  // Throws std::runtime_error when the database cannot be opened or written.
  void DeleteTradingUnits(const std::string& account_key, int unit) override;

  const std::string& path() const { return m_path; }

 private:
  sqlite3* Open();  // the caller holds m_mutex

  std::string m_path;
  std::mutex m_mutex;
  sqlite3* m_db = nullptr;
};

}  // namespace core
}  // namespace marlo
