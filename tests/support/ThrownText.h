// Test helper: the message of the exception an action throws.
#pragma once

#include <functional>
#include <string>

namespace vexal::test {

/// The message of the exception of type `E` that `action` throws, or "<nothing thrown>".
template <typename E>
std::string thrownText(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

}  // namespace vexal::test
