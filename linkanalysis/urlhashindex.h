// The records of a crawl by the hash of their URL: an open-addressing table
// of (hash, record index) pairs, where several records may share a hash. A
// look-up reads one or two cache lines of pairs instead of walking a chain
// of nodes, which matters under the database lock, where every link of every
// page is looked up.
#ifndef KV_LINKANALYSIS_URLHASHINDEX_H
#define KV_LINKANALYSIS_URLHASHINDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvla {

class UrlHashIndex {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  void clear() {
    std::vector<Slot>().swap(slots_);
    count_ = 0;
  }
  // Adds a record under its hash; throws std::bad_alloc when the table
  // cannot grow (it is then as before).
  void insert(int32_t hash, int32_t index) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Place(Slot{hash, index});
    ++count_;
  }
  // Takes a record out again (one that is not in the table is no change).
  void erase(int32_t hash, int32_t index) {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    size_t i = Home(hash);
    for (; slots_[i].index != kFree; i = (i + 1) & mask)
      if (slots_[i].hash == hash && slots_[i].index == index) break;
    if (slots_[i].index == kFree) return;
    // Moves back each later pair of the run that may stand in the hole, so
    // that no look-up stops short of it.
    for (size_t j = (i + 1) & mask; slots_[j].index != kFree; j = (j + 1) & mask) {
      const size_t home = Home(slots_[j].hash);
      if (((j - home) & mask) >= ((j - i) & mask)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i].index = kFree;
    --count_;
  }
  // The newest (highest) record index under `hash` that `match` accepts, or
  // -1: of records that name one URL the one made last answers.
  template <typename Match>
  int32_t findNewest(int32_t hash, Match&& match) const {
    if (slots_.empty()) return -1;
    int32_t found = -1;
    for (size_t i = Home(hash);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.index == kFree) return found;
      if (s.hash == hash && s.index > found && match(s.index)) found = s.index;
    }
  }
  // The newest record under `hash` whatever its URL, or -1: the one a
  // look-up will most likely answer, to ask for its lines ahead.
  int32_t firstUnder(int32_t hash) const {
    if (slots_.empty()) return -1;
    int32_t found = -1;
    for (size_t i = Home(hash);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.index == kFree) return found;
      if (s.hash == hash && s.index > found) found = s.index;
    }
  }
  // Asks for the cache line where a look-up of `hash` starts.
  void prefetch(int32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(hash)]);
  }

 private:
  static constexpr int32_t kFree = -1;
  struct Slot {
    int32_t hash = 0;
    int32_t index = kFree;
  };
  size_t Home(int32_t hash) const {
    return static_cast<size_t>((static_cast<uint32_t>(hash) * 0x9E3779B1u) >> shift_) & (slots_.size() - 1);
  }
  void Place(Slot slot) {
    size_t i = Home(slot.hash);
    while (slots_[i].index != kFree) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = slot;
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 1024 : slots_.size() * 2);
    old.swap(slots_);
    uint32_t bits = 0;
    while ((size_t{1} << bits) < slots_.size()) ++bits;
    shift_ = 32 - bits;
    for (const Slot& s : old)
      if (s.index != kFree) Place(s);
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
  uint32_t shift_ = 32;
};

}  // namespace kvla

#endif
