// The GIF stream of a palette picture, written the way libgd writes one
// (GIF87a, one image, no interlace, the colour table padded with black to a
// power of two, LZW codes in blocks of 254 bytes): the same pixels and
// colours give the same bytes, at a fraction of libgd's cost, which reads
// every pixel through a call.
#ifndef KV_VIC32_GIF_ENCODE_H
#define KV_VIC32_GIF_ENCODE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::vic {

// The stream of a width x height picture (both 1 to 65535) whose pixels are
// indexes into `colours` (0x00RRGGBB, 1 to 256 of them), row by row from
// the top. Empty when an argument is out of range or an index is not below
// `count`.
std::vector<unsigned char> EncodeGif(const unsigned char* indexes, int width, int height, const uint32_t* colours,
                                     int count);

}  // namespace kv::vic

#endif  // KV_VIC32_GIF_ENCODE_H
