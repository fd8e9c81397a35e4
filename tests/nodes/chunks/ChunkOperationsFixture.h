// The fixture of the chunk operations' typed tests, which are spread over several sources so that
// they compile side by side: every container type, and what its samples are.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "nodes/qvData.h"
#include "nodes/support/TypedNodes.h"

namespace vexal::testing {

template <typename Node>
class ChunkOps : public ::testing::Test {
 protected:
  using Sample = SampleOf<Node>;
  static constexpr bool kTimestamped = !std::is_same_v<Sample, std::string>;
  static constexpr bool kVector = std::is_base_of_v<CoreVectorData, Sample>;
};
TYPED_TEST_SUITE(ChunkOps, AllNodeTypes);

}  // namespace vexal::testing
