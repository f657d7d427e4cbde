// The account history of the simulated accounts: time-ordered records (trades, daily account
// snapshots) as JSON texts, read by the backtest report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace marlo {
namespace future {

struct AccountHisRecord {
  int64_t datetime = 0;  // ns since the epoch
  int32_t kind = 0;      // 3 a trade, 8 a daily account snapshot
  std::string json;
};

class AccountHistory {
 public:
  using Predicate = std::function<bool(const AccountHisRecord&, const AccountHisRecord&)>;
  virtual ~AccountHistory() = default;

  // Every record with from_ns <= datetime <= to_ns, in time order.
  virtual std::vector<AccountHisRecord> GetRecords(int64_t from_ns, int64_t to_ns) const = 0;
  virtual std::vector<std::vector<AccountHisRecord>> GroupRecords(
      std::vector<AccountHisRecord> records, int mode, const Predicate& pred) const = 0;
  virtual std::vector<AccountHisRecord> FilterRecords(std::vector<AccountHisRecord> records,
                                                      int mode, const Predicate& pred) const = 0;
};

}  // namespace future
}  // namespace marlo
