#include "linkanalysis/foldfind.h"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvla {

namespace {

constexpr size_t npos = std::string_view::npos;

// Letters in upper case; with NulIsBlank a NUL reads as a blank.
template <bool NulIsBlank>
inline char Fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - ('a' - 'A'));
  return NulIsBlank && u == 0 ? ' ' : c;
}

template <bool NulIsBlank>
bool MatchesAt(const char* p, std::string_view token) {
  for (size_t k = 0; k < token.size(); ++k)
    if (Fold<NulIsBlank>(p[k]) != token[k]) return false;
  return true;
}

#if defined(__SSE2__)
// The 16 bytes at p whose folded value is the token byte t, as a bit mask.
template <bool NulIsBlank>
inline uint32_t FoldedEqualMask(const char* p, char t) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i eq;
  if (t >= 'A' && t <= 'Z') {
    // Only 'x' and 'X' have the bits of 'x' once 0x20 is set.
    eq = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(static_cast<char>(t | 0x20)));
  } else if (NulIsBlank && t == ' ') {
    eq = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_setzero_si128()));
  } else {
    eq = _mm_cmpeq_epi8(v, _mm_set1_epi8(t));
  }
  return static_cast<uint32_t>(_mm_movemask_epi8(eq));
}
#endif


// The search of FindFolded (NulIsBlank) and FindNoCase; `token` is folded.
template <bool NulIsBlank>
size_t Find(std::string_view text, std::string_view token, size_t from) {
  const size_t n = text.size(), len = token.size();
  if (from > n || n - from < len) return len == 0 && from <= n ? from : npos;
  if (len == 0) return from;
  const char* data = text.data();
  if (len == 1 && token[0] != ' ' && token[0] != 0 && !(token[0] >= 'A' && token[0] <= 'Z')) {
    // Markup stands for itself.
    const void* hit = std::memchr(data + from, token[0], n - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - data) : npos;
  }
  // Two bytes of the token filter the candidates: its first and last that
  // are not blanks (blanks and NULs abound in a page).
  size_t a = 0, b = len - 1;
  while (a < b && token[a] == ' ') ++a;
  while (b > a && token[b] == ' ') --b;
  const size_t last = n - len;  // the last position the token can start at
  size_t i = from;
#if defined(__SSE2__)
  const char ta = token[a], tb = token[b];
  while (i + 16 <= last + 1) {
    uint32_t mask = FoldedEqualMask<NulIsBlank>(data + i + a, ta);
    if (b != a) mask &= FoldedEqualMask<NulIsBlank>(data + i + b, tb);
    while (mask) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (MatchesAt<NulIsBlank>(data + at, token)) return at;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i <= last; ++i)
    if (Fold<NulIsBlank>(data[i + a]) == token[a] && MatchesAt<NulIsBlank>(data + i, token)) return i;
  return npos;
}

}  // namespace

bool MatchesFolded(std::string_view text, size_t at, std::string_view token) {
  if (at > text.size() || text.size() - at < token.size()) return false;
  return MatchesAt<true>(text.data() + at, token);
}

size_t FindFolded(std::string_view text, std::string_view token, size_t from) { return Find<true>(text, token, from); }

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
  if (needle.empty() || text.size() < needle.size()) return npos;
  char folded[64];
  std::string longer;
  char* up = folded;
  if (needle.size() > sizeof folded) {
    longer.resize(needle.size());
    up = longer.data();
  }
  for (size_t k = 0; k < needle.size(); ++k) up[k] = Fold<false>(needle[k]);
  return Find<false>(text, std::string_view(up, needle.size()), from);
}

}  // namespace kvla
