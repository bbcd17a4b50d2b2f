// The image module as the engine reaches it: loaded by name from the program
// folder, its entries by name. Images are checked by decoding them again.
#include <gtest/gtest.h>

#include <gd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/module/module.h"
#include "platform/vic32/vic32.h"

namespace {

using namespace kv::vic;

// Each test gets a fresh load of the module, its eight entries resolved by name, and a folder of
// its own. Every path handed out by File is removed in TearDown, then the folder, then the module
// is unloaded. SetUp can stop at a failed assertion, and then the test body is skipped, which is
// why TearDown checks dir_ and module_ before using them.
class Vic32 : public testing::Test {
 protected:
  void SetUp() override {
    module_ = KvLoadModule("VIC32.DLL");
    ASSERT_NE(module_, nullptr) << "VIC32.so not found in the program folder";
    // The entries are cast to the function types from vic32.h. A name the module lacks gives null,
    // which the assertion below catches before any call.
    info_ = reinterpret_cast<BmpInfoFn>(KvGetProcAddress(module_, "bmpinfo"));
    alloc_ = reinterpret_cast<AllocImageFn>(KvGetProcAddress(module_, "allocimage"));
    load_ = reinterpret_cast<LoadBmpFn>(KvGetProcAddress(module_, "loadbmp"));
    gif_ = reinterpret_cast<SaveGifFn>(KvGetProcAddress(module_, "savegif"));
    jpg_ = reinterpret_cast<SaveJpgFn>(KvGetProcAddress(module_, "savejpg"));
    free_ = reinterpret_cast<FreeImageFn>(KvGetProcAddress(module_, "freeimage"));
    infoMem_ = reinterpret_cast<BmpInfoMemFn>(KvGetProcAddress(module_, "bmpinfomem"));
    loadMem_ = reinterpret_cast<LoadBmpMemFn>(KvGetProcAddress(module_, "loadbmpmem"));
    ASSERT_TRUE(info_ && alloc_ && load_ && gif_ && jpg_ && free_ && infoMem_ && loadMem_);
    // mkdtemp rewrites the six X's in place, so after the call `pattern` holds the name of the
    // folder it made.
    char pattern[] = "/tmp/vic32XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Files go first because rmdir removes only an empty folder. A name given to File twice, such
    // as "bad.bmp" in a loop, is listed twice; the second remove finds nothing, and its result is
    // ignored.
    for (const std::string& f : files_) std::remove(f.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
    if (module_ != nullptr) KvFreeModule(module_);
  }
  // Registers the path for removal and returns it. The file itself is made by whoever writes to
  // it.
  std::string File(const char* name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  // A 40 x 30 bitmap: red left half, blue right half, a green bottom row.
  std::string WriteBitmap(const char* name) {
    // The green line is drawn last over row 29, so the bottom row is green across both halves. The
    // picture holds three colours, so SaveGif can write it with its exact palette.
    gdImagePtr im = gdImageCreateTrueColor(40, 30);
    gdImageFilledRectangle(im, 0, 0, 19, 29, gdTrueColor(255, 0, 0));
    gdImageFilledRectangle(im, 20, 0, 39, 29, gdTrueColor(0, 0, 255));
    gdImageLine(im, 0, 29, 39, 29, gdTrueColor(0, 255, 0));
    const std::string path = File(name);
    FILE* out = std::fopen(path.c_str(), "wb");
    gdImageBmp(im, out, 0);
    std::fclose(out);
    gdImageDestroy(im);
    return path;
  }
  void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }

  KvModule module_ = nullptr;
  BmpInfoFn info_ = nullptr;
  AllocImageFn alloc_ = nullptr;
  LoadBmpFn load_ = nullptr;
  SaveGifFn gif_ = nullptr;
  SaveJpgFn jpg_ = nullptr;
  FreeImageFn free_ = nullptr;
  BmpInfoMemFn infoMem_ = nullptr;
  LoadBmpMemFn loadMem_ = nullptr;
  std::string dir_;
  std::vector<std::string> files_;
};

// Null when the file cannot be opened or libgd cannot decode it; otherwise the caller destroys the
// image.
gdImagePtr Decode(const std::string& path, bool gif) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return nullptr;
  gdImagePtr im = gif ? gdImageCreateFromGif(in) : gdImageCreateFromJpeg(in);
  std::fclose(in);
  return im;
}

// Colour near (r, g, b) within tolerance (JPEG is lossy).
void ExpectColour(gdImagePtr im, int x, int y, int r, int g, int b, int tolerance) {
  // A palette image holds an index that is looked up in its colour table, while a true-colour
  // image holds the colour itself. Each channel is taken the matching way.
  const int c = gdImageTrueColor(im) ? gdImageGetTrueColorPixel(im, x, y) : gdImageGetPixel(im, x, y);
  const int pr = gdImageTrueColor(im) ? gdTrueColorGetRed(c) : gdImageRed(im, c);
  const int pg = gdImageTrueColor(im) ? gdTrueColorGetGreen(c) : gdImageGreen(im, c);
  const int pb = gdImageTrueColor(im) ? gdTrueColorGetBlue(c) : gdImageBlue(im, c);
  EXPECT_NEAR(pr, r, tolerance) << x << "," << y;
  EXPECT_NEAR(pg, g, tolerance) << x << "," << y;
  EXPECT_NEAR(pb, b, tolerance) << x << "," << y;
}

// The GIF that libgd writes of `im`, which goes.
std::string LibgdGif(gdImagePtr im) {
  // Takes ownership of `im`, which is destroyed here. The buffer from gdImageGifPtr is copied out
  // and then released with gdFree.
  int size = 0;
  void* gif = gdImageGifPtr(im, &size);
  const std::string bytes(static_cast<const char*>(gif), static_cast<size_t>(size));
  gdFree(gif);
  gdImageDestroy(im);
  return bytes;
}

TEST_F(Vic32, BitmapBecomesGifAndJpeg) {
  const std::string bmp = WriteBitmap("chart.bmp");
  BitmapInfo info{};
  ASSERT_EQ(info_(bmp.c_str(), &info), kVicOk);
  EXPECT_EQ(info.width, 40);
  EXPECT_EQ(info.height, 30);
  EXPECT_EQ(info.bitCount, 24);
  Image image{};
  ASSERT_EQ(alloc_(&image, info.width, info.height, info.bitCount), kVicOk);
  ASSERT_EQ(load_(bmp.c_str(), &image), kVicOk);

  const std::string gifPath = File("chart.gif");
  ASSERT_EQ(gif_(gifPath.c_str(), &image), kVicOk);
  const std::string jpgPath = File("chart.jpg");
  ASSERT_EQ(jpg_(jpgPath.c_str(), &image, 50), kVicOk);
  free_(&image);
  EXPECT_EQ(image.pixels, nullptr);

  // The GIF holds the bitmap's three colours exactly, so its tolerance is 0. The JPEG at quality
  // 50 is allowed 40 on each channel.
  for (bool gif : {true, false}) {
    SCOPED_TRACE(gif ? "gif" : "jpeg");
    gdImagePtr im = Decode(gif ? gifPath : jpgPath, gif);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(gdImageSX(im), 40);
    EXPECT_EQ(gdImageSY(im), 30);
    const int tolerance = gif ? 0 : 40;
    ExpectColour(im, 5, 5, 255, 0, 0, tolerance);
    ExpectColour(im, 34, 5, 0, 0, 255, tolerance);
    if (gif) ExpectColour(im, 10, 29, 0, 255, 0, 0);
    gdImageDestroy(im);
  }
}

// The same bytes go through the path entries and the memory entries. The headers must agree field
// for field, and the 40 x 30 words of pixels byte for byte.
TEST_F(Vic32, BitmapBytesInMemoryReadAsTheFileDoes) {
  const std::string bmp = WriteBitmap("mem.bmp");
  std::vector<unsigned char> bytes;
  {
    FILE* in = std::fopen(bmp.c_str(), "rb");
    int c;
    while ((c = std::fgetc(in)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
  }
  // The memory entries take their size as a signed 32-bit count.
  const int32_t size = static_cast<int32_t>(bytes.size());
  BitmapInfo fromFile{}, fromMemory{};
  ASSERT_EQ(info_(bmp.c_str(), &fromFile), kVicOk);
  ASSERT_EQ(infoMem_(bytes.data(), size, &fromMemory), kVicOk);
  EXPECT_EQ(std::memcmp(&fromFile, &fromMemory, sizeof fromFile), 0);
  Image a{}, b{};
  ASSERT_EQ(alloc_(&a, 40, 30, 24), kVicOk);
  ASSERT_EQ(alloc_(&b, 40, 30, 24), kVicOk);
  ASSERT_EQ(load_(bmp.c_str(), &a), kVicOk);
  ASSERT_EQ(loadMem_(bytes.data(), size, &b), kVicOk);
  EXPECT_EQ(std::memcmp(a.pixels, b.pixels, 40 * 30 * sizeof(uint32_t)), 0);
  free_(&a);
  free_(&b);
}

// The bytes of a file.
std::string ReadBytes(const std::string& path) {
  std::string bytes;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return bytes;
  int c;
  while ((c = std::fgetc(in)) != EOF) bytes.push_back(static_cast<char>(c));
  std::fclose(in);
  return bytes;
}

// Widths 1 to 6 give rows of 3 to 18 bytes, which covers every padding of 0 to 3 bytes. Width 1
// also leaves only the row's last pixel, which DecodePlainBitmap reads byte by byte. The reference
// is libgd's own decoding of the same bytes.
TEST_F(Vic32, BitmapsDecodeAsLibgdDecodesThem) {
  // Every row padding, rows stored from the bottom and from the top.
  for (int width = 1; width <= 6; ++width) {
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(std::to_string(width) + (topDown ? " top down" : " bottom up"));
      const int height = 5;
      gdImagePtr drawn = gdImageCreateTrueColor(width, height);
      for (int y = 0; y < height; ++y) {
        // Channels stay below 256: x * 40 reaches 200, y * 50 reaches 200 and (x + y) * 17 reaches
        // 153.
        for (int x = 0; x < width; ++x) gdImageSetPixel(drawn, x, y, gdTrueColor(x * 40, y * 50, (x + y) * 17));
      }
      int size = 0;
      auto* written = static_cast<unsigned char*>(gdImageBmpPtr(drawn, &size, 0));
      gdImageDestroy(drawn);
      std::vector<unsigned char> bytes(written, written + size);
      gdFree(written);
      if (topDown) {
        // The row size rounded up to four bytes. For width 5 that is 15 bytes, and (15 + 3) / 4 *
        // 4 = 16.
        const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
        // Turning the rows upside down swaps row y with row height - 1 - y. For height 5 that is 0
        // with 4 and 1 with 3, and row 2 stays where it is. The rows start after the 54 bytes of
        // headers.
        for (int y = 0; y < height / 2; ++y) {
          std::swap_ranges(bytes.begin() + 54 + static_cast<long>(y * stride),
                           bytes.begin() + 54 + static_cast<long>((y + 1) * stride),
                           bytes.begin() + 54 + static_cast<long>((height - 1 - y) * stride));
        }
        // Offset 22 is the height field: 14 bytes of file header, then 8 into the information
        // header. A negative height marks rows stored from the top.
        const int32_t negative = -height;
        std::memcpy(bytes.data() + 22, &negative, 4);
      }
      gdImagePtr reference = gdImageCreateFromBmpPtr(size, bytes.data());
      ASSERT_NE(reference, nullptr);
      Image image{};
      ASSERT_EQ(alloc_(&image, width, height, 24), kVicOk);
      ASSERT_EQ(loadMem_(bytes.data(), size, &image), kVicOk);
      const auto* px = static_cast<const uint32_t*>(image.pixels);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const int c = gdImageGetTrueColorPixel(reference, x, y);
          const uint32_t expected = static_cast<uint32_t>(gdTrueColorGetRed(c) << 16 | gdTrueColorGetGreen(c) << 8 |
                                                          gdTrueColorGetBlue(c));
          EXPECT_EQ(px[y * width + x], expected) << x << "," << y;
        }
      }
      free_(&image);
      gdImageDestroy(reference);
    }
  }
}

TEST_F(Vic32, GifsHoldTheColoursInAscendingOrderOrAQuantisedPalette) {
  // An image of 256 colours is written with exactly those colours, in
  // ascending order; one of 300 is quantised by libgd. Both against the
  // files libgd makes when given the pixels one by one. The pixels change
  // colour at each pixel, or in runs of 1 to 13 pixels that go on across
  // the rows' ends (as the areas of a chart do), with a byte above the
  // colour that the picture does not hold.
  struct Case {
    int colours;
    bool runs;
  };
  for (const Case& c : {Case{3, false}, Case{256, false}, Case{300, false}, Case{3, true}, Case{256, true}}) {
    const int colours = c.colours;
    SCOPED_TRACE(std::to_string(colours) + (c.runs ? " in runs" : " scattered"));
    const int width = 40, height = 30;
    Image image{};
    ASSERT_EQ(alloc_(&image, width, height, 24), kVicOk);
    auto* px = static_cast<uint32_t*>(image.pixels);
    std::vector<uint32_t> rgbs(width * height);
    int run = 0, left = 1;
    for (int i = 0; i < width * height; ++i) {
      // `left` counts down the current run. When it reaches 0 the next run starts, 2, 3 and up to
      // 13 pixels long, then 1 after run 12. The runs ignore row ends.
      if (c.runs && --left == 0) left = ++run % 13 + 1;
      const uint32_t n = static_cast<uint32_t>(((c.runs ? run : i) * 7919) % colours);
      // The colours are counted from rgbs itself, because two values of n may give one colour
      // after the mask.
      rgbs[i] = (n * 2654435761u) & 0xFFFFFF;
      // In the run cases the top byte varies from pixel to pixel. The written GIF must still
      // match, so the module has to ignore that byte, as ToExactPalette's masks do.
      px[i] = rgbs[i] | (c.runs ? static_cast<uint32_t>(i & 0xFF) << 24 : 0);
    }
    std::vector<uint32_t> sorted(rgbs);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    gdImagePtr expected = nullptr;
    // At most 256 distinct colours: libgd is given them in ascending order and each pixel the
    // index of its colour. More than that: libgd quantises the true-colour picture, with the same
    // call SaveGif falls back to.
    if (sorted.size() <= 256) {
      expected = gdImageCreate(width, height);
      for (uint32_t rgb : sorted) gdImageColorAllocate(expected, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const uint32_t rgb = rgbs[y * width + x];
          gdImageSetPixel(expected, x, y,
                          static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), rgb) - sorted.begin()));
        }
      }
    } else {
      gdImagePtr full = gdImageCreateTrueColor(width, height);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const uint32_t rgb = rgbs[y * width + x];
          gdImageSetPixel(full, x, y, gdTrueColor(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
        }
      }
      expected = gdImageCreatePaletteFromTrueColor(full, 0, 256);
      gdImageDestroy(full);
    }
    const std::string expectedBytes = LibgdGif(expected);
    const std::string path = File("colours.gif");
    ASSERT_EQ(gif_(path.c_str(), &image), kVicOk);
    EXPECT_TRUE(ReadBytes(path) == expectedBytes);
    free_(&image);
  }
}

TEST_F(Vic32, GifsAreTheBytesLibgdWritesForPicturesOfEveryShape) {
  // Each picture against the file libgd writes from the same pixels set one
  // by one: one colour and every size of colour table; noise that fills the
  // code table many times over; long runs; a picture of mostly the first
  // colour, where libgd's table loses strings of it; a single pixel, a
  // column and a row.
  enum Pattern { kNoise, kRuns, kMostlyFirst, kOneColour };
  struct Case {
    int width, height, colours;
    Pattern pattern;
  };
  // The first cases set the extremes: a single pixel, a column and a row, and a one-colour
  // picture. The noise cases with 256 colours fill the 4096-code table many times over, and the 1
  // x 5000 runs case goes on through every row end.
  std::vector<Case> cases = {{1, 1, 1, kOneColour},    {1, 700, 2, kNoise},         {700, 1, 3, kNoise},
                             {300, 200, 1, kOneColour}, {640, 480, 2, kRuns},        {97, 61, 256, kNoise},
                             {400, 300, 256, kNoise},   {400, 300, 16, kMostlyFirst}, {500, 400, 2, kMostlyFirst},
                             {1, 5000, 256, kRuns}};
  // Counts on each side of a power of two give every colour table size. For example, 17 colours
  // take 5 bits, which is a table of 32 entries padded with black.
  for (int colours : {2, 3, 4, 5, 8, 9, 16, 17, 32, 33, 64, 65, 128, 129, 255, 256}) {
    cases.push_back({123, 77, colours, kNoise});
    cases.push_back({250, 90, colours, kRuns});
  }
  uint32_t seed = 12345;
  // A fixed seed makes the same pictures on every run. The low 8 bits of each state are dropped.
  auto random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.colours) +
                 " colours, pattern " + std::to_string(c.pattern));
    // The colours in ascending order, as the written picture holds them.
    std::vector<uint32_t> palette;
    // Colours are drawn until enough are distinct. The palette is kept sorted, the order the
    // module writes, so palette index i in libgd's picture is index i in the module's table.
    while (static_cast<int>(palette.size()) < c.colours) {
      palette.push_back(random() & 0xFFFFFF);
      std::sort(palette.begin(), palette.end());
      palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    }
    const int count = c.width * c.height;
    std::vector<int> indexes(count);
    int run = 0, colour = 0;
    for (int i = 0; i < count; ++i) {
      switch (c.pattern) {
        case kNoise:
          colour = static_cast<int>(random() % static_cast<uint32_t>(c.colours));
          break;
        case kRuns:
          // A new colour is drawn when the countdown runs out. It then holds for this pixel and
          // the next 0 to 299.
          if (run-- == 0) {
            run = static_cast<int>(random() % 300);
            colour = static_cast<int>(random() % static_cast<uint32_t>(c.colours));
          }
          break;
        case kMostlyFirst:
          // About one pixel in eight is drawn at random, and that draw may itself be 0. The long
          // strings of index 0 this makes give table keys of 0, which StringTable::Lookup treats
          // as empty once its first probe misses.
          colour = random() % 8 == 0 ? static_cast<int>(random() % static_cast<uint32_t>(c.colours)) : 0;
          break;
        case kOneColour:
          colour = c.colours - 1;
          break;
      }
      indexes[i] = colour;
    }
    // Every colour of the palette is in the picture, so that the picture
    // holds as many as the table does.
    for (int i = 0; i < c.colours && i < count; ++i) indexes[(i * 7919) % count] = i;

    Image image{};
    ASSERT_EQ(alloc_(&image, c.width, c.height, 24), kVicOk);
    auto* px = static_cast<uint32_t*>(image.pixels);
    gdImagePtr expected = gdImageCreate(c.width, c.height);
    for (uint32_t rgb : palette) gdImageColorAllocate(expected, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
    for (int i = 0; i < count; ++i) {
      px[i] = palette[indexes[i]];
      gdImageSetPixel(expected, i % c.width, i / c.width, indexes[i]);
    }
    const std::string expectedBytes = LibgdGif(expected);
    const std::string path = File("shape.gif");
    ASSERT_EQ(gif_(path.c_str(), &image), kVicOk);
    const std::string written = ReadBytes(path);
    // The sizes are compared first, so a mismatch reports both lengths before the whole-content
    // check fails.
    EXPECT_EQ(written.size(), expectedBytes.size());
    EXPECT_TRUE(written == expectedBytes);
    free_(&image);
  }
}

TEST_F(Vic32, BadInputIsRefused) {
  const std::string bmp = WriteBitmap("ok.bmp");
  Image image{};
  BitmapInfo info{};
  EXPECT_EQ(info_((dir_ + "/missing.bmp").c_str(), &info), kVicOpenFailed);
  // Sides outside 1 to kMaxImageSide are refused before any memory is allocated.
  EXPECT_EQ(alloc_(&image, 0, 10, 24), kVicBadArgument);
  EXPECT_EQ(alloc_(&image, kMaxImageSide + 1, 10, 24), kVicBadArgument);

  // A bitmap whose size differs from the image's.
  ASSERT_EQ(alloc_(&image, 41, 30, 24), kVicOk);
  EXPECT_EQ(load_(bmp.c_str(), &image), kVicSizeMismatch);
  free_(&image);

  // Headers: not a bitmap, cut short, absurd sides, a bad bit count.
  std::vector<unsigned char> good;
  {
    FILE* in = std::fopen(bmp.c_str(), "rb");
    int c;
    while ((c = std::fgetc(in)) != EOF) good.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
  }
  // Each case overwrites `bytes` at `offset` in a copy of the good file. The offsets used are 10
  // for the data offset, 18 for the width, 22 for the height and 28 for the bit count. "lowest
  // height" is the most negative 32-bit value; it is turned positive as a 64-bit number, 2^31,
  // which is far past the side limit. The data offset 4 falls inside the 54 bytes of headers.
  struct Case {
    const char* what;
    size_t offset;
    std::vector<unsigned char> bytes;
    size_t cut;  // 0 = keep the whole file
  } cases[] = {
      {"magic", 0, {'P', 'K'}, 0},
      {"short", 0, {}, 30},
      {"huge width", 18, {0xFF, 0xFF, 0xFF, 0x7F}, 0},
      {"negative width", 18, {0xF6, 0xFF, 0xFF, 0xFF}, 0},
      {"lowest height", 22, {0x00, 0x00, 0x00, 0x80}, 0},
      {"bit count", 28, {7, 0}, 0},
      {"data offset inside the headers", 10, {4, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = good;
    for (size_t i = 0; i < c.bytes.size(); ++i) bytes[c.offset + i] = c.bytes[i];
    if (c.cut != 0) bytes.resize(c.cut);
    const std::string path = File("bad.bmp");
    WriteBytes(path, bytes);
    // Each case must fail header parsing with kVicBadFormat, both from a file and from memory. The
    // loads are only held to not succeeding.
    EXPECT_EQ(info_(path.c_str(), &info), kVicBadFormat);
    EXPECT_EQ(infoMem_(bytes.data(), static_cast<int32_t>(bytes.size()), &info), kVicBadFormat);
    ASSERT_EQ(alloc_(&image, 40, 30, 24), kVicOk);
    EXPECT_NE(load_(path.c_str(), &image), kVicOk);
    EXPECT_NE(loadMem_(bytes.data(), static_cast<int32_t>(bytes.size()), &image), kVicOk);
    free_(&image);
  }
  EXPECT_EQ(infoMem_(nullptr, 100, &info), kVicBadArgument);
  // A negative size is refused as a bad argument before any bytes are read.
  EXPECT_EQ(infoMem_(good.data(), -1, &info), kVicBadArgument);
  ASSERT_EQ(alloc_(&image, 40, 30, 24), kVicOk);
  EXPECT_EQ(loadMem_(good.data(), -1, &image), kVicBadArgument);
  // Half the file keeps the headers valid, but there are too few rows for DecodePlainBitmap, so
  // the bytes go to libgd, which must also fail.
  EXPECT_NE(loadMem_(good.data(), static_cast<int32_t>(good.size() / 2), &image), kVicOk) << "pixel data cut off";
  free_(&image);

  // Pixel data cut off: refused, not read past the end.
  std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  const std::string cutPath = File("cut.bmp");
  WriteBytes(cutPath, cut);
  ASSERT_EQ(alloc_(&image, 40, 30, 24), kVicOk);
  EXPECT_NE(load_(cutPath.c_str(), &image), kVicOk);
  // Writing into a folder that does not exist fails and leaves nothing.
  EXPECT_EQ(gif_((dir_ + "/no/such.gif").c_str(), &image), kVicOpenFailed);
  // The quality is checked before any file is opened, so q.jpg is never made, and its removal in
  // TearDown finds nothing.
  EXPECT_EQ(jpg_(File("q.jpg").c_str(), &image, 101), kVicBadArgument);
  free_(&image);
  // The first call set pixels to null, so this one frees a null pointer.
  free_(&image);  // a second free is harmless
}

}  // namespace
