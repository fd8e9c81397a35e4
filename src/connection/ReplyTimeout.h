// The time a request waits for its reply, the same on every kind of data-server connection.
#pragma once

#include <cstdint>

namespace vexal {

/// Default wait for the reply to a request; a server that does not answer within it fails the request
/// with `ApiTimeoutException`.
constexpr uint32_t defaultReplyMilliseconds = 15000;

}  // namespace vexal
