// The line reader: line finding, format recognition, and whole logs read
// through the 16384-byte buffer compared with a plain line-by-line split.
#include "engine/core/log_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/log_reader_test_support.h"
#include "platform/base/files.h"

namespace vrn {
namespace {

using readertest::Snapshot;

// Fixture for every test below: engine settings are reset before and after each test, so no test
// inherits or leaves behind changed settings. A TzScope built with "Europe/Berlin" is held for the
// fixture's lifetime, and dir_ receives the files a test writes.
class LogReaderTest : public testing::Test {
 protected:
  void SetUp() override { readertest::ResetEngineSettings(); }
  void TearDown() override { readertest::ResetEngineSettings(); }
  readertest::TzScope tz_{"Europe/Berlin"};
  readertest::TempFolder dir_;
};

// A result of 2 means a line end was found, and length then counts the line plus its end.
// "abc\r\ndef" gives 3 + 2 = 5. Any two-byte pair of \r and \n is taken as one end, but
// "abc\r\n\ndef" also gives 5, so a third end byte begins the next line. A result of 1 means no
// end, as with "abc" or an empty buffer. A line holding a zero byte is skipped and counted:
// "a\0c\nnext\n" gives start 4, the first byte of "next", and a skipped count of 1.
TEST_F(LogReaderTest, FindNextLine) {
  struct Case {
    std::string data;
    int result;
    uint32_t start, length;
    uint64_t skipped;
  } cases[] = {
      {"abc\ndef", 2, 0, 4, 0},
      {"abc\r\ndef", 2, 0, 5, 0},
      {"abc\n\rdef", 2, 0, 5, 0},
      {"abc\n\ndef", 2, 0, 5, 0},
      {"abc\r\rdef", 2, 0, 5, 0},
      {"abc\r\n\ndef", 2, 0, 5, 0},
      {"abc\rdef", 2, 0, 4, 0},
      {"abc", 1, 0, 0, 0},
      {"", 1, 0, 0, 0},
      {std::string("a\0c\nnext\n", 9), 2, 4, 5, 1},
      {std::string("a\0c\r\nb\0\nlast", 12), 1, 8, 0, 2},
      {"caf\xc3\xa9 \xff\xfe\n", 2, 0, 9, 0},
  };
  for (const Case& c : cases) {
    // The skipped-line count is global, so each case clears it before comparing its own count.
    ResetSkippedLineCount();
    // Both outputs start at 99 so a call that leaves them unset cannot pass by chance.
    uint32_t start = 99, length = 99;
    // The high-byte case passes because bytes above 0x7F are text: "caf" (3) + é (2) + space (1) +
    // \xff\xfe (2) + \n (1) = 9.
    EXPECT_EQ(FindNextLine(c.data.data(), static_cast<uint32_t>(c.data.size()), &start, &length), c.result) << c.data;
    EXPECT_EQ(start, c.start) << c.data;
    // Length is only defined when a line end was found, so it is checked only for result 2.
    if (c.result == 2) {
      EXPECT_EQ(length, c.length) << c.data;
    }
    EXPECT_EQ(GetSkippedLineCount(), c.skipped) << c.data;
  }
}

TEST_F(LogReaderTest, DetectLineFormat) {
  // A single common line, reused as a suffix in several cases and in the sticky-mode checks after
  // the loop.
  const std::string common = "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1";
  struct Case {
    const char* name;
    std::string line;
    uint16_t code;
  } cases[] = {
      {"format= line", "format=%h %l %u", 1},
      {"plain text", "hello world\n", 1},
      {"common", common + "\n", 2},
      {"combined with agent", common + " \"-\" \"Mozilla/4.0 (compatible; MSIE 5.0)\"\n", 2},
      {"15 commas inside a quoted agent", common + " \"-\" \"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p\"\n", 3},
      {"comma log", "1.1.1.1, -, 4/5/98, 17:29:07, W3SVC1, S, 1.2.3.4, 1, 0, 9, 200, 0, GET, /x, -,\n", 3},
      {"date first", "Mon Jun 16 13:55:36 1997 www.server.com 1.2.3.4 GET /index.html HTTP/1.0\n", 4},
      {"date first without line end", "Mon Jun 16 13:55:36 1997 www.server.com 1.2.3.4 GET /index.html HTTP/1.0", 4},
      {"ten spaces", "Mon Jun 16 13:55:36 1997 www.server.com 1.2.3.4 GET /index.html HTTP/1.0 x\n", 1},
      {"twelve tabs", "a\tb\tc\td\te\tf\tg\th\ti\tj\tk\tl\tm\n", 5},
      {"eleven tabs", "a\tb\tc\td\te\tf\tg\th\ti\tj\tk\tl\n", 1},
      {"key-value", "xlog {start 1}", 6},
      {"key-value with blanks", "my log \t {start 1}", 6},
      {"brace too early", "log{start 1}", 6},
      {"brace without log", "xxx {start 1}", 1},
      {"referrer arrow", "http://a.com/x -> /y\n", 7},
      {"agent", "Mozilla/4.0 (compatible; MSIE 4.0)\n", 8},
      {"quoted agent without brackets", "\"Mozilla/4.0 (compatible; MSIE 4.0)\"\n", 8},
      {"bracket with empty quote", "[x] \"\"y\n", 1},
      {"bracketed http referrer", "[x] \"http://a/\"\n", 9},
      {"bracketed ftp referrer", "[x] \"ftp://a/\"\n", 9},
      {"bracketed file referrer", "[x] \"file:///a\"\n", 9},
      {"bracketed mailto referrer", "[x] \"mailto:a@b\"\n", 9},
      {"bracketed agent", "[x] \"Mozilla/4.0\"\n", 10},
      {"bracketed date and agent", "[10/Dec/2024:12:00:04 +0000] \"Mozilla/4.0\"\n", 10},
      {"bracketed IPv6 server with port", "[2001:db8::2]:443 " + common + "\n", 2},
      {"bracketed IPv6 server", "[2001:db8::2] " + common + "\n", 2},
      {"bracketed IPv6 server with zone", "[fe80::1%eth0]:80 " + common + "\n", 2},
      {"bracketed word with colons", "[a:b:c] \"Mozilla/4.0\"\n", 2},
      // The quote of the next line must not make this a bracketed line.
      {"bracket without quote in the line", "[x] no quote here\n\"http://a/\"\n", 2},
      {"w3c version", "#Version: 1.0\n", 11},
      {"w3c date", "#Date: 2000-10-10 00:00:00\n", 11},
      {"w3c fields", "#Fields: date time\n", 11},
      {"other directive", "#Software: x\n", 1},
  };
  // Worked boundaries: "ten spaces" has one space too many for the 9-space, 2-colon rule and gives
  // 1. Eleven tabs give 1, while the twelfth tab gives 5. The fifteenth comma gives 3 even inside
  // quotes.
  for (const Case& c : cases) {
    ForgetReaderSource();
    ResetLogReader();
    // Directive mode is sticky across calls, so the source is forgotten around the reset, and the
    // check below confirms each case starts outside that mode.
    ForgetReaderSource();  // leaves W3C mode
    EXPECT_FALSE(InW3CMode());
    // The code is computed from the given offset and length only.
    EXPECT_EQ(DetectLineFormat(c.line.data(), 0, static_cast<uint32_t>(c.line.size())), c.code) << c.name;
  }
  // Once a directive was seen, every line is W3C until the source is closed.
  ForgetReaderSource();
  // After a #Fields line, the plain common line also gives 11, because the mode outlasts the line
  // that set it. Only ForgetReaderSource ends the mode, after which the same line gives 2.
  const std::string fields = "#Fields: date time\n";
  EXPECT_EQ(DetectLineFormat(fields.data(), 0, static_cast<uint32_t>(fields.size())), 11);
  EXPECT_EQ(DetectLineFormat(common.data(), 0, static_cast<uint32_t>(common.size())), 11);
  ForgetReaderSource();
  EXPECT_EQ(DetectLineFormat(common.data(), 0, static_cast<uint32_t>(common.size())), 2);
}

// The recognition rules written out plainly, character by character.
uint16_t PlainDetect(const std::string& line) {
  // n is the whole string, which may run past the first line end. The loop stops at \r or \n, but
  // the prefix checks read from the start.
  const size_t n = line.size();
  auto starts = [&](const char* prefix) { return line.compare(0, std::strlen(prefix), prefix) == 0; };
  // This is checked before everything else, so a line starting "format=" gives 1 whatever follows.
  if (starts("format=")) return 1;
  // Only these three directives give 11. Any other # line, such as "#Software: x", falls through
  // to the counting rules and gives 1.
  if (starts("#Version:") || starts("#Date:") || starts("#Fields:")) return 11;
  // A bracketed IPv6 address (with a zone, a port) first is a server's name.
  static const std::regex bracketedAddress(R"(^\[[0-9A-Fa-f.]*:[0-9A-Fa-f.]*:[0-9A-Fa-f:.]*(%[A-Za-z0-9._-]+)?\](:[0-9]{1,5})? )");
  if (n > 0 && line[0] == '[' && !std::regex_search(line, bracketedAddress)) {
    size_t q = 1;
    while (q < n && line[q] != '"' && line[q] != '\r' && line[q] != '\n') ++q;
    if (q < n && line[q] == '"') {
      const std::string rest = line.substr(q + 1);
      // An empty quoted value right after the bracket gives 1, as in `[x] ""y`.
      if (!rest.empty() && rest[0] == '"') return 1;
      // Schemes are matched case-sensitively at the very start of the quoted text.
      for (const char* scheme : {"http:", "ftp:", "file:", "mailto:"}) {
        if (rest.compare(0, std::strlen(scheme), scheme) == 0) return 9;
      }
      // Any other quoted text after a leading bracket gives 10, including a bracketed date before
      // an agent.
      return 10;
    }
  }
  // The code rises to 2 on a quote or bracket, or to 7 on "->". A later quote or bracket sets it
  // back to 2, so the last such mark decides.
  uint16_t code = 1;
  int tabs = 0, spaces = 0, colons = 0, commas = 0, browser = 0;
  bool bracket = false;
  for (size_t i = 0; i < n; ++i) {
    const char c = line[i];
    if (c == '\r' || c == '\n') break;
    if (c == '\t') {
      // Returns on the twelfth tab, before it is counted.
      if (tabs == 11) return 5;
      ++tabs;
    } else if (c == ' ') {
      ++spaces;
    } else if (c == ':') {
      ++colons;
    } else if (c == ',') {
      // Returns on the fifteenth comma, so 14 commas alone still give 1.
      if (commas == 14) return 3;
      ++commas;
    } else if (c == '"') {
      code = 2;
    } else if (c == '[' || c == ']') {
      code = 2;
      bracket = true;
    } else if (c == '-' && i + 1 < n && line[i + 1] == '>') {
      code = 7;
    } else if (c == '{' && i >= 3) {
      size_t b = i;
      while (b > 0 && (line[b - 1] == ' ' || line[b - 1] == '\t')) --b;
      if (b >= 3 && std::tolower(line[b - 1]) == 'g' && std::tolower(line[b - 2]) == 'o' &&
          std::tolower(line[b - 3]) == 'l') {
        return 6;
      }
    } else if (code == 1 || code == 2) {
      // The agent rule needs '/', then '(', then ';', then ')' in that order, with anything in
      // between. A later '/' drops the state back to 1. Only characters seen while the code is 1
      // or 2 advance it.
      if (c == '/') browser = 1;
      else if (c == '(' && browser == 1) browser = 2;
      else if (c == ';' && browser == 2) browser = 3;
      else if (c == ')' && browser == 3) browser = 4;
    }
  }
  // This is checked before the agent rule and overrides any code. The date-first sample has
  // exactly 9 spaces and 2 colons, both in its time.
  if (spaces == 9 && colons == 2) return 4;
  // A quoted agent with no brackets stays 8, but the combined line's brackets keep it at 2.
  if (browser == 4 && (code == 1 || (code == 2 && !bracket))) return 8;
  return code;
}

TEST_F(LogReaderTest, DetectionAgreesWithThePlainRulesOnRandomLines) {
  // A fixed seed makes every run check the same 20000 lines.
  std::mt19937 rng(11);
  // The alphabet holds every character the rules react to, plus filler.
  const std::string alphabet = "abcLOGlog \t:,\"[]->{/(;)xyz0123456789.";
  for (int round = 0; round < 20000; ++round) {
    const int length = std::uniform_int_distribution<int>(0, 120)(rng);
    std::string line;
    for (int i = 0; i < length; ++i) line += alphabet[rng() % alphabet.size()];
    // One line in four gets an end. Half of those are followed by more text holding quotes, which
    // the rules must not see.
    if (rng() % 4 == 0) line += (rng() % 2) ? "\n" : "\r\nmore \"text\" after";
    // Forgets the source so each line is judged on its own.
    ForgetReaderSource();
    const uint16_t expected = PlainDetect(line);
    ASSERT_EQ(DetectLineFormat(line.data(), 0, static_cast<uint32_t>(line.size())), expected) << line;
    // The reader's form may look past the end: what lies there must not count.
    std::string padded = line + "\t,,,,\",[]->{/(;)\n";
    padded.resize(line.size() + 16, '\t');
    ASSERT_EQ(DetectLineFormatPadded(padded.data(), 0, static_cast<uint32_t>(line.size())), expected) << line;
  }
}

// Lines of every layout but W3C, with lengths that vary so that lines
// straddle the buffer's end and the 1024-byte refill margin.
std::vector<std::string> GenerateLines(size_t minBytes, unsigned seed) {
  // A seeded generator keeps the lines, and so the expected hits, the same on every run.
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<std::string> lines;
  size_t total = 0;
  int n = 0;
  while (total < minBytes) {
    std::string line;
    const std::string num = std::to_string(n);
    const int kind = pick(0, 9);
    // One line in ten gets 900 to 3000 filler bytes and the rest get 0 to 60, so some lines cross
    // the 1024-byte margin and the buffer's end.
    const int longText = pick(0, 9) == 0 ? pick(900, 3000) : pick(0, 60);
    const std::string pad(static_cast<size_t>(longText), static_cast<char>('a' + n % 26));
    // Kinds 0 to 2 give three lines in ten of the bracketed-date kind. Kinds 3 to 8 give one each
    // of the comma, date-first, tab, key-value, arrow and agent kinds. Kind 9 gives a rejected
    // line.
    switch (kind) {
      case 0:
      case 1:
      case 2:
        // substr(0, 50) is clamped, so a shorter pad is copied whole.
        line = "10.0.0." + std::to_string(n % 250) + " - user" + num + " [" + std::to_string(1 + n % 28) +
               "/Mar/2001:12:" + std::to_string(10 + n % 50) + ":07 +0100] \"GET /page" + num + ".html?q=" + pad.substr(0, 50) +
               " HTTP/1.1\" 200 " + std::to_string(n * 7) + " \"http://ref.example/" + num + "\" \"Mozilla/5.0 (X11; " + pad +
               ")\"";
        break;
      case 3:
        line = "192.168.1." + std::to_string(n % 200) + ", -, 3/" + std::to_string(1 + n % 28) +
               "/01, 10:00:00, W3SVC1, SRV, 10.0.0.1, 5, 100, " + std::to_string(n) + ", 200, 0, GET, /c" + num + pad.substr(0, 30) + ", -,";
        break;
      case 4:
        line = "Thu Mar " + std::to_string(1 + n % 28) + " 10:11:12 2001 www.s.com 1.2.3." + std::to_string(n % 250) +
               " GET /d" + num + pad.substr(0, 20) + " HTTP/1.0";
        break;
      case 5:
        line = "03/" + std::to_string(1 + n % 28) + "/01 08:09:10\t1.1.1." + std::to_string(n % 250) + "\t-\tx\tu" + num +
               "\tPOST\t/t" + num + "\thttp://r/\tx\tAgent " + pad + "\t404\t" + num + "\t";
        break;
      case 6:
        line = "log {start " + std::to_string(983000000 + n) + "}{host h" + num + "}{method GET}{url /k" + num +
               "}{status 200}{bytes " + num + "}{agent " + pad + "}";
        break;
      case 7:
        line = "http://from.example/" + num + pad + " -> /to" + num;
        break;
      case 8:
        line = "Mozilla/4.0 (compatible; MSIE 4.0; n" + num + pad + ")";
        break;
      default:
        // Odd n gives junk text and even n gives an empty line.
        line = n % 2 ? "junk line " + num : "";  // rejected lines, also empty ones
        break;
    }
    // Counts two bytes per end, the longest end used, so the loop stops once minBytes is reached
    // with any of the ends.
    total += line.size() + 2;
    lines.push_back(line);
    ++n;
  }
  return lines;
}

// Each line read on its own: what the reader must produce in sequence.
std::vector<Snapshot> ReferenceHits(const std::vector<std::string>& lines) {
  // Each line is written alone with "\n" to the same file name, replacing the last one. The
  // per-line hits are joined in order to form the expected sequence.
  std::vector<Snapshot> hits;
  readertest::TempFolder dir;
  for (const std::string& line : lines) {
    auto one = readertest::ReadFileHits(dir.Write("line.log", line + "\n"));
    hits.insert(hits.end(), one.begin(), one.end());
  }
  return hits;
}

TEST_F(LogReaderTest, WholeLogsMatchALineByLineSplitForEveryLineEnd) {
  const auto lines = GenerateLines(120000, 7);
  const auto reference = ReferenceHits(lines);
  // Guards against a vacuous comparison: at least half the lines must give a hit.
  ASSERT_GT(reference.size(), lines.size() / 2);
  // One pass per line-end style: LF, CRLF, CR and LF-CR.
  const char* ends[] = {"\n", "\r\n", "\r", "\n\r"};
  for (const char* end : ends) {
    std::string data;
    for (const std::string& line : lines) {
      // An empty line would merge with the line end before it.
      if (line.empty() && std::string(end).size() == 2) continue;
      data += line;
      data += end;
    }
    for (bool lastWithoutEnd : {false, true}) {
      std::string bytes = data;
      // The second pass strips the final end, so the last line must still be read without one.
      if (lastWithoutEnd) bytes.resize(bytes.size() - std::strlen(end));
      // Each file is several times the 16384-byte buffer, so many lines straddle a refill.
      ASSERT_GT(bytes.size(), 50000u);
      const auto hits = readertest::ReadFileHits(dir_.Write("all.log", bytes));
      // The message shows the end style as the number of its first byte.
      ASSERT_EQ(hits.size(), reference.size()) << "line end " << int(end[0]) << " last-without-end " << lastWithoutEnd;
      for (size_t i = 0; i < hits.size(); ++i) {
        ASSERT_EQ(hits[i], reference[i]) << "hit " << i << " line end " << int(end[0]);
      }
    }
  }
}

// Short lines make a span's kept line copies outgrow the room reserved for
// them; the hits already kept move with them.
TEST_F(LogReaderTest, ASpanParsedApartGivesTheHitsAndTimesOfAReadInOrder) {
  const char* shapes[] = {
      "h%d - - [10/Oct/2000:13:55:%02d -0700] \"GET /a%%20b? HTTP/1.0\" 200 %d\n",
      "h%d - - [10/Oct/2000:13:%02d:36 +0000] \"GET /q\\\"x%d HTTP/1.0\" 404 - \"http://r/%%41\" \"Agent \\\"x\\\"\"\n",
      "not a log line %d %d %d\n",
      "www.example.com:80 10.0.0.%d - - [11/Oct/2000:13:%02d:36 -0700] \"POST /v%d HTTP/1.1\" 302 5\n",
      "h%d - - [12/Oct/2000:13:55:%02d -0700] \"BREW /pot HTTP/1.0\" 418 %d\n",
      "h%d - - [13/Oct/2000:13:55:%02d] \"GET /\" %d 1\n",
  };
  // Line i has shape i % 20, shapes from 5 on the last one (most lines are
  // short hits).
  auto shapeOf = [](uint64_t i) { return i % 20 < 5 ? i % 20 : 5; };
  std::string bytes;
  char line[300];
  for (int i = 0; bytes.size() < 160 * 1024; ++i) {
    // The three numbers are i % 250, i % 60 (a two-digit minute or second) and 200 + i % 100.
    // Shapes that take fewer numbers leave the rest unused, and snprintf cuts at 300 bytes.
    std::snprintf(line, sizeof line, shapes[shapeOf(static_cast<uint64_t>(i))], i % 250, i % 60, 200 + i % 100);
    bytes += line;
  }
  // The span is asked to stop 96 KiB in. Bytes must reach past stop plus kSpanRoom so that the
  // data does not end first.
  const uint64_t stop = 96 * 1024;
  ASSERT_GE(bytes.size(), stop + kSpanRoom);
  // The 32 zero bytes follow the data in memory but lie outside the length passed to ParseSpan.
  std::string data = bytes + std::string(32, '\0');
  ParsedSpan hits, times;
  // The same span is parsed twice, differing only in the last argument. With true, units still
  // carry times but no hits are kept, as checked below.
  ParseSpan(data.data(), 0, static_cast<uint32_t>(bytes.size()), 0, stop, ReaderParseState(), &hits, false);
  ParseSpan(data.data(), 0, static_cast<uint32_t>(bytes.size()), 0, stop, ReaderParseState(), &times, true);
  ASSERT_FALSE(hits.inOrderOnly);
  ASSERT_GE(hits.stoppedAt, stop);
  ASSERT_EQ(times.stoppedAt, hits.stoppedAt);
  ASSERT_EQ(times.units.size(), hits.units.size());

  // The file holds exactly the bytes up to stoppedAt, and its hits must equal the span's. So the
  // span ends on a line boundary and covers every line before it.
  const auto reference = readertest::ReadFileHits(dir_.Write("span.log", bytes.substr(0, hits.stoppedAt)));
  std::vector<Snapshot> parsed;
  std::vector<uint32_t> parsedTimes;
  uint64_t lines = 0, unrecognised = 0, skipped = 0;
  for (size_t i = 0; i < hits.units.size(); ++i) {
    const LineUnit& u = hits.units[i];
    lines += u.lines;
    unrecognised += u.unrecognised;
    skipped += u.skipped;
    if (u.hit >= 0) {
      const HitRecord& h = hits.hits[static_cast<size_t>(u.hit)].record;
      // The kept record's Line must point into this span's own copy buffer, even after that buffer
      // outgrew its first size.
      ASSERT_GE(h.Line, hits.lines.data());
      ASSERT_LT(h.Line, hits.lines.data() + hits.lines.size());
      parsed.push_back(readertest::Snap(h));
      EXPECT_EQ(u.hitTime, h.HitTime);
    }
    // The two parses must agree unit for unit on place, counts and whether a hit was found.
    const LineUnit& t = times.units[i];
    EXPECT_EQ(t.position, u.position);
    EXPECT_EQ(t.length, u.length);
    EXPECT_EQ(t.lines, u.lines);
    EXPECT_EQ(t.unrecognised, u.unrecognised);
    EXPECT_EQ(t.skipped, u.skipped);
    EXPECT_EQ(t.hit >= 0, u.hit >= 0);
    if (t.hit >= 0) parsedTimes.push_back(t.hitTime);
  }
  EXPECT_TRUE(times.hits.empty());
  ASSERT_EQ(parsed.size(), reference.size());
  for (size_t i = 0; i < parsed.size(); ++i) {
    ASSERT_EQ(parsed[i], reference[i]) << "hit " << i;
    ASSERT_EQ(parsedTimes[i], reference[i].time) << "hit " << i;
  }
  // Every shape but the bare text (shape 2) and the unknown method (shape
  // 4) gives a hit.
  EXPECT_EQ(lines, hits.units.size());
  uint64_t expectHits = 0, expectUnrecognised = 0, expectSkipped = 0;
  // Expected totals come from shapeOf per line: shape 2 is unrecognised, shape 4 (the BREW method)
  // is skipped, and every other shape is a hit.
  for (uint64_t i = 0; i < lines; ++i) {
    const uint64_t shape = shapeOf(i);
    expectHits += shape != 2 && shape != 4;
    expectUnrecognised += shape == 2;
    expectSkipped += shape == 4;
  }
  EXPECT_EQ(expectHits, parsed.size());
  EXPECT_EQ(unrecognised, expectUnrecognised);
  EXPECT_EQ(skipped, expectSkipped);
  // The lines kept outgrew the room reserved for them.
  EXPECT_GT(hits.lines.size(), stop + stop / 8 + 4096);
  // Decoding is shown on the first two lines: %20 becomes a space, escaped quotes in the agent
  // lose their backslashes, and %41 becomes 'A'.
  EXPECT_EQ(reference[0].url, "/a b");
  EXPECT_EQ(reference[1].agent, "Agent \"x\"");
  EXPECT_EQ(reference[1].referrer, "http://r/A");
}

TEST_F(LogReaderTest, LastLineWithoutLineEndIsRead) {
  const std::string line = "h - - [10/Oct/2000:13:55:36 -0700] \"GET /last HTTP/1.0\" 200 1";
  // The second line has no line end.
  const auto hits = readertest::ReadFileHits(dir_.Write("l.log", line + "\n" + line));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].url, "/last");
}

TEST_F(LogReaderTest, HighBytesAreTextAndZeroBytesSkipTheLine) {
  const std::string good = "h - - [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.0\" 200 1 \"-\" \"Agent \xc3\xa9\"\n";
  std::string zero = "h - - [10/Oct/2000:13:55:36 -0700] \"GET /z";
  zero.push_back('\0');
  zero += " HTTP/1.0\" 200 1\n";
  // Input: a good line with a two-byte é in its agent, a line holding a zero byte, another good
  // line, and three zero bytes at the end.
  const auto hits = readertest::ReadFileHits(dir_.Write("z.log", good + zero + good + std::string("\0\0\0", 3)));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].agent, "Agent \xc3\xa9");
  // Each zero-bearing part is skipped whole, the three-byte tail as one line.
  EXPECT_EQ(GetSkippedLineCount(), 2u);  // the line with a zero, and the zero tail
}

TEST_F(LogReaderTest, LineLongerThanTheBufferIsSkippedWhole) {
  const std::string good = "h - - [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.0\" 200 1\n";
  // A long line whose tail would itself look like a log line.
  const std::string huge = std::string(40000, 'x') + " " + good;
  const auto hits = readertest::ReadFileHits(dir_.Write("h.log", good + huge + good));
  EXPECT_EQ(hits.size(), 2u);
  // The whole long line, tail included, counts as one skipped line and gives no hit.
  EXPECT_EQ(GetSkippedLineCount(), 1u);
}

TEST_F(LogReaderTest, ALongLineCrossingTheWindowEndGivesNoHitFromItsTail) {
  // The window ends inside a line longer than the buffer, whose tail, read
  // on its own, would be a log line. For several places of the window end.
  const std::string good = "h - - [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.0\" 200 1\n";
  const std::string huge = std::string(40000, 'x') + " " + good;
  const std::string path = dir_.Write("h.log", good + huge + good);
  // Each window ends inside the long line, which runs from roughly byte 60 to byte 40060.
  for (uint32_t window : {26000u, 30000u, 34000u, 38000u}) {
    SCOPED_TRACE(window);
    // Clears reader state so each window size starts from nothing.
    ForgetReaderSource();
    const auto hits = readertest::ReadFileHits(path, window);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].client, "h");
    EXPECT_EQ(hits[1].client, "h");
  }
}

TEST_F(LogReaderTest, AHalfWrittenLastLineIsLeftUntilItIsComplete) {
  // A log that is still being written: its last line so far is only part of
  // a line. The read ends before it, and once the line is complete the next
  // read from there gives it whole, once.
  const std::string first = "h - - [10/Oct/2000:13:55:36 -0700] \"GET /first HTTP/1.0\" 200 1\n";
  const std::string last = "h - - [10/Oct/2000:13:55:37 -0700] \"GET /last HTTP/1.0\" 200 1234\n";
  // The partial line is cut after 5, 20 or 40 bytes. All cuts stop before "1234", so only a
  // complete line carries that number.
  for (size_t cut : {size_t{5}, size_t{20}, size_t{40}}) {
    SCOPED_TRACE(cut);
    ForgetReaderSource();
    const std::string path = dir_.Write("g.log", first + last.substr(0, cut));
    const LogSourceHandle source = OpenLogSourceForReading(path.c_str());
    HitRecord hit = {};
    uint64_t next = 0;
    ASSERT_EQ(ReadNextHit(source, 0, &hit, &next, kDefaultReadWindow), kReadHit);
    EXPECT_STREQ(hit.URL, "/first");
    FreeHitLine(&hit);
    uint64_t pos = next;
    EXPECT_EQ(ReadNextHit(source, pos, &hit, &next, kDefaultReadWindow), kReadEnd);
    // next stays at the start of the partial line, not its end, so a later read resumes there.
    EXPECT_EQ(next, first.size());
    CloseLogSource(source);

    // The writer finishes the line.
    dir_.Write("g.log", first + last);
    // The source is reopened after the rewrite and read from the saved position.
    const LogSourceHandle again = OpenLogSourceForReading(path.c_str());
    pos = next;
    ASSERT_EQ(ReadNextHit(again, pos, &hit, &next, kDefaultReadWindow), kReadHit);
    EXPECT_STREQ(hit.URL, "/last");
    EXPECT_EQ(hit.Bytes, 1234u);
    FreeHitLine(&hit);
    EXPECT_EQ(ReadNextHit(again, next, &hit, &next, kDefaultReadWindow), kReadEnd);
    EXPECT_EQ(next, (first + last).size());
    CloseLogSource(again);
  }
}

TEST_F(LogReaderTest, RejectedStretchLongerThanTheWindowIsNotTheEnd) {
  std::string data;
  while (data.size() < 250000) data += "this is not a log line at all\n";
  data += "h - - [10/Oct/2000:13:55:36 -0700] \"GET /after HTTP/1.0\" 200 1\n";
  data += "tail junk\n";
  const std::string path = dir_.Write("w.log", data);
  const LogSourceHandle source = OpenLogSourceForReading(path.c_str());
  HitRecord hit = {};
  uint64_t next = 0;
  // Thirty-byte junk lines fill 250000 bytes. A single call gives up with kReadNothing, not
  // kReadEnd, and the checks expect it to stop just past 100000 bytes at a line end.
  EXPECT_EQ(ReadNextHit(source, 0, &hit, &next, kDefaultReadWindow), kReadNothing);
  EXPECT_GE(next, 100000u);
  EXPECT_LT(next, 100000u + 100u);
  uint64_t pos = next;
  uint16_t r = kReadNothing;
  // Keeps calling from each returned position until something other than nothing comes back.
  while (r == kReadNothing) {
    r = ReadNextHit(source, pos, &hit, &next, kDefaultReadWindow);
    pos = next;
  }
  ASSERT_EQ(r, kReadHit);
  EXPECT_STREQ(hit.URL, "/after");
  FreeHitLine(&hit);
  // The trailing junk yields no hit, and next reaches the file size.
  EXPECT_EQ(ReadNextHit(source, pos, &hit, &next, kDefaultReadWindow), kReadEnd);
  EXPECT_EQ(next, data.size());
  CloseLogSource(source);
}

TEST_F(LogReaderTest, UnknownOperationCountsTheWindowAfresh) {
  std::string data;
  while (data.size() < 90000) data += "this is not a log line at all\n";
  data += "1.1.1.1, -, 4/5/98, 17:29:07, W3SVC1, S, -, 1, 1, 1, 200, 0, OPTIONS, /, -,\n";
  while (data.size() < 150000) data += "this is not a log line at all\n";
  data += "1.1.1.1, -, 4/5/98, 17:29:07, W3SVC1, S, -, 1, 1, 1, 200, 0, GET, /found, -,\n";
  const std::string path = dir_.Write("f.log", data);
  const LogSourceHandle source = OpenLogSourceForReading(path.c_str());
  HitRecord hit = {};
  uint64_t next = 0;
  // Going by the test's name, the skipped OPTIONS line restarts the window count. So a single call
  // from 0 reaches /found about 150000 bytes in, across junk it could not cross in one go without
  // that restart.
  ASSERT_EQ(ReadNextHit(source, 0, &hit, &next, kDefaultReadWindow), kReadHit);
  EXPECT_STREQ(hit.URL, "/found");
  EXPECT_EQ(next, data.size());
  EXPECT_EQ(GetSkippedLineCount(), 1u);  // the line with the unknown operation
  FreeHitLine(&hit);
  CloseLogSource(source);
}

TEST_F(LogReaderTest, ReadsAgainBehindTheBufferAndAcrossSources) {
  const auto lines = GenerateLines(40000, 3);
  std::string data;
  for (const auto& l : lines) data += l + "\n";
  // a.log is about 40000 bytes of generated lines, far more than one buffer, and b.log is a single
  // line.
  const std::string a = dir_.Write("a.log", data);
  const std::string b = dir_.Write("b.log", "h - - [10/Oct/2000:13:55:36 -0700] \"GET /b HTTP/1.0\" 200 1\n");
  const LogSourceHandle sa = OpenLogSourceForReading(a.c_str());
  const LogSourceHandle sb = OpenLogSourceForReading(b.c_str());
  HitRecord first = {}, hit = {};
  uint64_t next = 0, pos = 0;
  ASSERT_EQ(ReadNextHit(sa, 0, &first, &next, kDefaultReadWindow), kReadHit);
  const Snapshot firstSnap = readertest::Snap(first);
  FreeHitLine(&first);
  // Far into the file, then the other source, then back to the start.
  for (int i = 0; i < 60; ++i) {
    if (ReadNextHit(sa, pos, &hit, &next, kDefaultReadWindow) == kReadHit) FreeHitLine(&hit);
    pos = next;
  }
  ASSERT_EQ(ReadNextHit(sb, 0, &hit, &next, kDefaultReadWindow), kReadHit);
  EXPECT_STREQ(hit.URL, "/b");
  FreeHitLine(&hit);
  // Reading a.log from 0 after its buffer moved on, and after b.log was used, must give the same
  // first hit.
  ASSERT_EQ(ReadNextHit(sa, 0, &hit, &next, kDefaultReadWindow), kReadHit);
  EXPECT_EQ(readertest::Snap(hit), firstSnap);
  FreeHitLine(&hit);
  CloseLogSource(sb);
  CloseLogSource(sa);
}

// One open source read while its file changes under it: it is appended to
// and read on, or rewritten in place (as long as before or shorter) and read
// again from its head. The reader gives what the file holds at that time,
// however much of it the reader had read before.
TEST_F(LogReaderTest, AnOpenSourceGivesWhatItsFileHoldsAfterAChange) {
  // Builds common lines whose URLs are the tag plus a running number until minBytes is reached.
  auto log = [](const std::string& tag, size_t minBytes) {
    std::string data;
    for (int n = 0; data.size() < minBytes; ++n) {
      data += "10.0.0." + std::to_string(n % 250) + " - - [10/Oct/2000:13:55:36 -0700] \"GET /" + tag +
              std::to_string(n) + " HTTP/1.0\" 200 " + std::to_string(n) + "\n";
    }
    return data;
  };
  // Reads every hit from `from` to kReadEnd, collects the URLs, and reports the final position
  // through end.
  auto urls = [](LogSourceHandle source, uint64_t from, uint64_t* end) {
    std::vector<std::string> seen;
    uint64_t pos = from, next = from;
    HitRecord hit = {};
    for (uint16_t r = kReadNothing; r != kReadEnd; pos = next) {
      r = ReadNextHit(source, pos, &hit, &next, kDefaultReadWindow);
      if (r == kReadHit) {
        seen.push_back(hit.URL);
        FreeHitLine(&hit);
      }
    }
    *end = next;
    return seen;
  };
  auto write = [](const std::string& path, const std::string& bytes, const char* mode) {
    FILE* f = std::fopen(path.c_str(), mode);
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  const std::string old = log("old", 100000);
  const std::string added = log("add", 60000);
  // A new log of the same length: built at least as long, cut to one byte short, then ended with
  // '\n'.
  const std::string same = log("new", old.size()).substr(0, old.size() - 1) + "\n";
  const std::string shorter = log("new", 30000);
  struct Case {
    const char* name;
    bool append;                  // else rewritten and read again from 0
    const std::string* bytes;     // appended, or the new content
  } cases[] = {{"appended", true, &added}, {"rewritten as long", false, &same}, {"rewritten shorter", false, &shorter}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetReaderSource();
    const std::string path = dir_.Write("c.log", old);
    const LogSourceHandle source = OpenLogSourceForReading(path.c_str());
    uint64_t end = 0;
    std::vector<std::string> seen = urls(source, 0, &end);
    ASSERT_EQ(end, old.size());
    ASSERT_EQ(seen.front(), "/old0");
    uint64_t from = end;
    if (c.append) {
      write(path, *c.bytes, "ab");
    } else {
      // Partly read: the reader stands in the middle of the old content.
      HitRecord hit = {};
      uint64_t pos = 0, next = 0;
      // Leaves the reader partway into the old content before the rewrite.
      while (pos < 40000) {
        ASSERT_EQ(ReadNextHit(source, pos, &hit, &next, kDefaultReadWindow), kReadHit);
        FreeHitLine(&hit);
        pos = next;
      }
      // "r+b" overwrites from the start without shortening the file, so a shorter rewrite is
      // followed by truncate.
      write(path, *c.bytes, "r+b");
      if (c.bytes->size() < old.size()) {
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.bytes->size())), 0);
      }
      from = 0;
    }
    const std::vector<std::string> after = urls(source, from, &end);
    EXPECT_EQ(end, c.append ? old.size() + c.bytes->size() : c.bytes->size());
    const std::string tag = c.append ? "/add" : "/new";
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), tag + "0");
    // "/add" and "/new" are both four characters, so comparing the first four bytes checks that no
    // old URL survives.
    for (const std::string& url : after) ASSERT_EQ(url.compare(0, 4, tag), 0) << url;
    CloseLogSource(source);
  }
}

TEST_F(LogReaderTest, EndsAndBadHandles) {
  HitRecord hit = {};
  uint64_t next = 7;
  static char stale[] = "freed already";
  // A static string stands for a line the caller already owns. The read on a bad handle must clear
  // this pointer.
  hit.Line = stale;  // a line the caller has already handed on
  EXPECT_EQ(ReadNextHit(kNoLogSource, 5, &hit, &next, kDefaultReadWindow), kReadEnd);
  EXPECT_EQ(hit.Line, nullptr);
  // On a bad handle, next is set to the position passed in.
  EXPECT_EQ(next, 5u);
  const std::string empty = dir_.Write("e.log", "");
  const LogSourceHandle source = OpenLogSourceForReading(empty.c_str());
  ASSERT_NE(source, kNoLogSource);
  EXPECT_EQ(ReadNextHit(source, 0, &hit, &next, kDefaultReadWindow), kReadEnd);
  // A position past the end of an empty file also gives kReadEnd.
  EXPECT_EQ(ReadNextHit(source, 1000, &hit, &next, kDefaultReadWindow), kReadEnd);
  CloseLogSource(source);

  EXPECT_EQ(GetLogSourceSize(kNoLogSource), 0u);
  // Every source operation on kNoLogSource returns 0, and ReadLogSource also zeroes its count.
  EXPECT_EQ(SeekLogSource(kNoLogSource, 10, 0), 0u);
  char buf[4];
  uint32_t done = 9;
  EXPECT_EQ(ReadLogSource(kNoLogSource, buf, 4, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(CloseLogSource(kNoLogSource), 0);
  EXPECT_EQ(OpenLogSourceForReading(dir_.File("missing.log").c_str()), kNoLogSource);
}

TEST_F(LogReaderTest, SourceOperationsAndTheExtractedFileMarker) {
  const std::string path = dir_.Write("s.log", "0123456789");
  const std::string marked = std::string(kExtractedLogMarker) + path;
  // The marker prefix is stripped, and the record's name is the plain path.
  const LogSourceHandle source = OpenLogSourceForReading(marked.c_str());
  ASSERT_NE(source, kNoLogSource);
  EXPECT_STREQ(LogSourceRecord(source)->name, path.c_str());
  EXPECT_EQ(GetLogSourceKind(source), kLogSourceFile);
  EXPECT_EQ(GetLogSourceSize(source), 10u);
  // The third argument picks the origin: 0 from the start, 1 from the current position, 2 from the
  // end. From 7, moving 2 from the current position gives 9, and 0 from the end gives 10.
  EXPECT_EQ(SeekLogSource(source, 4, 0), 4u);
  char buf[8] = {};
  uint32_t done = 0;
  EXPECT_NE(ReadLogSource(source, buf, 3, &done), 0);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(GetLogSourcePosition(source), 7u);
  EXPECT_EQ(SeekLogSource(source, 2, 1), 9u);
  EXPECT_EQ(SeekLogSource(source, 0, 2), 10u);
  // Closing a real source returns 1, against 0 for kNoLogSource.
  EXPECT_EQ(CloseLogSource(source), 1);
}

std::vector<std::string> g_messages;
// Stores each report as caption|text, with null parts written as empty strings.
int32_t RecordMessage(KvWindow, const char* caption, const char* text, uint32_t, uint32_t, uint32_t) {
  g_messages.push_back(std::string(caption != nullptr ? caption : "") + "|" + (text != nullptr ? text : ""));
  return 0;
}

TEST_F(LogReaderTest, ReadFromHandleReportsFailuresWithTheHandle) {
  // The report hook is global, so the old one is saved and put back at the end.
  const VrnDisplayErrorFn saved = glpfnDisplayReportError;
  glpfnDisplayReportError = RecordMessage;
  g_messages.clear();
  const std::string path = dir_.Write("h.bin", "abcdef");
  const KvFile file = kv::FileOpen(path.c_str(), kv::kFileRead, kv::FileDisposition::kOpenExisting);
  ASSERT_NE(file, KV_INVALID_FILE);
  char buf[8] = {};
  uint32_t done = 0;
  EXPECT_TRUE(ReadFromHandle(file, buf, 4, &done));
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_TRUE(g_messages.empty());
  kv::FileClose(file);
  // Reading through a handle that has already been closed fails, and exactly one report is
  // recorded.
  EXPECT_FALSE(ReadFromHandle(file, buf, 4, &done));  // closed: an invalid handle
  ASSERT_EQ(g_messages.size(), 1u);
  char expected[64];
  // The text must match exactly, with the handle printed as eight upper-case hex digits of its low
  // 32 bits.
  std::snprintf(expected, sizeof(expected), "Kelvaron|Error reading from file handle %.8lX.",
                static_cast<unsigned long>(static_cast<uint32_t>(file)));
  EXPECT_EQ(g_messages[0], expected);
  glpfnDisplayReportError = saved;
}

// A source kind registered from outside: rows fetched one per position.
struct RowData {
  // One string per row. The row index is the read position.
  std::vector<std::string> rows;
};
uint16_t FetchRow(LogSource* source, char* buffer, uint32_t capacity, uint64_t position, uint32_t* length,
                  uint64_t* next) {
  // kindData holds the RowData that OpenRows created.
  auto* data = static_cast<RowData*>(source->kindData);
  // A position at or past the row count ends the read, so three rows give positions 0 to 2.
  if (position >= data->rows.size()) return kReadEnd;
  const std::string& row = data->rows[position];
  // Copies at most capacity - 1 bytes to leave room for the terminator. Row 1, "not a log line",
  // gives length 14 and next 2.
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(row.size(), capacity - 1));
  std::memcpy(buffer, row.data(), n);
  buffer[n] = 0;
  *length = n;
  *next = position + 1;
  return kReadHit;
}
// Frees the rows created by OpenRows.
bool CloseRows(LogSource* source) {
  delete static_cast<RowData*>(source->kindData);
  return true;
}
// Only the close and fetch entries are set; the first three are null.
const LogSourceOps kRowOps = {nullptr, nullptr, nullptr, CloseRows, FetchRow};
bool OpenRows(LogSource* source, const char*) {
  // Sets kind, ops and row data, with a middle row that is not a log line.
  source->kind = kLogSourceOdbc;
  source->ops = &kRowOps;
  source->kindData = new RowData{{"h - - [10/Oct/2000:13:55:36 -0700] \"GET /r1 HTTP/1.0\" 200 1", "not a log line",
                                  "h - - [10/Oct/2000:13:55:36 -0700] \"GET /r3 HTTP/1.0\" 200 1"}};
  return true;
}

TEST_F(LogReaderTest, RegisteredRowSourceIsReadRowByRow) {
  // The opener is registered with "rows:" in lower case, but opened below as "ROWS:", so prefix
  // matching ignores letter case.
  ASSERT_TRUE(RegisterLogSourceOpener("rows:", OpenRows));
  const std::string location = std::string(kExtractedLogMarker) + "ROWS:table";
  const LogSourceHandle source = OpenLogSourceForReading(location.c_str());
  ASSERT_NE(source, kNoLogSource);
  EXPECT_EQ(GetLogSourceKind(source), kLogSourceOdbc);
  // The middle row gives no hit, so the two hits are rows 1 and 3.
  const auto hits = readertest::ReadAllHits(source);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].url, "/r1");
  EXPECT_EQ(hits[1].url, "/r3");
  EXPECT_EQ(CloseLogSource(source), 1);
  // Passing nullptr unregisters the opener so later tests do not see it.
  EXPECT_TRUE(RegisterLogSourceOpener("rows:", nullptr));
}

}  // namespace
}  // namespace vrn
