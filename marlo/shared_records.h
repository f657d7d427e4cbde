// Record layouts that the futures and the stock side share: bank, transfer log and notice. Each
// side derives its own type from them, since every record type has its own place in the store.
#pragma once

#include <cstdint>
#include <string>

namespace marlo {

struct BankRecord {
  std::string user_key;
  std::string bank_id;
  std::string bank_name;

  std::string GetKey() const { return user_key + "|" + bank_id; }
};

struct TransferLogRecord {
  std::string user_key;
  int32_t seqno = 0;
  int64_t datetime = 0;
  std::string currency;
  double amount = 0.0;
  int32_t error_id = 0;
  std::string error_msg;

  std::string GetKey() const { return user_key + "|" + std::to_string(seqno); }
};

// A notice to the user; keyed by its sequence number.
struct NoticeRecord {
  int64_t seqno = 0;
  int64_t datetime = 0;
  std::string message;

  std::string GetKey() const { return std::to_string(seqno); }
};

}  // namespace marlo
