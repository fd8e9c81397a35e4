#include "awg/support/HeldList.h"

#include "awg/support/CompileBudget.h"
#include "awg/support/HugePageMemory.h"

#include <memory>
#include <utility>

namespace vexal::awg::heldlist {
namespace {

/// In front of every buffer: the account its bytes are held in (empty when
/// no compilation charged), which it keeps alive until the buffer goes.
struct alignas(16) Header {
  std::shared_ptr<HeldAccount> account;
};
static_assert(sizeof(Header) == 16);

}  // namespace

void* take(size_t bytes, Holding what) {
  const size_t total = bytes + sizeof(Header);
  std::shared_ptr<HeldAccount> account = CompileBudget::holdOnThisThread(total, what);
  void* raw = nullptr;
  try {
    raw = total < hugePageSize ? ::operator new(total) : mapHugePages(total);
  } catch (...) {
    if (account) account->remove(total, what);
    throw;
  }
  return new (raw) Header{std::move(account)} + 1;
}

void give(void* data, size_t bytes, Holding what) noexcept {
  Header* header = static_cast<Header*>(data) - 1;
  const size_t total = bytes + sizeof(Header);
  if (header->account) header->account->remove(total, what);
  header->~Header();
  if (total < hugePageSize)
    ::operator delete(header);
  else
    unmapHugePages(header, total);
}

}  // namespace vexal::awg::heldlist
