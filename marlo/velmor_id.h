// The account-service client: logs a user in and hands out the access token that the core's and
// the trading-status connections present.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace structlog {
class Logger;
}

namespace marlo {

class VelmorId {
 public:
  static std::shared_ptr<VelmorId> Create(structlog::Logger& logger, const std::string& client_id,
                                          const std::string& client_secret,
                                          const std::string& realm,
                                          const std::filesystem::path& cache_path);
  virtual ~VelmorId() = default;

  // Returns false and fills `error` when the service refuses the user.
  virtual bool Login(const std::string& user_name, const std::string& password,
                     std::string& error, const std::string& extra) = 0;
  virtual void Close() = 0;
  virtual std::string GetUserName() const = 0;
  virtual std::string GetAccessToken() const = 0;
};

}  // namespace marlo
