// Where each record stands in a long reference list: an open-addressing
// table from record index to list position, built once a list is long.
#ifndef KV_LINKANALYSIS_REFINDEX_H
#define KV_LINKANALYSIS_REFINDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvla {

class RefIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  bool empty() const { return count_ == 0; }
  void clear() {
    std::vector<Slot>().swap(slots_);
    count_ = 0;
  }
  // The position of `key`, or kNone.
  uint32_t find(int32_t key) const {
    if (slots_.empty()) return kNone;
    for (size_t i = Home(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].pos == kNone) return kNone;
      if (slots_[i].key == key) return slots_[i].pos;
    }
  }
  // Adds a key that is not in the table yet; throws std::bad_alloc when it
  // cannot grow (the table is then as before).
  void insert(int32_t key, uint32_t pos) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Place(key, pos);
    ++count_;
  }

 private:
  struct Slot {
    int32_t key = 0;
    uint32_t pos = kNone;
  };
  size_t Home(int32_t key) const {
    return static_cast<size_t>((static_cast<uint32_t>(key) * 0x9E3779B1u) >> shift_) & (slots_.size() - 1);
  }
  void Place(int32_t key, uint32_t pos) {
    size_t i = Home(key);
    while (slots_[i].pos != kNone) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = Slot{key, pos};
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 32 : slots_.size() * 2);
    old.swap(slots_);
    uint32_t bits = 0;
    while ((size_t{1} << bits) < slots_.size()) ++bits;
    shift_ = 32 - bits;
    for (const Slot& s : old)
      if (s.pos != kNone) Place(s.key, s.pos);
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
  uint32_t shift_ = 32;
};

}  // namespace kvla

#endif
