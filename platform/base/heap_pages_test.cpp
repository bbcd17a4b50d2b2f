#include "platform/base/heap_pages.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/testsupport/sanitizers.h"

namespace {

// The flags the system shows for the mapping that holds `p` ("hg": large
// pages asked for); empty when none holds it.
std::string MappingFlags(const void* p) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(maps, line)) {
    unsigned long from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(' ') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      inside = at >= from && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

bool AskedForLargePages(const void* p) { return MappingFlags(p).find(" hg ") != std::string::npos; }

// What a new thread's allocation of `bytes` lies in, after the thread's call.
struct ThreadBlock {
  uintptr_t at = 0;
  bool large = false;
};
ThreadBlock BlockOfNewThread(size_t bytes) {
  ThreadBlock block;
  std::thread([&] {
    kv::LargeHeapPagesHere();
    void* p = std::malloc(bytes);
    block.at = reinterpret_cast<uintptr_t>(p);
    block.large = AskedForLargePages(p);
    std::free(p);
  }).join();
  return block;
}

TEST(LargeHeapPages, AskedForUnderTheFirstHeapAndEachThreadsOnlyOnceTheProgramAsks) {
#if defined(KV_TEST_SANITIZER_ALLOCATOR) || !defined(__GLIBC__)
  GTEST_SKIP() << "the heaps are not the C library's";
#else
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no large pages here";
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // A thread that stays keeps its heap from the threads after it.
  std::promise<void> end;
  std::promise<uintptr_t> early;
  std::thread first([&] {
    kv::LargeHeapPagesHere();
    void* p = std::malloc(64 << 10);
    early.set_value(AskedForLargePages(p) ? 1 : 0);
    end.get_future().wait();
    std::free(p);
  });
  EXPECT_EQ(early.get_future().get(), 0u) << "asked for before the program did";

  kv::UseLargeHeapPages(2 << 20);
  void* mine = std::malloc(64 << 10);
  EXPECT_TRUE(AskedForLargePages(mine)) << MappingFlags(mine);
  std::free(mine);

  // A new thread's heap: advised whole, and the thread's blocks start past
  // its first large page, which held small pages before the advice.
  const ThreadBlock block = BlockOfNewThread(64 << 10);
  EXPECT_TRUE(block.large);
  const uintptr_t heapStart = block.at & ~((uintptr_t{64} << 20) - 1);
  EXPECT_GE(block.at, heapStart + (uintptr_t{2} << 20));
  end.set_value();
  first.join();
#endif
}

}  // namespace
