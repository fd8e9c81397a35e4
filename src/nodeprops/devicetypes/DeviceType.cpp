/*
 * Converts between device type codes, model texts, families and option texts through constant
 * tables, sorts serial numbers by fixed ranges, and creates device type objects. A code or option
 * is used directly as a table index, so the row order must follow the enumerations; a row out of
 * place would silently change texts and families. Object creation turns a code known only at run
 * time into the matching ModelTag instantiation, and falls back to a plain DeviceType where there
 * is none.
 */
#include "nodeprops/devicetypes/DeviceType.h"

#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vexal {
namespace {

// The text views refer to string literals, so they stay valid for the whole run and can serve as
// map keys.
struct ModelRow {
  std::string_view text;
  DeviceFamily family;
};

// Indexed by DeviceTypeCode.
constexpr std::array<ModelRow, 28> modelTable{{
    {"none", DeviceFamily::none},         {"ARVEL", DeviceFamily::ARVEL},       {"ARVELLI", DeviceFamily::ARVEL},
    {"ARVELIS", DeviceFamily::ARVEL},     {"BRALO", DeviceFamily::BRALO},       {"BRALOLI", DeviceFamily::BRALO},
    {"BRALOAWG", DeviceFamily::BRALO},    {"BRALOQA", DeviceFamily::BRALO},     {"BRALOIA", DeviceFamily::BRALO},
    {"CIMRA", DeviceFamily::CIMRA},       {"CIMRALI", DeviceFamily::CIMRA},     {"CIMRAIA", DeviceFamily::CIMRA},
    {"DORVIK", DeviceFamily::DORVIK},     {"DORVIK4", DeviceFamily::DORVIK},    {"DORVIK8", DeviceFamily::DORVIK},
    {"FENWY", DeviceFamily::FENWY},       {"FENWYQA2", DeviceFamily::FENWY},    {"FENWYQA4", DeviceFamily::FENWY},
    {"FENWYSG4", DeviceFamily::FENWY},    {"FENWYSG8", DeviceFamily::FENWY},    {"FENWYQC", DeviceFamily::FENWY},
    {"FENWYLIRF", DeviceFamily::FENWY},   {"FENWYLIBB", DeviceFamily::FENWY},   {"ESMOR", DeviceFamily::ESMOR},
    {"FENWYACC", DeviceFamily::FENWYACC}, {"FENWYPPC", DeviceFamily::FENWYACC}, {"HWMOCK", DeviceFamily::HWMOCK},
    {"unknown", DeviceFamily::unknown},
}};

// Indexed by DeviceOption.
constexpr std::array<std::string_view, 24> optionTexts{"MF",  "MD",  "FF",   "PLL", "PID", "MOD", "RT",  "UHS",
                                                       "AWG", "DIG", "10G",  "QE",  "F5M", "RUB", "BOX", "IA",
                                                       "WEB", "CNT", "NOUI", "ME",  "PC",  "QA",  "SKW", "16W"};

// Both ends belong to the range.
struct SerialRange {
  std::uint32_t first;
  std::uint32_t last;
};

bool inRanges(std::uint32_t serial, std::initializer_list<SerialRange> ranges) {
  for (const SerialRange& range : ranges) {
    if (serial >= range.first && serial <= range.last) {
      return true;
    }
  }
  return false;
}

// Picks the ModelTag type for a run-time code from a table built at compile time. The code must
// lie between 1 and the number of indices, because code - 1 is used unchecked; 0 would wrap round
// to a huge index.
template <std::size_t... Index>
std::unique_ptr<detail::DeviceType> makeTagged(std::size_t code, std::set<DeviceOption>&& options,
                                               std::index_sequence<Index...>) {
  using Maker = std::unique_ptr<detail::DeviceType> (*)(std::set<DeviceOption> &&);
  // The pack expansion creates one captureless lambda per index, each converted to a plain
  // function pointer. Entry 0 makes the tag of code 1, entry 26 that of code 27.
  static constexpr std::array<Maker, sizeof...(Index)> makers{
      [](std::set<DeviceOption>&& o) -> std::unique_ptr<detail::DeviceType> {
        return std::make_unique<detail::ModelTag<static_cast<DeviceTypeCode>(Index + 1)>>(std::move(o));
      }...};
  return makers[code - 1](std::move(options));
}

}  // namespace

DeviceTypeCode deviceTypeCodeFromString(const std::string& text) {
  if (text.empty()) {
    return DeviceTypeCode::none;
  }
  // Filled once on the first call. Lookup takes the whole text with exact letter case, so
  // "BRALO42" gives unknown here although deviceFamilyFromString finds its family.
  static const std::unordered_map<std::string_view, DeviceTypeCode> byText = [] {
    std::unordered_map<std::string_view, DeviceTypeCode> map;
    for (std::size_t code = 0; code < modelTable.size(); ++code) {
      map.emplace(modelTable[code].text, static_cast<DeviceTypeCode>(code));
    }
    return map;
  }();
  const auto found = byText.find(text);
  return found == byText.end() ? DeviceTypeCode::unknown : found->second;
}

std::string deviceTypeCodeToString(DeviceTypeCode code) {
  const auto index = static_cast<std::uint32_t>(code);
  // Row 0 holds "none", but the code is written as the empty text; deviceTypeCodeFromString reads
  // both back as code 0.
  if (index == 0) {
    return "";
  }
  if (index < modelTable.size()) {
    return std::string(modelTable[index].text);
  }
  return "unknown";
}

DeviceFamily deviceTypeCodeFamily(DeviceTypeCode code) {
  const auto index = static_cast<std::uint32_t>(code);
  // Values beyond the table give unknown instead of reading past its end.
  return index < modelTable.size() ? modelTable[index].family : DeviceFamily::unknown;
}

std::string deviceOptionToString(DeviceOption option) {
  const auto index = static_cast<std::uint32_t>(option);
  // An option outside the table gives the empty text, not "unknown" as for codes.
  return index < optionTexts.size() ? std::string(optionTexts[index]) : std::string();
}

// The ranges of these functions do not overlap, so at most one accepts a serial: 1999 is ARVEL,
// 2000 is BRALO. Serials from 14000 to 15999 and from 22000 up belong to none of them.
bool isArvelSerial(std::uint32_t serial) { return inRanges(serial, {{0, 1999}, {18000, 19999}}); }
bool isBraloSerial(std::uint32_t serial) { return inRanges(serial, {{2000, 2999}, {20000, 21999}}); }
bool isCimraSerial(std::uint32_t serial) { return inRanges(serial, {{3000, 7999}}); }
bool isDorvikSerial(std::uint32_t serial) { return inRanges(serial, {{8000, 9999}}); }
bool isEsmorSerial(std::uint32_t serial) { return inRanges(serial, {{10000, 11999}}); }
bool isFenwySerial(std::uint32_t serial) { return inRanges(serial, {{12000, 13999}}); }
bool isFenwyAccessorySerial(std::uint32_t serial) { return inRanges(serial, {{16000, 17999}}); }

namespace detail {

// The copy is a plain DeviceType with its own set of options.
std::unique_ptr<DeviceType> DeviceType::clone() const { return std::make_unique<DeviceType>(code, family, options); }

std::unique_ptr<DeviceType> makeTaggedDeviceType(DeviceTypeCode code, std::set<DeviceOption> options) {
  const auto index = static_cast<std::size_t>(code);
  // Keeps makeTagged within its valid codes. Code 0 gets the family none, a code past the table
  // the family unknown.
  if (index == 0 || index >= modelTable.size()) {
    return std::make_unique<DeviceType>(code, deviceTypeCodeFamily(code), std::move(options));
  }
  // Of the 28 rows only row 0 has no tag, so the sequence runs from 0 to 26, and the last row,
  // "unknown", is tagged as well.
  return makeTagged(index, std::move(options), std::make_index_sequence<modelTable.size() - 1>{});
}

}  // namespace detail
}  // namespace vexal
