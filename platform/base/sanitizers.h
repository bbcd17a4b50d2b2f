// Whether the program is built with a sanitizer whose runtime owns the
// allocator (AddressSanitizer, ThreadSanitizer, MemorySanitizer): its heaps
// are the runtime's, not the C library's.
#ifndef KV_PLATFORM_BASE_SANITIZERS_H
#define KV_PLATFORM_BASE_SANITIZERS_H

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KV_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_SANITIZER_ALLOCATOR 1
#endif

#endif
