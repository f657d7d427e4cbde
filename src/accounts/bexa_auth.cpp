// The user's login at the account service: checks the credentials are given, creates the
// account-service client and keeps the user name and access token the service returns.
#include "accounts/bexa_auth.h"

#include <stdexcept>

#include "marlo/velmor_id.h"
#include "structlog/structlog.h"

namespace {

constexpr char kEmptyCredentials[] =
    "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Velmor账户信息.";
constexpr char kRefused[] = "用户权限认证失败. ";
constexpr char kClientId[] = "xbnrdh_nroi";
// The module's own client secret; the setting BEXASDK2_CLIENT_SECRET replaces it inside the
// client.
constexpr char kClientSecret[] = "5b2e7c1a-9d4f-4e3b-8a6c-2f1d0e9b7a53";

}  // namespace

BexaAuth::BexaAuth(const std::string& user_name, const std::string& password,
                   const std::string& third) {
  if (user_name.empty() || password.empty()) throw std::invalid_argument(kEmptyCredentials);
  structlog::Logger& root = structlog::Logger::Root();
  // The client takes this field into its own logger's prefix (and cuts the root back).
  root.With("bexasdk2", "");
  m_client = marlo::VelmorId::Create(root, kClientId, kClientSecret, third, {});
  std::string error;
  if (!m_client->Login(user_name, password, error, "")) {
    throw std::invalid_argument(kRefused + error);
  }
  m_access_token = m_client->GetAccessToken();
  m_user_name = m_client->GetUserName();
}
