#include "nodes/chunks/SampleStorage.h"

#include "foundation/platform/KeptStores.h"

namespace vexal::detail {

// Sample storage shares the process's kept stores with the receive stores: a stream's samples and
// receives take again the memory the last ones left warm.
void* takeKeptStore(std::size_t bytes) noexcept { return platform::takeKeptStore(bytes); }

bool keepStore(void* data, std::size_t bytes) noexcept { return platform::keepStore(data, bytes); }

}  // namespace vexal::detail
