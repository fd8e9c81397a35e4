// The check that a waiting poll runs now and then, through which a caller can end the wait.
#pragma once

#include <cstdint>
#include <functional>

namespace vexal {

/// Runs on the polling thread while `poll` or `pollEvent` wait for data, at intervals of about
/// `kWaitCheckIntervalMs`; it may throw to end the wait (a Python caller's interrupt). Data that a
/// poll collected before stay in the session's poll tree for the next poll. Empty: no check.
using WaitCheck = std::function<void()>;
constexpr int64_t kWaitCheckIntervalMs = 50;

}  // namespace vexal
