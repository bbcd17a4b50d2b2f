#include "platform/vic32/gif_encode.h"

#include <algorithm>
#include <memory>

namespace kv::vic {

namespace {

// LZW codes are at most 12 bits wide: 4096 codes before the table is
// cleared.
constexpr int kMaxCodeBits = 12;
constexpr unsigned kMaxCodes = 1u << kMaxCodeBits;
// The table of strings seen is an open hash of this many slots, probed
// from (pixel << 4) ^ prefix and then backwards by a second step. Which
// string a slot holds decides nothing but where a later search stops: the
// table and its probing follow libgd's, so that a string's code is found,
// or missed, exactly where libgd finds or misses it (see Lookup).
constexpr int kSlots = 5003;
constexpr int kSlotShift = 4;

// Bits a pixel for `count` colours: the colour table holds 2^bits.
int BitsFor(int count) {
  int bits = 1;
  while ((1 << bits) < count) ++bits;
  return bits;
}

void PutWord(std::vector<unsigned char>* out, int value) {
  out->push_back(static_cast<unsigned char>(value & 0xFF));
  out->push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

// Codes packed from the lowest bit up into sub-blocks of 254 bytes, each
// after its length.
class CodePacker {
 public:
  explicit CodePacker(std::vector<unsigned char>* out) : out_(out) {}
  void Put(unsigned code, int bits) {
    pending_ |= uint64_t{code} << pendingBits_;
    pendingBits_ += bits;
    while (pendingBits_ >= 8) {
      Byte(static_cast<unsigned char>(pending_ & 0xFF));
      pending_ >>= 8;
      pendingBits_ -= 8;
    }
  }
  // The last bits, in a byte of their own, and the last block.
  void Finish() {
    if (pendingBits_ > 0) Byte(static_cast<unsigned char>(pending_ & 0xFF));
    pending_ = 0;
    pendingBits_ = 0;
    if (used_ > 0) Flush();
  }

 private:
  void Byte(unsigned char byte) {
    block_[used_++] = byte;
    if (used_ == kBlock) Flush();
  }
  void Flush() {
    out_->push_back(static_cast<unsigned char>(used_));
    out_->insert(out_->end(), block_, block_ + used_);
    used_ = 0;
  }
  static constexpr int kBlock = 254;
  std::vector<unsigned char>* out_;
  uint64_t pending_ = 0;
  int pendingBits_ = 0;
  unsigned char block_[kBlock];
  int used_ = 0;
};

// The string table: for each slot the string's key ((pixel << 12) + prefix
// code, -1 for an empty slot) and its code.
struct StringTable {
  int32_t keys[kSlots];
  uint16_t codes[kSlots];
  void Clear() { std::fill(keys, keys + kSlots, -1); }
  // The slot holding `key`, or (found false) the slot a new string goes to.
  // A slot whose key is 0 (pixel 0 after the code of pixel 0) is taken as
  // empty once the first probe has missed: the string in it is then given a
  // new code there and forgotten, as libgd does.
  int Lookup(unsigned pixel, unsigned prefix, int32_t key, bool* found) const {
    int slot = static_cast<int>((pixel << kSlotShift) ^ prefix);
    *found = keys[slot] == key;
    if (*found || keys[slot] < 0) return slot;
    const int step = slot == 0 ? 1 : kSlots - slot;
    for (;;) {
      slot -= step;
      if (slot < 0) slot += kSlots;
      if (keys[slot] == key) {
        *found = true;
        return slot;
      }
      if (keys[slot] <= 0) return slot;
    }
  }
};

}  // namespace

std::vector<unsigned char> EncodeGif(const unsigned char* indexes, int width, int height, const uint32_t* colours,
                                     int count) {
  if (indexes == nullptr || colours == nullptr || width < 1 || width > 0xFFFF || height < 1 || height > 0xFFFF ||
      count < 1 || count > 256) {
    return {};
  }
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const int bits = BitsFor(count);
  const int tableSize = 1 << bits;
  std::vector<unsigned char> out;
  out.reserve(13 + 3 * static_cast<size_t>(tableSize) + 11 + pixels / 8 + 64);

  // The screen: its sides, a colour table of 2^bits colours at `bits` bits
  // of colour resolution, background colour 0.
  static constexpr unsigned char kMagic[] = {'G', 'I', 'F', '8', '7', 'a'};
  out.insert(out.end(), kMagic, kMagic + sizeof kMagic);
  PutWord(&out, width);
  PutWord(&out, height);
  out.push_back(static_cast<unsigned char>(0x80 | (bits - 1) << 4 | (bits - 1)));
  out.push_back(0);
  out.push_back(0);
  for (int i = 0; i < tableSize; ++i) {
    const uint32_t rgb = i < count ? colours[i] : 0;
    out.push_back(static_cast<unsigned char>(rgb >> 16));
    out.push_back(static_cast<unsigned char>(rgb >> 8));
    out.push_back(static_cast<unsigned char>(rgb));
  }
  // The image: at 0,0, the screen's size, not interlaced.
  out.push_back(',');
  PutWord(&out, 0);
  PutWord(&out, 0);
  PutWord(&out, width);
  PutWord(&out, height);
  out.push_back(0);
  const int rootBits = bits <= 1 ? 2 : bits;
  out.push_back(static_cast<unsigned char>(rootBits));

  // LZW: the clear code first; a code's width grows once the code written
  // leaves the next free code past the width's largest; when the table is
  // full the clear code is written at its width and the width starts again.
  const int firstBits = rootBits + 1;
  const unsigned clearCode = 1u << rootBits;
  const unsigned endCode = clearCode + 1;
  int codeBits = firstBits;
  unsigned largest = (1u << codeBits) - 1;
  unsigned nextCode = clearCode + 2;
  bool cleared = false;
  CodePacker packer(&out);
  auto put = [&](unsigned code) {
    packer.Put(code, codeBits);
    if (cleared) {
      codeBits = firstBits;
      largest = (1u << codeBits) - 1;
      cleared = false;
    } else if (nextCode > largest) {
      ++codeBits;
      largest = codeBits == kMaxCodeBits ? kMaxCodes : (1u << codeBits) - 1;
    }
  };
  auto table = std::make_unique<StringTable>();
  table->Clear();

  const auto limit = static_cast<unsigned>(count);
  unsigned prefix = indexes[0];
  if (prefix >= limit) return {};
  put(clearCode);
  for (size_t p = 1; p < pixels; ++p) {
    const unsigned pixel = indexes[p];
    if (pixel >= limit) return {};
    const auto key = static_cast<int32_t>((pixel << kMaxCodeBits) + prefix);
    bool found = false;
    const int slot = table->Lookup(pixel, prefix, key, &found);
    if (found) {
      prefix = table->codes[slot];
      continue;
    }
    put(prefix);
    prefix = pixel;
    if (nextCode < kMaxCodes) {
      table->codes[slot] = static_cast<uint16_t>(nextCode++);
      table->keys[slot] = key;
    } else {
      table->Clear();
      nextCode = clearCode + 2;
      cleared = true;
      put(clearCode);
    }
  }
  put(prefix);
  put(endCode);
  packer.Finish();

  out.push_back(0);  // no more blocks
  out.push_back(';');
  return out;
}

}  // namespace kv::vic
