/*
 * Gathers outgoing messages as byte segments and hands them, in the order added, to the writer as
 * one gathered write; a reset starts the next round on the same vectors.
 */
#include "connection/binmsg/socket/SendBuffer.h"

#include "connection/binmsg/framing/BlockHeader.h"
#include "foundation/Exceptions.h"

namespace vexal {

void GatherBufferSessionRaw::throwIfFull() const {
  if (segmentCount_ >= maxSegments)
    VEXAL_THROW(QVIOException("Transfer buffer is full. Check capacity before transferring data."));
}

std::vector<unsigned char>& GatherBufferSessionRaw::nextSegment() {
  // Vectors outlive reset(), so one is added only when a round needs more segments than any
  // before.
  if (segments_.size() <= segmentCount_) segments_.emplace_back();
  auto& segment = segments_[segmentCount_];
  segment.clear();
  ++segmentCount_;
  return segment;
}

void GatherBufferSessionRaw::transfer(MessageType type, uint16_t reference, std::vector<unsigned char>& payload) {
  throwIfFull();
  // With 63 segments used, 63 + 2 > 64 throws before the header is added, so no header stays
  // without its payload.
  if (!payload.empty() && segmentCount_ + 2 > maxSegments)
    VEXAL_THROW(QVIOException("Transfer buffer is full. Check capacity before transferring data."));
  const auto header = session_protocol::BlockHeader::encode(type, payload.size(), reference);
  nextSegment().assign(header.begin(), header.end());
  byteCount_ += header.size();
  if (!payload.empty()) {
    // Read before the swap, which leaves the caller an empty vector.
    const uint64_t size = payload.size();
    nextSegment().swap(payload);
    byteCount_ += size;
  }
}

uint64_t GatherBufferSessionRaw::transferRaw(const char* bytes, uint32_t length) {
  throwIfFull();
  nextSegment().assign(bytes, bytes + length);
  byteCount_ += length;
  return segmentCount_;
}

void GatherBufferSessionRaw::reset() {
  segmentCount_ = 0;
  byteCount_ = 0;
  sendList_.clear();
}

void GatherBufferSessionRaw::send() {
  sendList_.clear();
  // These entries point into the segments without owning them, so the segments must stay unchanged
  // while the write runs.
  for (uint64_t i = 0; i < segmentCount_; ++i) sendList_.emplace_back(segments_[i].data(), segments_[i].size());
  writer_.writeAsync(sendList_);
}

}  // namespace vexal
