#include "foundation/platform/KeptStores.h"

#include <array>
#include <mutex>
#include <utility>

namespace vexal::platform {

namespace {

/// The stores given back last, newest at the end.
struct KeptStores {
  std::mutex mutex;
  std::array<std::pair<void*, std::size_t>, 8> stores{};
  std::size_t count = 0;
};

KeptStores& keptStores() {
  // Never destroyed: stores may be given back while the process ends.
  static KeptStores* kept = new KeptStores;
  return *kept;
}

}  // namespace

void* takeKeptStore(std::size_t bytes) noexcept {
  KeptStores& kept = keptStores();
  const std::lock_guard<std::mutex> lock(kept.mutex);
  for (std::size_t i = kept.count; i-- > 0;) {
    const auto [data, size] = kept.stores[i];
    if (size < bytes || size / 2 > bytes) continue;
    for (std::size_t next = i + 1; next < kept.count; ++next) kept.stores[next - 1] = kept.stores[next];
    --kept.count;
    return data;
  }
  return nullptr;
}

bool keepStore(void* data, std::size_t bytes) noexcept {
  KeptStores& kept = keptStores();
  const std::lock_guard<std::mutex> lock(kept.mutex);
  if (kept.count == kept.stores.size()) return false;
  kept.stores[kept.count++] = {data, bytes};
  return true;
}

}  // namespace vexal::platform
