#include "foundation/utilities/PointerRepository.h"

#include <new>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {
PointerRepository::~PointerRepository() {
  if (!m_blocks.empty()) {
    VEXAL_LOG(info) << "Memory leak detected: " << m_blocks.size()
                    << " pointers are still in repository on lifecycle end. They will be forcibly freed.";
  }
  for (void* block : m_blocks) {
    ::operator delete(block);
  }
}

void* PointerRepository::allocate(std::size_t size) {
  void* block = ::operator new(size);
  try {
    m_blocks.insert(block);
  } catch (...) {
    ::operator delete(block);
    throw;
  }
  return block;
}

void PointerRepository::deallocate(void* block) {
  const auto found = m_blocks.find(block);
  if (found == m_blocks.end()) {
    VEXAL_THROW(QVException("Attempt to free untracked memory."));
  }
  m_blocks.erase(found);
  ::operator delete(block);
}

void* PointerRepository::reallocate(void* block, std::size_t size) {
  const auto found = m_blocks.find(block);
  if (found == m_blocks.end()) {
    VEXAL_THROW(QVException("Attempt to free untracked memory."));
  }
  void* replacement = allocate(size);
  m_blocks.erase(found);
  ::operator delete(block);
  return replacement;
}

bool PointerRepository::isTracked(const void* block) const { return m_blocks.count(const_cast<void*>(block)) != 0; }

}  // namespace vexal
