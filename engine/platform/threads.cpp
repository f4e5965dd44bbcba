#include "engine/platform/threads.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace qv::platform {

namespace {

struct Start {
  std::function<void()> body;
  cpu_set_t allowed;  // the cores the maker may run on, given back at once
  bool narrowed = false;
};

void* Run(void* argument) {
  std::unique_ptr<Start> start(static_cast<Start*>(argument));
  if (start->narrowed)
    pthread_setaffinity_np(pthread_self(), sizeof start->allowed, &start->allowed);
  start->body();
  return nullptr;
}

// The core the `index`-th thread of a team starts on, among those in
// `allowed`; -1 when there is no choice to make.
int CoreFor(const cpu_set_t& allowed, int index) {
  std::vector<int> cores;
  const int mine = sched_getcpu();
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed) && c != mine) cores.push_back(c);
  if (mine >= 0 && CPU_ISSET(mine, &allowed)) cores.push_back(mine);
  if (cores.size() < 2 || index < 0) return -1;
  return cores[static_cast<size_t>(index) % cores.size()];
}

}  // namespace

TeamThread::TeamThread(std::function<void()> body, int index) {
  auto start = std::make_unique<Start>();
  start->body = std::move(body);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) throw std::system_error(ENOMEM, std::generic_category());
  CPU_ZERO(&start->allowed);
  if (pthread_getaffinity_np(pthread_self(), sizeof start->allowed, &start->allowed) == 0) {
    const int core = CoreFor(start->allowed, index);
    if (core >= 0) {
      cpu_set_t first;
      CPU_ZERO(&first);
      CPU_SET(core, &first);
      start->narrowed = pthread_attr_setaffinity_np(&attributes, sizeof first, &first) == 0;
    }
  }
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, Run, start.get());
  pthread_attr_destroy(&attributes);
  if (rc == EINVAL && start->narrowed) {
    // The core chosen cannot be had after all (a container's set of cores
    // narrower than the mask): started wherever the system puts it.
    start->narrowed = false;
    rc = pthread_create(&thread, nullptr, Run, start.get());
  }
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  start.release();  // the thread's own now
  id_ = thread;
  started_ = true;
}

TeamThread::TeamThread(TeamThread&& other) noexcept
    : id_(std::exchange(other.id_, 0)), started_(std::exchange(other.started_, false)) {}

TeamThread& TeamThread::operator=(TeamThread&& other) noexcept {
  if (this != &other) {
    join();
    id_ = std::exchange(other.id_, 0);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

TeamThread::~TeamThread() {
  join();
}

void TeamThread::join() {
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(id_), nullptr);
  started_ = false;
}

}  // namespace qv::platform
