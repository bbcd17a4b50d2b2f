// An array that grows a chunk at a time and never moves what it holds: a
// crawl of hundreds of thousands of records adds room for the next ones
// without copying (and for a while holding twice) the ones it has.
#ifndef KV_LINKANALYSIS_CHUNKEDARRAY_H
#define KV_LINKANALYSIS_CHUNKEDARRAY_H

#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kvla {

template <typename T, size_t kChunk = 1024>
class ChunkedArray {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return chunks_.size() * kChunk; }
  // Makes room for n elements; throws std::bad_alloc (keeping what it
  // holds) when it cannot.
  void reserve(size_t n) {
    if (n <= capacity()) return;
    chunks_.reserve((n + kChunk - 1) / kChunk);
    while (capacity() < n) {
      // Plain records are not zero-filled ahead: every one is written
      // whole when it is added, and a chunk's pages are only touched then.
      if constexpr (std::is_trivially_default_constructible_v<T>)
        chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
      else
        chunks_.push_back(std::make_unique<T[]>(kChunk));
    }
  }
  // Drops the elements and their room.
  void clear() {
    chunks_.clear();
    size_ = 0;
  }
  void shrink_to_fit() {
    chunks_.resize((size_ + kChunk - 1) / kChunk);
    chunks_.shrink_to_fit();
  }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    reserve(size_ + 1);
    T& slot = (*this)[size_];
    slot = T(std::forward<Args>(args)...);
    ++size_;
    return slot;
  }
  void push_back(const T& value) { emplace_back(value); }
  T& operator[](size_t i) { return chunks_[i / kChunk][i % kChunk]; }
  const T& operator[](size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  template <typename Array, typename Value>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;
    Iterator(Array* array, size_t i) : array_(array), i_(i) {}
    Value& operator*() const { return (*array_)[i_]; }
    Value* operator->() const { return &(*array_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }
    bool operator!=(const Iterator& other) const { return i_ != other.i_; }

   private:
    Array* array_;
    size_t i_;
  };
  auto begin() { return Iterator<ChunkedArray, T>(this, 0); }
  auto end() { return Iterator<ChunkedArray, T>(this, size_); }
  auto begin() const { return Iterator<const ChunkedArray, const T>(this, 0); }
  auto end() const { return Iterator<const ChunkedArray, const T>(this, size_); }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

}  // namespace kvla

#endif
