// Test helper: letting a module's thread take whole steps, counted through the settings it applies.
#pragma once

#include <cstdint>
#include <string>

#include "session/ApiSession.h"

namespace vexal::test {

/// Returns once `count` whole steps of the module's thread have run after the call began. The thread
/// applies queued settings at the start of each step, and a get waits until it has; so each setting of
/// integer `parameter` followed by a get marks the start of a
/// step, and the first of `count` + 1 such marks is passed before the counted steps begin. An integer
/// parameter set to the value it holds changes nothing and calls none of the module's reactions.
inline void letStepsPass(ApiSession& session, uint64_t module, const std::string& parameter, int count) {
  const int64_t value = session.getModuleInt(module, parameter);
  for (int mark = 0; mark <= count; ++mark) {
    session.setModuleInt(module, parameter, value);
    session.getModuleInt(module, parameter);
  }
}

}  // namespace vexal::test
