// GIF streams of arbitrary pictures, read back with libgd: every pixel comes
// back as the colour it was given.
#include <gd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/vic32/gif_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is the number of colours less one, the next the width;
  // the rest are the pixels, row by row (a last row cut short is left out).
  if (size < 3) return 0;
  const int count = data[0] + 1;
  const int width = data[1] + 1;
  const int height = static_cast<int>((size - 2) / static_cast<size_t>(width));
  if (height == 0) return 0;
  std::vector<unsigned char> indexes(data + 2, data + 2 + static_cast<size_t>(width) * height);
  for (unsigned char& i : indexes) i = static_cast<unsigned char>(i % count);
  std::vector<uint32_t> colours(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) colours[i] = static_cast<uint32_t>(i) * 0x010203u & 0xFFFFFF;
  const std::vector<unsigned char> gif = kv::vic::EncodeGif(indexes.data(), width, height, colours.data(), count);
  if (gif.empty()) std::abort();
  gdImagePtr im = gdImageCreateFromGifPtr(static_cast<int>(gif.size()), const_cast<unsigned char*>(gif.data()));
  if (im == nullptr || gdImageSX(im) != width || gdImageSY(im) != height) std::abort();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int c = gdImageGetPixel(im, x, y);
      const uint32_t rgb = static_cast<uint32_t>(gdImageRed(im, c)) << 16 |
                           static_cast<uint32_t>(gdImageGreen(im, c)) << 8 | static_cast<uint32_t>(gdImageBlue(im, c));
      if (rgb != colours[indexes[static_cast<size_t>(y) * width + x]]) std::abort();
    }
  }
  gdImageDestroy(im);
  return 0;
}
