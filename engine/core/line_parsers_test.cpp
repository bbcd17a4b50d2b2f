// The line parsers, one table row per case with the exact field values, and
// the dates of every format under several time zones.
#include "engine/core/line_parsers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/log_reader_test_support.h"

namespace vrn {
namespace {

using readertest::Snapshot;
using readertest::Wall;

// Maps a column name from a Case to the snapshot's text for it. Numeric members (format, status
// code, byte count, method code, time) go through std::to_string, so the tables write their
// expected values as decimal text.
std::string Field(const Snapshot& s, const std::string& name) {
  if (name == "client") return s.client;
  if (name == "server") return s.server;
  if (name == "user") return s.user;
  if (name == "date") return s.date;
  if (name == "method") return s.methodText;
  if (name == "url") return s.url;
  if (name == "protocol") return s.protocol;
  if (name == "status") return s.statusText;
  if (name == "sent") return s.bytesSent;
  if (name == "received") return s.bytesReceived;
  if (name == "referrer") return s.referrer;
  if (name == "agent") return s.agent;
  if (name == "cookie") return s.cookie;
  if (name == "serverName") return s.serverName;
  if (name == "format") return std::to_string(s.format);
  if (name == "code") return std::to_string(s.status);
  if (name == "bytes") return std::to_string(s.bytes);
  if (name == "methodCode") return std::to_string(s.method);
  if (name == "time") return std::to_string(s.time);
  // An unknown name fails the test here and returns empty text, so a typo in a table is reported
  // instead of being quietly compared.
  ADD_FAILURE() << "no field " << name;
  return "";
}

// One parse case: a label for failure messages, the raw line with its line ending, whether the
// parser should accept it, and the field names with their expected texts.
struct Case {
  const char* name;
  std::string line;
  bool hit;
  // Checked only when the line is expected to be a hit and is one; rows that expect rejection
  // leave this empty.
  std::vector<std::pair<std::string, std::string>> fields;
};

class LineParserTest : public testing::Test {
 protected:
  void SetUp() override { readertest::ResetEngineSettings(); }
  // Parses each case's line on its own and checks acceptance first, then every listed field. A
  // failure message carries the case label and the field name.
  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // Settings are reset before every case, not only in SetUp, so nothing one line changes in
      // the engine can leak into the next row of the same table.
      readertest::ResetEngineSettings();
      bool ok = false;
      const Snapshot s = readertest::ParseText(c.line, &ok);
      EXPECT_EQ(ok, c.hit) << c.name << ": " << c.line;
      // A mismatch in acceptance is already reported above, and comparing the fields of a rejected
      // line would only add noise.
      if (!ok || !c.hit) continue;
      for (const auto& [field, value] : c.fields) EXPECT_EQ(Field(s, field), value) << c.name << " / " << field;
    }
  }
  // Every fixture test runs under UTC, where the local offset is zero, so times written as Wall
  // values compare directly with what the parser stores.
  readertest::TzScope utc_{"UTC"};
};

// The bracket date shared by the common-format cases. With its -0700 zone, the stored time equals
// the written wall clock (as the zone tests below assert), so kTime is simply its Wall value.
const std::string kDate = "[10/Oct/2000:13:55:36 -0700]";
const std::string kTime = std::to_string(Wall(2000, 10, 10, 13, 55, 36));

// Each row is one common or combined line. A "-" in the identity or user position becomes empty
// text; a "-" byte count keeps its text but gives a byte count of 0.
TEST_F(LineParserTest, CommonFormat) {
  Run({
      {"plain common line", "1.2.3.4 - - " + kDate + " \"GET /a HTTP/1.0\" 200 512\n", true,
       {{"format", "2"}, {"client", "1.2.3.4"}, {"server", ""}, {"user", ""}, {"date", "10/Oct/2000:13:55:36 -0700"},
        {"method", "GET"}, {"url", "/a"}, {"protocol", "HTTP/1.0"}, {"status", "200"}, {"sent", "512"},
        {"code", "200"}, {"bytes", "512"}, {"methodCode", "0"}, {"time", kTime}, {"referrer", ""}, {"agent", ""}}},
      {"user name with a space", "host - John Smith " + kDate + " \"POST /b HTTP/1.1\" 404 -\r\n", true,
       {{"user", "John Smith"}, {"server", ""}, {"methodCode", "2"}, {"code", "404"}, {"sent", "-"}, {"bytes", "0"}}},
      {"ident and user", "h ident bob " + kDate + " \"HEAD / HTTP/1.0\" 200 0\n", true,
       {{"server", "ident"}, {"user", "bob"}, {"methodCode", "3"}}},
      {"ident holding a slash", "h a/b bob " + kDate + " \"GET / HTTP/1.0\" 200 0\n", true, {{"server", ""}}},
      {"combined", "h - u " + kDate + " \"GET /p?q=1 HTTP/1.1\" 200 10 \"http://ref/x%20y\" \"Mozilla/4.0 (compatible; MSIE 5.0)\"\n",
       true,
       {{"url", "/p?q=1"}, {"referrer", "http://ref/x y"}, {"agent", "Mozilla/4.0 (compatible; MSIE 5.0)"},
        {"user", "u"}}},
      {"combined with cookie", "h - - " + kDate + " \"GET / HTTP/1.1\" 200 1 \"-\" \"A\" \"id=1.2.3.4-5.6\"\n", true,
       {{"referrer", ""}, {"agent", "A"}, {"cookie", "id=1.2.3.4-5.6"}}},
      {"utf-8 in agent and user", "h - j\xc3\xb6rg " + kDate + " \"GET / HTTP/1.1\" 200 1 \"-\" \"Agent \xe2\x82\xac\"\n",
       true, {{"user", "j\xc3\xb6rg"}, {"agent", "Agent \xe2\x82\xac"}}},
      {"trailing question mark", "h - - " + kDate + " \"GET /a? HTTP/1.0\" 200 1\n", true, {{"url", "/a"}}},
      {"no protocol", "h - - " + kDate + " \"GET /a\" 200 5\n", true, {{"url", "/a"}, {"protocol", ""}, {"sent", "5"}}},
      {"server after the date", "h - - " + kDate + " www.site.com \"GET / HTTP/1.0\" 200 1\n", true,
       {{"server", "www.site.com"}}},
      {"server after the bytes", "h - - " + kDate + " \"GET / HTTP/1.0\" 200 1 vhost.com \"r\" \"a\"\n", true,
       {{"server", "vhost.com"}, {"referrer", "r"}, {"agent", "a"}}},
      {"parenthesis after the bytes", "h - - " + kDate + " \"GET / HTTP/1.0\" 200 1 (x) \"c\"\n", true,
       {{"server", ""}, {"cookie", "c"}}},
      {"proxy line", "h - - " + kDate + " \"GET http://x.com/ HTTP/1.0\" 200 1 junk \"r\" \"a\"\n", true,
       {{"url", "http://x.com/"}, {"referrer", ""}, {"server", ""}}},
      {"bracket groups then cookie", "h - - " + kDate + " \"GET / HTTP/1.0\" 200 1 [a] [b] \"ck\"\n", true,
       {{"cookie", "ck"}}},
      {"weekday date", "h - - [Tue, 10 Oct 2000 13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n", true, {{"time", kTime}}},
      {"percent-decoded long URL", "h - - " + kDate + " \"GET /%41" + std::string(300, 'b') + " HTTP/1.0\" 200 1\n", true,
       {{"url", "/A" + std::string(258, 'b')}}},
      // Cut after decoding: never inside an escape nor a character.
      {"long URL cut at a decoded character", "h - - " + kDate + " \"GET /" + std::string(256, 'b') + "%C3%A9%C3%A9x HTTP/1.0\" 200 1\n",
       true, {{"url", "/" + std::string(256, 'b') + "\xC3\xA9"}}},
      {"URL of 260 characters ending in a question mark",
       "h - - " + kDate + " \"GET /" + std::string(258, 'c') + "? HTTP/1.0\" 200 1\n", true,
       {{"url", "/" + std::string(258, 'c')}}},
      {"URL of 261 characters with a query",
       "h - - " + kDate + " \"GET /?" + std::string(259, 'd') + " HTTP/1.0\" 200 1\n", true,
       {{"url", "/?" + std::string(254, 'd') + "..."}}},
      {"URL decoded to a question mark at its end", "h - - " + kDate + " \"GET /a%3F HTTP/1.0\" 200 1\n", true,
       {{"url", "/a"}}},
      {"escapes at a 16-byte block boundary", "h - - " + kDate + " \"GET /" + std::string(14, 'e') +
       "%41%42 HTTP/1.0\" 200 1 \"" + std::string(15, 'r') + "%43\" \"a\"\n", true,
       {{"url", "/" + std::string(14, 'e') + "AB"}, {"referrer", std::string(15, 'r') + "C"}}},
      // Where a request's URL ends: its first space or unescaped quote; a
      // backslash before it may escape a quote.
      {"URL ended by the request's quote", "h - - " + kDate + " \"GET /" + std::string(15, 'g') + "\" 200 1\n", true,
       {{"url", "/" + std::string(15, 'g')}, {"protocol", ""}}},
      {"URL holding an escaped quote", "h - - " + kDate + " \"GET /a\\\"b HTTP/1.0\" 200 1\n", true,
       {{"url", "/a\"b"}, {"protocol", "HTTP/1.0"}}},
      {"URL holding an escaped quote and ended by the request's quote",
       "h - - " + kDate + " \"GET /" + std::string(13, 'h') + "\\\"x\" 200 1\n", true,
       {{"url", "/" + std::string(13, 'h') + "\"x"}, {"protocol", ""}}},
      {"URL holding an escaped backslash before its end", "h - - " + kDate + " \"GET /c\\\\ HTTP/1.0\" 200 1\n", true,
       {{"url", "/c\\"}, {"protocol", "HTTP/1.0"}}},
      {"backslash after the URL", "h - - " + kDate + " \"GET /d HTTP/1.0\\x\" 200 1\n", true,
       {{"url", "/d"}, {"protocol", "HTTP/1.0\\x"}}},
      {"quoted fields holding escapes",
       "h - - " + kDate + " \"GET / HTTP/1.0\" 200 1 \"r\\\"1\" \"Agent \\\"x\\\" \\\\y\" \"k=\\\\\"\n", true,
       {{"referrer", "r\"1"}, {"agent", "Agent \"x\" \\y"}, {"cookie", "k=\\"}}},
      {"quoted fields with backslashes only after them",
       "h - - " + kDate + " \"GET / HTTP/1.0\" 200 1 \"r\" \"a\" \"c\" \\\"\n", true,
       {{"referrer", "r"}, {"agent", "a"}, {"cookie", "c"}}},
      {"long referrer", "h - - " + kDate + " \"GET / HTTP/1.0\" 200 1 \"http://r/" + std::string(300, 'f') +
       "\" \"a\"\n", true, {{"referrer", "http://r/" + std::string(251, 'f')}, {"agent", "a"}}},
      {"comma request", "h - - " + kDate + " \"GET /page, Mozilla/4.0 (x)|http://ref/, foo?a=1 HTTP/1.0\" 200 55\n",
       true,
       {{"url", "/page?a=1"}, {"agent", "Mozilla/4.0 (x)"}, {"referrer", "http://ref/"}, {"protocol", "HTTP/1.0"},
        {"status", "200"}, {"sent", "55"}}},
      {"comma request long query stays within the URL limit",
       "h - - " + kDate + " \"GET /" + std::string(250, 'p') + ", A|R, x?" + std::string(40, 'q') + " HTTP/1.0\" 200 1\n",
       true, {{"url", "/" + std::string(250, 'p') + "?" + std::string(4, 'q') + "..."}, {"agent", "A"}, {"referrer", "R"}}},
      {"no bracket", "h - - 10/Oct/2000 \"GET / HTTP/1.0\" 200 1\n", false, {}},
      {"line end before the bytes", "h - - " + kDate + " \"GET / HTTP/1.0\"\n", false, {}},
      {"request without quote", "h - - " + kDate + " GET / HTTP/1.0 200 1\n", false, {}},
      {"unknown method", "h - - " + kDate + " \"BREW /pot HTTP/1.0\" 418 1\n", false, {}},
      {"bad month", "h - - [10/Foo/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n", false, {}},
      {"year 1850", "h - - [10/Oct/1850:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n", false, {}},
  });
}

// A common line followed by a line that starts with "/" and has enough words, or by an
// "agent|referrer" line, takes its agent and referrer from that next line.
TEST_F(LineParserTest, CommonFormatTakesAFollowingAgentLine) {
  readertest::TempFolder dir;
  const std::string base = "h - - " + kDate + " \"GET / HTTP/1.0\" 200 1\n";
  // Three common lines, each with a candidate next line. In the first, "/ a b" are passed over,
  // the last word is the referrer and the words between are the agent. The second splits at "|".
  // "/ too few" has too few words and leaves the agent empty.
  const std::string path = dir.Write("f.log", base + "/ a b c agent text http://ref\n" + base +
                                                  "Mozilla/4.0|http://r2/\n" + base + "/ too few\n");
  const auto hits = readertest::ReadFileHits(path);
  // Three hits, not six: the following lines never become hits of their own.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].agent, "c agent text");
  EXPECT_EQ(hits[0].referrer, "http://ref");
  EXPECT_EQ(hits[1].agent, "Mozilla/4.0");
  EXPECT_EQ(hits[1].referrer, "http://r2/");
  // The third pair's short following line is neither taken as agent text nor counted as a hit.
  EXPECT_EQ(hits[2].agent, "");
}

// The pairing of a common line with its next line still works when that next line lies beyond the
// data read so far.
TEST_F(LineParserTest, AFollowingLineRunningPastTheBufferedDataIsTaken) {
  readertest::TempFolder dir;
  const std::string base = "h - - " + kDate + " \"GET / HTTP/1.0\" 200 1\n";
  const std::string agent(1400, 'A');
  // "/x y z" are the three leading words passed over, leaving the 1400 A's as the agent and the
  // last word as the referrer.
  const std::string pair = base + "/x y z " + agent + " http://ref/\n";
  // Rejected lines up to byte 15200: the pair starts more than 1024 bytes
  // before the end of the first 16384 bytes read, and its second line runs
  // past them.
  std::string filler;
  while (filler.size() < 15200) filler += std::string(99, 'x') + "\n";
  // Each filler line is 100 bytes, so 152 of them end exactly at 15200. The 58-byte common line
  // follows, and its 1400-character agent line ends well past byte 16384.
  const auto hits = readertest::ReadFileHits(dir.Write("f.log", filler + pair + base));
  // The filler lines are rejected, leaving the paired line and the final plain line.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].agent, agent);
  EXPECT_EQ(hits[0].referrer, "http://ref/");
  // The last line has no following agent line, so its agent stays empty.
  EXPECT_EQ(hits[1].agent, "");
}

// Comma-separated fields in order: client, user, date, time, service, computer name, server
// address, an unchecked number, bytes received, bytes sent, status, another number, operation,
// target and parameters.
TEST_F(LineParserTest, CommaFormat) {
  // The date and time fields are joined into one date text, "4/5/98, 17:29:07", read month first.
  // The byte count takes the sent column, 4000.
  const std::string head = "192.168.1.1, -, 4/5/98, 17:29:07, W3SVC1, SERVER, 10.0.0.1, 20, 300, 4000, 200, 0, ";
  const std::string when = std::to_string(Wall(1998, 4, 5, 17, 29, 7));
  // Parameters other than "-" are appended to the target after a "?". A "-" server address falls
  // back to the computer name. FTP rows map "sent" to GET and "created" to PUT, and an upload
  // takes its byte count from the received column (12). Long parameters are cut like common-format
  // queries: 251 + "?" + 4 + "..." gives 259.
  Run({
      {"plain", head + "GET, /index.htm, -,\r\n", true,
       {{"format", "3"}, {"client", "192.168.1.1"}, {"user", ""}, {"date", "4/5/98, 17:29:07"}, {"time", when},
        {"serverName", "SERVER"}, {"server", "10.0.0.1"}, {"received", "300"}, {"sent", "4000"}, {"status", "200"},
        {"method", "GET"}, {"url", "/index.htm"}, {"protocol", "HTTP/1.0"}, {"bytes", "4000"}}},
      {"parameters", head + "GET, /index.htm, a=1,\n", true, {{"url", "/index.htm?a=1"}}},
      {"server dash is the computer name",
       "1.1.1.1, bob, 4/5/98, 17:29:07, W3SVC1, SERVER, -, 20, 300, 4000, 200, 0, GET, /x, -,\n", true,
       {{"server", "SERVER"}, {"user", "bob"}}},
      {"ftp sent", "1.1.1.1, -, 4/5/98, 17:29:07, MSFTPSVC1, S, 1.2.3.4, 1, 0, 9, 0, 0, [7]sent, /f.zip, -,\n", true,
       {{"method", "GET"}, {"protocol", "FTP"}, {"code", "0"}, {"bytes", "9"}}},
      {"ftp created is a put", "1.1.1.1, -, 4/5/98, 17:29:07, MSFTPSVC1, S, 1.2.3.4, 1, 12, 0, 0, 0, [7]created, /up, -,\n",
       true, {{"method", "PUT"}, {"protocol", "FTP"}, {"bytes", "12"}, {"methodCode", "1"}}},
      {"extended with cookie", head + "GET, /p, Mozilla/4.0, http://ref/%7E, \"c=1.2.3.4-5.6\", a=1,\n", true,
       {{"url", "/p?a=1"}, {"agent", "Mozilla/4.0"}, {"referrer", "http://ref/~"}, {"cookie", "c=1.2.3.4-5.6"}}},
      {"extended without parameters", head + "GET, /p, Mozilla/4.0, http://ref/, -,\n", true,
       {{"url", "/p"}, {"agent", "Mozilla/4.0"}, {"referrer", "http://ref/"}}},
      {"long parameters keep the URL limit", head + "GET, /" + std::string(250, 'u') + ", " + std::string(30, 'k') + ",\n",
       true, {{"url", "/" + std::string(250, 'u') + "?" + std::string(4, 'k') + "..."}}},
      {"other service", "1.1.1.1, -, 4/5/98, 17:29:07, SMTPSVC1, S, 1.2.3.4, 1, 0, 9, 250, 0, GET, /x, -,\n", false, {}},
      {"unknown operation", head + "DELETE, /x, -,\n", false, {}},
  });
}

// Lines that open with a weekday and date, then server, client, method, URL and protocol. Status
// and sent are filled in as 200 and 0, since the line carries neither.
TEST_F(LineParserTest, DateFirstFormat) {
  // "%2E" is decoded in the URL, a "<" ends it, and a line whose first character is "/" is
  // refused.
  Run({
      {"plain", "Mon Jun 16 13:55:36 1997 www.server.com 192.168.1.1 GET /index%2Ehtml HTTP/1.0\n", true,
       {{"format", "4"}, {"date", "Jun 16 13:55:36 1997"}, {"server", "www.server.com"}, {"client", "192.168.1.1"},
        {"method", "GET"}, {"url", "/index.html"}, {"protocol", "HTTP/1.0"}, {"status", "200"}, {"sent", "0"},
        {"code", "200"}, {"time", std::to_string(Wall(1997, 6, 16, 13, 55, 36))}}},
      {"angle brackets end the URL", "Mon Jun 16 13:55:36 1997 s c GET /a<x> HTTP/1.0\n", true, {{"url", "/a"}}},
      {"line starting with a slash", "/on Jun 16 13:55:36 1997 s c GET /a HTTP/1.0\n", false, {}},
  });
}

// Tab-separated fields: date and time, client, server, an unchecked field, user, method, URL,
// referrer, an unchecked field, agent, status and bytes sent.
TEST_F(LineParserTest, TabFormat) {
  // The sent text keeps the trailing tab ("123\t") while the byte count parses as 123. A "-"
  // server gives empty text, and the protocol defaults to HTTP/1.0.
  const std::string line = "04/05/98 17:29:07\t1.2.3.4\t-\tx\t-\tGET\t/a%20b\thttp://ref\tx\tMozilla\t200\t123\t\n";
  Run({
      {"plain", line, true,
       {{"format", "5"}, {"date", "04/05/98 17:29:07"}, {"client", "1.2.3.4"}, {"server", ""}, {"user", ""},
        {"method", "GET"}, {"url", "/a b"}, {"referrer", "http://ref"}, {"agent", "Mozilla"}, {"status", "200"},
        {"sent", "123\t"}, {"bytes", "123"}, {"protocol", "HTTP/1.0"},
        {"time", std::to_string(Wall(1998, 4, 5, 17, 29, 7))}}},
      {"user given", "04/05/98 17:29:07\tc\tsrv\tx\tann\tGET\t/\tr\tx\ta\t200\t1\t\n", true,
       {{"user", "ann"}, {"server", "srv"}}},
  });
}

// Lines made of "{key value}" groups. The start group is a raw second count used both as time and
// as date text, and the bytes group fills sent, received and the byte count alike.
TEST_F(LineParserTest, KeyValueFormat) {
  const std::string full =
      "log {start 946684800}{host 1.2.3.4} {addr 10.0.0.1}{method GET}{url /k}{status 404}{bytes 77}"
      "{agent Moz}{referrer http://r/}\n";
  // A line without a bytes group, or with a method outside the known set, is refused.
  Run({
      {"all groups", full, true,
       {{"format", "6"}, {"time", "946684800"}, {"client", "1.2.3.4"}, {"server", "10.0.0.1"}, {"method", "GET"},
        {"url", "/k"}, {"status", "404"}, {"code", "404"}, {"bytes", "77"}, {"sent", "77"}, {"received", "77"},
        {"agent", "Moz"}, {"referrer", "http://r/"}, {"date", "946684800"}}},
      {"no bytes group", "log {start 946684800}{host h}{method GET}{url /k}{status 200}\n", false, {}},
      {"unknown method", "log {start 1}{host h}{method BREW}{url /k}{status 200}{bytes 1}\n", false, {}},
  });
}

// Reads through the lower-level source API under Berlin rules; the "xlog" prefix is accepted as
// well.
TEST_F(LineParserTest, KeyValueHostTextsAndLocalTime) {
  readertest::TzScope tz("Europe/Berlin");
  readertest::TempFolder dir;
  const std::string path =
      dir.Write("k.log", "xlog {start 946684800}{host 1.2.3.4}{addr 10.0.0.1}{method GET}{url /}{status 200}{bytes 1}\n");
  // The source is opened, read from offset 0 with the default window, and closed at the end, after
  // the hit's line is freed.
  const LogSourceHandle source = OpenLogSourceForReading(path.c_str());
  HitRecord hit = {};
  uint64_t next = 0;
  // next receives the position to continue from; it is not checked here.
  ASSERT_EQ(ReadNextHit(source, 0, &hit, &next, kDefaultReadWindow), kReadHit);
  // The start value is moved to the local wall clock: Berlin's 3600-second offset at that instant
  // is added.
  EXPECT_EQ(hit.HitTime, 946684800u + 3600u);
  EXPECT_STREQ(hit.ClientHost, "1.2.3.4");
  EXPECT_STREQ(hit.Server, "10.0.0.1");
  // No name lookup takes place, so the domain holds the fixed text "Unresolved".
  EXPECT_STREQ(hit.Domain, "Unresolved");
  EXPECT_EQ(hit.Success, 1);
  FreeHitLine(&hit);
  CloseLogSource(source);
}

// Format 7 lines name a referrer, either as "referrer -> target" or as the first quoted text after
// a bracket. Format 8 lines hold only an agent. Missing fields get defaults: client localhost, a
// fixed date text, GET, HTTP/1.0, status 200 and zero bytes.
TEST_F(LineParserTest, ReferrerAndAgentLines) {
  // A bracketed referrer with no target gives the URL "/", and an agent line's referrer is "-"
  // rather than empty.
  Run({
      {"referrer arrow", "http://ref.com/page.html -> /target.html\n", true,
       {{"format", "7"}, {"url", "/target.html"}, {"referrer", "http://ref.com/page.html"}, {"client", "localhost"},
        {"date", "01/Jan/1997:00:00:00 +0000"}, {"method", "GET"}, {"protocol", "HTTP/1.0"}, {"status", "200"},
        {"code", "200"}, {"sent", "0"}, {"received", "0"}, {"agent", ""}, {"cookie", ""}}},
      {"bracketed referrer", "[10/Oct/2000:13:55:36] \"http://ref.com/\" more text\n", true,
       {{"format", "7"}, {"referrer", "http://ref.com/"}, {"url", "/"}}},
      {"agent", "Mozilla/4.0 (compatible; MSIE 4.0)\n", true,
       {{"format", "8"}, {"agent", "Mozilla/4.0 (compatible; MSIE 4.0)"}, {"referrer", "-"}, {"url", "/"}}},
      {"bracketed agent", "[10/Oct/2000:13:55:36] \"Mozilla/4.0 (compatible; MSIE 4.0)\" x y\n", true,
       {{"format", "8"}, {"agent", "Mozilla/4.0 (compatible; MSIE 4.0)"}}},
  });
}

// Referrer lines carry no time, so the hit time comes from the current clock on the local wall
// clock. Both hits must hold the same value and fall between readings taken before and after the
// read.
TEST_F(LineParserTest, ReferrerHitsShareOneLocalWallClockTime) {
  readertest::TzScope tz("Asia/Tokyo");
  readertest::TempFolder dir;
  const std::string path = dir.Write("r.log", "http://a/ -> /x\nhttp://b/ -> /y\n");
  const int64_t before = UtcToLocalWallClock(static_cast<int64_t>(time(nullptr)));
  const auto hits = readertest::ReadFileHits(path);
  const int64_t after = UtcToLocalWallClock(static_cast<int64_t>(time(nullptr)));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].time, hits[1].time);
  EXPECT_GE(static_cast<int64_t>(hits[0].time), before);
  EXPECT_LE(static_cast<int64_t>(hits[0].time), after);
}

// A bracketed referrer or agent line gives one hit, and the text after its closing quote is not
// read again as a further line, so two lines give exactly two hits.
TEST_F(LineParserTest, BracketedLinesAreConsumedThroughTheirLineEnd) {
  readertest::TempFolder dir;
  // Without the fix the rest of each bracketed line came back as a line of
  // its own; here the text after the quote would itself be an agent line.
  const std::string path =
      dir.Write("b.log", "[x] \"http://r/\" Mozilla/4.0 (compatible; MSIE 4.0)\n[y] \"Agent/1 (a; b)\" Other/2 (c; d)\n");
  const auto hits = readertest::ReadFileHits(path);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].referrer, "http://r/");
  EXPECT_EQ(hits[1].agent, "Agent/1 (a; b)");
}

// Dates of every format, with their zone rules, under several zones.
TEST(LineDates, EveryFormatUnderSeveralZones) {
  // One zone and its offsets from UTC at the two dates used by the rows.
  struct Zone {
    const char* tz;
    int offsetOct2000;  // seconds east of UTC on 2000-10-10
    int offsetApr1998;
  } zones[] = {{"UTC", 0, 0}, {"Europe/Berlin", 7200, 7200}, {"America/New_York", -4 * 3600, -4 * 3600},
               {"Asia/Kolkata", 19800, 19800}};
  // Every row runs under every zone. Rows expecting the bare wall clock must give the same value
  // in all of them, while the others move by the zone's offset.
  for (const Zone& z : zones) {
    readertest::TzScope tz(z.tz);
    readertest::ResetEngineSettings();
    const int64_t oct = Wall(2000, 10, 10, 13, 55, 36);
    // Worked from the rows: a -0700 or +0100 bracket date, a comma line and a date-first line keep
    // the written wall clock. A +0000 or zoneless bracket date, a tab line and a "#Fields" line
    // add the local offset, so under Asia/Kolkata 13:55:36 becomes 19:25:36. "00" reads as 2000,
    // and a time without seconds gives 36 seconds less.
    struct Row {
      std::string line;
      int64_t expected;
    } rows[] = {
        {"h - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n", oct},
        {"h - - [10/Oct/2000:13:55:36 +0000] \"GET / HTTP/1.0\" 200 1\n", oct + z.offsetOct2000},
        {"h - - [10/Oct/2000:13:55:36] \"GET / HTTP/1.0\" 200 1\n", oct + z.offsetOct2000},
        {"h - - [10/Oct/00:13:55:36 +0100] \"GET / HTTP/1.0\" 200 1\n", oct},
        {"1.1.1.1, -, 4/5/98, 17:29:07, W3SVC1, S, -, 1, 1, 1, 200, 0, GET, /, -,\n", Wall(1998, 4, 5, 17, 29, 7)},
        {"Mon Oct 10 13:55:36 2000 s c GET / HTTP/1.0\n", oct},
        {"04/05/98 17:29:07\tc\t-\tx\t-\tGET\t/\tr\tx\ta\t200\t1\t\n", Wall(1998, 4, 5, 17, 29, 7) + z.offsetApr1998},
        {"#Fields: date time c-ip cs-method cs-uri-stem\n2000-10-10 13:55:36 1.1.1.1 GET /\n", oct + z.offsetOct2000},
        {"#Fields: date time c-ip cs-method cs-uri-stem\n2000-10-10 13:55 1.1.1.1 GET /\n",
         oct - 36 + z.offsetOct2000},
    };
    // Each row is written to a fresh file and read with settings reset, so nothing learned from
    // one row carries to the next.
    for (const Row& r : rows) {
      readertest::ResetEngineSettings();
      readertest::TempFolder dir;
      const auto hits = readertest::ReadFileHits(dir.Write("d.log", r.line));
      ASSERT_EQ(hits.size(), 1u) << z.tz << ": " << r.line;
      EXPECT_EQ(static_cast<int64_t>(hits[0].time), r.expected) << z.tz << ": " << r.line;
    }
  }
}

// Hit times are unsigned 32-bit wall-clock seconds from 1993 on. Lines outside that range are
// dropped without being counted, while an unknown method is dropped and counted as skipped.
TEST(LineDates, HitTimeRangeEndsAndUnknownMethods) {
  readertest::TzScope tz("UTC");
  readertest::ResetEngineSettings();
  readertest::TempFolder dir;
  const auto hits = readertest::ReadFileHits(dir.Write(
      "r.log",
      "h - - [07/Feb/2106:06:28:14 -0700] \"GET /last HTTP/1.0\" 200 1\n"
      "h - - [07/Feb/2106:06:28:15 -0700] \"GET /past HTTP/1.0\" 200 1\n"
      "h - - [19/Jan/2038:03:14:08 -0700] \"GET /2038 HTTP/1.0\" 200 1\n"
      "h - - [01/Jan/1993:00:00:00 -0700] \"GET /first HTTP/1.0\" 200 1\n"
      "h - - [31/Dec/1992:23:59:59 -0700] \"GET /early HTTP/1.0\" 200 1\n"
      "h - - [01/Jan/1993:00:00:00 -0700] \"BREW /pot HTTP/1.0\" 418 1\n"
      "04/05/98 17:29:07\tc\t-\tx\t-\t\t/empty-method\tr\tx\ta\t200\t1\t\n"));
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].url, "/last");
  // The last second kept is 0xFFFFFFFE; the "/past" line, one second later, is dropped.
  EXPECT_EQ(hits[0].time, 0xFFFFFFFEu);
  EXPECT_EQ(hits[1].url, "/2038");
  // Just past the signed 32-bit limit (2^31), and kept as an unsigned value.
  EXPECT_EQ(hits[1].time, 2147483648u);
  EXPECT_EQ(hits[2].url, "/first");
  EXPECT_EQ(hits[2].time, Wall(1993, 1, 1, 0, 0, 0));
  EXPECT_EQ(hits[3].url, "/empty-method");
  // A tab line with an empty method is still a hit, coded as kMethodOther, unlike the BREW line.
  EXPECT_EQ(hits[3].method, kMethodOther);
  EXPECT_EQ(GetSkippedLineCount(), 1u);  // the unknown method
}

// The local wall clock of a UTC wall-clock time, by the C library.
int64_t LocalWallClockOf(uint32_t utcWall) {
  // Treats the value as a UTC instant, asks localtime_r for the zone's offset there, and adds it.
  // Under Asia/Kolkata, 10:00:00 becomes 15:30:00.
  const time_t instant = static_cast<time_t>(utcWall);
  struct tm local = {};
  localtime_r(&instant, &local);
  // tm_gmtoff includes summer time, so the offset used is the one in force at that instant.
  return static_cast<int64_t>(utcWall) + local.tm_gmtoff;
}

// The same dates as comma lines (times as they stand) and as tab lines (UTC,
// moved to the local wall clock), under several zones.
TEST(LineDates, TwoDigitYearsAndDateLayouts) {
  // A row gives the reader's date layout and date order settings, the date and time fields as a
  // comma line writes them, whether the line is accepted, and its wall clock.
  struct Row {
    uint32_t layout;  // 0 = none
    // With layout 0, order 0 reads month first, 1 day first and 2 year first: "4/5/03" gives April
    // 5 or May 4, and "03/5/4" under order 2 gives May 4.
    uint32_t iDate;
    const char* date;  // date and time fields
    bool hit;
    // For a comma line this is the stored time itself; a tab line stores it moved to the local
    // wall clock.
    uint32_t expected;
  } rows[] = {
      {0, 0, "4/5/97, 10:00:00", true, Wall(1997, 4, 5, 10, 0, 0)},
      {0, 0, "4/5/03, 10:00:00", true, Wall(2003, 4, 5, 10, 0, 0)},
      {0, 0, "4/5/1850, 10:00:00", false, 0},
      {0, 0, "4/5/2003, 10:00:00", true, Wall(2003, 4, 5, 10, 0, 0)},
      {0, 1, "4/5/03, 10:00:00", true, Wall(2003, 5, 4, 10, 0, 0)},
      {0, 2, "03/5/4, 10:00:00", true, Wall(2003, 5, 4, 10, 0, 0)},
      {8, 1, "05.04.1998, 10:00:00", true, Wall(1998, 5, 4, 10, 0, 0)},
      {9, 0, "05.04.1998, 10:00:00", true, Wall(1998, 4, 5, 10, 0, 0)},
      {10, 0, "1998-04-05, 10:00:00", true, Wall(1998, 4, 5, 10, 0, 0)},
      {34, 1, "05-04-98, 10:00:00", true, Wall(1998, 5, 4, 10, 0, 0)},
      {35, 0, "05/04/98, 10:00:00", true, Wall(1998, 4, 5, 10, 0, 0)},
      {36, 0, "98.04.05, 10:00:00", true, Wall(1998, 4, 5, 10, 0, 0)},
      {9, 0, "31.12.69, 23:59:59", true, Wall(2069, 12, 31, 23, 59, 59)},
      {9, 0, "01.01.70, 00:00:00", false, 0},  // 1970: before the first log year
      {0, 0, "13/5/98, 10:00:00", false, 0},
      {0, 0, "0/5/98, 10:00:00", false, 0},
  };
  // Two-digit years: "97" gives 1997, "03" gives 2003 and "69" gives 2069, while "70" gives 1970
  // and is refused like 1850. A month of 13 or 0 is refused too.
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata"}) {
    readertest::TzScope tz(zone);
    for (const Row& r : rows) {
      for (bool tab : {false, true}) {
        readertest::ResetEngineSettings();
        // Both settings are written after the reset, so each row starts from its own layout and
        // order.
        g_engine.logIDate = r.iDate;
        SetReaderDateLayout(r.layout);
        std::string date = r.date;
        std::string line = "1.1.1.1, -, " + date + ", W3SVC1, S, -, 1, 1, 1, 200, 0, GET, /, -,\n";
        if (tab) {
          // Tab lines separate date and time with a space, so the comma between them is removed:
          // "4/5/97, 10:00:00" becomes "4/5/97 10:00:00".
          date.erase(date.find(','), 1);
          line = date + "\tc\t-\tx\t-\tGET\t/\tr\tx\ta\t200\t1\t\n";
        }
        readertest::TempFolder dir;
        const auto hits = readertest::ReadFileHits(dir.Write("c.log", line));
        ASSERT_EQ(hits.size(), r.hit ? 1u : 0u) << zone << " " << line;
        if (r.hit) {
          // Under Europe/Berlin, a 1998 row at 10:00:00 is expected back from a tab line as
          // 12:00:00, with the 7200-second offset in force then.
          const int64_t expected = tab ? LocalWallClockOf(r.expected) : r.expected;
          EXPECT_EQ(static_cast<int64_t>(hits[0].time), expected) << zone << " " << line;
        }
        // A tab line moves the layout to its tab form, whether its hit is kept or not.
        const bool moves = tab && r.layout >= 8 && r.layout <= 10;
        // Layouts 8, 9 and 10 become 34, 35 and 36 after a tab line, 26 higher. Comma lines and
        // other layouts leave the layout as set.
        EXPECT_EQ(GetReaderDateLayout(), moves ? r.layout + 26 : r.layout) << zone << " " << line;
      }
    }
  }
}

// Reading one tab line moves layouts 8 to 10 to their tab forms 34 to 36. A layout already in tab
// form, or no layout, is left unchanged.
TEST(LineDates, TabLineMovesTheLayoutToItsTabForm) {
  readertest::TzScope tz("UTC");
  const uint32_t layouts[][2] = {{8, 34}, {9, 35}, {10, 36}, {35, 35}, {0, 0}};
  for (const auto& l : layouts) {
    readertest::ResetEngineSettings();
    SetReaderDateLayout(l[0]);
    readertest::TempFolder dir;
    // The read's result is discarded; only the layout it leaves behind is checked.
    readertest::ReadFileHits(dir.Write("t.log", "98/04/05 17:29:07\tc\t-\tx\t-\tGET\t/\tr\tx\ta\t200\t1\t\n"));
    EXPECT_EQ(GetReaderDateLayout(), l[1]) << l[0];
  }
}

// "/cf/DBML.EXE?template=/X/Page.dbm&id=5" is rewritten as "/X/Page.dbm?id=5". A template without
// further parameters, a template not ending in .dbm, or disableColdFusion set leaves the URL as it
// stands.
TEST(TemplateUrl, RewriteUnlessDisabled) {
  readertest::TzScope tz("UTC");
  struct Row {
    uint32_t disabled;
    const char* url;
    const char* expected;
  } rows[] = {
      {0, "/cf/DBML.EXE?template=/X/Page.dbm&id=5", "/X/Page.dbm?id=5"},
      {0, "/cf/dbml.exe?template=/x/page.dbm", "/cf/dbml.exe?template=/x/page.dbm"},
      {0, "/cf/dbml.exe?template=/x/page.htm&a=1", "/cf/dbml.exe?template=/x/page.htm&a=1"},
      {1, "/cf/dbml.exe?template=/x/page.dbm&id=5", "/cf/dbml.exe?template=/x/page.dbm&id=5"},
  };
  for (const Row& r : rows) {
    readertest::ResetEngineSettings();
    g_engine.disableColdFusion = r.disabled;
    bool ok = false;
    const Snapshot s = readertest::ParseText(
        std::string("h - - [10/Oct/2000:13:55:36 -0700] \"GET ") + r.url + " HTTP/1.0\" 200 1\n", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(s.url, r.expected);
  }
}

// MapFTPMethod sorts a method text. FTP operation words, with or without a bracketed prefix such
// as "[3]", are replaced by their HTTP method and give 1. "get", "POST" and "head" come back in
// upper case and give 2. "PUT" and empty text give 0.
TEST(MethodCodes, MapFtpAndSetMethod) {
  struct Row {
    const char* method;
    int ftp;               // MapFTPMethod result
    const char* after;     // method text after MapFTPMethod
  } rows[] = {{"[3]sent", 1, "GET"}, {"created", 1, "PUT"}, {"get", 2, "GET"}, {"POST", 2, "POST"},
              {"head", 2, "HEAD"}, {"PUT", 0, "PUT"},       {"", 0, ""}};
  for (const Row& r : rows) {
    HitRecord hit = {};
    // InitHitRecord sets up the hit's line buffer from the method text and returns its start, so
    // the method points into the hit's own text. FreeHitLine releases it after each row.
    char* line = InitHitRecord(&hit, r.method, static_cast<uint32_t>(std::strlen(r.method)));
    hit.Method = line;
    // The empty row uses HitEmptyText instead of the buffer start.
    if (r.method[0] == 0) hit.Method = HitEmptyText();
    EXPECT_EQ(MapFTPMethod(&hit), r.ftp) << r.method;
    EXPECT_STREQ(hit.Method, r.after);
    FreeHitLine(&hit);
  }
  // SetMethodCode codes GET as 0, PUT 1, POST 2, HEAD 3 and an empty method 4, ignoring case.
  // "gets" also gives 0, and OPTIONS returns false.
  struct Code {
    const char* method;
    bool ok;
    uint16_t code;
  } codes[] = {{"GET", true, 0}, {"gets", true, 0}, {"Put", true, 1}, {"POST", true, 2},
               {"HEAD", true, 3}, {"", true, 4},    {"OPTIONS", false, 0}};
  for (const Code& c : codes) {
    HitRecord hit = {};
    // No line buffer is set up for these rows, so nothing is freed afterwards.
    hit.Method = const_cast<char*>(c.method);
    EXPECT_EQ(SetMethodCode(&hit), c.ok) << c.method;
    // The code is compared only when the call succeeds; after a refusal its value is not checked.
    if (c.ok) {
      EXPECT_EQ(hit.MethodCode, c.code) << c.method;
    }
  }
}

}  // namespace
}  // namespace vrn
