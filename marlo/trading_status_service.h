// The address of the engine's own trading-status service, started in-process on first use, for
// when no outside service is configured.
#pragma once

#include <string>

namespace marlo {

// Starts the engine's trading-status service on first use (127.0.0.1, an ephemeral port; it
// serves until the process ends) and returns its websocket address
// "ws://127.0.0.1:<port>/status?key=<key>", whose key alone opens the service.
// Thread-safe. Throws std::runtime_error when the service cannot listen.
std::string LocalTradingStatusUrl();

}  // namespace marlo
