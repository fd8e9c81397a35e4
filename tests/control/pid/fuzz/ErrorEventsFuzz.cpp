// Fuzz entry: arbitrary polled events through the tuner's gathering of PID error samples.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "control/pid/ErrorEvents.h"

namespace {

constexpr const char* kErrorPath = "/dev1/pids/0/stream/error";

}  // namespace

// Input: value type (1 byte), count (4 bytes, little-endian), path choice (1 byte: the error
// stream, the same in upper case, another node), then the event's data bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto event = std::make_unique<QVEvent>();
  if (size < 6) return 0;
  QVEvent& e = *event;
  e.valueType = data[0];
  std::memcpy(&e.count, data + 1, sizeof e.count);
  const char* paths[] = {kErrorPath, "/DEV1/PIDS/0/STREAM/ERROR", "/dev1/pids/1/stream/error"};
  std::strncpy(e.path, paths[data[5] % 3], sizeof e.path);
  const std::size_t bytes = std::min(size - 6, sizeof e.data);
  std::memcpy(e.data, data + 6, bytes);
  vexal::pid::ErrorStatistics statistics;
  vexal::pid::addErrorSamples(e, kErrorPath, std::numeric_limits<std::uint64_t>::max(), statistics);
  // Never more samples than the data area holds.
  if (statistics.count() > sizeof e.data / sizeof(double)) std::abort();
  volatile double cost = statistics.cost();
  (void)cost;
  return 0;
}
