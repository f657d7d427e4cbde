// A child process that idles until the test ends it, inheriting every descriptor of the test
// that is not close-on-exec, and a check that a loopback port is free to listen on again.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace test_support {

class IdleChild {
 public:
  // Returns once the child runs its new program: until then it still holds every descriptor,
  // close-on-exec or not. The end of a close-on-exec pipe tells.
  IdleChild() {
    int exec_seen[2];
    if (::pipe2(exec_seen, O_CLOEXEC) != 0) {
      m_pid = -1;
      return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(exec_seen[1]);
    char byte;
    while (m_pid > 0 && ::read(exec_seen[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(exec_seen[0]);
  }
  ~IdleChild() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  IdleChild(const IdleChild&) = delete;
  IdleChild& operator=(const IdleChild&) = delete;
  bool Started() const { return m_pid > 0; }

 private:
  pid_t m_pid;
};

// Whether a new listener can take 127.0.0.1:`port`: false while any process still holds a
// listening socket on it.
inline bool CanListenOn(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                  ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

}  // namespace test_support
