// Test helper: checks that a call throws a QVAPIException with an exact message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/Exceptions.h"

namespace vexal::testing {

/// Runs `call` and expects it to throw a QVAPIException whose message is `message`.
template <typename Call>
void expectApiMessage(Call&& call, const std::string& message) {
  try {
    call();
    FAIL() << "no exception, expected: " << message;
  } catch (const QVAPIException& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

}  // namespace vexal::testing
