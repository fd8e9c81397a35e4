// Reassembly of a vector value from the blocks in which the data server sends it.
#pragma once

#include <cstdint>
#include <vector>

#include "nodes/records/SemVer.h"

namespace vexal {

struct VectorBlock;

/// Checks each block of a vector transfer against the blocks before it and collects its bytes.
///
/// Inconsistent blocks are logged at severity error and drop the transfer; nothing here throws for them.
class VectorTransfer {
 public:
  /// Room reserved at the first block when that block carries less: the announced total comes from
  /// outside, so nothing is reserved for it beyond what has arrived or this bound; the stream grows
  /// as its blocks come.
  static constexpr uint64_t kInitialReserveBytes = uint64_t{64} << 10;

  bool checkBlock(const VectorBlock& block) const;
  /// A block that does not continue an open transfer (a block lost before it, a changed sequence) ends
  /// that transfer as failed (`complete` without `ok`), as a transfer error does.
  void addBlock(const VectorBlock& block);
  /// Blocks of a transfer have come and its last has not.
  bool open() const { return ok && !complete && blocksReceived > 0; }
  /// The bytes the transfer's buffers hold.
  uint64_t heldBytes() const { return data.capacity() + extraHeader.capacity(); }

  /// The largest vector a transfer takes, in bytes: what a connection keeps of what it receives for
  /// polling. A larger one could never be held whole, so a first block that announces more is refused
  /// before any room is made for it.
  static constexpr uint64_t kMaxTotalBytes = uint64_t{1} << 30;

  bool complete = false;
  bool ok = false;
  uint32_t elementType = 0;
  uint32_t blocksReceived = 0;
  uint64_t elementsReceived = 0;
  uint64_t totalElements = 0;
  uint32_t sequenceNumber = 0;
  uint64_t timestamp = 0;
  uint8_t extraHeaderInfoHigh = 0;
  SemVer extraHeaderVersion;
  uint32_t extraHeaderBytes = 0;
  uint64_t extraHeaderRemaining = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> extraHeader;
};

}  // namespace vexal
