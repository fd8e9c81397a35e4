/*
 * Hands out raw memory blocks and remembers the address of each until it is given back. Freeing or
 * replacing a block first looks its address up in the shared set and throws when it is not there.
 * Blocks still in the set when the repository is destroyed are logged and freed, so their pointers
 * must not be used after that.
 */
#include "foundation/utilities/PointerRepository.h"

#include <new>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {
PointerRepository::~PointerRepository() {
  if (!blocks_.empty()) {
    VEXAL_LOG(info) << "Memory leak detected: " << blocks_.size()
                    << " pointers are still in repository on lifecycle end. They will be forcibly freed.";
  }
  for (void* block : blocks_) {
    ::operator delete(block);
  }
}

void* PointerRepository::allocate(std::size_t size) {
  void* block = ::operator new(size);
  // Recording the address can itself run out of memory; the block is then released before the
  // exception travels on, as nobody else knows of it.
  try {
    blocks_.insert(block);
  } catch (...) {
    ::operator delete(block);
    throw;
  }
  return block;
}

void PointerRepository::deallocate(void* block) {
  // The lookup comes before the release, so a second call for the same block throws instead of
  // freeing it twice.
  const auto found = blocks_.find(block);
  if (found == blocks_.end()) {
    VEXAL_THROW(QVException("Attempt to free untracked memory."));
  }
  blocks_.erase(found);
  ::operator delete(block);
}

void* PointerRepository::reallocate(void* block, std::size_t size) {
  const auto found = blocks_.find(block);
  if (found == blocks_.end()) {
    VEXAL_THROW(QVException("Attempt to free untracked memory."));
  }
  void* replacement = allocate(size);
  blocks_.erase(found);
  ::operator delete(block);
  return replacement;
}

bool PointerRepository::isTracked(const void* block) const { return blocks_.count(const_cast<void*>(block)) != 0; }

}  // namespace vexal
