// The stock paper account: key from the authenticated user name and "-sim-securities", logged in
// with the stock login command.
#include "accounts/bexa_brook_stock.h"

#include <memory>
#include <stdexcept>

#include "accounts/bexa_brook.h"

namespace BexaSdk2 {

BexaBrookStock::BexaBrookStock(int default_trading_unit, const std::string& td_url) {
  m_td_url = td_url.empty() ? std::string(kBrookStockDefaultTdUrl) : td_url;
  m_kind = kKindBrookStock;
  EnableTradingUnit(default_trading_unit);
}

void BexaBrookStock::Login() {
  if (!m_auth) throw std::runtime_error("BexaApi 实例未正确初始化.");
  m_account_key = m_auth->m_user_name + "-sim-securities";
  auto login = std::make_shared<marlo::security::ReqLogin>();
  login->user_id = m_account_key;
  login->user_name = m_account_key;
  login->password = m_account_key;
  login->backend = kBackendStockPaper;
  login->broker_id = "Brook股票模拟";
  login->td_url = m_td_url;
  m_stock_req_login = login;
  SendLoginCommand(login);
  WaitLoginReady(true);
}

}  // namespace BexaSdk2
