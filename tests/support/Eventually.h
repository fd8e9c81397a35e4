// Test helper: waiting for a condition that another thread makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vexal::testing {

/// Polls `condition` until it holds; the limit only guards against a hung test.
inline bool eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vexal::testing
