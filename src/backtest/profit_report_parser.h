// Reader of the account-history records the backtest report uses: the trade of a trade record
// (kind 3) and one account's funds in a daily snapshot record (kind 8), JSON to record only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "marlo/records.h"
#include "marlo/serializer.h"

namespace BexaSdk2 {

// The serializer in the load direction, with the history's own key lists and enum tables. Each
// record is read by a fresh parser over a fresh document, in place over a copy of its text. Loading rules (the template's): an
// absent key or a null leaves the field as it was; a double takes a JSON float or a 32-bit
// integer and becomes NaN for anything else; a text field that holds no string, a trade time that
// is no 64-bit integer, and a direction or offset text outside its table raise
// std::invalid_argument, leaving the keys after it unread.
class ProfitReportParser : public rapid_serialize::Serializer<ProfitReportParser> {
 public:
  ProfitReportParser() { saving = false; }

  void DefineStruct(marlo::future::Trade& trade);
  void DefineStruct(marlo::future::Account& account);

  // Parses `text` into the document. A text that is not JSON leaves the root null, so every
  // look-up after it finds nothing.
  void Parse(std::string_view text);
  // Parses `text` as Parse does, in place: the document's strings point into `text`, which must
  // outlive every look-up and stays changed.
  void ParseInPlace(std::string& text);
  // The value at the end of the member path from the root, or null when a level is missing or
  // is not an object.
  Value* Find(std::initializer_list<std::string_view> path);
  // Loads the value found at `path` into `record` (kept as it is when the value is missing).
  template <typename Record>
  void Load(Record& record, std::initializer_list<std::string_view> path) {
    Value* value = Find(path);
    if (value != nullptr) Process(record, *value);
  }
};

// The "trade" of a trade record's text as a trade record; a text that does not parse, or has no
// trade, gives an all-zero trade (an opening BUY of 0 lots with an empty symbol).
marlo::future::Trade ParseHistoryTrade(std::string_view text);

// One account's snapshot in a daily snapshot record's text.
struct HistorySnapshot {
  int64_t datetime = 0;            // the snapshot's time, 0 when absent or not an integer
  marlo::future::Account account;  // all zero when the snapshot holds no entry for the account
};
HistorySnapshot ParseHistorySnapshot(std::string_view text, const std::string& account_key);

}  // namespace BexaSdk2
