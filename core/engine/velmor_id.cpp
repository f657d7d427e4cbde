// The account-service client. Without an account-service address it runs offline: it accepts any
// non-empty user name and password and issues a random access token of its own.
#include "marlo/velmor_id.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "structlog/structlog.h"

namespace marlo {
namespace {

// Settings: the account service's address (empty runs offline) and the client secret (default:
// the value the caller passes).
constexpr char kServiceUrlVariable[] = "BEXASDK2_ACCOUNT_SERVICE_URL";
constexpr char kClientSecretVariable[] = "BEXASDK2_CLIENT_SECRET";

constexpr char kEmptyCredentials[] = "用户名和密码不能为空.";
constexpr char kOnlineUnavailable[] =
    "本版本不支持连接账户服务, 请清除环境变量 BEXASDK2_ACCOUNT_SERVICE_URL 以离线运行.";
constexpr char kClientClosed[] = "账户服务客户端已关闭.";

std::string Setting(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : fallback;
}

// The address as it may be shown: any user information ("user:password@") before the host is
// left out, so that credentials written into the address never reach the console or the log.
std::string WithoutUserInfo(const std::string& url) {
  const auto scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const auto at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at == std::string::npos || at < authority) return url;
  return url.substr(0, authority) + url.substr(at + 1);
}

// 32 random bytes as 64 lower-case hex digits.
std::string RandomToken() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string token;
  token.reserve(64);
  for (int i = 0; i < 8; ++i) {
    uint32_t word = device();
    for (int j = 0; j < 4; ++j) {
      const unsigned byte = (word >> (8 * j)) & 0xffu;
      token.push_back(kHex[byte >> 4]);
      token.push_back(kHex[byte & 0xfu]);
    }
  }
  return token;
}

class VelmorIdClient : public VelmorId {
 public:
  VelmorIdClient(structlog::Logger& logger, std::string client_id, std::string client_secret)
      : m_logger(logger.Clone()),
        m_client_id(std::move(client_id)),
        m_client_secret(Setting(kClientSecretVariable, client_secret)),
        m_service_url(Setting(kServiceUrlVariable, std::string())) {
    m_logger.With("level", "info")
        .With("msg", m_service_url.empty()
                         ? "account service client runs offline: any non-empty user name and "
                           "password is accepted"
                         : "account service client created")
        .With("client_id", m_client_id)
        .With("service_url", WithoutUserInfo(m_service_url))
        .Emit(structlog::LogLevel::Info);
  }

  bool Login(const std::string& user_name, const std::string& password, std::string& error,
             const std::string& extra) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) {
      error = kClientClosed;
      return false;
    }
    if (user_name.empty() || password.empty()) {
      error = kEmptyCredentials;
      LogRefusal(user_name, "empty user name or password");
      return false;
    }
    if (!m_service_url.empty()) {
      error = kOnlineUnavailable;
      LogRefusal(user_name, "online login is not available in this build");
      return false;
    }
    m_user_name = user_name;
    m_access_token = RandomToken();
    m_logger.With("level", "info")
        .With("msg", "offline login accepted without an account service")
        .With("user_name", user_name)
        .Emit(structlog::LogLevel::Info);
    return true;
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return;
    m_closed = true;
    m_access_token.clear();
  }

  std::string GetUserName() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_user_name;
  }

  std::string GetAccessToken() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_access_token;
  }

 private:
  // Logs a refused login; the password never reaches the log.
  void LogRefusal(const std::string& user_name, const char* reason) {
    m_logger.With("level", "warning")
        .With("msg", "login refused")
        .With("reason", reason)
        .With("user_name", user_name)
        .Emit(structlog::LogLevel::Warning);
  }

  mutable std::mutex m_mutex;
  structlog::Logger m_logger;
  const std::string m_client_id;
  // Kept for the online login; never logged.
  const std::string m_client_secret;
  const std::string m_service_url;
  std::string m_user_name;
  std::string m_access_token;
  bool m_closed = false;
};

}  // namespace

std::shared_ptr<VelmorId> VelmorId::Create(structlog::Logger& logger, const std::string& client_id,
                                           const std::string& client_secret,
                                           const std::string& realm,
                                           const std::filesystem::path& cache_path) {
  return std::make_shared<VelmorIdClient>(logger, client_id, client_secret);
}

}  // namespace marlo
