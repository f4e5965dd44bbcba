#include "engine/services/parallel.h"

#include <atomic>

#include "engine/platform/system.h"

namespace qv {

namespace {

// A limit of the process (like the number of open files), not a setting of
// one engine: every engine's passes share the same cores.
std::atomic<int> thread_count_setting{0};

}  // namespace

void SetThreadCount(int threads) {
  thread_count_setting.store(std::max(threads, 0), std::memory_order_relaxed);
}

int ThreadCountSetting() {
  return thread_count_setting.load(std::memory_order_relaxed);
}

int ThreadCount() {
  const int set = ThreadCountSetting();
  if (set > 0) return set;
  return platform::UsableCores();
}

size_t OrderedPieces::Claim() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || next_ >= pieces_ || next_ < taken_ + window_; });
  if (stopped_ || next_ >= pieces_) return kNone;
  return next_++;
}

void OrderedPieces::Made(size_t i) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    made_.push_back(i);
  }
  changed_.notify_all();
}

bool OrderedPieces::WaitFor(size_t i) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(
      lock, [&] { return stopped_ || std::find(made_.begin(), made_.end(), i) != made_.end(); });
  return std::find(made_.begin(), made_.end(), i) != made_.end();
}

void OrderedPieces::Taken(size_t i) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    made_.erase(std::find(made_.begin(), made_.end(), i));
    taken_ = i + 1;
  }
  changed_.notify_all();
}

void OrderedPieces::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace qv
