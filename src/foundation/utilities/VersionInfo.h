// Version triple of this library and of data servers, with its packed and revision-number forms.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace vexal {

/// A version major.minor.revision. The packed form keeps 8, 8 and 16 bits; the revision-number form
/// is the decimal MMmmRRRRR (two digits each for major and minor, five for the revision).
struct VersionInfo {
  uint64_t revision = 0;
  uint64_t minor = 0;
  uint64_t major = 0;

  VersionInfo() = default;
  VersionInfo(uint64_t majorNumber, uint64_t minorNumber, uint64_t revisionNumber)
      : revision(revisionNumber),
        minor(minorNumber),
        major(majorNumber) {}

  /// Compares major first, then minor, then revision.
  bool operator<(const VersionInfo& other) const;
  bool operator==(const VersionInfo& other) const = default;

  uint32_t toPacked() const;
  static VersionInfo fromPacked(uint32_t packed);

  uint32_t toRevisionNumber() const;
  static VersionInfo fromRevisionNumber(uint32_t number);

  /// The three numbers in decimal joined by ".", for example "22.2.26577".
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& stream, const VersionInfo& version);

/// The version of this library.
VersionInfo currentVersionInfo();

}  // namespace vexal
