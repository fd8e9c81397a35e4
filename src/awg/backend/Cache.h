// The compile-time model of the waveform cache that load placement allocates from.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace vexal::awg {

class Waveform;

/// A failure of the cache model: no room left, or a play without allocation.
class CacheException : public std::exception {
 public:
  explicit CacheException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.empty() ? "Cache Exception" : message_.c_str(); }

 private:
  std::string message_;
};

/// One block of the cache model.
struct CachePointer {
  enum State : int32_t { inUse = 0, freeAtNextRelease = 1, keepAtNextRelease = 2, free = 3 };
  uint32_t position = 0;
  uint32_t size = 0;
  /// Of a split waveform: the address bits its two halves share; 0 otherwise.
  uint32_t toggleMask = 0;
  /// Of a split waveform: how many halves it passes through; 1 otherwise.
  uint32_t parts = 1;
  std::shared_ptr<Waveform> waveform;
  int32_t state = free;
};

/// The blocks of the waveform cache along one path of the program, sorted by
/// position. Copies share their blocks, so a copy made at a branch sees the
/// states the other paths give them.
class Cache {
 public:
  using Pointer = CachePointer;
  using PointerPtr = std::shared_ptr<Pointer>;

  /// In direct mode every block starts at 0 and replaces the one before.
  Cache(uint32_t capacity, uint32_t granularity, bool direct);

  /// A new free block of the size with a position after the last block, or in
  /// the best-fitting gap; CacheException (message 21) when nothing fits.
  PointerPtr getBestPosition(uint32_t size, bool bestFit);
  /// A block in use for the waveform, its size rounded up to the granularity
  /// (twice the granularity in alignment mode 1).
  PointerPtr allocateBlock(uint32_t size, std::shared_ptr<Waveform> waveform, int alignmentMode);
  /// A block for a load; a waveform larger than its share of the free cache is
  /// split into the alternately used halves of a smaller block. Throws
  /// std::invalid_argument when a path's share of the cache is zero.
  PointerPtr allocate(std::shared_ptr<Waveform> waveform, uint32_t size, uint32_t width, bool whole);
  /// Puts a block into the list, dropping every block it overlaps.
  void insert(const PointerPtr& block);
  /// Delayed release: settles the first pending block, then marks the given
  /// block (mode 3: free at the next release, else keep). Message 22 for none.
  void release(const PointerPtr& block, int32_t mode);
  /// Puts the block of the same position, size and waveform back in use.
  void refresh(const PointerPtr& block);
  bool contains(const PointerPtr& block) const;

  uint32_t capacity() const { return capacity_; }
  const std::vector<PointerPtr>& blocks() const { return blocks_; }

 private:
  PointerPtr findSame(const PointerPtr& block) const;

  uint32_t capacity_;
  uint32_t granularity_;
  bool direct_;
  std::vector<PointerPtr> blocks_;
};

}  // namespace vexal::awg
