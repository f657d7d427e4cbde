// Shared fixture of the account tests: a scripted core, a notice sink, helpers that make login
// records, orders, positions and accounts, and a login script that makes every login ready.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "accounts/bexa_auth.h"
#include "accounts/bexa_base_account.h"
#include "core/engine/scripted_core.h"

namespace accounts_test {

using marlo::core::ScriptedCore;
using marlo::core::ScriptedOutcome;

// Builds a futures login record for the key with both readiness flags as given; SetUp's futures
// handler passes true for both.
inline std::shared_ptr<marlo::future::LoginContent> FuturesLogin(const std::string& key,
                                                                 bool login, bool data) {
  auto record = std::make_shared<marlo::future::LoginContent>();
  record->user_key = key;
  record->login_ready = login;
  record->data_ready = data;
  return record;
}

// Unlike FuturesLogin, both readiness flags are always true.
inline std::shared_ptr<marlo::security::LoginContent> StockLogin(const std::string& key) {
  auto record = std::make_shared<marlo::security::LoginContent>();
  record->user_key = key;
  record->login_ready = true;
  record->data_ready = true;
  return record;
}

// Exchange and instrument are fixed to SHFE and cu2201. Tests look the order up as key, bar, id;
// for example, MakeOrder("a", "X", 0) is found under "a|X".
inline std::shared_ptr<marlo::future::Order> MakeOrder(const std::string& key,
                                                       const std::string& id, int unit) {
  auto order = std::make_shared<marlo::future::Order>();
  order->user_key = key;
  order->order_id = id;
  order->unit_id = unit;
  order->exchange_id = "SHFE";
  order->instrument_id = "cu2201";
  return order;
}

inline std::shared_ptr<marlo::future::Position> MakePosition(const std::string& key, int unit,
                                                             const std::string& exchange,
                                                             const std::string& instrument) {
  auto position = std::make_shared<marlo::future::Position>();
  position->user_key = key;
  position->unit_id = unit;
  position->exchange_id = exchange;
  position->instrument_id = instrument;
  return position;
}

inline std::shared_ptr<marlo::future::Account> MakeAccount(const std::string& key, int unit,
                                                           const std::string& currency,
                                                           double balance) {
  auto account = std::make_shared<marlo::future::Account>();
  account->user_key = key;
  account->unit_id = unit;
  account->currency = currency;
  account->balance = balance;
  return account;
}

class AccountsTest : public ::testing::Test {
 protected:
  // Each test gets a new scripted core and a new auth, whose user name is set directly.
  void SetUp() override {
    core_ = std::make_shared<ScriptedCore>();
    auth_ = std::make_shared<BexaAuth>();
    auth_->m_user_name = "paper_user";
    // Every futures and stock login makes the account's login record ready in its step.
    core_->SetHandler(1, [](const std::shared_ptr<marlo::UserCommand>& command) {
      // The cast holds only while this handler is given futures login commands alone. The record
      // it returns is keyed by the command's user_id.
      auto& login = static_cast<marlo::future::ReqLogin&>(*command);
      return ScriptedOutcome::Success().WithRecord(FuturesLogin(login.user_id, true, true));
    });
    // The same as the futures handler for stock logins, with StockLogin's always-ready record.
    core_->SetHandler(10001, [](const std::shared_ptr<marlo::UserCommand>& command) {
      auto& login = static_cast<marlo::security::ReqLogin&>(*command);
      return ScriptedOutcome::Success().WithRecord(StockLogin(login.user_id));
    });
  }

  // Must run before an account sends anything, since it hands the account this test's core and
  // auth.
  void Attach(BexaSdk2::BexaBaseAccount& account) {
    account.SetApi(core_);
    account.SetAuth(auth_);
  }

  // Every text sent to the returned callback is appended to notices_ in arrival order; tests clear
  // notices_ themselves between cases.
  BexaSdk2::NoticeCallback Sink() {
    return [this](const std::string& text) { notices_.push_back(text); };
  }

  // Looks the key up in the record map of the first reader of the core's store and returns nullptr
  // when absent, so tests can compare node pointers directly.
  template <typename T>
  std::shared_ptr<marlo::ContentNode<T>> Node(const std::string& key) {
    auto& map = core_->GetNodeDb()->readers.front()->GetRecords<T>();
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
  }

  std::shared_ptr<ScriptedCore> core_;
  std::shared_ptr<BexaAuth> auth_;
  std::vector<std::string> notices_;
};

}  // namespace accounts_test
