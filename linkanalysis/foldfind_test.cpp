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

}  // namespace
}  // namespace kvla
