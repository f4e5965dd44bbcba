#include "engine/services/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs `f` on a thread of its own and waits for it at most a minute: a run
// that never ends fails the whole test program with a message instead of
// hanging it.
template <typename F>
void Bounded(F f) {
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread runner([&] {
    f();
    done.set_value();
  });
  if (ended.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    std::fprintf(stderr, "an ordered run did not end within a minute\n");
    std::_Exit(1);
  }
  runner.join();
}

struct Block {
  size_t piece = 0;
  std::thread::id maker;
};

TEST(OrderedRunTest, TakesEveryPieceOnceInOrderWithinTheWindow) {
  struct Case {
    int threads;
    size_t pieces;
    size_t window;
  } cases[] = {{1, 5, 1}, {2, 1, 4}, {4, 200, 4}, {8, 1000, 3}, {3, 7, 100}};
  for (const Case& c : cases) {
    Bounded([&] {
      std::atomic<int> in_flight{0}, most{0};
      std::vector<size_t> taken;
      const bool all = qv::RunOrdered<Block>(
          c.threads, c.pieces, c.window,
          [&](int) {
            return [&](size_t i, Block& b) {
              const int now = ++in_flight;
              for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
              }
              // Later pieces are often made first.
              if (i % 3 == 0) std::this_thread::yield();
              b.piece = i;
            };
          },
          [&](size_t i, Block& b) {
            EXPECT_EQ(b.piece, i);
            taken.push_back(i);
            --in_flight;
            return true;
          });
      EXPECT_TRUE(all);
      ASSERT_EQ(taken.size(), c.pieces) << c.threads;
      for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);
      // Never more blocks made and not taken than the window (at least one
      // per worker).
      const size_t window = std::max<size_t>(c.window, std::min<size_t>(c.threads, c.pieces));
      EXPECT_LE(static_cast<size_t>(most.load()), window) << c.threads << " " << c.pieces;
    });
  }
}

TEST(OrderedRunTest, AReusedBlockIsEmptiedForEachPieceAndKeepsItsMemory) {
  // A block type with Reuse(): each piece finds it empty, and after the
  // first few pieces no piece needs new memory for it.
  struct Reused {
    std::vector<size_t> items;
    void Reuse() { items.clear(); }
  };
  for (int threads : {1, 4}) {
    Bounded([&] {
      std::atomic<int> grown{0};
      size_t next = 0;
      const bool all = qv::RunOrdered<Reused>(
          threads, 300, 6,
          [&](int) {
            return [&](size_t i, Reused& b) {
              if (!b.items.empty()) ++grown;  // not emptied: counted as a fault
              const size_t before = b.items.capacity();
              b.items.assign(1000 + i % 7, i);
              if (b.items.capacity() != before && i >= 100) ++grown;
            };
          },
          [&](size_t i, Reused& b) {
            EXPECT_EQ(b.items.size(), 1000 + i % 7);
            EXPECT_EQ(b.items.front(), i);
            EXPECT_EQ(i, next++);
            return true;
          });
      EXPECT_TRUE(all);
      EXPECT_EQ(grown.load(), 0) << threads;
    });
  }
}

TEST(OrderedRunTest, EachWorkerSetsUpAndEndsOnItsOwnThread) {
  Bounded([] {
    struct State {
      std::thread::id made = std::this_thread::get_id();
      std::atomic<int>* wrong;
      explicit State(std::atomic<int>* w) : wrong(w) {}
      ~State() {
        if (made != std::this_thread::get_id()) ++*wrong;
      }
    };
    std::atomic<int> wrong{0}, setups{0};
    const std::thread::id caller = std::this_thread::get_id();
    qv::RunOrdered<Block>(
        4, 64, 8,
        [&](int) {
          ++setups;
          auto state = std::make_shared<State>(&wrong);
          return [state](size_t i, Block& b) {
            b.piece = i;
            b.maker = std::this_thread::get_id();
          };
        },
        [&](size_t, Block& b) {
          EXPECT_NE(b.maker, caller);
          return true;
        });
    EXPECT_EQ(setups.load(), 4);
    EXPECT_EQ(wrong.load(), 0);
  });
}

TEST(OrderedRunTest, AStopOrAFailureEndsTheRunAfterTheBlocksBeforeIt) {
  // take refuses piece 5; a piece throws at 7; setup throws for every
  // worker: the pieces before are taken, none after, and the failure reaches
  // the caller.
  for (int mode = 0; mode < 3; ++mode) {
    for (int threads : {1, 4}) {
      Bounded([&] {
        std::vector<size_t> taken;
        std::string failure;
        bool all = false;
        try {
          all = qv::RunOrdered<Block>(
              threads, 50, 4,
              [&](int) {
                if (mode == 2) throw std::runtime_error("no setup");
                return [&](size_t i, Block& b) {
                  if (mode == 1 && i == 7) throw std::runtime_error("piece 7");
                  b.piece = i;
                };
              },
              [&](size_t i, Block&) {
                if (mode == 0 && i == 5) return false;
                taken.push_back(i);
                return true;
              });
        } catch (const std::runtime_error& e) {
          failure = e.what();
        }
        const size_t expected[] = {5, 7, 0};
        EXPECT_FALSE(all);
        EXPECT_EQ(taken.size(), expected[mode]) << mode << " " << threads;
        EXPECT_EQ(failure, mode == 0 ? "" : mode == 1 ? "piece 7" : "no setup");
      });
    }
  }
}

TEST(ThreadCountTest, ZeroIsEveryCoreAndOneIsOneThread) {
  qv::SetThreadCount(0);
  EXPECT_GE(qv::ThreadCount(), 1);
  EXPECT_LE(qv::ThreadCount(), static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u)));
  // A process that may run on one core only (taskset -c 0) has one core to
  // give; a count that was asked for stays as asked.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // the wait below is bounded
    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof all, &all) != 0) _exit(2);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &one);
        break;
      }
    }
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
    if (qv::ThreadCount() != 1) _exit(3);
    qv::SetThreadCount(4);
    _exit(qv::ThreadCount() == 4 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: affinity not set, 3: zero gave more than one, 4: four";
  qv::SetThreadCount(1);
  EXPECT_EQ(qv::ThreadCount(), 1);
  qv::SetThreadCount(-3);
  EXPECT_EQ(qv::ThreadCountSetting(), 0);
  qv::SetThreadCount(0);
}

}  // namespace
