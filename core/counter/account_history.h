// The engine's account-history store: trade records and daily account snapshots of the simulated
// accounts, kept in memory in time order, with the append operation the trading counter uses.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "marlo/account_history.h"

namespace marlo {
namespace core {

class AccountHistoryStore : public future::AccountHistory {
 public:
  // Adds a record. Records are kept ordered by time; records of the same time keep the order in
  // which they were appended.
  void Append(future::AccountHisRecord record);
  // Adds a record of the given kind and JSON text at `datetime`.
  void Append(int64_t datetime, int32_t kind, std::string json);
  // Forgets every record (a new backtest starts from an empty history).
  void Clear();
  std::size_t Size() const;

  std::vector<future::AccountHisRecord> GetRecords(int64_t from_ns, int64_t to_ns) const override;
  // Splits the records, in their order, into runs: a record joins the run of the record before
  // it when pred(record before, record) is true, otherwise it starts a new run. Every record
  // ends in exactly one group and the groups keep the records' order. `mode` selects nothing:
  // every value groups the same way.
  std::vector<std::vector<future::AccountHisRecord>> GroupRecords(
      std::vector<future::AccountHisRecord> records, int mode,
      const Predicate& pred) const override;
  // Keeps, in order, every record for which pred(record before it, record) is true; the first
  // record is compared with itself. `mode` selects nothing.
  std::vector<future::AccountHisRecord> FilterRecords(std::vector<future::AccountHisRecord> records,
                                                      int mode,
                                                      const Predicate& pred) const override;

 private:
  // Guards m_records: the counter appends on the stepping thread, a report may read on another.
  mutable std::mutex m_mutex;
  std::vector<future::AccountHisRecord> m_records;
};

}  // namespace core
}  // namespace marlo
