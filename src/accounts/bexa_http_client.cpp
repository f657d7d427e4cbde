// The broker trade-front lookup over HTTPS with libcurl: the broker's file is fetched from the
// static-files service named by a setting, its certificate verified, and the entry of the broker
// read with the project's serializer.
#include "accounts/bexa_http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "marlo/serializer.h"

namespace {

constexpr long kTransferTimeoutSeconds = 3;
constexpr char kUserAgent[] = "bexasdk2-python";

// The broker file's root object, of which only the member named by the broker id is read.
struct BrokerFile {
  BrokerConf conf;
};

}  // namespace

// Reads the broker file; owns the parsed document and carries the broker id that names the
// member to read.
class HttpPackageSerializer : public rapid_serialize::Serializer<HttpPackageSerializer> {
 public:
  explicit HttpPackageSerializer(std::string broker_id) : m_broker_id(std::move(broker_id)) {}

  void DefineStruct(BrokerFile& file) { AddItem(file.conf, m_broker_id.c_str()); }
  void DefineStruct(BrokerConf& conf) {
    AddItem(conf.category, "category");
    AddItem(conf.url, "url");
  }

 private:
  std::string m_broker_id;
};

namespace {

std::string TransferError(const std::string& broker_id) {
  return "不支持该期货公司 - " + broker_id + "，请联系期货公司.";
}

// The libcurl easy handle, cleaned up on every exit.
struct CurlHandle {
  CURL* curl = curl_easy_init();
  ~CurlHandle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// Fetches `url` into `body`; false when the transfer failed. The HTTP status is not examined.
bool Fetch(const std::string& url, std::string& body) {
  CurlHandle handle;
  if (!handle.curl) return false;
  curl_easy_reset(handle.curl);
  curl_easy_setopt(handle.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl_easy_setopt(handle.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle.curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle.curl, CURLOPT_SSL_VERIFYHOST, 2L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(handle.curl, CURLOPT_PROTOCOLS_STR, "https");
#else
  curl_easy_setopt(handle.curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTPS);
#endif
  const char* ca_file = std::getenv(kCaFileSetting);
  if (ca_file && *ca_file) curl_easy_setopt(handle.curl, CURLOPT_CAINFO, ca_file);
  curl_easy_setopt(handle.curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, &BexaHttpClient::WriteCallback);
  curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &body);
  return curl_easy_perform(handle.curl) == CURLE_OK;
}

// The broker id as one path segment of the request address.
std::string EscapeSegment(const std::string& text) {
  CurlHandle handle;
  if (!handle.curl) throw std::runtime_error("libcurl could not be initialised");
  char* escaped = curl_easy_escape(handle.curl, text.data(), static_cast<int>(text.size()));
  if (!escaped) throw std::runtime_error("libcurl could not escape the broker id");
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

}  // namespace

std::size_t BexaHttpClient::WriteCallback(void* contents, std::size_t size, std::size_t nmemb,
                                          void* userp) {
  static_cast<std::string*>(userp)->append(static_cast<const char*>(contents), size * nmemb);
  return size * nmemb;
}

std::string BexaHttpClient::GetTradeUrl(const std::string& broker_id) {
  const char* setting = std::getenv(kBrokerLookupUrlSetting);
  std::string base = setting ? setting : "";
  if (!base.empty() && base.back() != '/') base += '/';
  std::string body;
  if (base.empty() || !Fetch(base + EscapeSegment(broker_id) + ".json", body)) {
    throw std::runtime_error(TransferError(broker_id));
  }
  BrokerFile file;
  {
    HttpPackageSerializer serializer(broker_id);
    if (serializer.ParseText(body)) {
      try {
        serializer.LoadStruct(file);
      } catch (const std::exception&) {
        // What was read before the error stays.
      }
    }
  }
  bool admitted = false;
  for (const auto& tag : file.conf.category) {
    if (tag == "BEXA") admitted = true;
  }
  // An entry without a gateway address is a refusal too: an empty address is never sent.
  if (!admitted || file.conf.url.empty()) {
    throw std::runtime_error("该期货公司 - " + broker_id + " 暂不支持 BexaSdk2 登录，请联系期货公司.");
  }
  return file.conf.url;
}
