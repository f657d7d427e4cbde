// The in-memory account-history store: time-ordered appends, reads by time window, and the
// grouping and filtering the backtest report asks for.
#include "core/counter/account_history.h"

#include <algorithm>
#include <utility>

namespace marlo {
namespace core {

using future::AccountHisRecord;

namespace {

bool EarlierTime(const AccountHisRecord& a, const AccountHisRecord& b) {
  return a.datetime < b.datetime;
}

}  // namespace

void AccountHistoryStore::Append(AccountHisRecord record) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // After every record of the same time or earlier: equal times keep their append order.
  auto at = std::upper_bound(m_records.begin(), m_records.end(), record, EarlierTime);
  m_records.insert(at, std::move(record));
}

void AccountHistoryStore::Append(int64_t datetime, int32_t kind, std::string json) {
  AccountHisRecord record;
  record.datetime = datetime;
  record.kind = kind;
  record.json = std::move(json);
  Append(std::move(record));
}

void AccountHistoryStore::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_records.clear();
}

std::size_t AccountHistoryStore::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_records.size();
}

std::vector<AccountHisRecord> AccountHistoryStore::GetRecords(int64_t from_ns,
                                                              int64_t to_ns) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  AccountHisRecord bound;
  bound.datetime = from_ns;
  auto first = std::lower_bound(m_records.begin(), m_records.end(), bound, EarlierTime);
  bound.datetime = to_ns;
  auto last = std::upper_bound(m_records.begin(), m_records.end(), bound, EarlierTime);
  if (from_ns > to_ns || first >= last) return {};
  return std::vector<AccountHisRecord>(first, last);
}

std::vector<std::vector<AccountHisRecord>> AccountHistoryStore::GroupRecords(
    std::vector<AccountHisRecord> records, int mode, const Predicate& pred) const {
  std::vector<std::vector<AccountHisRecord>> groups;
  // The joins are decided first, so that the records can then be moved into their groups.
  std::vector<bool> joins(records.size(), false);
  for (std::size_t i = 1; i < records.size(); ++i) {
    joins[i] = pred && pred(records[i - 1], records[i]);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!joins[i]) groups.emplace_back();
    groups.back().push_back(std::move(records[i]));
  }
  return groups;
}

std::vector<AccountHisRecord> AccountHistoryStore::FilterRecords(
    std::vector<AccountHisRecord> records, int mode, const Predicate& pred) const {
  std::vector<AccountHisRecord> kept;
  if (!pred) return kept;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (pred(records[i == 0 ? 0 : i - 1], records[i])) kept.push_back(records[i]);
  }
  return kept;
}

}  // namespace core
}  // namespace marlo
