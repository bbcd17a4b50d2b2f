// GIF and JPEG pictures (a style's background and logo files) read from
// arbitrary bytes through the module's picture loader.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/vic32/vic32_image.h"

namespace {

// Keeps each run small: pictures whose declared sides hold more pixels are
// left out (only allocated by the decoder, never drawn).
constexpr uint64_t kMaxPixels = 1u << 20;

uint64_t GifPixels(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  return static_cast<uint64_t>(data[6] | data[7] << 8) * static_cast<uint64_t>(data[8] | data[9] << 8);
}

// The largest frame any start-of-frame segment declares.
uint64_t JpegPixels(const uint8_t* data, size_t size) {
  uint64_t most = 0;
  for (size_t i = 0; i + 9 < size; ++i) {
    if (data[i] != 0xFF) continue;
    const uint8_t marker = data[i + 1];
    if (marker < 0xC0 || marker > 0xCF || marker == 0xC4 || marker == 0xC8 || marker == 0xCC) continue;
    const uint64_t height = static_cast<uint64_t>(data[i + 5] << 8 | data[i + 6]);
    const uint64_t width = static_cast<uint64_t>(data[i + 7] << 8 | data[i + 8]);
    if (height * width > most) most = height * width;
  }
  return most;
}

const std::string& PicturePath() {
  static const std::string path = [] {
    char folder[] = "/tmp/picture_fuzz_XXXXXX";
    const char* made = mkdtemp(folder);
    if (made == nullptr) std::abort();
    return std::string(made) + "/picture";
  }();
  return path;
}

bool WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && done == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the reader; the rest is the file.
  const bool jpeg = (data[0] & 1) != 0;
  ++data;
  --size;
  if ((jpeg ? JpegPixels(data, size) : GifPixels(data, size)) > kMaxPixels) return 0;
  if (!WriteAll(PicturePath(), data, size)) std::abort();
  kv::vic::Image image{};
  const int32_t result = kv::vic::LoadPicture(PicturePath().c_str(), &image, jpeg);
  if (result == kv::vic::kVicOk) {
    // A picture read is whole: sides of at least one pixel and its pixels.
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) std::abort();
    if (image.bitCount != (jpeg ? 24 : 8)) std::abort();
    const auto* px = static_cast<const uint32_t*>(image.pixels);
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    for (size_t i = 0; i < count; ++i)
      if (px[i] > 0xFFFFFFu) std::abort();
  } else if (image.pixels != nullptr) {
    std::abort();  // a failed read leaves nothing behind
  }
  kv::vic::FreeImage(&image);
  return 0;
}
