/*
 * Builds node paths by filling placeholders such as $device$ in a text template through
 * PlaceholderMap. The device serial is filled in for each path, and numeric indices are turned
 * into decimal text first. Demodulator, impedance and boxcar paths share one helper, while the
 * others expand their template directly. The functions hold no state and do not check that a node
 * exists.
 */
#include "modules/sweeper/SweepPaths.h"

#include "foundation/utilities/PlaceholderMap.h"

namespace vexal {
namespace {

// The leaf is appended after expansion, so a placeholder inside it stays as written. With index 2,
// the demodulator template and leaf "rate" give the serial's path ending in "/demods/2/rate".
std::string channelPath(const SweeperDevice& device, const char* templateText, const char* key, std::size_t index,
                        const std::string& leaf) {
  PlaceholderMap map("device", device.serial);
  map.set(key, std::to_string(index));
  return map.expand(templateText) + leaf;
}

}  // namespace

std::string devicePath(const SweeperDevice& device, const std::string& templateText) {
  return PlaceholderMap("device", device.serial).expand(templateText);
}

std::string relativePath(const SweeperDevice& device, const std::string& relative) {
  PlaceholderMap map("device", device.serial);
  map.set("relativePath", relative);
  return map.expand("/$device$/$relativePath$");
}

std::string gridPath(const SweeperDevice& device, const std::string& gridNode) {
  PlaceholderMap map("device", device.serial);
  map.set("grid", gridNode);
  return map.expand("/$device$/$grid$");
}

std::string demodPath(const SweeperDevice& device, std::size_t demod, const std::string& leaf) {
  return channelPath(device, "/$device$/demods/$demod$/", "demod", demod, leaf);
}

std::string impedancePath(const SweeperDevice& device, std::size_t imp, const std::string& leaf) {
  return channelPath(device, "/$device$/imps/$imp$/", "imp", imp, leaf);
}

std::string boxcarPath(const SweeperDevice& device, std::size_t boxcar, const std::string& leaf) {
  return channelPath(device, "/$device$/boxcars/$boxcar$/", "boxcar", boxcar, leaf);
}

std::string oscillatorPath(const SweeperDevice& device, std::int64_t oscillator) {
  PlaceholderMap map("device", device.serial);
  map.set("osc", std::to_string(oscillator));
  return map.expand("/$device$/oscs/$osc$/freq");
}

}  // namespace vexal
