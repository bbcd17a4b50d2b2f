// Case-folding search over a page as it was received: the scan reads tags
// and attribute names in any case without making an upper-case copy of the
// page. Folding maps 'a'..'z' to 'A'..'Z' and a NUL byte to a blank; every
// other byte (markup, digits, bytes above 0x7F) stands for itself.
#ifndef KV_LINKANALYSIS_FOLDFIND_H
#define KV_LINKANALYSIS_FOLDFIND_H

#include <cstddef>
#include <string_view>

namespace kvla {

// The byte as the scan compares it.
inline char FoldByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - ('a' - 'A'));
  return u == 0 ? ' ' : c;
}

// The first position at or after `from` where `token` (upper case, no NUL)
// stands in `text` once folded; npos when none. The same answer as
// std::string::find on a folded copy of the text.
size_t FindFolded(std::string_view text, std::string_view token, size_t from = 0);

// Whether `token` stands in `text` at `at` once folded.
bool MatchesFolded(std::string_view text, size_t at, std::string_view token);

// The first position at or after `from` where `needle` stands in `text` with
// letters in any case (bytes other than letters, NUL too, as they are); npos
// when none or when the needle is empty.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0);

}  // namespace kvla

#endif
