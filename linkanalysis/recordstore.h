// The page records of a crawl in memory. A record to be requested is held
// whole (the file's 1448-byte shape, which a worker copies, fills in and
// writes back). A record that is never requested (a link to a fragment, an
// outside link not followed, a syntax fault) only ever has a few of its words
// changed: it is held compactly, as its words and its host and path without
// their zero padding, and written out whole (byte for byte the same record)
// at the save. A documentation site links ten fragments for every page.
//
// Every access is made under DatabaseMutex, as with the plain array.
#ifndef KV_LINKANALYSIS_RECORDSTORE_H
#define KV_LINKANALYSIS_RECORDSTORE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "linkanalysis/chunkedarray.h"
#include "linkanalysis/linkdb.h"

namespace kvla {

// The words of a record from offset 1280 on: the same fields, in the same
// order, as PageRecord's.
struct RecordWords {
  int32_t index;
  int32_t inherited;
  int32_t flags;
  int32_t checkBits;
  int32_t reportClass;
  int32_t field1300;
  int32_t linkType;
  int32_t hash;
  int32_t contentLength;
  int32_t field1316;
  int32_t lastModified;
  int32_t firstRedirectStatus;
  int32_t redirectCount;
  uint32_t originalPath;
  uint32_t title;
  uint32_t metaText;
  uint32_t baseDir;
  uint32_t userName;
  uint32_t password;
  int32_t port;
  int32_t category;
  int32_t scannedBytes;
  int32_t elapsedMs;
  int32_t status;
  int32_t fields1376[6];
  int32_t socket;
  int32_t fields1404[2];
  uint32_t linkText;
  int32_t field1416;
  int32_t timeoutStatus;
  ReferenceBlock refs;
};
inline constexpr size_t kWordsAt = offsetof(PageRecord, index);
static_assert(sizeof(RecordWords) == sizeof(PageRecord) - kWordsAt);
static_assert(offsetof(RecordWords, linkText) == offsetof(PageRecord, linkText) - kWordsAt);
static_assert(offsetof(RecordWords, refs) == offsetof(PageRecord, refs) - kWordsAt);

class RecordStore {
 public:
  size_t size() const { return where_.size(); }
  bool empty() const { return where_.empty(); }
  // Room in the table of records (the whole and compact ones have room of
  // their own, grown as they are added).
  size_t capacity() const { return where_.capacity(); }
  void reserve(size_t n) { where_.reserve(n); }
  void clear() {
    where_.clear();
    whole_.clear();
    compact_.clear();
    paths_.clear();
    pathsUsed_ = 0;
    hosts_.clear();
    hostIds_.clear();
    lastHost_ = 0;
  }
  void shrink_to_fit() {}

  // Appends a copy of `rec`, held compactly when `compact` and its host and
  // path end in zeros (as a new record's do). Throws std::bad_alloc, the
  // store unchanged.
  void push_back(const PageRecord& rec, bool compact) {
    where_.reserve(where_.size() + 1);
    if (compact && Compactable(rec)) {
      compact_.reserve(compact_.size() + 1);
      Compact c = MakeCompact(rec);
      compact_.emplace_back(c);
      where_.emplace_back(kCompactBit | static_cast<uint32_t>(compact_.size() - 1));
    } else {
      whole_.reserve(whole_.size() + 1);
      whole_.emplace_back(rec);
      where_.emplace_back(static_cast<uint32_t>(whole_.size() - 1));
    }
  }

  bool IsCompact(size_t i) const { return (where_[i] & kCompactBit) != 0; }

  // Calls f with the record's PageRecord (a whole one) or RecordWords (a
  // compact one): for code that reads or changes words only.
  template <typename F>
  decltype(auto) Visit(size_t i, F&& f) {
    const uint32_t w = where_[i];
    if (w & kCompactBit) return f(compact_[w & ~kCompactBit].words);
    return f(whole_[w]);
  }
  template <typename F>
  decltype(auto) Visit(size_t i, F&& f) const {
    const uint32_t w = where_[i];
    if (w & kCompactBit) return f(compact_[w & ~kCompactBit].words);
    return f(whole_[w]);
  }
  int32_t Flags(size_t i) const {
    return Visit(i, [](const auto& r) { return r.flags; });
  }
  std::string_view Host(size_t i) const {
    const uint32_t w = where_[i];
    if (w & kCompactBit) return hosts_[compact_[w & ~kCompactBit].host];
    const PageRecord& r = whole_[w];
    return {r.host, strnlen(r.host, sizeof r.host)};
  }
  std::string_view Path(size_t i) const {
    const uint32_t w = where_[i];
    if (w & kCompactBit) {
      const Compact& c = compact_[w & ~kCompactBit];
      return {&paths_[c.pathAt / kPathChunk][c.pathAt % kPathChunk], c.pathSize};
    }
    const PageRecord& r = whole_[w];
    return {r.path, strnlen(r.path, sizeof r.path)};
  }
  // The whole record, copied.
  void Load(size_t i, PageRecord* out) const {
    const uint32_t w = where_[i];
    if (!(w & kCompactBit)) {
      *out = whole_[w];
      return;
    }
    const Compact& c = compact_[w & ~kCompactBit];
    std::memset(out->host, 0, sizeof out->host + sizeof out->path);
    const std::string_view host = hosts_[c.host], path = Path(i);
    std::memcpy(out->host, host.data(), host.size());
    std::memcpy(out->path, path.data(), path.size());
    std::memcpy(reinterpret_cast<unsigned char*>(out) + kWordsAt, &c.words, sizeof c.words);
  }
  // The record to read: a whole one where it is, a compact one copied into
  // `scratch`.
  const PageRecord& Peek(size_t i, PageRecord* scratch) const {
    const uint32_t w = where_[i];
    if (!(w & kCompactBit)) return whole_[w];
    Load(i, scratch);
    return *scratch;
  }
  // Replaces the record; a compact one stays compact while it can.
  void Store(size_t i, const PageRecord& rec) {
    const uint32_t w = where_[i];
    if (!(w & kCompactBit)) {
      whole_[w] = rec;
      return;
    }
    Compact& c = compact_[w & ~kCompactBit];
    const std::string_view host(rec.host, strnlen(rec.host, sizeof rec.host));
    const std::string_view path(rec.path, strnlen(rec.path, sizeof rec.path));
    if (Compactable(rec) && host == hosts_[c.host] && path == Path(i)) {
      std::memcpy(&c.words, reinterpret_cast<const unsigned char*>(&rec) + kWordsAt, sizeof c.words);
      return;
    }
    MakeWhole(i, rec);
  }
  // The record as an array element, for readers that rarely look at one: a
  // compact record is made whole first.
  PageRecord& operator[](size_t i) {
    if (IsCompact(i)) {
      PageRecord rec;
      Load(i, &rec);
      MakeWhole(i, rec);
    }
    return whole_[where_[i]];
  }
  PageRecord& back() { return (*this)[size() - 1]; }
  // Asks for the lines a look-up of record i will read.
  void Prefetch(size_t i) const {
    const uint32_t w = where_[i];
    if (w & kCompactBit) {
      const Compact& c = compact_[w & ~kCompactBit];
      __builtin_prefetch(&c);
      __builtin_prefetch(&paths_[c.pathAt / kPathChunk][c.pathAt % kPathChunk]);
      return;
    }
    const PageRecord& r = whole_[w];
    __builtin_prefetch(r.host);
    __builtin_prefetch(r.path);
    __builtin_prefetch(&r.linkType);
    __builtin_prefetch(&r.port);
    __builtin_prefetch(&r.linkText);
  }

  // Range-for over the records (made whole as they are read).
  class Iterator {
   public:
    Iterator(RecordStore* store, size_t i) : store_(store), i_(i) {}
    PageRecord& operator*() const { return (*store_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return i_ != other.i_; }

   private:
    RecordStore* store_;
    size_t i_;
  };
  Iterator begin() { return Iterator(this, 0); }
  Iterator end() { return Iterator(this, size()); }

 private:
  static constexpr uint32_t kCompactBit = 0x80000000u;
  static constexpr size_t kPathChunk = size_t{1} << 18;
  struct Compact {
    RecordWords words;
    uint64_t pathAt;
    uint32_t host;
    uint16_t pathSize;
  };

  // Whether the host and path hold nothing after their texts' ends.
  static bool Compactable(const PageRecord& rec) {
    static constexpr char kZeros[sizeof rec.path] = {};
    auto zeros = [](const char* text, size_t size) {
      const size_t n = strnlen(text, size);
      return n < size && std::memcmp(text + n, kZeros, size - n) == 0;
    };
    return zeros(rec.host, sizeof rec.host) && zeros(rec.path, sizeof rec.path);
  }
  Compact MakeCompact(const PageRecord& rec) {
    Compact c{};
    std::memcpy(&c.words, reinterpret_cast<const unsigned char*>(&rec) + kWordsAt, sizeof c.words);
    const std::string_view path(rec.path, strnlen(rec.path, sizeof rec.path));
    const std::string_view hostText(rec.host, strnlen(rec.host, sizeof rec.host));
    // Most records name the host the one before named.
    if (lastHost_ < hosts_.size() && hosts_[lastHost_] == hostText) {
      c.host = lastHost_;
    } else {
      const std::string host(hostText);
      auto it = hostIds_.find(host);
      if (it == hostIds_.end()) {
        hosts_.push_back(host);
        try {
          it = hostIds_.emplace(host, static_cast<uint32_t>(hosts_.size() - 1)).first;
        } catch (...) {
          hosts_.pop_back();
          throw;
        }
      }
      c.host = lastHost_ = it->second;
    }
    // A path never spans two chunks, and never ends where its chunk does
    // (where it starts must lie inside a chunk, even when it is empty).
    const size_t end = paths_.size() * kPathChunk;
    if (pathsUsed_ + path.size() >= end) {
      paths_.push_back(std::make_unique_for_overwrite<char[]>(kPathChunk));
      pathsUsed_ = end;
    }
    std::memcpy(&paths_[pathsUsed_ / kPathChunk][pathsUsed_ % kPathChunk], path.data(), path.size());
    c.pathAt = pathsUsed_;
    c.pathSize = static_cast<uint16_t>(path.size());
    pathsUsed_ += path.size();
    return c;
  }
  // Holds record i whole from now on (the compact copy is left unused).
  void MakeWhole(size_t i, const PageRecord& rec) {
    whole_.reserve(whole_.size() + 1);
    whole_.emplace_back(rec);
    where_[i] = static_cast<uint32_t>(whole_.size() - 1);
  }

  ChunkedArray<uint32_t> where_;
  ChunkedArray<PageRecord> whole_;
  ChunkedArray<Compact> compact_;
  std::vector<std::unique_ptr<char[]>> paths_;
  size_t pathsUsed_ = 0;
  std::vector<std::string> hosts_;
  std::unordered_map<std::string, uint32_t> hostIds_;
  uint32_t lastHost_ = 0;
};

}  // namespace kvla

#endif
