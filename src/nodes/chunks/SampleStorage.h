// The storage of a chunk's samples: big stores in kept huge-page memory, runs of records copied in as one block.
#pragma once

#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <vector>

#include "foundation/platform/KeptStores.h"

namespace vexal {

/// A record whose storage the vector makes room for but leaves unwritten: its bytes are copied
/// in right after, for a whole run of records at once.
template <typename T>
struct UnwrittenRecord {
  static_assert(std::is_trivially_copyable_v<T>);

  /// A default record, for code that assigns it to one already in place before the copy.
  operator T() const noexcept { return T(); }
};

/// The allocator of sample storage: the process's kept stores (a store of a huge page and more is
/// mapped on its own and, once given back, kept for the next stores, as are a few of a mid size), so a
/// poll writes its samples into memory the last poll's samples left warm instead of fresh pages, which
/// the system clears one by one as they are first written. Receive stores share the same kept stores.
/// Records made room for as unwritten are left as they are, for a block copy right after.
template <typename T>
class SampleAllocator : public platform::KeptStoreAllocator<T> {
 public:
  SampleAllocator() = default;
  template <typename U>
  SampleAllocator(const SampleAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U*, UnwrittenRecord<U>) noexcept {}

  template <typename U>
  bool operator==(const SampleAllocator<U>&) const noexcept {
    return true;
  }
};

/// The samples of a chunk.
template <typename T>
using SampleVector = std::vector<T, SampleAllocator<T>>;

/// Counts through a run of unwritten records, for a vector to make room for them in one insert.
template <typename T>
class UnwrittenRecords {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = UnwrittenRecord<T>;

  explicit UnwrittenRecords(difference_type index) : index_(index) {}

  UnwrittenRecord<T> operator*() const { return {}; }
  UnwrittenRecords& operator++() {
    ++index_;
    return *this;
  }
  UnwrittenRecords& operator--() {
    --index_;
    return *this;
  }
  UnwrittenRecords& operator+=(difference_type n) {
    index_ += n;
    return *this;
  }
  difference_type operator-(const UnwrittenRecords& other) const { return index_ - other.index_; }
  bool operator==(const UnwrittenRecords& other) const { return index_ == other.index_; }
  bool operator!=(const UnwrittenRecords& other) const { return index_ != other.index_; }

 private:
  difference_type index_;
};

/// Grows the storage of `samples` to hold at least `capacity` records without changing them. Records
/// that are trivially copyable move to the new storage as one block copy: the vector's own growth
/// moves them one by one, which a chunk draining a backlog of tens of megabytes feels.
template <typename T>
void reserveSamples(SampleVector<T>& samples, std::size_t capacity) {
  if (capacity <= samples.capacity()) return;
  if constexpr (std::is_trivially_copyable_v<T>) {
    SampleVector<T> grown;
    grown.reserve(capacity);
    const std::size_t size = samples.size();
    if (size > 0) {
      grown.insert(grown.end(), UnwrittenRecords<T>(0), UnwrittenRecords<T>(static_cast<std::ptrdiff_t>(size)));
      std::memcpy(static_cast<void*>(grown.data()), samples.data(), size * sizeof(T));
    }
    samples.swap(grown);
  } else {
    samples.reserve(capacity);
  }
}

/// Appends `count` records whose memory layout is the layout of `bytes`, copied in as one block (a
/// block copy outruns a record-by-record one several times over). Records that were received
/// straight into the room behind the last sample are already in place.
template <typename T>
void appendRecordBytes(SampleVector<T>& samples, const unsigned char* bytes, std::size_t count) {
  // An empty vector has no storage to copy nothing into.
  if (count == 0) return;
  const std::size_t at = samples.size();
  const bool inPlace =
      samples.capacity() - at >= count && bytes == reinterpret_cast<const unsigned char*>(samples.data() + at);
  samples.insert(samples.end(), UnwrittenRecords<T>(0), UnwrittenRecords<T>(static_cast<std::ptrdiff_t>(count)));
  if (!inPlace) std::memcpy(static_cast<void*>(samples.data() + at), bytes, count * sizeof(T));
}

}  // namespace vexal
