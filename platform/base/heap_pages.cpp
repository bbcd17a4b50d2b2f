#include "platform/base/heap_pages.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "platform/base/sanitizers.h"

#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(KV_SANITIZER_ALLOCATOR)
#define KV_LARGE_HEAP_PAGES 1
#endif

namespace kv {

namespace {

std::atomic<bool> g_asked{false};

#if defined(KV_LARGE_HEAP_PAGES)
constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
// The C library gives each further thread's arena heaps of 64 MB on 64 MB
// boundaries, mapped whole and opened for use as they fill: advice on the
// whole heap stays with the part opened later.
constexpr uintptr_t kThreadHeap = uintptr_t{64} << 20;

// Whether `at`, a block just allocated, lies in the first thread's heap,
// below the program break.
bool InFirstHeap(uintptr_t at, uintptr_t programBreak) {
  return at < programBreak && programBreak - at <= kThreadHeap;
}
#endif

}  // namespace

void UseLargeHeapPages(size_t reserve) {
#if defined(KV_LARGE_HEAP_PAGES)
  void* probe = std::malloc(reserve > 0 ? reserve : 1);
  if (probe == nullptr) return;
  const auto at = reinterpret_cast<uintptr_t>(probe);
  const auto programBreak = reinterpret_cast<uintptr_t>(sbrk(0));
  std::free(probe);
  // The heap from the reserve up to the break, which stays where it is once
  // the reserve is freed.
  if (InFirstHeap(at, programBreak)) {
    const uintptr_t from = at & ~(kLargePage - 1);
    madvise(reinterpret_cast<void*>(from), programBreak - from, MADV_HUGEPAGE);
  }
  g_asked.store(true, std::memory_order_release);
#else
  (void)reserve;
#endif
}

void LargeHeapPagesHere() {
#if defined(KV_LARGE_HEAP_PAGES)
  if (!g_asked.load(std::memory_order_acquire)) return;
  void* probe = std::malloc(1);
  if (probe == nullptr) return;
  const auto at = reinterpret_cast<uintptr_t>(probe);
  std::free(probe);
  // A thread that shares the first thread's heap has its advice already.
  if (InFirstHeap(at, reinterpret_cast<uintptr_t>(sbrk(0)))) return;
  // A heap is asked for once: threads that come later may be given it again.
  struct Asked {
    uintptr_t heap;
    void* cover;  // kept for good (see below)
  };
  static std::mutex mutex;
  static auto* asked = new std::vector<Asked>;
  const uintptr_t heap = at & ~(kThreadHeap - 1);
  std::lock_guard<std::mutex> lock(mutex);
  for (const Asked& a : *asked) {
    if (a.heap == heap) return;
  }
  if (madvise(reinterpret_cast<void*>(heap), kThreadHeap, MADV_HUGEPAGE) != 0) return;
  // The heap's first large page was touched in small pages before the
  // advice (by the library's records of the heap and the thread's first
  // allocations), and the rest of it would be given in small pages too. A
  // block that is never freed nor written covers that rest, so that the
  // thread's allocations start on the next large page.
  // (A block the library maps on its own, where its threshold for that is
  // lower than a large page, covers nothing and goes.)
  void* cover = at + 4096 < heap + kLargePage ? std::malloc(heap + kLargePage - at) : nullptr;
  if (cover != nullptr && (reinterpret_cast<uintptr_t>(cover) & ~(kThreadHeap - 1)) != heap) {
    std::free(cover);
    cover = nullptr;
  }
  asked->push_back(Asked{heap, cover});
#endif
}

}  // namespace kv
