// The direct CTP account: login through an asynchronous command whose refusal ends the readiness
// wait, the unawaited settlement confirmation, and the margin-rate query of a symbol.
#include "accounts/bexa_ctp.h"

#include <limits>
#include <memory>
#include <stdexcept>

#include "common/common.h"

namespace BexaSdk2 {

namespace {

// Stands in for a margin rate that is missing, so callers always receive two values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::shared_ptr<marlo::ContentNode<marlo::future::Rate>> FindRate(marlo::BexaApi& core,
                                                                  const std::string& key) {
  // The store is fetched from the core on every call, so the wait in GetMarginRate also sees a
  // store the core attaches later; a core without one yields no rate.
  auto db = core.GetNodeDb();
  if (!db || db->readers.empty()) return nullptr;
  const auto& rates = db->readers.front()->GetRecords<marlo::future::Rate>();
  auto it = rates.find(key);
  return it == rates.end() ? nullptr : it->second;
}

}  // namespace

// Fills the futures login command without sending it. The user name becomes the account key, the
// broker id fills both broker fields, and the single td_url becomes the whole front list.
void SetUpDirectCounterAccount(BexaBaseAccount& account, int kind, int backend,
                               const char* product_info, const std::string& td_url,
                               const std::string& broker_id, const std::string& app_id,
                               const std::string& auth_code, const std::string& user_name,
                               const std::string& password, int default_trading_unit) {
  account.m_account_key = user_name;
  auto login = std::make_shared<marlo::future::ReqLogin>();
  login->user_id = user_name;
  login->backend = backend;
  login->broker_id = broker_id;
  login->user_name = user_name;
  login->password = password;
  login->ctp_broker_id = broker_id;
  login->ctp_front_list = {td_url};
  login->ctp_product_info = product_info;
  login->app_id = app_id;
  login->auth_code = auth_code;
  account.m_req_login = login;
  account.m_kind = kind;
  account.EnableTradingUnit(default_trading_unit);
}

BexaCtp::BexaCtp(const std::string& td_url, const std::string& broker_id,
                 const std::string& app_id, const std::string& auth_code,
                 const std::string& user_name, const std::string& password,
                 int default_trading_unit) {
  SetUpDirectCounterAccount(*this, kKindCtp, kBackendCtp, "XBNRDH_NROI_1.0", td_url, broker_id,
                            app_id, auth_code, user_name, password, default_trading_unit);
}

void BexaCtp::Login() {
  if (!m_api) throw std::runtime_error("BexaApi 实例未正确初始化.");
  // The refusal is raised by the completion function inside the step that the wait drives. Once
  // Login has returned, a late completion (after the wait timed out) raises nothing into
  // whatever later step runs it.
  auto waiting = std::make_shared<bool>(true);
  // The completion holds its own copy of the shared flag, which outlives Login, so a late
  // completion reads false.
  m_api->SendCommandAsync(m_req_login, [waiting](std::shared_ptr<marlo::UserCommand> command) {
    if (*waiting && command->result != 0) {
      throw std::runtime_error(kLoginFailedText + command->error_msg);
    }
  });
  try {
    RunUntilReady(
        m_api,
        [this] {
          auto db = m_api->GetNodeDb();
          // Checks the core's current store rather than m_node_db.
          return db && LoginReady(false, *db);
        },
        60);
  } catch (...) {
    *waiting = false;
    // Rethrows the refusal or the time-out after clearing the flag.
    throw;
  }
  *waiting = false;
  // The confirmation goes out through SendCommand and is not awaited; Login returns without its
  // outcome.
  auto confirm = std::make_shared<marlo::future::ConfirmSettlementInfo>();
  confirm->user_id = m_account_key;
  m_api->SendCommand(confirm);
}

std::vector<double> BexaCtp::GetRates(
    const std::shared_ptr<marlo::ContentNode<marlo::future::Rate>>& node) {
  auto record = node ? node->record : nullptr;
  if (!record || record->margins.empty()) return {kNaN, kNaN};
  // The first margin entry is read as the long rate and the second as the short one, so a single
  // entry of 0.12 gives {0.12, NaN}.
  const double long_rate = record->margins[0].ratio;
  const double short_rate = record->margins.size() > 1 ? record->margins[1].ratio : kNaN;
  return {long_rate, short_rate};
}

std::vector<double> BexaCtp::GetMarginRate(const std::shared_ptr<marlo::BexaApi>& core,
                                           const std::string& symbol, NoticeCallback notify) {
  if (!core) throw std::runtime_error("BexaApi 实例未正确初始化.");
  const auto parts = SplitSymbolParts(symbol);
  // Rates are keyed by account and instrument only: "SHFE.cu2405" looks up "abc|cu2405", and the
  // exchange part is used only in the query.
  const std::string key = m_account_key + "|" + parts.second;
  // A stored rate is returned at once, without sending a query.
  if (auto node = FindRate(*core, key)) return GetRates(node);

  auto query = std::make_shared<marlo::future::QueryMarginRate>();
  query->user_id = m_account_key;
  query->exchange_id = parts.first;
  query->instrument_id = parts.second;
  // The completion may run after this call has returned, so it keeps its own notify function.
  core->SendCommandAsync(query, [notify](std::shared_ptr<marlo::UserCommand> command) {
    if (command->result != 0) notify("合约保证金率查询失败," + command->error_msg);
  });
  // The wait steps the account's own core when one is attached, otherwise the core passed in; the
  // query above always goes to core.
  const std::shared_ptr<marlo::BexaApi> wait_core = m_api ? m_api : core;
  std::shared_ptr<marlo::ContentNode<marlo::future::Rate>> found;
  // found is set inside the wait, so after a normal return it holds the node that ended the wait.
  RunUntilReady(
      wait_core,
      [&found, &wait_core, &key] {
        found = FindRate(*wait_core, key);
        return found != nullptr;
      },
      60);
  return GetRates(found);
}

}  // namespace BexaSdk2
