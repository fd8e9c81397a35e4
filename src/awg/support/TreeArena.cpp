#include "awg/support/TreeArena.h"

#include "awg/support/HugePageMemory.h"

#include <cstdlib>
#include <new>

namespace vexal::awg {

TreeArena::~TreeArena() {
  for (const Block& block : blocks_) {
    if (block.mapped)
      unmapHugePages(block.data, block.size);
    else
      std::free(block.data);
  }
}

TreeArena::Block TreeArena::makeBlock(size_t size) {
  if (size < hugePageSize) {
    void* data = std::malloc(size);
    if (!data) throw std::bad_alloc();
    return {static_cast<char*>(data), size, false};
  }
  return {static_cast<char*>(mapHugePages(size)), roundedToHugePages(size), true};
}

void* TreeArena::allocateInNewBlock(size_t size, size_t alignment) {
  // Room for the new block's entry first, so that a throw below leaves no block unowned.
  if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 8);
  if (size + alignment > nextBlockSize_ / 4) {
    // Large pieces (long literals and lists) get a block of their own, and the
    // block being filled stays current.
    Block own = makeBlock(size + alignment);
    blocks_.push_back(own);
    char* first = alignedUp(own.data, alignment);
    largeFirst_ = first;
    largeEnd_ = first + size;
    return first;
  }
  Block block = makeBlock(nextBlockSize_);
  blocks_.push_back(block);
  if (nextBlockSize_ < largestBlockSize) nextBlockSize_ *= 2;
  current_ = block.data;
  next_ = block.data;
  end_ = block.data + block.size;
  return allocate(size, alignment);
}

}  // namespace vexal::awg
