// Test helper: logs the local simulated account in through a core, as the engine-level tests
// start their account, and expects the login to succeed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "marlo/bexa_api.h"
#include "marlo/commands.h"

namespace test_support {

inline void LoginSimulatedAccount(const std::shared_ptr<marlo::BexaApi>& api,
                                  const std::string& account) {
  auto login = std::make_shared<marlo::future::ReqLogin>();
  login->user_id = account;
  login->user_name = account;
  login->backend = 4;
  login->broker_id = "BexaSim";
  marlo::SyncRequest(api, login);
  EXPECT_EQ(login->result, 0) << login->error_msg;
}

}  // namespace test_support
