// Searches for one byte in a short run of bytes, written out here rather
// than called: the fields of a log line are a few dozen bytes long, and a
// library search costs a call and its set-up for each of them. Every load
// stays within the run given.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vrn {

// The first c in [p, end), else end.
inline const char* FindByteIn(const char* p, const char* end, char c) {
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)));
    if (m != 0) return p + __builtin_ctz(m);
  }
#endif
  for (; p < end; ++p) {
    if (*p == c) return p;
  }
  return end;
}

inline char* FindByteIn(char* p, char* end, char c) {
  return const_cast<char*>(FindByteIn(static_cast<const char*>(p), static_cast<const char*>(end), c));
}

}  // namespace vrn
