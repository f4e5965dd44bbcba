// Other programs for the cross-process index tests: forked processes with
// an engine of their own, talking to the test over pipes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "index/index_testing.h"

namespace indextest {

// A second program: runs `body` in a forked process with a fresh engine.
// `body` gets a pipe end to read orders from and one to answer on, and
// answers its exit status.
struct Program {
  pid_t pid = -1;
  int orders = -1;   // parent writes here
  int answers = -1;  // parent reads here

  template <typename F>
  static Program Start(F body) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return {};
    Program p;
    p.pid = fork();
    if (p.pid == 0) {
      close(down[1]);
      close(up[0]);
      qv::StartTableEngine();
      qv::StartExprEngine();
      qv::StartIndexEngine();
      qv::SetHandleErrorsAtOnce(false);
      int status = 1;
      try {
        status = body(down[0], up[1]);
      } catch (...) {
        status = 3;
      }
      qv::EndIndexEngine();
      qv::EndTableEngine();
      _exit(status);
    }
    close(down[0]);
    close(up[1]);
    p.orders = down[1];
    p.answers = up[0];
    return p;
  }

  // An order; to a program that has already ended it is lost (its exit
  // status tells why).
  void Tell(char c) const {
    signal(SIGPIPE, SIG_IGN);
    (void)!write(orders, &c, 1);
  }
  // The next answer, or 0 after `ms` without one.
  char Hear(int ms = 20000) const {
    pollfd f{answers, POLLIN, 0};
    if (poll(&f, 1, ms) <= 0) return 0;
    char c = 0;
    return read(answers, &c, 1) == 1 ? c : 0;
  }
  // Its exit status; a program that does not end in time is killed and the
  // test fails.
  int Wait() const {
    const int status = qvtest::WaitChild(pid);
    close(orders);
    close(answers);
    return status;
  }
};

// The next order from the test; a program left without one ends.
inline char Await(int fd) {
  char c = 0;
  if (!qvtest::ReadByteWithin(fd, &c)) _exit(5);
  return c;
}
inline void Say(int fd, char c) {
  if (write(fd, &c, 1) != 1) _exit(4);
}

}  // namespace indextest
