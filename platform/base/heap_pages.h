// Pages of two megabytes under the C library's heaps, where the system gives
// them to a program that asks for them: the tables and batches of a large
// report touch tens of megabytes, and a fault and a translation entry for
// each 4 KB page of them cost a tenth of its time.
#ifndef KV_PLATFORM_HEAP_PAGES_H
#define KV_PLATFORM_HEAP_PAGES_H

#include <cstddef>

namespace kv {

// The program asks for large pages under its heaps from now on: under the
// first thread's heap now, grown by `reserve` bytes that it keeps for later
// allocations, and under the heap of each thread that calls
// LargeHeapPagesHere(). Only advice: where the system has no such pages, or
// an allocator of its own stands in for the C library's (the sanitizers'),
// nothing changes.
void UseLargeHeapPages(size_t reserve);

// Large pages under the calling thread's heap, if the program asked for
// them; its first allocations after this call start on a large page.
void LargeHeapPagesHere();

}  // namespace kv

#endif
