// The broker trade-front lookup: fetches the broker's JSON file from the maker's static-files
// service over HTTPS (certificate verified) and returns the gateway address it names.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class BexaAuth;

// One broker entry of the file.
struct BrokerConf {
  std::vector<std::string> category;
  std::string url;
};

// Base address of the static-files service (an https address ending in "/"); unset means no
// lookup is possible and every lookup fails as a transfer failure.
inline constexpr char kBrokerLookupUrlSetting[] = "BEXASDK2_BROKER_LOOKUP_URL";
// A CA bundle file to verify the service's certificate with, instead of the system store.
inline constexpr char kCaFileSetting[] = "BEXASDK2_CA_FILE";

// Made on the stack for one lookup.
class BexaHttpClient {
 public:
  explicit BexaHttpClient(std::shared_ptr<BexaAuth> auth) : m_auth(std::move(auth)) {}

  // The gateway address of the broker. Raises std::runtime_error "不支持该期货公司 - ..." when
  // the transfer fails, "该期货公司 - ... 暂不支持 BexaSdk2 登录..." when the file does not admit
  // the broker.
  std::string GetTradeUrl(const std::string& broker_id);

  // libcurl's body sink: appends the bytes to the std::string behind `userp`.
  static std::size_t WriteCallback(void* contents, std::size_t size, std::size_t nmemb,
                                   void* userp);

 private:
  std::shared_ptr<BexaAuth> m_auth;
};
