#include "nodes/records/VectorTransfer.h"

#include <algorithm>

#include "foundation/logging/Logging.h"
#include "nodes/records/CoreVectorData.h"
#include "nodes/records/VectorBlock.h"

namespace vexal {

namespace {

// The block's element bytes must be present in its event; a sender that announces more is faulty.
bool checkBlockBytes(const VectorBlock& block, std::size_t size) {
  const uint64_t bytes = uint64_t{block.blockElements} * size;
  if (bytes <= block.bytesAvailable) return true;
  VEXAL_LOG(error) << "Vector transfer: block " << block.blockNumber << " announces " << bytes
                   << " bytes, but its event holds only " << block.bytesAvailable;
  return false;
}

/// The bytes of the whole vector that a first block announces; more than any transfer takes when the
/// product does not fit 64 bits.
uint64_t announcedBytes(const VectorBlock& block) {
  const uint64_t size = vectorElementSize(block.elementType);
  return size != 0 && block.totalElements > UINT64_MAX / size ? UINT64_MAX : block.totalElements * size;
}

}  // namespace

bool VectorTransfer::checkBlock(const VectorBlock& block) const {
  // The device's word on a transfer counts on any of its blocks: elements that it calls faulty are no value.
  const auto deviceFailed = [&block] {
    if ((block.flags & 0x2) == 0) return false;
    VEXAL_LOG(error) << "Vector transfer: transfer from device failed with flags "
                     << static_cast<unsigned>(block.flags);
    return true;
  };
  if (block.blockNumber != 0) {
    if (!ok) {
      VEXAL_LOG(error) << "Vector transfer: skipped block " << block.blockNumber << " due to previous errors";
      return false;
    }
    if (block.sequenceNumber != sequenceNumber) {
      VEXAL_LOG(error) << "Vector transfer: sequence number has changed during transfer: " << sequenceNumber << "->"
                       << block.sequenceNumber;
      return false;
    }
    if (block.elementType != elementType) {
      VEXAL_LOG(error) << "Vector transfer: element type has changed during transfer: " << elementType << "->"
                       << static_cast<unsigned>(block.elementType);
      return false;
    }
    if (block.blockNumber != blocksReceived) {
      VEXAL_LOG(error) << "Vector transfer: lost block(s) " << blocksReceived << " - " << block.blockNumber - 1;
      return false;
    }
    if (block.blockOffset != elementsReceived) {
      VEXAL_LOG(error) << "Vector transfer: block offset inconsistency " << elementsReceived
                       << " != " << block.blockOffset;
      return false;
    }
    if (block.totalElements != totalElements) {
      VEXAL_LOG(error) << "Vector transfer: total elements inconsistency " << totalElements
                       << " != " << block.totalElements;
      return false;
    }
    if (deviceFailed()) return false;
    return checkBlockBytes(block, vectorElementSize(elementType));
  }

  if (deviceFailed()) return false;
  if (block.blockOffset != 0) {
    VEXAL_LOG(error) << "Vector transfer: invalid block offset " << block.blockOffset << " for the first block";
    return false;
  }
  const std::size_t size = vectorElementSize(block.elementType);
  if (size == 0) {
    VEXAL_LOG(error) << "Vector transfer: invalid vector element type " << static_cast<unsigned>(block.elementType);
    return false;
  }
  if (block.totalElements > UINT64_MAX / size) {
    VEXAL_LOG(error) << "Vector transfer: invalid total elements " << block.totalElements;
    return false;
  }
  if (announcedBytes(block) > kMaxTotalBytes) {
    VEXAL_LOG(error) << "Vector transfer: a vector of " << announcedBytes(block) << " bytes is more than the "
                     << (kMaxTotalBytes >> 20) << " MiB a connection keeps";
    return false;
  }
  const uint64_t headerBytes = uint64_t{block.extraHeaderInfo & 0xffffu} * 4;
  if (headerBytes > block.totalElements * size) {
    VEXAL_LOG(error) << "Vector transfer: extra header of " << headerBytes << " bytes exceeds the stream of "
                     << block.totalElements * size << " bytes";
    return false;
  }
  return checkBlockBytes(block, size);
}

void VectorTransfer::addBlock(const VectorBlock& block) {
  if (block.blockNumber == 0) timestamp = block.timestamp;
  if (!checkBlock(block)) {
    // The open transfer's missing blocks never come: it ends failed, never silently. A first block that
    // reports a failure, or announces a vector no transfer takes, is a failed value of its own; a later
    // one ends only a transfer still open.
    const bool failedFirst =
        block.blockNumber == 0 && ((block.flags & 0x2) != 0 || announcedBytes(block) > kMaxTotalBytes);
    if (failedFirst || open()) complete = true;
    ok = false;
    return;
  }
  const std::size_t size = vectorElementSize(block.elementType);
  if (block.blockNumber == 0) {
    elementType = block.elementType;
    extraHeaderInfoHigh = static_cast<uint8_t>(block.extraHeaderInfo >> 24);
    extraHeaderVersion = SemVer::fromPackedByte(static_cast<uint8_t>(block.extraHeaderInfo >> 16));
    extraHeaderBytes = (block.extraHeaderInfo & 0xffffu) * 4;
    extraHeaderRemaining = extraHeaderBytes;
    sequenceNumber = block.sequenceNumber;
    blocksReceived = 0;
    elementsReceived = 0;
    totalElements = block.totalElements;
    data.clear();
    const uint64_t firstBytes = uint64_t{block.blockElements} * size;
    data.reserve(std::min(totalElements * size - extraHeaderBytes, std::max(firstBytes, kInitialReserveBytes)));
    extraHeader.clear();
    extraHeader.reserve(extraHeaderBytes);
    complete = false;
    ok = true;
  }

  const uint64_t received = elementsReceived + block.blockElements;
  if (received > totalElements) {
    VEXAL_LOG(error) << "Vector transfer: received " << received << " elements, > " << totalElements
                     << " expected total elements";
    // The open transfer ends failed, as for a block that does not continue it.
    complete = blocksReceived > 0 || complete;
    ok = false;
    return;
  }

  const std::size_t bytes = std::size_t{block.blockElements} * size;
  const std::size_t toHeader = static_cast<std::size_t>(std::min<uint64_t>(bytes, extraHeaderRemaining));
  extraHeader.insert(extraHeader.end(), block.bytes, block.bytes + toHeader);
  extraHeaderRemaining -= toHeader;
  // The room grows as a vector's would, but never past the announced total: what an open transfer holds
  // counts in the connection's bound, and a doubling would take an honest vector of half the bound past it.
  const std::size_t needed = data.size() + (bytes - toHeader);
  if (needed > data.capacity())
    data.reserve(static_cast<std::size_t>(
        std::min<uint64_t>(totalElements * size - extraHeaderBytes, std::max(needed, 2 * data.capacity()))));
  data.insert(data.end(), block.bytes + toHeader, block.bytes + bytes);

  ++blocksReceived;
  elementsReceived = received;
  if (received >= totalElements) complete = true;
}

}  // namespace vexal
