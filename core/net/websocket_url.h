// The parts of a ws:// or wss:// address that a websocket connection needs: whether it uses TLS,
// the host, the port and the request target.
#pragma once

#include <string>

namespace marlo {
namespace core {

struct WebsocketUrl {
  bool secure = false;  // wss
  std::string host;     // without brackets for an IPv6 literal
  std::string port;     // as given, or "80" / "443" by scheme
  std::string target;   // path and query, "/" when the address has none
  // "host" or "host:port" as the Host header carries it (brackets kept for IPv6).
  std::string host_header;
};

// Parses "ws://host[:port][/path][?query]" or the same with "wss". The scheme is matched without
// regard to case; a fragment is dropped. Throws std::invalid_argument for any other scheme, an
// empty host, user information in the address, or a port that is not a number from 1 to 65535.
WebsocketUrl ParseWebsocketUrl(const std::string& url);

}  // namespace core
}  // namespace marlo
