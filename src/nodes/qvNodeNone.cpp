/*
 * Implements the null node, which stands in where there is no data, as when qvData's extractFrom
 * finds nothing newer. Calls that would change, copy or hand over chunks throw, while cloning,
 * extracting, moving and header queries succeed with fresh objects. Callers can thus pass it
 * around like any other node, but must not treat it as a container.
 */
#include "nodes/qvNodeNone.h"

#include "foundation/Exceptions.h"
#include "nodes/CoreNodeVisitor.h"

namespace vexal {

namespace {
// Being noreturn, it lets the bool members below consist of this call alone, without a return
// value.
[[noreturn]] void throwNoChunks() { VEXAL_THROW(QVException("qvNodeNone does not contain data chunks.")); }
}  // namespace

void qvNodeNone::accept(CoreNodeVisitor& visitor) const { visitor.visit(*this); }

std::shared_ptr<qvNode> qvNodeNone::cloneEmpty() const {
  auto clone = std::make_shared<qvNodeNone>(streaming());
  clone->setTimeBase(timeBase());
  clone->setMultiChunk(multiChunk());
  clone->setEquisampled(equisampled());
  return clone;
}

std::shared_ptr<qvNode> qvNodeNone::cloneFromLastChunk() const { return cloneEmpty(); }

// The result is non-streaming whatever this node is, matching what qvData returns when nothing is
// newer.
std::shared_ptr<qvNode> qvNodeNone::extractFrom(uint64_t) const { return std::make_shared<qvNodeNone>(false); }

// growHistory ends in growBy, so it cannot be used on this node either.
void qvNodeNone::growBy(uint64_t) { VEXAL_THROW(QVException("qvNodeNone cannot grow.")); }

// Each call makes a new default header, never null. It is not kept here, so changes to it do not
// reach the node.
std::shared_ptr<ChunkHeader> qvNodeNone::chunkHeaderAt(uint64_t) const { return std::make_shared<ChunkHeader>(); }
std::shared_ptr<ChunkHeader> qvNodeNone::lastChunkHeader() const { return std::make_shared<ChunkHeader>(); }

void qvNodeNone::setLastChunkHeader(const std::shared_ptr<ChunkHeader>&) { throwNoChunks(); }
void qvNodeNone::setLastContinuousTime(const ContinuousTime&) { throwNoChunks(); }
void qvNodeNone::copyTo(qvNode&, uint64_t) const { throwNoChunks(); }
void qvNodeNone::copySelectedTo(qvNode&, uint64_t) const { throwNoChunks(); }
void qvNodeNone::removeEmptyChunks() { throwNoChunks(); }
void qvNodeNone::removeUnfinishedChunks() { throwNoChunks(); }
bool qvNodeNone::removeChunk(uint64_t) { throwNoChunks(); }
void qvNodeNone::shiftBuffer() { throwNoChunks(); }
void qvNodeNone::clearLastBuffer() { throwNoChunks(); }
void qvNodeNone::split(std::vector<std::shared_ptr<qvNode>>&, const std::vector<StreamingTransition>&,
                       const std::string&) const {
  throwNoChunks();
}
void qvNodeNone::transfer(qvNode&, uint64_t) { throwNoChunks(); }
void qvNodeNone::transferRecycle(qvNode&, uint64_t) { throwNoChunks(); }
void qvNodeNone::transferAndClear(qvNode&, uint64_t) { throwNoChunks(); }
void qvNodeNone::moveFirstChunkData(qvNode&) { throwNoChunks(); }
bool qvNodeNone::appendToDataChunk(const qvNode*, uint64_t, uint64_t, uint64_t, bool) { throwNoChunks(); }

MovedNode qvNodeNone::moveToNewNode() {
  auto moved = std::make_unique<qvNodeNone>(streaming());
  moved->setTimeBase(timeBase());
  // Unlike cloneEmpty, a move keeps the path, so the new node stays bound to the same origin.
  moved->setPath(path());
  moved->setMultiChunk(multiChunk());
  moved->setEquisampled(equisampled());
  return MovedNode{std::move(moved), true};
}

bool qvNodeNone::makeDataChunkResampled(const qvNode*, ChunkMetaData&, uint64_t, uint64_t, uint64_t, uint64_t, uint32_t,
                                        uint32_t, bool, uint64_t, uint64_t, uint32_t) {
  throwNoChunks();
}

bool qvNodeNone::makeDataChunk(const qvNode*, uint64_t, uint64_t, uint64_t, bool) { throwNoChunks(); }

}  // namespace vexal
