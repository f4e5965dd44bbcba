// Work spread over several threads: how many threads the engine's long
// passes over a table (scans, imports, index builds) may use, and the
// ordered run that such a pass is made of.
//
// An ordered run cuts the work into numbered pieces. Worker threads make
// pieces in any order, each into a block of its own; the calling thread
// takes the blocks strictly in the order of the pieces (to write them out,
// to append their records) while the workers go on. At most `window` blocks
// are made and not yet taken at any time, so the memory a run holds is that
// of `window` blocks, whatever the size of the work.
//
// Each worker starts with `setup`, on its own thread, which makes what the
// worker needs for its whole life (its own engine, the table opened by it)
// and answers the function that makes one piece; that function and
// everything it holds are destroyed on the same thread when the worker
// ends. An exception thrown by setup or by a piece is carried to the
// calling thread and thrown there when the run reaches that piece, after
// the blocks before it were taken; no piece after it is taken.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/platform/threads.h"

namespace qv {

// The threads a parallel pass may use: 0 (the initial value) means every
// core the process may run on; 1 runs every pass on the calling thread alone, as a
// single-threaded engine does.
void SetThreadCount(int threads);
int ThreadCountSetting();
// The setting resolved: at least 1, the process's cores for 0.
int ThreadCount();

// The claim and hand-over of an ordered run's pieces (see above), without
// the blocks themselves; RunOrdered below keeps the blocks.
class OrderedPieces {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  OrderedPieces(size_t pieces, size_t window)
      : pieces_(pieces), window_(std::max<size_t>(window, 1)) {}

  // Worker side: the next piece to make, waiting while `window` pieces are
  // made or being made and not yet taken; kNone once every piece is claimed
  // or the run has stopped.
  size_t Claim();
  // Worker side: piece i is made (or failed: its block holds the failure).
  void Made(size_t i);
  // Taker side: waits until piece i is made; false when the run stopped
  // before it was.
  bool WaitFor(size_t i);
  // Taker side: piece i is taken, its slot free for a later piece.
  void Taken(size_t i);
  // No piece is claimed any more; waiting workers and takers return.
  void Stop();

  size_t Window() const { return window_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const size_t pieces_;
  const size_t window_;
  size_t next_ = 0;           // the next piece to claim
  size_t taken_ = 0;          // pieces taken (all below it)
  std::vector<size_t> made_;  // pieces made and not yet taken
  bool stopped_ = false;
};

// A block made anew for the next piece; or, when its type says how (a
// member Reuse()), emptied keeping the memory it holds, so that large
// blocks cost no allocation (and no page faults) per piece.
template <typename Block>
void FreshBlock(Block& block) {
  if constexpr (requires { block.Reuse(); }) {
    block.Reuse();
  } else {
    block = Block();
  }
}

// An ordered run whose blocks the calling thread takes one at a time, when
// it wants them: `setup(worker)` answers a callable `make(piece, Block&)`
// as for RunOrdered below; Next answers the block of the next piece. With
// `threads` of 1 or less, or a single piece, there are no workers: setup
// runs in the constructor and each piece is made by Next, on the calling
// thread. The run ends (the workers stop and are joined) with the object.
template <typename Block>
class OrderedRun {
 public:
  template <typename Setup>
  OrderedRun(int threads, size_t pieces, size_t window, Setup setup)
      : pieces_(pieces),
        workers_(pieces == 0 ? 0 : std::min<size_t>(std::max(threads, 1), pieces)),
        window_(std::max(window, workers_)),
        run_(pieces, window_) {
    if (pieces_ == 0) return;
    if (workers_ <= 1) {
      make_ = setup(0);
      blocks_.resize(1);
      return;
    }
    blocks_.resize(window_);
    failures_.resize(window_);
    team_.reserve(workers_);
    try {
      for (size_t w = 0; w < workers_; ++w)
        team_.emplace_back([this, setup, w] { Work(setup, w); }, static_cast<int>(w));
    } catch (...) {
      // No thread could be had beyond these: the ones started do the work.
      if (team_.empty()) throw;
    }
  }
  ~OrderedRun() { End(); }
  OrderedRun(const OrderedRun&) = delete;
  OrderedRun& operator=(const OrderedRun&) = delete;

  // The block of the next piece, made by now; nullptr after the last piece
  // (or once the run has stopped). What setup or the piece threw is thrown
  // here instead, and the run stops.
  Block* Next() {
    if (next_ > 0 && !team_.empty()) run_.Taken(next_ - 1);
    if (next_ >= pieces_ || stopped_) return nullptr;
    const size_t i = next_++;
    if (team_.empty()) {
      FreshBlock(blocks_[0]);
      make_(i, blocks_[0]);
      return &blocks_[0];
    }
    if (!run_.WaitFor(i)) return nullptr;
    const size_t slot = i % window_;
    if (std::exception_ptr failed = failures_[slot]) {
      End();
      std::rethrow_exception(failed);
    }
    return &blocks_[slot];
  }

  // Stops the run: no later piece is made or taken.
  void End() {
    stopped_ = true;
    run_.Stop();
    for (platform::TeamThread& t : team_)
      if (t.joinable()) t.join();
    make_ = nullptr;
  }

 private:
  template <typename Setup>
  void Work(const Setup& setup, size_t worker) {
    std::exception_ptr failed;
    std::function<void(size_t, Block&)> make;
    try {
      make = setup(static_cast<int>(worker));
    } catch (...) {
      failed = std::current_exception();
    }
    for (size_t i; (i = run_.Claim()) != OrderedPieces::kNone;) {
      const size_t slot = i % window_;
      FreshBlock(blocks_[slot]);
      failures_[slot] = failed;
      if (!failed) {
        try {
          make(i, blocks_[slot]);
        } catch (...) {
          failures_[slot] = std::current_exception();
        }
      }
      run_.Made(i);
    }
    make = nullptr;  // the worker's state ends on its own thread
  }

  const size_t pieces_;
  const size_t workers_;
  const size_t window_;
  OrderedPieces run_;
  std::function<void(size_t, Block&)> make_;  // without workers
  std::vector<Block> blocks_;
  std::vector<std::exception_ptr> failures_;
  std::vector<platform::TeamThread> team_;
  size_t next_ = 0;
  bool stopped_ = false;
};

// Runs an ordered run of `pieces` pieces on `threads` worker threads
// (`threads` of 1 or less, or a single piece, runs it on the calling
// thread, setup included). `setup(worker)` answers a callable
// `make(piece, Block&)`; `take(piece, Block&)` answers false to stop the
// run there (no later piece is taken). Answers true when every piece was
// taken.
template <typename Block, typename Setup, typename Take>
bool RunOrdered(int threads, size_t pieces, size_t window, Setup setup, Take take) {
  OrderedRun<Block> run(threads, pieces, window, setup);
  for (size_t i = 0; Block* block = run.Next(); ++i)
    if (!take(i, *block)) return false;
  return true;
}

}  // namespace qv
