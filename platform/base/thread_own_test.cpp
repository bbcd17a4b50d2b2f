/*
 * Tests ThreadOwn through Named objects, which record their name in g_ended when destroyed. It
 * checks that each thread gets its own object, and that a thread's objects end with it in reverse
 * order of making, including one made by a destructor during that ending. It also checks that a
 * first use is not held up while test::SlowLoad is in scope.
 */
#include "platform/base/thread_own.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/slow_load.h"

namespace kv {
namespace {

// Destructors run on the ending threads, so the shared list is guarded.
std::mutex g_endedLock;
std::vector<std::string> g_ended;

struct Named {
  std::string name;
  ~Named() {
    std::lock_guard<std::mutex> lock(g_endedLock);
    g_ended.push_back(name.empty() ? "unnamed" : name);
  }
};

thread_local Named* t_first = nullptr;
thread_local Named* t_second = nullptr;
thread_local Named* t_late = nullptr;

// Makes another object while it is destroyed.
struct MakesAnother {
  ~MakesAnother() { ThreadOwn(t_late).name = "late"; }
};
thread_local MakesAnother* t_makesAnother = nullptr;

TEST(ThreadOwn, ObjectsAreTheThreadsOwnAndEndWithItInReverseOrder) {
  g_ended.clear();
  ThreadOwn(t_first).name = "main's";
  Named* mainFirst = t_first;
  const Named* seenInThread = nullptr;
  bool sameTwice = false;
  std::thread thread([&] {
    // Made first, so it is destroyed after first and second. Its destructor then makes t_late,
    // which ends after it.
    ThreadOwn(t_makesAnother);
    ThreadOwn(t_first).name = "first";
    ThreadOwn(t_second).name = "second";
    seenInThread = t_first;
    sameTwice = &ThreadOwn(t_first) == t_first && &ThreadOwn(t_second) == t_second;
  });
  // join returns once the thread has ended, so its objects are destroyed by then. Main's object is
  // never destroyed, so it is absent from g_ended.
  thread.join();
  EXPECT_NE(seenInThread, mainFirst);
  EXPECT_TRUE(sameTwice);
  EXPECT_EQ(ThreadOwn(t_first).name, "main's");
  EXPECT_EQ(t_first, mainFirst);
  std::lock_guard<std::mutex> lock(g_endedLock);
  // The object made by a destructor ends too, after the others.
  EXPECT_EQ(g_ended, (std::vector<std::string>{"second", "first", "late"}));
}

TEST(ThreadOwn, ManyThreadsEachEndTheirOwn) {
  g_ended.clear();
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([i] {
      // Only the first round makes an object; the other 99 find it through the pointer, so exactly
      // 16 endings are expected.
      for (int round = 0; round < 100; ++round) ThreadOwn(t_first).name = "t" + std::to_string(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::lock_guard<std::mutex> lock(g_endedLock);
  EXPECT_EQ(g_ended.size(), 16u);
}

thread_local std::string* t_text = nullptr;

// The first use on a thread must not wait for another thread's load of a
// library to end.
TEST(ThreadOwn, FirstUseDoesNotWaitWhileALibraryLoads) {
  std::atomic<int> stage{0};
  std::thread user([&] {
    while (stage.load() == 0) std::this_thread::yield();
    ThreadOwn(t_text) = "made";
    stage.store(2);
  });
  {
    test::SlowLoad load;
    EXPECT_TRUE(load.Holding());
    stage.store(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Bounded at ten seconds, so a blocked first use fails the test instead of hanging it. The
    // join comes after the load's scope ends.
    while (stage.load() != 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(stage.load(), 2) << "the first use waited for the load";
  }
  user.join();
}

}  // namespace
}  // namespace kv
