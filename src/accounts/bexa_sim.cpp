// The local simulated account: login and funds transfer to the initial balance, the instrument
// subscription of one symbol, and the per-symbol margin and commission settings.
#include "accounts/bexa_sim.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <stdexcept>

#include "common/common.h"
#include "marlo/time.h"

namespace BexaSdk2 {

namespace {

constexpr char kNotAttachedText[] = "BexaApi 实例未正确初始化.";
constexpr int64_t kLcgModulus = 2147483647;
constexpr int64_t kLcgMultiplier = 16807;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Looks in the first reader's records only; null when the core has no node database, no readers,
// or no record under the key.
template <typename T>
std::shared_ptr<marlo::ContentNode<T>> Find(marlo::BexaApi& core, const std::string& key) {
  auto db = core.GetNodeDb();
  if (!db || db->readers.empty()) return nullptr;
  const auto& records = db->readers.front()->GetRecords<T>();
  auto it = records.find(key);
  return it == records.end() ? nullptr : it->second;
}

}  // namespace

// The time is reduced modulo the generator's modulus; a zero seed is replaced by 1 because
// multiplying zero would keep every later seed, and so every query id, at zero.
BexaSim::BexaSim(double init_balance, const std::string& account_id) {
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  m_rand_seed = static_cast<int64_t>(now % static_cast<uint32_t>(kLcgModulus));
  if (m_rand_seed == 0) m_rand_seed = 1;
  m_backtest = false;
  // With no account id the key is the object's address, so two such accounts in one process get
  // different keys.
  m_account_key = account_id.empty()
                      ? std::to_string(static_cast<int64_t>(reinterpret_cast<intptr_t>(this)))
                      : account_id;
  m_init_balance = init_balance;
  m_req_login = std::make_shared<marlo::future::ReqLogin>();
  m_req_login->user_id = m_account_key;
  m_req_login->user_name = m_account_key;
  m_req_login->broker_id = "BexaSim";
  m_req_login->backend = kBackendLocalSim;
  m_kind = kKindSim;
}

// The login must be ready before the transfer, which moves the difference from the simulator's
// opening balance: an initial balance of 2,000,000 withdraws 8,000,000 (deposit false), and
// 12,000,000 deposits 2,000,000.
void BexaSim::Login() {
  SendLoginCommand(m_req_login);
  WaitLoginReady(false);
  auto transfer = std::make_shared<marlo::future::TransferMoney>();
  transfer->user_id = m_account_key;
  transfer->amount = std::fabs(m_init_balance - kSimOpeningBalance);
  transfer->deposit = m_init_balance > kSimOpeningBalance;
  BexaSyncRequest(m_api, transfer, 60000);
}

void BexaSim::SubInstrumentInfo(const std::string& symbol) {
  if (!m_api) throw std::runtime_error(kNotAttachedText);
  // The seed advances before use, so each subscription sends a new query id; a seed of 1 becomes
  // 16807.
  m_rand_seed = m_rand_seed * kLcgMultiplier % kLcgModulus;
  auto command = std::make_shared<marlo::md::SubscribeObjectInfo>();
  char id[32];
  std::snprintf(id, sizeof(id), "%lu", static_cast<unsigned long>(m_rand_seed));
  command->query_id = id;
  command->symbols = {symbol};
  // Only in backtest mode does the command carry the current time; otherwise it carries -1.
  command->time = m_backtest ? marlo::NowAsEpochNano() : -1;
  BexaSyncRequest(m_api, command, 60000);
  if (command->result != 0) {
    throw std::runtime_error("合约订阅信息订阅失败:" + command->error_msg);
  }
}

// Returns the given margin without examining the command's result.
double BexaSim::SetMargin(const std::string& symbol, double margin) {
  if (!m_api) throw std::runtime_error(kNotAttachedText);
  auto command = std::make_shared<marlo::future::SetMarginRate>();
  command->user_id = m_account_key;
  command->symbol = symbol;
  command->margin = margin;
  BexaSyncRequest(m_api, command, 60000);
  return margin;
}

double BexaSim::GetMargin(const std::string& symbol) {
  if (!m_api) throw std::runtime_error(kNotAttachedText);
  // Rate records are keyed by the account key, "|", and the second part from SplitSymbolParts.
  const std::string rate_key = m_account_key + "|" + SplitSymbolParts(symbol).second;
  // The rate record's first margin wins unless it is NaN; then the instrument's own margin; NaN
  // when neither record exists.
  if (auto rate = Find<marlo::future::Rate>(*m_api, rate_key)) {
    auto record = rate->record;
    if (record && !record->margins.empty() && !std::isnan(record->margins[0].amount)) {
      return record->margins[0].amount;
    }
  }
  auto instrument = Find<marlo::md::Instrument>(*m_api, symbol);
  auto record = instrument ? instrument->record : nullptr;
  return record ? record->margin : kNaN;
}

double BexaSim::SetCommission(const std::string& symbol, double commission,
                              const std::string& type) {
  // Only symbols whose first part is "SHFE" accept CLOSETODAY.
  if (type == "CLOSETODAY" && SplitSymbolParts(symbol).first != "SHFE") {
    throw std::invalid_argument("非上期所合约不支持平今 CLOSETODAY.");
  }
  // Also serves as this method's attachment check: SubInstrumentInfo throws when no API is
  // attached.
  SubInstrumentInfo(symbol);
  auto command = std::make_shared<marlo::future::SetCommissionRate>();
  command->user_id = m_account_key;
  command->symbol = symbol;
  // Slots 0, 1 and 2 hold open, close and close-today; a single type sets only its slot.
  if (type == "ALL") {
    command->commissions = {commission, commission, commission};
  } else if (type == "OPEN") {
    command->commissions[0] = commission;
  } else if (type == "CLOSE") {
    command->commissions[1] = commission;
  } else if (type == "CLOSETODAY") {
    command->commissions[2] = commission;
  }
  BexaSyncRequest(m_api, command, 60000);
  return commission;
}

double BexaSim::GetCommission(const std::string& symbol, const std::string& type) {
  if (!m_api) throw std::runtime_error(kNotAttachedText);
  auto instrument = Find<marlo::md::Instrument>(*m_api, symbol);
  // Subscribes only when the instrument is missing, then looks it up again so the fallback
  // reflects the subscription.
  if (!instrument || !instrument->record) SubInstrumentInfo(symbol);
  instrument = Find<marlo::md::Instrument>(*m_api, symbol);
  auto record = instrument ? instrument->record : nullptr;
  const double fallback = record ? record->commission : kNaN;
  auto rate = Find<marlo::future::Rate>(*m_api, m_account_key + "|" + SplitSymbolParts(symbol).second);
  int offset = -1;
  if (type == "OPEN") offset = 0;
  if (type == "CLOSE") offset = 1;
  if (type == "CLOSETODAY") offset = 2;
  // Any other type, such as "ALL", answers with the instrument's commission without reading the
  // rate record.
  if (offset < 0) return fallback;
  return GetCommissionByOffset(rate, offset, fallback);
}

// Falls back when the node or record is absent, the index lies outside the commissions, or the
// stored amount is NaN.
double BexaSim::GetCommissionByOffset(
    const std::shared_ptr<marlo::ContentNode<marlo::future::Rate>>& node, int index,
    double fallback) {
  auto record = node ? node->record : nullptr;
  if (!record || index < 0 || static_cast<size_t>(index) >= record->commissions.size()) {
    return fallback;
  }
  const double amount = record->commissions[static_cast<size_t>(index)].amount;
  return std::isnan(amount) ? fallback : amount;
}

}  // namespace BexaSdk2
