/*
 * Turns a numeric family code and a feature word into a device type. `makeFamilyFactory` picks the
 * factory of the family, and that factory reads its family's row of one constant table: bits 6-8
 * of the word select the model, and the remaining bits, compared with that model's masks, give the
 * options. The factories hold no state of their own; they share the table, which is built on first
 * use and not changed afterwards.
 */
#include "nodeprops/devicetypes/FamilyFactory.h"

#include <map>
#include <utility>
#include <vector>

namespace vexal {
namespace detail {
namespace {

using enum DeviceOption;

/// An option that a feature word shows by having every bit of its mask set.
struct OptionBits {
  DeviceOption option;
  std::uint32_t mask;
};

// A model with the options its feature word can show. Masks belong to the variant, not to the
// option alone: 0x20 means PID for ARVELLI but FF for BRALOLI. No mask may use bits 6-8 (0x1C0),
// which select the variant.
struct Variant {
  DeviceTypeCode code;
  std::vector<OptionBits> options;
};

/// What a family's factory makes. A family without variants makes its default whatever the word.
struct FamilyRow {
  DeviceTypeCode defaultCode;
  // Given by `makeDefault` only; a word whose variant is not listed yields the default model
  // without them.
  std::set<DeviceOption> defaultOptions;
  std::map<std::uint32_t, Variant> variants;  // by bits 6-8 of the feature word
};

// The returned reference stays valid for the rest of the program, since the map is a
// function-local static filled once by the lambda.
const FamilyRow& familyRow(DeviceFamily family) {
  static const std::map<DeviceFamily, FamilyRow> rows = [] {
    // Both DORVIK variants read the same option bits, so they share one list.
    const std::vector<OptionBits> dorvik{{MF, 0x1},    {FF, 0x20},   {ME, 0x200},
                                         {SKW, 0x800}, {PC, 0x8000}, {CNT, 0x10000}};
    std::map<DeviceFamily, FamilyRow> table;
    table[DeviceFamily::none] = {DeviceTypeCode::none, {}, {}};
    table[DeviceFamily::unknown] = {DeviceTypeCode::unknown, {}, {}};
    table[DeviceFamily::ESMOR] = {DeviceTypeCode::ESMOR, {}, {}};
    // With no variants, FF is set here whatever the feature word says.
    table[DeviceFamily::HWMOCK] = {DeviceTypeCode::HWMOCK, {FF}, {}};
    table[DeviceFamily::FENWYACC] = {DeviceTypeCode::FENWYPPC, {FF}, {}};
    table[DeviceFamily::ARVEL] = {
        DeviceTypeCode::ARVEL,
        {},
        {{1,
          {DeviceTypeCode::ARVELLI,
           {{MF, 0x1}, {PLL, 0x2}, {MOD, 0x4}, {RT, 0x8}, {UHS, 0x10}, {PID, 0x20}, {WEB, 0x1000}}}},
         {2, {DeviceTypeCode::ARVELIS, {{MF, 0x1}, {MOD, 0x4}, {RT, 0x8}, {UHS, 0x10}, {PID, 0x20}, {WEB, 0x1000}}}}}};
    // Bit 0x8000 counts for selector 1 only: 0x8040 gives CIMRALI with IA, while 0x8080 gives
    // CIMRAIA and the bit is ignored.
    table[DeviceFamily::CIMRA] = {
        DeviceTypeCode::CIMRA,
        {},
        {{1,
          {DeviceTypeCode::CIMRALI,
           {{MD, 0x1}, {PID, 0x2}, {MOD, 0x4}, {FF, 0x20}, {DIG, 0x400}, {F5M, 0x800}, {IA, 0x8000}, {NOUI, 0x20000}}}},
         {2,
          {DeviceTypeCode::CIMRAIA,
           {{MD, 0x1}, {PID, 0x2}, {MOD, 0x4}, {FF, 0x20}, {DIG, 0x400}, {F5M, 0x800}, {NOUI, 0x20000}}}}}};
    table[DeviceFamily::BRALO] = {
        DeviceTypeCode::BRALO,
        {},
        {{1,
          {DeviceTypeCode::BRALOLI,
           {{MF, 0x1},
            {PID, 0x2},
            {MOD, 0x4},
            {QA, 0x8},
            {FF, 0x20},
            {AWG, 0x200},
            {DIG, 0x400},
            {RUB, 0x2000},
            {BOX, 0x4000},
            {CNT, 0x10000}}}},
         {2,
          {DeviceTypeCode::BRALOAWG,
           {{MF, 0x1}, {QA, 0x8}, {FF, 0x20}, {DIG, 0x400}, {RUB, 0x2000}, {BOX, 0x4000}, {CNT, 0x10000}}}},
         {3, {DeviceTypeCode::BRALOQA, {{QA, 0x8}, {FF, 0x20}, {DIG, 0x400}, {QE, 0x1000}, {RUB, 0x2000}}}},
         {4,
          {DeviceTypeCode::BRALOIA,
           {{MF, 0x1},
            {PID, 0x2},
            {MOD, 0x4},
            {QA, 0x8},
            {FF, 0x20},
            {AWG, 0x200},
            {DIG, 0x400},
            {TenG, 0x800},
            {QE, 0x1000},
            {RUB, 0x2000},
            {BOX, 0x4000},
            {CNT, 0x10000}}}}}};
    table[DeviceFamily::DORVIK] = {
        DeviceTypeCode::DORVIK, {}, {{1, {DeviceTypeCode::DORVIK4, dorvik}}, {2, {DeviceTypeCode::DORVIK8, dorvik}}}};
    // All eight selector values are listed, so `make` always finds a variant here. Selector 0 is
    // the default model again, but with FF read from the word.
    table[DeviceFamily::FENWY] = {DeviceTypeCode::FENWY,
                                  {},
                                  {{0, {DeviceTypeCode::FENWY, {{FF, 0x20}}}},
                                   {1, {DeviceTypeCode::FENWYQA2, {{FF, 0x20}, {SixteenW, 0x1000}}}},
                                   {2, {DeviceTypeCode::FENWYQA4, {{FF, 0x20}}}},
                                   {3, {DeviceTypeCode::FENWYSG4, {{FF, 0x20}}}},
                                   {4, {DeviceTypeCode::FENWYSG8, {{FF, 0x20}}}},
                                   {5, {DeviceTypeCode::FENWYQC, {{FF, 0x20}, {SixteenW, 0x1000}}}},
                                   {6, {DeviceTypeCode::FENWYLIRF, {{FF, 0x20}}}},
                                   {7, {DeviceTypeCode::FENWYLIBB, {{FF, 0x20}}}}}};
    return table;
  }();
  // `at` throws std::out_of_range for a family without a row, so each family instantiated below
  // needs one.
  return rows.at(family);
}

}  // namespace

template <DeviceFamily Family>
std::unique_ptr<DeviceType> TableFamilyFactory<Family>::makeDefault() const {
  const FamilyRow& row = familyRow(Family);
  return makeTaggedDeviceType(row.defaultCode, row.defaultOptions);
}

template <DeviceFamily Family>
std::unique_ptr<DeviceType> TableFamilyFactory<Family>::make(std::uint32_t featureWord) const {
  const FamilyRow& row = familyRow(Family);
  if (row.variants.empty()) {
    return makeDefault();
  }
  // For BRALO, 0x61 >> 6 is 1, which selects BRALOLI; its bits 0x20 and 0x1 then add FF and MF.
  const auto variant = row.variants.find((featureWord >> 6) & 7u);
  if (variant == row.variants.end()) {
    // An unlisted selector keeps the family but claims no options: ARVEL with 0xC0 (selector 3)
    // gives plain ARVEL.
    return makeTaggedDeviceType(row.defaultCode, {});
  }
  std::set<DeviceOption> options;
  // Set bits that the variant does not list are dropped silently.
  for (const OptionBits& bits : variant->second.options) {
    if ((featureWord & bits.mask) == bits.mask) {
      options.insert(bits.option);
    }
  }
  return makeTaggedDeviceType(variant->second.code, std::move(options));
}

// The member templates are defined in this source file, so other files can link only to the
// instantiations listed here. A new family needs a line here, a table row and a case in
// `makeFamilyFactory`.
template class TableFamilyFactory<DeviceFamily::none>;
template class TableFamilyFactory<DeviceFamily::ARVEL>;
template class TableFamilyFactory<DeviceFamily::BRALO>;
template class TableFamilyFactory<DeviceFamily::CIMRA>;
template class TableFamilyFactory<DeviceFamily::DORVIK>;
template class TableFamilyFactory<DeviceFamily::FENWY>;
template class TableFamilyFactory<DeviceFamily::ESMOR>;
template class TableFamilyFactory<DeviceFamily::HWMOCK>;
template class TableFamilyFactory<DeviceFamily::FENWYACC>;
template class TableFamilyFactory<DeviceFamily::unknown>;

}  // namespace detail

std::unique_ptr<detail::FamilyFactory> makeFamilyFactory(std::uint32_t familyCode) {
  switch (static_cast<DeviceFamily>(familyCode)) {
  case DeviceFamily::none: return std::make_unique<detail::NoTypeFactory>();
  case DeviceFamily::ARVEL: return std::make_unique<detail::ArvelFactory>();
  case DeviceFamily::BRALO: return std::make_unique<detail::BraloFactory>();
  case DeviceFamily::CIMRA: return std::make_unique<detail::CimraFactory>();
  case DeviceFamily::DORVIK: return std::make_unique<detail::DorvikFactory>();
  case DeviceFamily::FENWY: return std::make_unique<detail::FenwyFactory>();
  case DeviceFamily::ESMOR: return std::make_unique<detail::EsmorFactory>();
  case DeviceFamily::HWMOCK: return std::make_unique<detail::HwmockFactory>();
  case DeviceFamily::FENWYACC: return std::make_unique<detail::FenwyaccFactory>();
  case DeviceFamily::unknown: break;
  }
  // Reached by the unknown family and by codes that match no case, so the result is never null.
  return std::make_unique<detail::UnknownTypeFactory>();
}

std::unique_ptr<detail::DeviceType> makeDefaultDeviceType(std::uint32_t familyCode) {
  // The temporary factory is destroyed at the end of this statement; the device type it made is
  // owned by the caller.
  return makeFamilyFactory(familyCode)->makeDefault();
}

}  // namespace vexal
