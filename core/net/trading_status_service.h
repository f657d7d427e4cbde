// The engine's own trading-status service: an in-process websocket server on 127.0.0.1 with an
// ephemeral port whose per-symbol statuses follow the instruments' sessions and the core clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace marlo {
namespace core {

// Protocol, path "/status": the upgrade request must carry the process's key in the query
// parameter "key" (the address Url gives holds it); other requests are refused with 403. The
// client then subscribes with
//   {"aid":"subscribe_trading_status","ins_list":"A,B"}   (the whole list each time)
// and the server answers with messages
//   {"aid":"rtn_data","data":[{"trading_status":{"A":{"symbol":"A","trade_status":"..."}}}]}
// carrying the statuses that changed since its last message. The first message goes out as soon
// as there is something to send; every later one waits for the client's
//   {"aid":"peek_message"}
// The engine's own worker may also ask the service to look at the clock now, so that a backtest
// step, which moves the clock far faster than the service polls it, can wait for the statuses of
// its time:
//   {"aid":"sync_trading_status","seq":N}   (N an unsigned 64-bit number)
// The service then sends the statuses that changed at the current clock time (the request
// counts as a peek) and, after them, the answer
//   {"aid":"trading_status_synced","seq":N}
// which needs no peek. A client that has the answer has every status message of that time.
class TradingStatusService {
 public:
  // The status text of a symbol at a core time.
  using StatusFn = std::function<std::string(const std::string& symbol, int64_t now_ns)>;
  using ClockFn = std::function<int64_t()>;

  struct Options {
    StatusFn status;  // empty: the phase of the catalogue instrument's sessions
    ClockFn clock;    // empty: the core clock, marlo::NowAsEpochNano
    // How often the statuses of waiting connections are looked at again.
    std::chrono::milliseconds poll{20};
  };

  // Listens and serves on a thread of its own. Throws std::runtime_error when it cannot listen.
  static std::unique_ptr<TradingStatusService> Start(Options options);
  static std::unique_ptr<TradingStatusService> Start() { return Start(Options()); }

  // Stops serving and joins the thread; open connections are dropped.
  virtual ~TradingStatusService() = default;

  // "ws://127.0.0.1:<port>/status?key=<the process's key>": the key is the same for every
  // service of the process and known only to it.
  virtual std::string Url() const = 0;
};

}  // namespace core
}  // namespace marlo
