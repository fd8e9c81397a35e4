// Work in numbered rounds, produced on a second thread while the calling thread consumes them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/threading/Runnable.h"

namespace vexal::threading {

/// Calls `produce` for the rounds 0 .. `rounds` - 1 on a thread of its own and `consume` for each of them, in
/// order, on the calling thread. The producer runs at most one round ahead: it begins round r once round r - 2 is
/// consumed, so round r may use one of two slots (r % 2) that only the round before the last left. The first
/// exception of either side stops the other and is rethrown here once the thread has ended; the producer's
/// travels as its own type. The thread is named `name` and awaited up to `joinTimeoutMs`.
void runPipelined(const std::string& name, uint64_t rounds, const std::function<void(uint64_t)>& produce,
                  const std::function<void(uint64_t)>& consume, uint64_t joinTimeoutMs = kDefaultJoinTimeoutMs);

}  // namespace vexal::threading
