/*
 * Maps device type texts to instrument families through an ordered rule table, and families back
 * to their names. The two directions are not exact inverses: "DEFAULT" reads as ARVEL and
 * "FENWYPPC" as FENWYACC. The table compares letter case exactly, whereas the prefix test on
 * family names ignores it.
 */
#include "nodeprops/devicetypes/DeviceFamily.h"

#include <array>
#include <string_view>

#include "foundation/utilities/TextUtil.h"

namespace vexal {

DeviceFamily deviceFamilyFromString(const std::string& deviceType) {
  if (deviceType.empty() || deviceType == "none") {
    return DeviceFamily::none;
  }
  /// A device type text, or its beginning, that names a family.
  struct Rule {
    std::string_view text;
    // "FENWYPPC" must match entirely, so "FENWYPPC2" falls through to the prefix "FENWY" and gives
    // FENWY, while "DEFAULT1" matches nothing and gives unknown.
    bool wholeText;  // else a prefix
    DeviceFamily family;
  };
  // The first matching rule decides: "FENWYACC" and "FENWYPPC" must come before "FENWY".
  static constexpr std::array<Rule, 10> rules{{
      {"BRALO", false, DeviceFamily::BRALO},
      {"CIMRA", false, DeviceFamily::CIMRA},
      {"ARVEL", false, DeviceFamily::ARVEL},
      {"DEFAULT", true, DeviceFamily::ARVEL},
      {"DORVIK", false, DeviceFamily::DORVIK},
      {"FENWYPPC", true, DeviceFamily::FENWYACC},
      {"FENWYACC", false, DeviceFamily::FENWYACC},
      {"FENWY", false, DeviceFamily::FENWY},
      {"ESMOR", false, DeviceFamily::ESMOR},
      {"HWMOCK", false, DeviceFamily::HWMOCK},
  }};
  const std::string_view text(deviceType);
  for (const Rule& rule : rules) {
    if (rule.wholeText ? text == rule.text : text.starts_with(rule.text)) {
      return rule.family;
    }
  }
  return DeviceFamily::unknown;
}

std::string deviceFamilyToString(DeviceFamily family) {
  switch (family) {
  // The empty text reads back as none in deviceFamilyFromString.
  case DeviceFamily::none: return "";
  case DeviceFamily::ARVEL: return "ARVEL";
  case DeviceFamily::BRALO: return "BRALO";
  case DeviceFamily::CIMRA: return "CIMRA";
  case DeviceFamily::DORVIK: return "DORVIK";
  case DeviceFamily::FENWY: return "FENWY";
  case DeviceFamily::ESMOR: return "ESMOR";
  case DeviceFamily::HWMOCK: return "HWMOCK";
  case DeviceFamily::FENWYACC: return "FENWYACC";
  // Shares the return below with values that are no single enumerator, such as the combined bits
  // 3.
  case DeviceFamily::unknown: break;
  }
  return "unknown";
}

bool beginsWithFamilyName(std::string_view deviceType, DeviceFamily family) {
  return startsWithIgnoringCase(deviceType, deviceFamilyToString(family));
}

}  // namespace vexal
