// The user's authentication at the account service as the accounts and the API object see it:
// the user name, the access token and the shared account-service client.
#pragma once

#include <memory>
#include <string>

namespace marlo {
class VelmorId;
}

// A plain data class: copying it copies both texts and shares the client. The paper-trading
// accounts take their account key from m_user_name at login.
class BexaAuth {
 public:
  BexaAuth() = default;
  // Logs the user in at the account service and keeps the name and token it returns. Defined
  // with the API object's authentication code, not here.
  BexaAuth(const std::string& user_name, const std::string& password, const std::string& third);

  // The user name as the account service returned it after login.
  std::string m_user_name;
  // The access token of the account service; never logged or shown.
  std::string m_access_token;
  // The account-service client; the API object closes it.
  std::shared_ptr<marlo::VelmorId> m_client;
};
