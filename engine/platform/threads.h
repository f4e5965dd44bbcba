// The threads of a team of workers (a parallel scan, import or index
// build), each started where it can run at once.
//
// A thread the system starts goes first to the core of the thread that made
// it, which then waits until one of the two is moved to an idle core; made
// one after the other, a team of a dozen workers takes a millisecond or more
// to be running everywhere. A team thread is therefore started on a core
// chosen for it: the k-th of a team on the k-th core the process may run on
// after the maker's own (the maker's core comes last), round and round.
// Once running it may run on every core the process may run on again, and
// the system moves it as it sees fit; where it started changes nothing of
// what it does.
#pragma once

#include <functional>

namespace qv::platform {

class TeamThread {
 public:
  TeamThread() = default;
  // Runs `body` on a new thread, the `index`-th of its team (from 0).
  // Throws std::system_error, as std::thread does, when the system has no
  // thread to give; `body` must not throw.
  TeamThread(std::function<void()> body, int index);
  TeamThread(TeamThread&& other) noexcept;
  TeamThread& operator=(TeamThread&& other) noexcept;
  TeamThread(const TeamThread&) = delete;
  TeamThread& operator=(const TeamThread&) = delete;
  // Waits for a thread not yet joined.
  ~TeamThread();

  bool joinable() const { return started_; }
  void join();

 private:
  unsigned long id_ = 0;  // the system's handle of the thread
  bool started_ = false;
};

}  // namespace qv::platform
