// Tests of the broker trade-front lookup against a loopback HTTPS stub (Python's http.server in
// the embedded interpreter, with a self-signed certificate that the CA-file setting trusts).
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "../support/temp_dir.h"
#include "accounts/bexa_http_client.h"

namespace {

namespace py = pybind11;

// The stub reads cert_file and key_file from its scope. It leaves behind routes (path to status,
// body and delay), requested (every path asked, in order), server and port. Unknown paths get a
// 404 HTML page, and binding port 0 lets the system choose a free port.
constexpr char kStub[] = R"py(
import http.server, ssl, threading, time

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        requested.append(self.path)
        status, body, delay = routes.get(self.path, (404, b"<html>not found</html>", 0))
        if delay:
            time.sleep(delay)
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

requested = []
routes = {}
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
# server_close() joins the handler threads, so no connection (a slow answer the client gave up
# on) outlives the test and the interpreter.
server.daemon_threads = False
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert_file, key_file)
server.socket = context.wrap_socket(server.socket, server_side=True)
port = server.server_address[1]
thread = threading.Thread(target=server.serve_forever, daemon=True)
thread.start()
)py";

class BrokerLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_ = (dir_.Path() / "cert.pem").string();
    const std::string key = (dir_.Path() / "key.pem").string();
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert_ +
        "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // A fresh dict per test holds the stub's globals, so routes and requested do not carry over
    // between tests.
    scope_ = py::dict();
    scope_["cert_file"] = cert_;
    scope_["key_file"] = key;
    py::exec(kStub, scope_, scope_);
    const int port = scope_["port"].cast<int>();
    base_ = "https://127.0.0.1:" + std::to_string(port) + "/files/";
    // Points the lookup at the stub's /files/ directory and makes it trust the generated
    // certificate; TearDown unsets both.
    setenv(kBrokerLookupUrlSetting, base_.c_str(), 1);
    setenv(kCaFileSetting, cert_.c_str(), 1);
  }
  void TearDown() override {
    // A set-up that failed part-way may have left a server that never served: shutdown() would
    // wait forever for its loop, so only a started server is shut down.
    if (scope_.contains("thread")) scope_["server"].attr("shutdown")();
    if (scope_.contains("server")) scope_["server"].attr("server_close")();
    unsetenv(kBrokerLookupUrlSetting);
    unsetenv(kCaFileSetting);
  }

  void Route(const std::string& path, int status, const std::string& body, double delay = 0) {
    // Replaces any earlier route for the same path. The body goes over as bytes, so it is sent
    // unchanged, byte-order mark included.
    scope_["routes"][py::str(path)] = py::make_tuple(status, py::bytes(body), delay);
  }

  // Runs the lookup with the Python lock released so the stub's threads can answer.
  std::string Lookup(const std::string& broker_id) {
    py::gil_scoped_release release;
    return BexaHttpClient(nullptr).GetTradeUrl(broker_id);
  }

  // Returns "(no error)" when the lookup returned normally, so a lookup that unexpectedly succeeds
  // fails the comparison with any expected error text.
  std::string LookupError(const std::string& broker_id) {
    try {
      Lookup(broker_id);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(no error)";
  }

  test_support::TempDir dir_{"bexasdk2_lookup_"};  // the certificate and key
  std::string cert_;
  std::string base_;
  py::dict scope_;
};

// This is the text for an answer that arrived but names no usable BEXA front. TransferFailed below
// is the text used when no usable answer arrived.
std::string Unsupported(const std::string& id) {
  return "该期货公司 - " + id + " 暂不支持 BexaSdk2 登录，请联系期货公司.";
}
std::string TransferFailed(const std::string& id) {
  return "不支持该期货公司 - " + id + "，请联系期货公司.";
}

// The url is taken only when the body parses as one JSON object whose member for the broker id has
// a category list holding exactly "BEXA" and has a url. The HTTP status does not decide it: a 500
// with a valid body succeeds, and a 404 with an HTML body fails as unsupported.
TEST_F(BrokerLookupTest, AnswersTable) {
  const std::string valid = R"({"9999": {"category": ["BEXA"], "url": "tcp://td:1"}})";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected_url;  // empty: expected_error
    bool unsupported;
  } cases[] = {
      {"valid", 200, valid, "tcp://td:1", false},
      {"several tags", 200, R"({"9999": {"category": ["STOCK", "BEXA"], "url": "u2"}})", "u2", false},
      {"wrong category case", 200, R"({"9999": {"category": ["bexa"], "url": "u"}})", "", true},
      {"category not a list", 200, R"({"9999": {"category": "BEXA", "url": "u"}})", "", true},
      {"no member", 200, R"({"1111": {"category": ["BEXA"], "url": "u"}})", "", true},
      {"null member", 200, R"({"9999": null})", "", true},
      {"no url", 200, R"({"9999": {"category": ["BEXA"]}})", "", true},
      {"404 html", 404, "<html>missing</html>", "", true},
      {"500 with valid body", 500, valid, "tcp://td:1", false},
      {"byte-order mark", 200, "\xEF\xBB\xBF" + valid, "tcp://td:1", false},
      {"trailing garbage", 200, valid + " x", "", true},
      {"root not an object", 200, "[1]", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one path, so each Route overwrites the previous case's answer.
    Route("/files/9999.json", c.status, c.body);
    if (c.unsupported) {
      EXPECT_EQ(LookupError("9999"), Unsupported("9999"));
    } else {
      EXPECT_EQ(Lookup("9999"), c.expected_url);
    }
  }
}

TEST_F(BrokerLookupTest, BrokerIdIsEscapedAsOnePathSegment) {
  // Space, slash and question mark are percent-encoded while the dots stay, so the whole id
  // remains one segment. The last requested path shows the request used exactly this encoding.
  Route("/files/a%20b%2F..%3F.json", 200, R"({"a b/..?": {"category": ["BEXA"], "url": "u"}})");
  EXPECT_EQ(Lookup("a b/..?"), "u");
  EXPECT_EQ(scope_["requested"].attr("__getitem__")(-1).cast<std::string>(),
            "/files/a%20b%2F..%3F.json");
}

TEST_F(BrokerLookupTest, TransferFailures) {
  // No answer within 3 seconds.
  Route("/files/slow.json", 200, "{}", 5.0);
  EXPECT_EQ(LookupError("slow"), TransferFailed("slow"));
  // A certificate the CA file does not vouch for.
  unsetenv(kCaFileSetting);
  Route("/files/9999.json", 200, R"({"9999": {"category": ["BEXA"], "url": "u"}})");
  EXPECT_EQ(LookupError("9999"), TransferFailed("9999"));
  // No base address: no request at all.
  setenv(kCaFileSetting, cert_.c_str(), 1);
  unsetenv(kBrokerLookupUrlSetting);
  const size_t before = py::len(scope_["requested"]);
  EXPECT_EQ(LookupError("9999"), TransferFailed("9999"));
  EXPECT_EQ(py::len(scope_["requested"]), before);
}

}  // namespace
