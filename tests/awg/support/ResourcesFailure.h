// Test helper: the message of the resource error an action raises.
#pragma once

#include <functional>
#include <string>

#include "awg/messages/CompilerExceptions.h"

namespace vexal::awg::testing {

/// The message of the ResourcesException that `action` throws, or "no exception".
inline std::string resourcesFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const ResourcesException& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace vexal::awg::testing
