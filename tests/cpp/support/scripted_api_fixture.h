// Shared start of the API-object tests: a scripted core whose market-data session is ready and
// whose futures logins succeed at once, so that a BexaApi made over it finishes its start-up.
#pragma once

#include <memory>

#include "core/engine/scripted_core.h"
#include "marlo/bexa_api.h"
#include "marlo/commands.h"
#include "marlo/future_records.h"
#include "marlo/md_records.h"

namespace scripted_api {

// A scripted core with the ready market-data session queued and the futures login command (1)
// answered by a login record that is ready, for the user the command names. Tests add their own
// records and handlers to it.
inline std::shared_ptr<marlo::core::ScriptedCore> ReadyCore(const marlo::BexaApiOptions& options) {
  auto core = std::make_shared<marlo::core::ScriptedCore>(options);
  auto session = std::make_shared<marlo::md::Session>();
  session->session_id = "md_session";
  session->status = 1;
  core->QueueRecord(session);
  core->SetHandler(1, [](const std::shared_ptr<marlo::UserCommand>& command) {
    auto login = std::make_shared<marlo::future::LoginContent>();
    login->user_key = std::static_pointer_cast<marlo::future::ReqLogin>(command)->user_id;
    login->login_ready = login->data_ready = true;
    return marlo::core::ScriptedOutcome::Success().WithRecord(login);
  });
  return core;
}

}  // namespace scripted_api
