// Tests of the shipped page and its root: the root setting, and headless Chromium rendering the
// page served by the GUI's server from a fixture state document (skipped without Chromium).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "headless_chromium.h"
#include "web_gui/web_root.h"
#include "web_gui/web_server.h"

namespace {

using namespace BexaSdk2;
namespace fs = std::filesystem;

// The page's sources. __FILE__ is relative to the build directory in this build, so it is
// anchored at the test program's directory: the test must not depend on the working directory,
// which other tests of the same process may change.
fs::path PageDir() {
  const fs::path source = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "src" / "web_gui" / "static";
  if (source.is_absolute()) return source;
  return fs::canonical("/proc/self/exe").parent_path() / source;
}

TEST(WebRootTest, SettingFirstThenTheShippedPage) {
  const char* saved = getenv("BEXASDK2_WEB_PATH");
  const std::string old = saved ? saved : "";
  setenv("BEXASDK2_WEB_PATH", "/some/where", 1);
  EXPECT_EQ(WebRoot(), "/some/where");
  setenv("BEXASDK2_WEB_PATH", "", 1);
  EXPECT_EQ(WebRoot(), ShippedWebRoot());
  unsetenv("BEXASDK2_WEB_PATH");
  const std::string shipped = WebRoot();
  EXPECT_EQ(shipped, ShippedWebRoot());
  // Found only where the build or the install put it, never the working directory.
  if (!shipped.empty()) {
    EXPECT_EQ(fs::path(shipped).filename(), kShippedWebDir);
  }
  if (saved) setenv("BEXASDK2_WEB_PATH", old.c_str(), 1);
}

// A state document with an account, a position, an order and a NaN shown as "-".
const char kFixture[] =
    R"({"aid":"rtn_data","data":[{"action":{"accounts":{"12":{"md_url_status":true,)"
    R"("account_key":"12","account_name":"u","account_id":"u","account_type":"FUTURE"}},)"
    R"("mode":"run","md_url_status":true,"user_name":"u","file_path":"/s/demo.py",)"
    R"("file_name":"demo.py"},"trade":{"12":{"accounts":{"CNY":{"currency":"CNY",)"
    R"("balance":10001234.5,"available":9000000.0,"risk_ratio":null}},)"
    R"("positions":{"SHFE.cu2201":{"exchange_id":"SHFE","instrument_id":"cu2201",)"
    R"("pos_long":3,"pos_short":0,"pos_long_today":3,"pos_short_today":0}},)"
    R"("orders":{"7":{"order_id":"7","exchange_id":"SHFE","instrument_id":"cu2201",)"
    R"("direction":"BUY","offset":"OPEN","status":"FINISHED","volume_orign":3,)"
    R"("volume_left":0,"limit_price":70000.0}}}},"subscribed":[{"symbol":"SHFE.cu2201"}],)"
    R"("_bexasdk_backtest":{"start_dt":0,"end_dt":0,"current_dt":0},"snapshots":{}}]})";

TEST(WebPageTest, ChromiumRendersTheFixtureState) {
  const std::string chromium = web_gui_test::HeadlessChromium::Find();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string root = PageDir().string();
  WebServer server([&](WebConnection& c, WebEvent e, const WebRequest* r, const std::string*) {
    if (e != WebEvent::kHttpRequest) return;
    if (r->target() == "/ws") {
      if (server.Upgrade(c, *r)) c.label = "connection";
    } else {
      server.ServeDir(c, *r, root);
    }
  });
  std::string error;
  ASSERT_TRUE(server.Listen("127.0.0.1", 0, &error)) << error;
  // The browser is driven on a thread of its own while this thread serves. The DOM is read
  // until the state has been rendered (or a minute has passed), so a slow browser or a loaded
  // machine only makes the test take longer.
  std::string dom;
  std::string browser_error;
  std::atomic<bool> done{false};
  std::thread browser([&] {
    web_gui_test::HeadlessChromium page;
    if (page.Open(chromium, "http://127.0.0.1:" + std::to_string(server.Port()) + "/")) {
      dom = page.WaitForDom(
          [](const std::string& d) { return d.find("10001234.50") != std::string::npos; }, 60);
    }
    browser_error = page.error();
    done = true;
  });
  for (int i = 0; i < 2400 && !done; ++i) {
    for (const auto& c : server.Connections()) {
      if (c->IsWebsocket() && c->label == "connection") {
        server.SendText(*c, kFixture);
        c->label = "ok";
      }
    }
    server.Poll(std::chrono::milliseconds(50));
  }
  browser.join();
  ASSERT_FALSE(dom.empty()) << browser_error;
  EXPECT_NE(dom.find("10001234.50"), std::string::npos) << dom;   // the account's balance
  EXPECT_NE(dom.find("SHFE.cu2201"), std::string::npos);          // the position
  EXPECT_NE(dom.find("FINISHED"), std::string::npos);             // the order
  EXPECT_NE(dom.find("demo.py"), std::string::npos);
  EXPECT_NE(dom.find(R"(id="account-risk-ratio">-<)"), std::string::npos);  // null as "-"
}

}  // namespace
