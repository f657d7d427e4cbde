// The API object's trading-status request (the symbol check, the worker's connection on first
// use, the subscription, the bounded wait for the first status) and the main loop's status step.
#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "api/api_impl.h"
#include "common/common.h"
#include "trading_status/trading_status.h"

namespace BexaSdk2 {

namespace {

// How long get_trading_status waits for a subscribed symbol's first status, in seconds.
constexpr int kStatusWaitSeconds = 60;

}  // namespace

std::shared_ptr<TradingStatus> BexaPythonApi::GetTradingStatus(const std::string& symbol) {
  // An unknown symbol is refused at once instead of ending in the status wait's time-out.
  EnsureInsValid(symbol);
  const auto api = Core();
  if (!m_trading_status) throw std::runtime_error("交易状态服务不可用.");
  const auto worker = m_trading_status->ConnectServer();
  worker->SubInstruments(symbol);
  const std::shared_ptr<TradingStatus> record = worker->GetStatuses().at(symbol);
  RunUntilReady(
      api,
      [&worker, &record] {
        worker->RunOnce();
        return !record->trade_status.empty();
      },
      kStatusWaitSeconds);
  return record;
}

void BexaPythonApi::SyncTradingStatus() {
  if (!m_trading_status) return;
  if (m_is_backtest && TradingStatusSubscribed()) {
    // The step's clock time stands still until this returns: the service looks at it and the
    // worker receives what it sends for it.
    pybind11::gil_scoped_release release;
    m_trading_status->SyncWithService();
  }
  m_trading_status->RunOnce();
}

}  // namespace BexaSdk2
