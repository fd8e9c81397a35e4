// Version packing, parsing and comparison.
#include "foundation/utilities/VersionInfo.h"

#include <ostream>
#include <tuple>

namespace vexal {

bool VersionInfo::operator<(const VersionInfo& other) const {
  return std::tie(major, minor, revision) < std::tie(other.major, other.minor, other.revision);
}

uint32_t VersionInfo::toPacked() const {
  // Each number is masked to its field, so one that is too large wraps instead of spilling into
  // its neighbour: revision 65536 packs as 0. 22.2.26577 becomes 0x160267D1.
  return static_cast<uint32_t>((major & 0xFF) << 24 | (minor & 0xFF) << 16 | (revision & 0xFFFF));
}

VersionInfo VersionInfo::fromPacked(uint32_t packed) {
  return VersionInfo(packed >> 24 & 0xFF, packed >> 16 & 0xFF, packed & 0xFFFF);
}

uint32_t VersionInfo::toRevisionNumber() const {
  // The remainders keep the sum at 999,999,999 or less, which fits 32 bits. 22.2.26577 gives
  // 220,000,000 + 200,000 + 26,577 = 220226577.
  return static_cast<uint32_t>((major % 100) * 10'000'000 + (minor % 100) * 100'000 + revision % 100'000);
}

VersionInfo VersionInfo::fromRevisionNumber(uint32_t number) {
  // Digits above the ninth are dropped by the last % 100. The round trip restores a version only
  // if major and minor are below 100 and the revision is below 100,000.
  return VersionInfo(number / 10'000'000 % 100, number / 100'000 % 100, number % 100'000);
}

std::string VersionInfo::toString() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

std::ostream& operator<<(std::ostream& stream, const VersionInfo& version) { return stream << version.toString(); }

VersionInfo currentVersionInfo() { return VersionInfo(22, 2, 26577); }

}  // namespace vexal
