// One HTTP/1.1 request and its response over a connected loopback stream, for the tests of the web
// GUI and of its server: the request names 127.0.0.1 and the port as its Host.
#pragma once

#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace test_support {

struct HttpReply {
  int status = 0;  // 0 when writing the request or reading the response failed
  std::string body;
  std::string content_length;
};

// Sends `method` on `target` without a body, the connection not kept alive, and reads the
// response (a HEAD response has no body to read; bodies up to 1 MiB).
inline HttpReply HttpExchange(boost::beast::tcp_stream& stream, int port,
                              boost::beast::http::verb method, const std::string& target) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  HttpReply out;
  beast::error_code ec;
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.keep_alive(false);
  request.prepare_payload();
  http::write(stream, request, ec);
  if (ec) return out;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(method == http::verb::head);
  parser.body_limit(1 << 20);
  http::read(stream, buffer, parser, ec);
  if (ec) return out;
  out.status = parser.get().result_int();
  out.body = parser.get().body();
  out.content_length = std::string(parser.get()[http::field::content_length]);
  return out;
}

}  // namespace test_support
