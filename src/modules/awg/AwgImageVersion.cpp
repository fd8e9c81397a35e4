#include "modules/awg/AwgImageVersion.h"

#include <cstdio>
#include <vector>

#include "awg/device/DeviceConstants.h"
#include "awg/elf/ProgramTarget.h"
#include "foundation/Exceptions.h"
#include "foundation/utilities/VersionInfo.h"

namespace vexal::detail {
namespace {

/// A target tag as the message shows it: its four letters in quotes, or its word in hexadecimal when
/// it holds anything else.
std::string tagText(uint32_t tag) {
  std::string letters;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto c = static_cast<char>(tag >> shift);
    if (c < 'a' || c > 'z') {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08x", tag);
      return hex;
    }
    letters.push_back(c);
  }
  return "\"" + letters + "\"";
}

/// "A", "A or B", "A, B or C".
std::string namesOf(const std::vector<awg::DeviceType>& types) {
  std::string names;
  for (std::size_t k = 0; k < types.size(); ++k)
    names += (k == 0 ? "" : k + 1 == types.size() ? " or " : ", ") + awg::awgDeviceTypeName(types[k]);
  return names;
}

bool holds(const std::vector<awg::DeviceType>& types, awg::DeviceType type) {
  for (const awg::DeviceType t : types)
    if (t == type) return true;
  return false;
}

}  // namespace

std::optional<uint32_t> requiredBitstreamRevision(const ImageVersionWords& words, awg::DeviceType family,
                                                  const std::string& imagePath, const std::string& device) {
  const std::string image = "Cannot upload ELF file " + imagePath;
  auto refuse = [&](const std::string& why) { VEXAL_THROW(QVAPIException(image + why)); };
  // Named words, not a structured binding: clang 14 cannot capture one.
  const uint32_t compiler = words[0];
  const uint32_t tag = words[1];
  const uint32_t revision = words[2];
  const uint32_t reserved = words[3];
  if (reserved != 0)
    refuse(": the fourth word of its section .version_bin is " + std::to_string(reserved) + ", not 0.");
  // The device types the image can be for: those of its tag and, when this compiler's version made
  // it, of the revision this compiler writes for them.
  std::vector<awg::DeviceType> tagged;
  for (const awg::DeviceType type : awg::awgDeviceTypes())
    if (awg::programTargetTagWord(type) == tag) tagged.push_back(type);
  if (tagged.empty()) refuse(": its target tag " + tagText(tag) + " names no device type.");
  std::vector<awg::DeviceType> compiledFor = tagged;
  if (compiler == currentVersionInfo().toPacked()) {
    std::erase_if(compiledFor,
                  [&](awg::DeviceType type) { return awg::getDeviceConstants(type).bitstreamRevision != revision; });
    if (compiledFor.empty())
      refuse(": it claims bitstream revision " + std::to_string(revision) +
             ", which its compiler writes for no device type of its target tag " + tagText(tag) + " (" +
             namesOf(tagged) + ").");
  }
  if (!holds(compiledFor, family))
    refuse(" compiled for " + namesOf(compiledFor) + " (target tag " + tagText(tag) + ") to device " + device + ", a " +
           awg::awgDeviceTypeName(family) + " (target tag " + tagText(awg::programTargetTagWord(family)) + ").");
  if (revision == 0) return std::nullopt;
  return revision;
}

}  // namespace vexal::detail
