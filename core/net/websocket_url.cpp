// Parsing of websocket addresses into scheme, host, port and request target.
#include "core/net/websocket_url.h"

#include <cctype>
#include <stdexcept>

namespace marlo {
namespace core {
namespace {

std::string Lower(std::string text) {
  // Each char is cast to unsigned char first, because passing a negative char value to
  // std::tolower is undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

[[noreturn]] void Refuse(const std::string& why) {
  throw std::invalid_argument("invalid websocket address: " + why);
}

}  // namespace

WebsocketUrl ParseWebsocketUrl(const std::string& url) {
  WebsocketUrl parsed;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) Refuse("no scheme");
  const std::string scheme = Lower(url.substr(0, scheme_end));
  if (scheme == "ws") {
    parsed.secure = false;
  } else if (scheme == "wss") {
    parsed.secure = true;
  } else {
    Refuse("scheme must be ws or wss");
  }

  std::string rest = url.substr(scheme_end + 3);
  const auto fragment = rest.find('#');
  if (fragment != std::string::npos) rest.resize(fragment);
  const auto authority_end = rest.find_first_of("/?");
  const std::string authority = rest.substr(0, authority_end);
  parsed.target = authority_end == std::string::npos ? "/" : rest.substr(authority_end);
  if (parsed.target[0] == '?') parsed.target.insert(0, "/");
  if (authority.find('@') != std::string::npos) Refuse("user information is not supported");

  std::string port_text;
  // For a bracketed IPv6 literal, "[::1]:8080" gives the host "::1" and the port "8080"; a colon
  // inside the brackets is never taken as the port separator.
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) Refuse("unclosed IPv6 literal");
    parsed.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') Refuse("text after the IPv6 literal");
      port_text = after.substr(1);
      if (port_text.empty()) Refuse("empty port");
    }
  } else {
    // For "h:80", the last colon separates the host "h" from the port "80". When there is no
    // colon, substr with npos keeps the whole authority as the host.
    const auto colon = authority.rfind(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) Refuse("empty port");
    }
  }
  if (parsed.host.empty()) Refuse("empty host");

  if (port_text.empty()) {
    parsed.port = parsed.secure ? "443" : "80";
    parsed.host_header = authority;
  } else {
    // At most five digits are accepted before summing, so the value cannot overflow. "65536"
    // passes the length test but then fails the range test.
    if (port_text.size() > 5) Refuse("bad port");
    long value = 0;
    for (char c : port_text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) Refuse("bad port");
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) Refuse("bad port");
    parsed.port = port_text;
    parsed.host_header = authority;
  }
  return parsed;
}

}  // namespace core
}  // namespace marlo
