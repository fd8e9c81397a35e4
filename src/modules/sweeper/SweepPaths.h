// Node paths of a sweep's devices, expanded from the templates the sweep writes them as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "modules/sweeper/SweeperDevice.h"

namespace vexal {

/// A template with "$device$" replaced by the device's serial.
std::string devicePath(const SweeperDevice& device, const std::string& templateText);
/// "/$device$/" + a path relative to the device.
std::string relativePath(const SweeperDevice& device, const std::string& relative);
/// "/$device$/$grid$".
std::string gridPath(const SweeperDevice& device, const std::string& gridNode);
/// "/$device$/demods/$demod$/" + leaf.
std::string demodPath(const SweeperDevice& device, std::size_t demod, const std::string& leaf);
/// "/$device$/imps/$imp$/" + leaf.
std::string impedancePath(const SweeperDevice& device, std::size_t imp, const std::string& leaf);
/// "/$device$/boxcars/$boxcar$/" + leaf.
std::string boxcarPath(const SweeperDevice& device, std::size_t boxcar, const std::string& leaf);
/// "/$device$/oscs/$osc$/freq".
std::string oscillatorPath(const SweeperDevice& device, std::int64_t oscillator);

}  // namespace vexal
