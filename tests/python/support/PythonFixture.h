// Test fixture: every test of the binding runs with the embedded interpreter up.
#pragma once

#include <gtest/gtest.h>

#include "python/support/PythonHarness.h"

namespace vexal::testing {

class PythonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensureInterpreter(); }
};

}  // namespace vexal::testing
