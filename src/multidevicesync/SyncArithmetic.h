// The arithmetic of a multi-device synchronisation: device lists, wait limits, ready flags, trigger
// delays, timestamps and board revisions, as plain functions of numbers and texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexal::detail {

/// Group status values that the module writes to the group's STATUS node.
enum GroupStatus : int64_t { kStatusError = -1, kStatusNew = 0, kStatusSync = 1, kStatusAlive = 2 };

/// The log name of a group status ("STATUS_ERROR" .. "STATUS_ALIVE"; "unknown status" otherwise).
std::string groupStatusName(int64_t status);

/// The device ids of a "devices" text: split at commas, runs of commas as one separator, blanks kept.
std::vector<std::string> splitDeviceList(const std::string& devices);

/// Whether a wait with this limit has polled too often: the limit in steps of 100 ms is below the
/// number of polls made so far.
bool waitLimitPassed(uint32_t timeoutMs, uint64_t waitCounter);

/// What a device's ready flags say: whether the low 8 bits hold the asked-for bits, and whether the
/// device reports an error (bit value 8).
struct ReadyFlags {
  uint32_t bits = 0;
  bool hasState = false;
  bool failed = false;
};
ReadyFlags readReadyFlags(int64_t value, uint32_t mask);

/// Trigger delays of the BRALO measurement: entry i (from 1 on) is d(1) + ... + d(i); the master's
/// entry 0 is not written and stays 0. Sums wrap as 32-bit integers do on the devices.
std::vector<int32_t> braloTriggerDelays(const std::vector<int32_t>& measured);

/// Trigger delays of the DORVIK measurement: 0 for the master, and for device i from 1 on
/// d(0) + d(i + 1) + ... + d(n - 1) plus 3333 ticks of latency per hop from device i to the end.
std::vector<int32_t> dorvikTriggerDelays(const std::vector<int32_t>& measured);

/// The largest of device times read as unsigned 64-bit ticks.
uint64_t largestTime(const std::vector<int64_t>& times);

/// 2^37 ticks: how far ahead of the largest device time the seeded timestamps lie.
constexpr uint64_t kTimestampLead = 137438953472ULL;

/// BRALO seeded timestamps: T + 2^37 + 8 * ((j + n - 1) mod n) for device j of n.
std::vector<uint64_t> braloTimestamps(uint64_t largest, size_t deviceCount);

/// Major and minor number of a board revision text "major.minor" (adjacent dots as one separator,
/// each number by the leading-number rule); both -1 when it has fewer than two parts or a part is
/// not a number that fits.
struct BoardRevision {
  int32_t major = -1;
  int32_t minor = -1;
};
BoardRevision parseBoardRevision(const std::string& text);

/// The warning of the CIMRA sequence about boards older than revision 1.4, or none: it is given when
/// at least one board is older and the revision texts are not all the same.
std::optional<std::string> oldBoardWarning(const std::vector<std::string>& revisions);

/// The text of "%f" for a double (six digits after the point).
std::string fixedSixDigits(double value);

}  // namespace vexal::detail
