// Large buffers of the compiler: the platform's huge-page memory under the compiler's names.
//
// A long program's lists are written once into fresh memory and then walked many times: with
// 4 KiB pages each page costs a fault when first written, and a walk over tens of megabytes
// outruns the address cache.
#pragma once

#include "foundation/platform/HugePageMemory.h"

namespace vexal::awg {

using platform::HugePageAllocator;
using platform::hugePageSize;
using platform::keptHugePageBytes;
using platform::keptHugePageLimit;
using platform::mapHugePages;
using platform::releaseKeptHugePages;
using platform::roundedToHugePages;
using platform::unmapHugePages;

}  // namespace vexal::awg
