// The core object's interface: the options it is created with, one step of its work, commands,
// the record store, chart data, trading units and the account history, and the blocking request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "marlo/records_fwd.h"

namespace structlog {
class Logger;
}

namespace marlo {

struct UserCommand;
struct ChartData;
class TradingUnitManager;

namespace md {
class BackTestService;
}
namespace future {
class AccountHistory;
}

// Settings of the core object. Value-initialised; the system sets only the named members.
struct BexaApiOptions {
  bool enable = true;        // set by the system before the core is created
  bool flag_1 = false;
  int32_t int_1 = 0;
  uint8_t byte_1 = 0;
  uint8_t byte_2 = 0;
  std::string access_token;  // the account service's token for the core's own connections
  bool flag_2 = false;
  bool flag_3 = false;
  bool use_access_token = false;  // set by the system with the access token
  std::shared_ptr<md::BackTestService> backtest_service;  // set only for a backtest
  int32_t int_2 = 0;
  std::string md_url;        // market-data address; empty selects the default
  std::string text_1;
  std::string trade_unit_db_path;  // trading-unit database of the first account, may be empty
  int32_t int_3 = 0;
  std::string text_2;
};

// Completion function of an asynchronously sent command; runs inside the finishing step.
using CommandCallback = std::function<void(std::shared_ptr<UserCommand>)>;

// The core object. One per process; everything it does happens inside RunOnce on the calling
// thread: it applies data to the record store, publishes snapshots, moves view marks and runs
// step callbacks, then finishes commands and runs their completion functions.
class BexaApi {
 public:
  // Creates the core. `logger` may be null (no logging).
  static std::shared_ptr<BexaApi> Create(const BexaApiOptions& options, structlog::Logger* logger);

  virtual ~BexaApi() = default;

  // One step; waits at most `wait_ms` milliseconds (negative counts as 0) while nothing is due.
  // Returns non-zero when the step applied work.
  virtual int RunOnce(int64_t wait_ms) = 0;
  // Queues a command; a later step finishes it (status 2), at the latest at its time-out.
  virtual void SendCommand(std::shared_ptr<UserCommand> command) = 0;
  // As SendCommand; `done` runs with the finished command inside the finishing step.
  virtual void SendCommandAsync(std::shared_ptr<UserCommand> command, CommandCallback done) = 0;
  // The tick and K-line series tree with its update serial; updated in place by the steps.
  virtual std::shared_ptr<ChartData> GetChartData() = 0;
  // The record store; the same object for the core's whole life.
  virtual std::shared_ptr<BexaNodeDb> GetNodeDb() = 0;
  // Stops the core's work. Repeatable; a closed core refuses new commands with an error.
  virtual void Close() = 0;
  virtual TradingUnitManager& GetTradingUnitManager() = 0;
  // The history of the simulated accounts that backtest reports read.
  virtual future::AccountHistory* GetAccountHistory() = 0;
};

// Submits the command and steps the core until it is finished. The caller keeps whatever locks
// it holds (the Python lock included) throughout.
void SyncRequest(const std::shared_ptr<BexaApi>& api, const std::shared_ptr<UserCommand>& command);

}  // namespace marlo
