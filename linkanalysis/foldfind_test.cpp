// The case-folding search the page scan runs over a page as received, held
// against a search in a folded copy of the page.
#include "linkanalysis/foldfind.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <string_view>

namespace kvla {
namespace {

// The answer the scan used to get: fold a copy (NUL to blank, letters to
// upper case in the "C" locale) and search it.
size_t FoldedCopyFind(std::string_view text, std::string_view token, size_t from) {
  std::string copy(text);
  for (char& c : copy) c = c == 0 ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return copy.find(token, from);
}

constexpr size_t npos = std::string_view::npos;

TEST(FoldFind, Cases) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* token;
    size_t from;
    size_t expected;
  } cases[] = {
      {"<a href=x>", "HREF", 0, 3},
      {"<A HrEf=x>", "HREF", 0, 3},
      {"<a href=x>", "HREF", 4, npos},          // starts after the only one
      {"<a href=x>", "HREF", 3, 3},             // starts at it
      {"<img\nsrc=x>", " SRC", 0, npos},        // a line break is no blank here
      {"<img src=x>", " SRC", 0, 4},
      {"<img\0src=x>"s, " SRC", 0, 4},          // a NUL reads as a blank
      {"<IMG\0"s, "IMG ", 0, 1},                // ... also at the page's end
      {"xx\xC9MG src", "IMG ", 0, npos},        // bytes above 0x7F stand for themselves
      {"\xE9\xC9img ", "IMG ", 0, 2},
      {"<!-- c -->", "-->", 0, 7},
      {"<!-- c --", "-->", 0, npos},            // cut at the end
      {"ab</a", "</A", 0, 2},                   // at the very end
      {"ab</a", "</A", 3, npos},
      {"abc", "ABCD", 0, npos},                 // longer than the text
      {"abc", "ABC", 4, npos},                  // starts past the end
      {"", "<", 0, npos},
      {"x<y", "<", 0, 1},
      {"[{`@^_~", "@", 0, 3},                   // neighbours of the letters are no letters
      {"`", "@", 0, npos},
      {"{", "[", 0, npos},
      {std::string(40, 'b') + "BACKGROUND", " BACKGROUND", 0, npos},
      {std::string(40, 'b') + " background=", " BACKGROUND", 3, 40},
      {std::string(31, ' ') + "href", "HREF", 0, 31},  // across the 16-byte steps
      {std::string(33, 'h') + "ref", "HREF", 30, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.token);
    EXPECT_EQ(c.expected, FindFolded(c.text, c.token, c.from));
    EXPECT_EQ(FoldedCopyFind(c.text, c.token, c.from), FindFolded(c.text, c.token, c.from));
  }
}

// Random pages of markup, letters in both cases, blanks, NULs and bytes
// above 0x7F: every token of the scan from every start position gives the
// folded copy's answer.
TEST(FoldFind, AgreesWithAFoldedCopyOnRandomText) {
  const char* tokens[] = {"<!--", "-->", "<COMMENT", "</COMMENT", "<APPLET", "</APPLET", "<SCRIPT", "</SCRIPT",
                          "HREF", "</A", "IMG ", " SRC", "/IMG", "FRAME ", ">", "<", "BODY ", " BACKGROUND",
                          "AREA ", " HREF", "FORM ", " ACTION", "INPUT ", "META ", " URL", "TABLE ", "EMBED ",
                          "ALT", "WIDTH", "HEIGHT"};
  // Pieces that make near and whole matches frequent.
  const char* pieces[] = {"<", ">", "/", "!", "-", " ", "\t", "\n", "=", "\"", "a", "A", "h", "H", "r", "R",
                          "e", "E", "f", "F", "i", "I", "m", "M", "g", "G", "s", "S", "c", "C", "src", "SrC",
                          "href", "HREF", "img ", "<!--", "-->", "</a", "\xC9", "\xE9", "\xFF", "`", "@", "[", "{"};
  std::mt19937 random(20261211);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const size_t n = random() % 120;
    for (size_t k = 0; k < n; ++k) {
      if (random() % 17 == 0)
        text += '\0';
      else
        text += pieces[random() % std::size(pieces)];
    }
    for (const char* token : tokens) {
      for (size_t from = 0; from <= text.size() + 1; ++from) {
        ASSERT_EQ(FoldedCopyFind(text, token, from), FindFolded(text, token, from))
            << "token " << token << " from " << from << " in a text of " << text.size() << " bytes";
      }
    }
  }
}

// The plain case-insensitive search of the answer's head and page (header
// names, "<TITLE>", "<BASE"): NUL is no blank there, and the needle may be
// in any case.
TEST(FoldFind, NoCaseAgreesWithALetterByLetterSearch) {
  auto reference = [](std::string_view text, std::string_view needle, size_t from) {
    if (needle.empty() || text.size() < needle.size()) return npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
      size_t k = 0;
      while (k < needle.size() && std::toupper(static_cast<unsigned char>(text[i + k])) ==
                                      std::toupper(static_cast<unsigned char>(needle[k])))
        ++k;
      if (k == needle.size()) return i;
    }
    return npos;
  };
  using namespace std::string_literals;
  EXPECT_EQ(npos, FindNoCase("<meta\0x"s, "<META "));  // a NUL is no blank here
  EXPECT_EQ(0u, FindNoCase("<meta x", "<META "));
  EXPECT_EQ(9u, FindNoCase("Server: xcontent-LENGTH: 1", "Content-Length"));
  EXPECT_EQ(npos, FindNoCase("abc", ""));
  const char* needles[] = {"<META ", "<TITLE>", "</TITLE>", "<BASE", "HREF", "HTTP/", "Content-Length",
                           "location", "a\0b", "  ", "Set-Cookie"};
  const size_t lengths[] = {6, 7, 8, 5, 4, 5, 14, 8, 3, 2, 10};
  const char* pieces[] = {"<", ">", "/", " ", "\r\n", "-", ":", "t", "T", "i", "I", "l", "L", "e", "E", "m", "M",
                          "a", "A", "<meta", "<TiTlE>", "content-length", "À", "á", "`", "{", "@"};
  std::mt19937 random(36);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t n = random() % 100;
    for (size_t k = 0; k < n; ++k) text += random() % 13 == 0 ? std::string(1, '\0') : pieces[random() % std::size(pieces)];
    for (size_t t = 0; t < std::size(needles); ++t) {
      const std::string_view needle(needles[t], lengths[t]);
      for (size_t from = 0; from <= text.size() + 1; ++from)
        ASSERT_EQ(reference(text, needle, from), FindNoCase(text, needle, from)) << "needle " << t << " from " << from;
    }
  }
}

}  // namespace
}  // namespace kvla
