// The charting module as the engine reaches it: loaded by name from the
// program folder, called by ordinal.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/module/module.h"

namespace {

using StartFn = int32_t (*)(const char*, const char*);
using CallFn = int32_t (*)(void);

// Loads the module afresh for each test and looks up the four session ordinals; a lookup of an
// ordinal the module lacks gives null, so the test body asserts each pointer before calling it.
class GswModule : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here ends SetUp and gtest skips the test body, so the lookups below only
    // run on a loaded module.
    module_ = KvLoadModule("GSWDLL32.dll");
    ASSERT_NE(module_, nullptr) << "GSWDLL32.so not found in the program folder";
    start_ = reinterpret_cast<StartFn>(KvGetProcOrdinal(module_, 1));
    stop_ = reinterpret_cast<CallFn>(KvGetProcOrdinal(module_, 2));
    open_ = reinterpret_cast<CallFn>(KvGetProcOrdinal(module_, 124));
    close_ = reinterpret_cast<CallFn>(KvGetProcOrdinal(module_, 125));
  }
  void TearDown() override {
    // The check is needed because a failed load leaves module_ null.
    if (module_ != nullptr) KvFreeModule(module_);
  }
  KvModule module_ = nullptr;
  StartFn start_ = nullptr;
  CallFn stop_ = nullptr, open_ = nullptr, close_ = nullptr;
};

TEST_F(GswModule, StartOpenCloseStopInOrder) {
  ASSERT_NE(start_, nullptr);
  ASSERT_NE(stop_, nullptr);
  ASSERT_NE(open_, nullptr);
  ASSERT_NE(close_, nullptr);
  // Ordinal 3 is not in the module's table, so its lookup must come back null.
  EXPECT_EQ(KvGetProcOrdinal(module_, 3), nullptr) << "only the listed ordinals are offered";

  // The order of these calls is the point: open needs a started server, and close and stop each
  // undo exactly one earlier call.
  EXPECT_EQ(open_(), -1) << "no session before the server starts";
  EXPECT_EQ(start_("", "C"), 0);
  EXPECT_EQ(open_(), 0);
  EXPECT_EQ(close_(), 0);
  // The session count never goes below zero, so the extra close answers -1 instead.
  EXPECT_EQ(close_(), -1) << "no second close of one session";
  EXPECT_EQ(stop_(), 0);
  EXPECT_EQ(stop_(), -1) << "not running any more";
}

}  // namespace

// ---- drawing --------------------------------------------------------------------

#include <gd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/gswdll32/gswdll32.h"

namespace {

using namespace kv::gsw;

// Casts the raw entry of an ordinal to the signature named by Fn; nothing checks that Fn matches
// the ordinal's argument list in gswdll32.h.
template <typename Fn>
Fn At(KvModule m, uint32_t ordinal) {
  return reinterpret_cast<Fn>(KvGetProcOrdinal(m, ordinal));
}

// Adds a temporary folder per test; every file a test writes is named through File so TearDown can
// delete it, and rmdir only removes the folder once it is empty.
class GswChart : public GswModule {
 protected:
  void SetUp() override {
    GswModule::SetUp();
    ASSERT_NE(module_, nullptr);
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/gswchartXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Names registered twice by the loops below are removed on the first pass; the second
    // std::remove fails without effect.
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
    GswModule::TearDown();
  }
  // Records the path for TearDown; the same name asked for again in a loop yields the same path.
  std::string File(const char* name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  // Opens a chart of width x height and gives it values, labels and legends.
  int32_t Open(int32_t width, int32_t height) {
    // Starting at a non-zero value lets the check below prove that the module wrote 0 into status.
    int32_t status = -7;
    const int32_t handle = At<OpenChartFn>(module_, kOrdOpenChart)(0, 0, 0, 0, width, height, 1000.0, 4595, 259, &status);
    EXPECT_EQ(status, 0);
    return handle;
  }
  // Only the format and the path vary; the other nine integers are passed as 0.
  int32_t Export(int32_t format, const std::string& path) {
    return At<ExportFn>(module_, kOrdExport)(0, 0, 0, 0, 0, 0, 0, 0, format, 0, path.c_str());
  }
  std::string dir_;
  std::vector<std::string> files_;
};

// Answers null when the file cannot be opened or libgd cannot read it; the caller owns the image
// and frees it with gdImageDestroy.
gdImagePtr ReadImage(const std::string& path, bool png) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return nullptr;
  gdImagePtr im = png ? gdImageCreateFromPng(in) : gdImageCreateFromBmp(in);
  std::fclose(in);
  return im;
}

bool IsWhite(gdImagePtr im, int x, int y) {
  // gdImageGetTrueColorPixel gives an RGB value for palette and true-colour images alike, so the
  // check works for both readers.
  const int c = gdImageGetTrueColorPixel(im, x, y);
  return gdTrueColorGetRed(c) == 255 && gdTrueColorGetGreen(c) == 255 && gdTrueColorGetBlue(c) == 255;
}

// Counts pixels of the first palette colour (the first series) in the image.
int FirstSeriesPixels(gdImagePtr im) {
  // Only an exact RGB match counts, so blended edge pixels of a shape are left out.
  int n = 0;
  for (int y = 0; y < gdImageSY(im); ++y) {
    for (int x = 0; x < gdImageSX(im); ++x) {
      const int c = gdImageGetTrueColorPixel(im, x, y);
      if (gdTrueColorGetRed(c) == 0x1f && gdTrueColorGetGreen(c) == 0x4e && gdTrueColorGetBlue(c) == 0xc8) ++n;
    }
  }
  return n;
}

TEST_F(GswChart, BarChartExportsBitmapOfTheOpenedSize) {
  EXPECT_EQ(At<DoubleFn>(module_, kOrdWidthBase)(), 960.0);
  EXPECT_EQ(At<DoubleFn>(module_, kOrdHeightBase)(), 1000.0);
  const int32_t handle = Open(320, 200);
  ASSERT_GT(handle, 0);
  const double values[] = {10, 40, 25};
  const char* labels[] = {"1.", "2.", "3."};
  const char* legends[] = {"1. /index.htm", "2. /a.htm", "3. /b.htm"};
  EXPECT_EQ(At<TextFn>(module_, kOrdTitle)("Requests"), 0);
  EXPECT_EQ(At<TextsFn>(module_, kOrdLabels)(3, labels), 0);
  EXPECT_EQ(At<ValuesFn>(module_, kOrdValues)(3, 1, values), 0);
  EXPECT_EQ(At<TextsFn>(module_, kOrdLegends)(3, legends), 0);
  // Style 3 is bars; flag 8 sets neither the stacked nor the sideways bit.
  EXPECT_EQ(At<StyleFn>(module_, kOrdStyle)(3, 8, 0), 0);
  const std::string bmp = File("c.bmp");
  ASSERT_EQ(Export(kExportBitmap, bmp), 0);
  gdImagePtr im = ReadImage(bmp, false);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(gdImageSX(im), 320);
  EXPECT_EQ(gdImageSY(im), 200);
  // The corner pixel lies outside the plot and shows the background.
  EXPECT_TRUE(IsWhite(im, 0, 0));
  EXPECT_GT(FirstSeriesPixels(im), 20) << "the first bar is drawn in the first series colour";
  gdImageDestroy(im);

  // Exported to memory: the bytes of the bitmap file, held until the next
  // such export or the chart's close.
  const unsigned char* data = nullptr;
  int32_t size = 0;
  // The memory export of the same chart must match, byte for byte, the file that export 99 just
  // wrote.
  ASSERT_EQ(At<ExportBitmapFn>(module_, kOrdExportBitmap)(&data, &size), 0);
  std::string file;
  {
    FILE* in = std::fopen(bmp.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    int c;
    while ((c = std::fgetc(in)) != EOF) file.push_back(static_cast<char>(c));
    std::fclose(in);
  }
  ASSERT_NE(data, nullptr);
  // Comparing with == inside EXPECT_TRUE keeps gtest from printing the binary bytes on failure;
  // the message gives both sizes instead.
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)) == file)
      << size << " bytes in memory, " << file.size() << " in the file";

  // The drawing file is a PNG of the same chart.
  const std::string drawing = File("c.wmf");
  // Format 2 writes a PNG whatever the file's extension, so it is read with the PNG reader.
  ASSERT_EQ(Export(kExportDrawing, drawing), 0);
  im = ReadImage(drawing, true);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(gdImageSX(im), 320);
  gdImageDestroy(im);
  EXPECT_EQ(At<HandleFn>(module_, kOrdCloseChart)(handle), 0);
  // The handle stops being valid after its first close.
  EXPECT_EQ(At<HandleFn>(module_, kOrdCloseChart)(handle), -1) << "closed once";
}

// A 24-bit row takes 3 x width bytes padded up to a multiple of 4: 201 gives 603 padded by 1 to
// 604, 202 gives 606+2, 203 gives 609+3 and 204 gives 612+0, so all four padding cases are
// covered.
TEST_F(GswChart, BitmapsAreLaidOutAsLibgdWritesThem) {
  // Every row padding: the exported bytes are what libgd's own bitmap writer
  // makes of the same pixels.
  for (int32_t width : {201, 202, 203, 204}) {
    SCOPED_TRACE(width);
    const int32_t handle = Open(width, 120);
    const double values[] = {3, 9, 4};
    ASSERT_EQ(At<ValuesFn>(module_, kOrdValues)(3, 1, values), 0);
    ASSERT_EQ(At<TextFn>(module_, kOrdTitle)("Pages"), 0);
    const unsigned char* data = nullptr;
    int32_t size = 0;
    ASSERT_EQ(At<ExportBitmapFn>(module_, kOrdExportBitmap)(&data, &size), 0);
    // The libgd reader takes a non-const pointer, hence the const_cast.
    gdImagePtr im = gdImageCreateFromBmpPtr(size, const_cast<unsigned char*>(data));
    ASSERT_NE(im, nullptr);
    int expectedSize = 0;
    // The last argument 0 asks libgd for an uncompressed bitmap; the buffer it answers must be
    // freed with gdFree.
    void* expected = gdImageBmpPtr(im, &expectedSize, 0);
    gdImageDestroy(im);
    // The sizes are compared first so memcmp never reads past either buffer.
    EXPECT_TRUE(expectedSize == size && std::memcmp(expected, data, static_cast<size_t>(size)) == 0);
    gdFree(expected);
    const std::string bmp = File("w.bmp");
    ASSERT_EQ(Export(kExportBitmap, bmp), 0);
    FILE* in = std::fopen(bmp.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::string file;
    int c;
    while ((c = std::fgetc(in)) != EOF) file.push_back(static_cast<char>(c));
    std::fclose(in);
    // The file export and the memory export of one chart must carry the same bytes.
    EXPECT_TRUE(file == std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)));
    At<HandleFn>(module_, kOrdCloseChart)(handle);
  }
}

TEST_F(GswChart, EveryStyleDrawsWithoutFault) {
  // Two series over three slots, one value being zero, so zero-sized segments are drawn too.
  const double values[] = {1, 2, 3, 4, 0, 6};  // 3 slots x 2 series
  // Each pair in gswdll32.h is covered; the flags mix the stacked (0x2000) and sideways (0x800)
  // bits with other bits, e.g. 0x2A08 = 0x2000 | 0x800 | 0x208.
  const struct { int32_t style, flags; } styles[] = {{3, 0x2008}, {4, 8}, {4, 0x408}, {1, 0x9800}, {2, 0x9800},
                                                     {8, 12},     {14, 12}, {13, 12}, {6, 0x200C}, {4, 0x2A08},
                                                     {3, 0xA08}};
  for (const auto& s : styles) {
    SCOPED_TRACE(s.style);
    const int32_t handle = Open(200, 150);
    ASSERT_EQ(At<ValuesFn>(module_, kOrdValues)(3, 2, values), 0);
    ASSERT_EQ(At<StyleFn>(module_, kOrdStyle)(s.style, s.flags, 0), 0);
    ASSERT_EQ(At<TextFn>(module_, kOrdValueAxis)("Hits"), 0);
    ASSERT_EQ(At<TextFn>(module_, kOrdItemAxis)("Hours"), 0);
    const std::string bmp = File("s.bmp");
    ASSERT_EQ(Export(kExportBitmap, bmp), 0);
    gdImagePtr im = ReadImage(bmp, false);
    ASSERT_NE(im, nullptr);
    // Only the presence of first-series pixels is checked, since pies, bars, lines and areas cover
    // very different areas.
    EXPECT_GT(FirstSeriesPixels(im), 0);
    gdImageDestroy(im);
    At<HandleFn>(module_, kOrdCloseChart)(handle);
  }
}

// The record of a drawn chart (KV_CHART_VALUES): where labels, points and
// ticks went.
struct DrawnRecord {
  // Horizontal positions, one per group; each label's x must be one of them.
  std::vector<int> points;
  // The x where each label was drawn, with the text that was drawn there.
  std::vector<std::pair<int, std::string>> labels;
  std::vector<std::string> ticks;
};

// A small reader of the fields the test needs from the record's one line.
DrawnRecord ReadRecord(const std::string& line) {
  // field finds "name":[ and answers the rest of the line after the bracket (the +4 skips two
  // quotes, the colon and the bracket); an absent field gives an empty string, so nothing is
  // parsed for it.
  DrawnRecord r;
  auto field = [&](const char* name) {
    const size_t at = line.find(std::string("\"") + name + "\":[");
    return at == std::string::npos ? std::string() : line.substr(at + std::strlen(name) + 4);
  };
  std::string p = field("points");
  // stoi reports how many characters it used, so i jumps past the number and then one comma; e.g.
  // "12,40]" yields 12 and 40 and the loop stops at the bracket.
  for (size_t i = 0; i < p.size() && p[i] != ']';) {
    size_t used = 0;
    r.points.push_back(std::stoi(p.substr(i), &used));
    i += used;
    if (p[i] == ',') ++i;
  }
  // Takes each text between a pair of double quotes, moving past one comma after each, until the
  // closing bracket.
  auto texts = [](const std::string& t, std::vector<std::string>* out) {
    size_t i = 0;
    while (i < t.size() && t[i] != ']') {
      const size_t open = t.find('"', i);
      const size_t close = t.find('"', open + 1);
      out->push_back(t.substr(open + 1, close - open - 1));
      i = close + 1;
      if (t[i] == ',') ++i;
    }
  };
  texts(field("ticks"), &r.ticks);
  std::string l = field("labelsDrawn");
  // Entries look like [57,"Jan 3"]: the x is read just after the opening bracket, the text between
  // the next quotes, and close+2 steps past the quote and the entry's closing bracket, giving (57,
  // "Jan 3").
  for (size_t i = 0; i < l.size() && l[i] == '[';) {
    size_t used = 0;
    const int x = std::stoi(l.substr(i + 1), &used);
    const size_t open = l.find('"', i);
    const size_t close = l.find('"', open + 1);
    r.labels.emplace_back(x, l.substr(open + 1, close - open - 1));
    i = close + 2;
    if (i < l.size() && l[i] == ',') ++i;
  }
  return r;
}

TEST_F(GswChart, LabelsStandWholeOnTheirPointsAndCountsHaveWholeTicks) {
  const std::string record = File("drawn.json");
  // With this variable set, the module writes the record of each drawn chart to this path, as the
  // checks below read it.
  setenv("KV_CHART_VALUES", record.c_str(), 1);
  std::vector<std::string> days;
  for (int d = 1; d <= 31; ++d) days.push_back("Jan " + std::to_string(d));
  std::vector<const char*> labels;
  // The c_str pointers stay valid because days is not changed again.
  for (const std::string& d : days) labels.push_back(d.c_str());
  std::vector<double> visits(31);
  // Values run 100 to 130 with a single spike of 703 at index 17, so 703 is the largest.
  for (int d = 0; d < 31; ++d) visits[d] = d == 17 ? 703 : 100 + d;
  const struct {
    int32_t style, flags;
  } kinds[] = {{6, 0x200C}, {13, 12}, {8, 12}, {3, 8}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.style);
    // The file is deleted before each kind so the whole file read below holds only this chart's
    // record.
    std::remove(record.c_str());
    const int32_t handle = Open(320, 200);
    ASSERT_EQ(At<TextsFn>(module_, kOrdLabels)(31, labels.data()), 0);
    ASSERT_EQ(At<ValuesFn>(module_, kOrdValues)(31, 1, visits.data()), 0);
    ASSERT_EQ(At<StyleFn>(module_, kOrdStyle)(k.style, k.flags, 0), 0);
    ASSERT_EQ(At<TextFn>(module_, kOrdValueAxis)("Visits"), 0);
    ASSERT_EQ(Export(kExportBitmap, File("l.bmp")), 0);
    // The record is read only after the close, since the records follow the closes.
    At<HandleFn>(module_, kOrdCloseChart)(handle);
    std::FILE* in = std::fopen(record.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::string line;
    for (int c; (c = std::fgetc(in)) != EOF;) line.push_back(static_cast<char>(c));
    std::fclose(in);
    const DrawnRecord r = ReadRecord(line);
    ASSERT_EQ(r.points.size(), 31u);
    // Not every label has to be drawn, but at least one must be.
    ASSERT_FALSE(r.labels.empty());
    std::set<std::string> seen;
    for (const auto& [x, text] : r.labels) {
      // Each drawn label must sit on a point, be one of the given labels in full, and appear only
      // once.
      EXPECT_NE(std::find(r.points.begin(), r.points.end(), x), r.points.end()) << text << " is off its point";
      EXPECT_NE(std::find(days.begin(), days.end(), text), days.end()) << text << " is cut";
      EXPECT_TRUE(seen.insert(text).second) << text << " drawn twice";
    }
    // Whole steps of 100, as many as reach 703.
    EXPECT_EQ(r.ticks, (std::vector<std::string>{"0", "100", "200", "300", "400", "500", "600", "700", "800"}));
  }
  unsetenv("KV_CHART_VALUES");
}

// Reads the record's one line of the last chart closed.
std::string LastRecordLine(const std::string& path) {
  // An absent file yields an empty string.
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

// The JSON strings of a record's field as UTF-8 (\u escapes decoded).
std::vector<std::string> RecordTexts(const std::string& line, const char* name) {
  std::vector<std::string> out;
  size_t i = line.find(std::string("\"") + name + "\":[");
  if (i == std::string::npos) return out;
  // Skips the two quotes, the colon and the bracket after the name.
  i += std::strlen(name) + 4;
  // Writes code point c as one to four UTF-8 bytes; e.g. 0x7FF becomes 0xDF 0xBF.
  auto put = [](std::string* s, uint32_t c) {
    if (c < 0x80) {
      *s += static_cast<char>(c);
    } else if (c < 0x800) {
      *s += static_cast<char>(0xC0 | (c >> 6));
      *s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *s += static_cast<char>(0xE0 | (c >> 12));
      *s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *s += static_cast<char>(0xF0 | (c >> 18));
      *s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *s += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  // Each pass reads one quoted string; the loop ends at the closing bracket, where no quote
  // follows.
  while (i < line.size() && line[i] == '"') {
    std::string text;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] != '\\') {
        text += line[i];
        continue;
      }
      ++i;
      if (line[i] != 'u') {
        // A backslash followed by anything other than u keeps just the following character.
        text += line[i];
        continue;
      }
      // The four hex digits after u are read, and i is left on the last of them so the loop's ++i
      // moves past.
      uint32_t c = static_cast<uint32_t>(std::stoul(line.substr(i + 1, 4), nullptr, 16));
      i += 4;
      if (c >= 0xD800 && c < 0xDC00 && line.compare(i + 1, 2, "\\u") == 0) {
        const uint32_t low = static_cast<uint32_t>(std::stoul(line.substr(i + 3, 4), nullptr, 16));
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        // Six more characters: the backslash, the u and the low half's four digits.
        i += 6;
      }
      put(&text, c);
    }
    out.push_back(text);
    // Steps past the closing quote and then one comma.
    ++i;
    if (i < line.size() && line[i] == ',') ++i;
  }
  return out;
}

// The value axis goes in the smallest round step (1, 2 or 5 x 10^n; whole
// for counts) of which at most eight reach the largest value.
TEST_F(GswChart, AxisStepsAreRoundAndFitTheLargestValue) {
  const std::string record = File("axis.json");
  setenv("KV_CHART_VALUES", record.c_str(), 1);
  const struct {
    std::vector<double> values;
    std::vector<std::string> ticks;
  } cases[] = {
      {{0.1, 0.05}, {"0.00", "0.02", "0.04", "0.06", "0.08", "0.10"}},
      {{0.003, 0.001}, {"0.0000", "0.0005", "0.0010", "0.0015", "0.0020", "0.0025", "0.0030"}},
      {{1.01, 0.5}, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0", "1.2"}},
      {{4379, 12}, {"0", "1,000", "2,000", "3,000", "4,000", "5,000"}},
      {{12500, 3}, {"0", "2,000", "4,000", "6,000", "8,000", "10,000", "12,000", "14,000"}},
      {{3, 1}, {"0", "1", "2", "3"}},
      {{0, 0}, {"0", "1"}},
      {{9, 2}, {"0", "2", "4", "6", "8", "10"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.values[0]);
    const int32_t handle = Open(320, 200);
    ASSERT_EQ(At<ValuesFn>(module_, kOrdValues)(2, 1, k.values.data()), 0);
    ASSERT_EQ(At<StyleFn>(module_, kOrdStyle)(3, 8, 0), 0);
    ASSERT_EQ(Export(kExportBitmap, File("a.bmp")), 0);
    At<HandleFn>(module_, kOrdCloseChart)(handle);
    // The file is not deleted between cases, so the case's record is the last line.
    EXPECT_EQ(RecordTexts(LastRecordLine(record), "ticks"), k.ticks);
  }
  unsetenv("KV_CHART_VALUES");
}

// Texts are UTF-8: the record tells them as given, a legend too long for
// its room is cut by whole characters with "..", and every script draws.
TEST_F(GswChart, TextsBeyondAsciiAreDrawnAndCutByCharacters) {
  const std::string record = File("utf8.json");
  setenv("KV_CHART_VALUES", record.c_str(), 1);
  const std::string longName = [] {
    std::string s;
    // Each character is two bytes in UTF-8, which the check on the cut legend below relies on.
    for (int i = 0; i < 60; ++i) s += "\xd0\xb6";  // "ж" sixty times
    return s;
  }();
  const std::vector<std::string> legends = {"1. caf\xc3\xa9", "2. stra\xc3\x9f" "e", "3. \xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbe\xd1\x81\xd1\x82\xd0\xb8",
                                            "4. \xe4\xb8\xad\xe6\x96\x87", "5. " + longName, "6. \xf0\x9f\x98\x80 x"};
  std::vector<const char*> pointers;
  for (const std::string& l : legends) pointers.push_back(l.c_str());
  const double values[] = {5, 4, 3, 2, 1, 1};
  const int32_t handle = Open(320, 200);
  ASSERT_EQ(At<ValuesFn>(module_, kOrdValues)(6, 1, values), 0);
  ASSERT_EQ(At<TextsFn>(module_, kOrdLegends)(6, pointers.data()), 0);
  ASSERT_EQ(At<TextFn>(module_, kOrdTitle)("\xd0\x9f\xd0\xbe\xd1\x81\xd0\xb5\xd1\x89\xd0\xb5\xd0\xbd\xd0\xb8\xd1\x8f \xe8\xa8\xaa\xe5\x95\x8f"), 0);
  // Style 1 is a pie, with the sideways bit among its flags.
  ASSERT_EQ(At<StyleFn>(module_, kOrdStyle)(1, 0x9800, 0), 0);
  const std::string bmp = File("u.bmp");
  ASSERT_EQ(Export(kExportBitmap, bmp), 0);
  At<HandleFn>(module_, kOrdCloseChart)(handle);
  const std::string line = LastRecordLine(record);
  // The record keeps the legends exactly as given, whatever their script.
  EXPECT_EQ(RecordTexts(line, "legends"), legends);
  const std::vector<std::string> drawn = RecordTexts(line, "legendsDrawn");
  ASSERT_EQ(drawn.size(), legends.size());
  // The first four legends fit their room and are drawn unchanged.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(drawn[i], legends[i]) << "short legends are drawn whole";
  const std::string& cut = drawn[4];
  ASSERT_GE(cut.size(), 5u);
  EXPECT_EQ(cut.substr(cut.size() - 2), "..");
  const std::string kept = cut.substr(0, cut.size() - 2);
  EXPECT_EQ(legends[4].compare(0, kept.size(), kept), 0) << "a prefix of the legend";
  // Without the three-byte "5. " prefix the kept part must have an even length, so no two-byte
  // character is split.
  EXPECT_EQ((kept.size() - 3) % 2, 0u) << "whole two-byte characters: " << kept;
  EXPECT_LT(kept.size(), legends[4].size());

  // Each of the title's scripts leaves ink in its half of the title line.
  gdImagePtr im = ReadImage(bmp, false);
  ASSERT_NE(im, nullptr);
  // Counts non-white pixels in rows 2 to 19 between x0 and x1; the two halves of the
  // 320-pixel-wide image are checked apart.
  auto inked = [&](int x0, int x1) {
    int n = 0;
    for (int y = 2; y < 20; ++y) {
      for (int x = x0; x < x1; ++x) n += IsWhite(im, x, y) ? 0 : 1;
    }
    return n;
  };
  EXPECT_GT(inked(0, 160), 20);
  EXPECT_GT(inked(160, 320), 20);
  gdImageDestroy(im);
  unsetenv("KV_CHART_VALUES");
}

// Charts exported by their handles on threads of their own while the next
// ones are set up: each thread's bytes are those of the same chart exported
// in line, and the records of the drawings follow the closes.
TEST_F(GswChart, ChartsExportedOnThreadsWhileTheNextAreSetUp) {
  const std::string record = File("drawn.json");
  setenv("KV_CHART_VALUES", record.c_str(), 1);
  auto exportOf = At<ExportBitmapOfFn>(module_, kOrdExportBitmapOf);
  ASSERT_NE(exportOf, nullptr);
  constexpr int kCharts = 6;
  // Width 300+i and the values make each chart differ, and the style alternates between bars and
  // lines, so a thread that exported the wrong chart would fail the comparison.
  auto setUp = [this](int i) {
    const int32_t handle = Open(300 + i, 160);
    const double values[] = {1.0 + i, 7, 3.5 * i, 2};
    EXPECT_EQ(At<ValuesFn>(module_, kOrdValues)(4, 1, values), 0);
    const std::string title = "Chart " + std::to_string(i);
    EXPECT_EQ(At<TextFn>(module_, kOrdTitle)(title.c_str()), 0);
    EXPECT_EQ(At<StyleFn>(module_, kOrdStyle)(i % 2 == 0 ? 3 : 6, 8, 0), 0);
    return handle;
  };
  auto bytes = [](const unsigned char* data, int32_t size) {
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  };
  // The first pass exports each chart on this thread, giving the reference bytes.
  std::vector<std::string> inLine(kCharts);
  for (int i = 0; i < kCharts; ++i) {
    const int32_t handle = setUp(i);
    const unsigned char* data = nullptr;
    int32_t size = 0;
    ASSERT_EQ(At<ExportBitmapFn>(module_, kOrdExportBitmap)(&data, &size), 0);
    inLine[i] = bytes(data, size);
    At<HandleFn>(module_, kOrdCloseChart)(handle);
  }
  // The first pass's records are discarded so that the file holds only the threaded pass's
  // records.
  std::remove(record.c_str());

  std::vector<int32_t> handles;
  std::vector<std::string> onThreads(kCharts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCharts; ++i) {
    handles.push_back(setUp(i));
    // The handle is copied into the lambda; each thread writes only its own slot of onThreads,
    // which is never resized while the threads run.
    threads.emplace_back([&onThreads, exportOf, bytes, i, handle = handles.back()] {
      const unsigned char* data = nullptr;
      int32_t size = 0;
      // On failure the slot stays empty and the comparison below fails.
      if (exportOf(handle, &data, &size) == 0) onThreads[i] = bytes(data, size);
    });
  }
  // Every thread is joined before any chart is closed, since nothing else may touch a chart while
  // its export runs.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kCharts; ++i) {
    EXPECT_TRUE(onThreads[i] == inLine[i]) << "chart " << i << ": " << onThreads[i].size() << " bytes";
    EXPECT_EQ(At<HandleFn>(module_, kOrdCloseChart)(handles[i]), 0);
  }
  std::ifstream in(record);
  std::string line;
  // One record per chart, in the order of the closes, which are 0 to 5 here.
  for (int i = 0; i < kCharts; ++i) {
    ASSERT_TRUE(std::getline(in, line)) << "no record of chart " << i;
    EXPECT_NE(line.find("\"title\":\"Chart " + std::to_string(i) + "\""), std::string::npos) << line.substr(0, 200);
  }
  EXPECT_FALSE(std::getline(in, line)) << "one record a chart";
  unsetenv("KV_CHART_VALUES");

  // Non-null data and size 5 show whether a refused call clears both outputs.
  const unsigned char* data = reinterpret_cast<const unsigned char*>("x");
  int32_t size = 5;
  EXPECT_EQ(exportOf(handles[0], &data, &size), -1) << "closed";
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);
  // Handle 0 is what a failed open answers, so it never names a chart.
  EXPECT_EQ(exportOf(0, &data, &size), -1) << "never opened";
  const int32_t open = setUp(0);
  // A null out-pointer is refused even for an open chart.
  EXPECT_EQ(exportOf(open, nullptr, &size), -1);
  EXPECT_EQ(exportOf(open, &data, nullptr), -1);
  At<HandleFn>(module_, kOrdCloseChart)(open);
}

TEST_F(GswChart, BadRequestsAreRefused) {
  int32_t status = 0;
  auto open = At<OpenChartFn>(module_, kOrdOpenChart);
  // A zero width is refused: handle 0 and status -1.
  EXPECT_EQ(open(0, 0, 0, 0, 0, 100, 1000.0, 0, 0, &status), 0);
  EXPECT_EQ(status, -1);
  // Without an open chart nothing is set or exported.
  EXPECT_EQ(At<TextFn>(module_, kOrdTitle)("x"), -1);
  // The only open in this test failed, so no chart is current here.
  EXPECT_EQ(Export(kExportBitmap, File("none.bmp")), -1);
  const unsigned char* data = reinterpret_cast<const unsigned char*>("x");
  int32_t size = 5;
  EXPECT_EQ(At<ExportBitmapFn>(module_, kOrdExportBitmap)(&data, &size), -1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(At<ExportBitmapFn>(module_, kOrdExportBitmap)(nullptr, &size), -1);

  // The width is drawn at kMaxChartSide, while the height of 50 stays as asked.
  const int32_t handle = Open(100000, 50);  // larger than the module draws
  const double one = 1;
  EXPECT_EQ(At<ValuesFn>(module_, kOrdValues)(-1, 1, &one), -1);
  // 65536 x 65536 is 2^32, beyond int32, so the count is refused.
  EXPECT_EQ(At<ValuesFn>(module_, kOrdValues)(1 << 16, 1 << 16, &one), -1);
  EXPECT_EQ(At<ValuesFn>(module_, kOrdValues)(2, 1, nullptr), -1);
  EXPECT_EQ(At<TextsFn>(module_, kOrdLegends)(2, nullptr), -1);
  const char* withNull[] = {"a", nullptr};
  // A null entry inside the array is accepted.
  EXPECT_EQ(At<TextsFn>(module_, kOrdLegends)(2, withNull), 0);
  EXPECT_EQ(Export(3, File("bad.bmp")), -1) << "unknown format";
  // The export does not make the missing folder; it answers -1.
  EXPECT_EQ(Export(kExportBitmap, dir_ + "/missing/c.bmp"), -1) << "folder does not exist";
  const std::string bmp = File("wide.bmp");
  ASSERT_EQ(Export(kExportBitmap, bmp), 0);
  gdImagePtr im = ReadImage(bmp, false);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(gdImageSX(im), kMaxChartSide);
  EXPECT_EQ(gdImageSY(im), 50);
  gdImageDestroy(im);
  At<HandleFn>(module_, kOrdCloseChart)(handle);
}

}  // namespace
