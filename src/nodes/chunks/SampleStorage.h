// The storage of a chunk's samples: big stores in kept huge-page memory, runs of records copied in as one block.
#pragma once

#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <vector>

#include "foundation/platform/HugePageMemory.h"

namespace vexal {

/// A record whose storage the vector makes room for but leaves unwritten: its bytes are copied
/// in right after, for a whole run of records at once.
template <typename T>
struct UnwrittenRecord {
  static_assert(std::is_trivially_copyable_v<T>);

  /// A default record, for code that assigns it to one already in place before the copy.
  operator T() const noexcept { return T(); }
};

namespace detail {

/// Stores from this size up to a huge page are kept for the next chunks once given back.
inline constexpr std::size_t kKeptStoreMinimum = std::size_t{64} << 10;

/// The store kept last that holds `bytes` without being more than twice that; null when none does.
void* takeKeptStore(std::size_t bytes) noexcept;
/// Keeps a heap store of `bytes` for the next chunks; false when enough are kept already.
bool keepStore(void* data, std::size_t bytes) noexcept;

}  // namespace detail

/// The allocator of sample storage. A store of a huge page and more is mapped on its own and, once
/// given back, kept for the process's next stores: polls that each hand on tens of megabytes of
/// samples fill the memory the last poll's samples left instead of fresh pages, which the system
/// clears one by one as they are first written. A few stores of less than that are kept as well: a
/// poll of a stream at its rate then writes its samples into memory the last poll's left warm.
template <typename T>
class SampleAllocator : public platform::HugePageAllocator<T> {
 public:
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "sample storage keeps the heap's alignment");

  SampleAllocator() = default;
  template <typename U>
  SampleAllocator(const SampleAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (keptSize(count))
      if (void* kept = detail::takeKeptStore(count * sizeof(T))) return static_cast<T*>(kept);
    return platform::HugePageAllocator<T>::allocate(count);
  }
  void deallocate(T* data, std::size_t count) noexcept {
    if (keptSize(count) && detail::keepStore(data, count * sizeof(T))) return;
    platform::HugePageAllocator<T>::deallocate(data, count);
  }

  template <typename U>
  void construct(U*, UnwrittenRecord<U>) noexcept {}

  template <typename U>
  bool operator==(const SampleAllocator<U>&) const noexcept {
    return true;
  }

 private:
  // Stores of the heap that are large enough to be worth keeping.
  static bool keptSize(std::size_t count) {
    return count >= detail::kKeptStoreMinimum / sizeof(T) && count < platform::hugePageSize / sizeof(T);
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
