/*
 * Holds the calculations of the synchronisation apart from device access: each function works on
 * its arguments alone and keeps no state. The strategies read values from the nodes, pass them
 * through here and write the results back. Delays are computed in wrapping 32-bit arithmetic and
 * timestamps in unsigned 64-bit. Vectors of delays and timestamps follow the device order, with
 * the master at index 0.
 */
#include "multidevicesync/SyncArithmetic.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

namespace vexal::detail {

namespace {

/// Sum of 32-bit integers as the devices' 32-bit registers hold it (wrapping, never undefined).
int32_t wrappingAdd(int32_t a, int64_t b) {
  // Only the low 32 bits of b count. It is 64 bits wide so that a caller can negate the smallest
  // 32-bit value without overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t kHopLatency = 3333;

}  // namespace

std::string groupStatusName(int64_t status) {
  switch (status) {
  case kStatusError: return "STATUS_ERROR";
  case kStatusNew: return "STATUS_NEW";
  case kStatusSync: return "STATUS_SYNC";
  case kStatusAlive: return "STATUS_ALIVE";
  default: return "unknown status";
  }
}

std::vector<std::string> splitDeviceList(const std::string& devices) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, devices, boost::algorithm::is_any_of(","), boost::algorithm::token_compress_on);
  // Compressing joins neighbouring commas, but a comma at the start or end still yields an empty
  // part: ",a,,b" splits into "", "a", "b".
  std::erase_if(parts, [](const std::string& part) { return part.empty(); });
  return parts;
}

// The division turns milliseconds into a number of polls, counting 100 ms for each; 12000 ms
// allows a counter of up to 120.
bool waitLimitPassed(uint32_t timeoutMs, uint64_t waitCounter) { return timeoutMs / 100 < waitCounter; }

// Looks only at the low byte. One matching mask bit is enough, and the error bit is judged
// separately: 0x0A with mask 2 has the state and has failed.
ReadyFlags readReadyFlags(int64_t value, uint32_t mask) {
  ReadyFlags flags;
  flags.bits = static_cast<uint32_t>(value) & 0xFFu;
  flags.hasState = (flags.bits & mask) != 0;
  flags.failed = (flags.bits & 8u) != 0;
  return flags;
}

// Running sum from the second device on; the master's own measurement isn't used. Measured 5, 7, 9
// gives 0, 7, 16.
std::vector<int32_t> braloTriggerDelays(const std::vector<int32_t>& measured) {
  std::vector<int32_t> delays(measured.size(), 0);
  int32_t sum = 0;
  for (size_t i = 1; i < measured.size(); ++i) {
    sum = wrappingAdd(sum, measured[i]);
    delays[i] = sum;
  }
  return delays;
}

std::vector<int32_t> dorvikTriggerDelays(const std::vector<int32_t>& measured) {
  const size_t n = measured.size();
  std::vector<int32_t> delays(n, 0);
  int32_t total = 0;
  for (const int32_t d : measured) total = wrappingAdd(total, d);
  int32_t passed = 0;  // d(1) + ... + d(i)
  for (size_t i = 1; i < n; ++i) {
    passed = wrappingAdd(passed, measured[i]);
    const int32_t latency = static_cast<int32_t>(static_cast<uint32_t>(n - i) * static_cast<uint32_t>(kHopLatency));
    // What remains of the loop after device i, plus one latency for each remaining hop. For 5, 7,
    // 9 the total is 21: device 1 gets 21 + 6666 - 7 = 6680 and device 2 gets 21 + 3333 - 16 =
    // 3338.
    delays[i] = wrappingAdd(wrappingAdd(total, latency), -static_cast<int64_t>(passed));
  }
  return delays;
}

uint64_t largestTime(const std::vector<int64_t>& times) {
  uint64_t largest = 0;
  // Compared as unsigned, so a time with the top bit set counts as very large and not as negative.
  // No times give 0.
  for (const int64_t t : times) largest = std::max(largest, static_cast<uint64_t>(t));
  return largest;
}

// The offsets rise by 8 per device starting at device 1, and the master comes last: with three
// devices, the master gets 16, device 1 gets 0 and device 2 gets 8 on top of the common lead.
std::vector<uint64_t> braloTimestamps(uint64_t largest, size_t deviceCount) {
  std::vector<uint64_t> values;
  for (size_t j = 0; j < deviceCount; ++j)
    values.push_back(largest + kTimestampLead + 8 * ((j + deviceCount - 1) % deviceCount));
  return values;
}

BoardRevision parseBoardRevision(const std::string& text) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, text, boost::algorithm::is_any_of("."), boost::algorithm::token_compress_on);
  // Further parts are ignored, so "1.4.2" reads as 1 and 4.
  if (parts.size() < 2) return {};
  try {
    return {std::stoi(parts[0]), std::stoi(parts[1])};
  } catch (const std::logic_error&) {  // no number, or one that does not fit
    return {};
  }
}

std::optional<std::string> oldBoardWarning(const std::vector<std::string>& revisions) {
  size_t old = 0;
  for (const std::string& text : revisions) {
    const BoardRevision revision = parseBoardRevision(text);
    if (revision.major < 1 || (revision.major == 1 && revision.minor < 4)) ++old;
  }
  // Compares the texts, not the parsed numbers. Equal revisions give no warning even when all are
  // old; "1.3" with "1.4" reports 1 out of 2. For an empty list the predicate never runs, so
  // front() isn't reached.
  const bool allSame = std::all_of(revisions.begin(), revisions.end(),
                                   [&](const std::string& text) { return text == revisions.front(); });
  if (old == 0 || allSame) return std::nullopt;
  return "\nWarning: found " + std::to_string(old) + " out of " + std::to_string(revisions.size()) +
         " devices with hardware revision < 1.4. Degraded precision is expected.";
}

std::string fixedSixDigits(double value) {
  // The first call only measures the length, so large values aren't cut off; a negative error
  // result becomes an empty text.
  const int length = std::snprintf(nullptr, 0, "%f", value);
  std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, "%f", value);
  return text;
}

}  // namespace vexal::detail
