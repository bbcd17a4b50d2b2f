// Whether the test runs under a sanitizer whose runtime owns the allocator
// (AddressSanitizer, ThreadSanitizer, MemorySanitizer): such a build counts
// allocations through the runtime's hooks and cannot cap its address space.
#ifndef KV_PLATFORM_TESTSUPPORT_SANITIZERS_H
#define KV_PLATFORM_TESTSUPPORT_SANITIZERS_H

#include "platform/base/sanitizers.h"

#if defined(KV_SANITIZER_ALLOCATOR)
#define KV_TEST_SANITIZER_ALLOCATOR 1
#endif

#endif
