// Test helper: Debian's headless Chromium driven over its DevTools pipe, so that a test reads the
// page's rendered DOM as often as it needs until the page shows what it waits for.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

extern char** environ;

namespace web_gui_test {

// One browser process in a process group and a profile directory of its own. Every wait is
// bounded; the destructor closes the browser (killing its group when it does not leave) and
// removes the profile.
class HeadlessChromium {
 public:
  // The Chromium binary, or "" when none is installed.
  static std::string Find() {
    for (const char* name : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
      if (access(name, X_OK) == 0) return name;
    }
    return std::string();
  }

  HeadlessChromium() = default;
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;
  ~HeadlessChromium() { Stop(); }

  // Starts the browser and opens `url` in a new page. False (with `error()`) on failure.
  bool Open(const std::string& binary, const std::string& url) {
    if (!Launch(binary)) return false;
    rapidjson::Document reply;
    if (!Call("Target.createTarget", "{\"url\":" + Quote(url) + "}", "", &reply)) return false;
    const std::string target = reply["result"]["targetId"].GetString();
    if (!Call("Target.attachToTarget", "{\"targetId\":" + Quote(target) + ",\"flatten\":true}",
              "", &reply)) {
      return false;
    }
    m_session = reply["result"]["sessionId"].GetString();
    return true;
  }

  // The page's current DOM as HTML, "" when it cannot be read.
  std::string Dom() {
    rapidjson::Document reply;
    if (!Call("Runtime.evaluate",
              "{\"expression\":\"document.documentElement.outerHTML\",\"returnByValue\":true}",
              m_session, &reply)) {
      return std::string();
    }
    const auto& value = reply["result"]["result"];
    return value.HasMember("value") && value["value"].IsString() ? value["value"].GetString()
                                                                  : std::string();
  }

  // Reads the DOM every 200 ms until `done` accepts it or `seconds` have passed; returns the
  // last DOM read.
  std::string WaitForDom(const std::function<bool(const std::string&)>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string dom;
    while (true) {
      dom = Dom();
      if (done(dom) || std::chrono::steady_clock::now() >= end) return dom;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  const std::string& error() const { return m_error; }

  void Stop() {
    if (m_pid > 0) {
      rapidjson::Document ignored;
      Call("Browser.close", "{}", "", &ignored, 5);
      int status = 0;
      bool gone = false;
      for (int i = 0; i < 50 && !gone; ++i) {
        gone = waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // Helpers of the browser live in its process group; none may outlive the test.
      kill(-m_pid, SIGKILL);
      if (!gone) waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
    for (int* fd : {&m_to_browser, &m_from_browser}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    if (!m_profile.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(m_profile, ec);
      m_profile.clear();
    }
  }

 private:
  static std::string Quote(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return buffer.GetString();
  }

  bool Fail(const std::string& text) {
    m_error = text;
    return false;
  }

  bool Launch(const std::string& binary) {
    char dir[] = "/tmp/webgui_chromium_XXXXXX";
    if (mkdtemp(dir) == nullptr) return Fail("mkdtemp");
    m_profile = dir;
    int to[2];
    int from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return Fail("pipe");
    // The browser reads commands on descriptor 3 and writes replies on 4. The ends it gets are
    // moved above 4 first, so that placing one cannot overwrite the other.
    const int child_in = fcntl(to[0], F_DUPFD_CLOEXEC, 10);
    const int child_out = fcntl(from[1], F_DUPFD_CLOEXEC, 10);
    close(to[0]);
    close(from[1]);
    m_to_browser = to[1];
    m_from_browser = from[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in, 3);
    posix_spawn_file_actions_adddup2(&actions, child_out, 4);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    // The test process may block or ignore signals; the browser starts with the defaults.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args = {binary,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-dev-shm-usage",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--user-data-dir=" + m_profile,
                                     "--remote-debugging-pipe",
                                     "about:blank"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, binary.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(child_in);
    close(child_out);
    if (rc != 0) {
      m_pid = -1;
      return Fail("posix_spawn failed");
    }
    return true;
  }

  // Sends one command and waits up to `seconds` for its reply; events are skipped.
  bool Call(const std::string& method, const std::string& params, const std::string& session,
            rapidjson::Document* reply, int seconds = 30) {
    if (m_to_browser < 0) return Fail("no browser");
    const int id = ++m_last_id;
    std::string text = "{\"id\":" + std::to_string(id) + ",\"method\":" + Quote(method) +
                       ",\"params\":" + params;
    if (!session.empty()) text += ",\"sessionId\":" + Quote(session);
    text += "}";
    text.push_back('\0');
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(m_to_browser, text.data() + done, text.size() - done);
      if (n <= 0) return Fail("write to the browser failed");
      done += static_cast<size_t>(n);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
      size_t zero;
      while ((zero = m_buffer.find('\0')) != std::string::npos) {
        const std::string message = m_buffer.substr(0, zero);
        m_buffer.erase(0, zero + 1);
        reply->Parse(message.c_str());
        if (reply->HasParseError() || !reply->IsObject()) continue;
        auto member = reply->FindMember("id");
        if (member == reply->MemberEnd() || !member->value.IsInt() || member->value.GetInt() != id) {
          continue;
        }
        if (!reply->HasMember("result")) return Fail(method + ": " + message);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Fail(method + ": no reply");
      pollfd fd{m_from_browser, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 200))) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(m_from_browser, chunk, sizeof chunk);
      if (n <= 0) return Fail(method + ": the browser went away");
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t m_pid = -1;
  int m_to_browser = -1;
  int m_from_browser = -1;
  int m_last_id = 0;
  std::string m_buffer;
  std::string m_session;
  std::string m_profile;
  std::string m_error;
};

}  // namespace web_gui_test
