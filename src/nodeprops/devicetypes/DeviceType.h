// Instrument models and installed options: their codes and texts, the family serial ranges, and
// the device type value (model, family and options).
#pragma once

#include "nodeprops/devicetypes/DeviceFamily.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace vexal {

/// The model of an instrument; each model belongs to one `DeviceFamily`.
enum class DeviceTypeCode : std::uint32_t {
  none = 0,
  ARVEL = 1,
  ARVELLI = 2,
  ARVELIS = 3,
  BRALO = 4,
  BRALOLI = 5,
  BRALOAWG = 6,
  BRALOQA = 7,
  BRALOIA = 8,
  CIMRA = 9,
  CIMRALI = 10,
  CIMRAIA = 11,
  DORVIK = 12,
  DORVIK4 = 13,
  DORVIK8 = 14,
  FENWY = 15,
  FENWYQA2 = 16,
  FENWYQA4 = 17,
  FENWYSG4 = 18,
  FENWYSG8 = 19,
  FENWYQC = 20,
  FENWYLIRF = 21,
  FENWYLIBB = 22,
  ESMOR = 23,
  FENWYACC = 24,
  FENWYPPC = 25,
  HWMOCK = 26,
  unknown = 27,
};

/// An option installed on an instrument, by the instruments' own abbreviations.
enum class DeviceOption : std::uint32_t {
  MF = 0,
  MD = 1,
  FF = 2,
  PLL = 3,
  PID = 4,
  MOD = 5,
  RT = 6,
  UHS = 7,
  AWG = 8,
  DIG = 9,
  TenG = 10,  // "10G"
  QE = 11,
  F5M = 12,
  RUB = 13,
  BOX = 14,
  IA = 15,
  WEB = 16,
  CNT = 17,
  NOUI = 18,
  ME = 19,
  PC = 20,
  QA = 21,
  SKW = 22,
  SixteenW = 23,  // "16W"
};

/// The model of a text as read from a device; the empty text gives none, texts of no model unknown.
DeviceTypeCode deviceTypeCodeFromString(const std::string& text);

/// The model's text; none gives the empty text, values of no model "unknown".
std::string deviceTypeCodeToString(DeviceTypeCode code);

/// The family a model belongs to.
DeviceFamily deviceTypeCodeFamily(DeviceTypeCode code);

/// The option's abbreviation; values of no option give the empty text.
std::string deviceOptionToString(DeviceOption option);

bool isArvelSerial(std::uint32_t serial);
bool isBraloSerial(std::uint32_t serial);
bool isCimraSerial(std::uint32_t serial);
bool isDorvikSerial(std::uint32_t serial);
bool isEsmorSerial(std::uint32_t serial);
bool isFenwySerial(std::uint32_t serial);
bool isFenwyAccessorySerial(std::uint32_t serial);

namespace detail {

/// Base of values that copy themselves through a virtual call.
template <typename T>
class Clonable {
 public:
  virtual std::unique_ptr<T> clone() const = 0;
  virtual ~Clonable() = default;
};

/// The model, family and installed options of one instrument.
class DeviceType : public Clonable<DeviceType> {
 public:
  DeviceType() = default;
  DeviceType(DeviceTypeCode code, DeviceFamily family, std::set<DeviceOption> options = {})
      : code(code),
        family(family),
        options(std::move(options)) {}

  /// A plain `DeviceType` with the same code, family and options; the model tag is not kept.
  std::unique_ptr<DeviceType> clone() const override;

  bool operator==(const DeviceType& other) const {
    return code == other.code && family == other.family && options == other.options;
  }

  DeviceTypeCode code = DeviceTypeCode::none;
  DeviceFamily family = DeviceFamily::none;
  std::set<DeviceOption> options;
};

/// Type tag of one model: a `DeviceType` whose dynamic type names the model.
template <DeviceTypeCode Code>
class ModelTag : public DeviceType {
 public:
  explicit ModelTag(std::set<DeviceOption> options = {})
      : DeviceType(Code, deviceTypeCodeFamily(Code), std::move(options)) {}
};

using Arvel = ModelTag<DeviceTypeCode::ARVEL>;
using Arvelli = ModelTag<DeviceTypeCode::ARVELLI>;
using Arvelis = ModelTag<DeviceTypeCode::ARVELIS>;
using Bralo = ModelTag<DeviceTypeCode::BRALO>;
using Braloli = ModelTag<DeviceTypeCode::BRALOLI>;
using Braloawg = ModelTag<DeviceTypeCode::BRALOAWG>;
using Braloqa = ModelTag<DeviceTypeCode::BRALOQA>;
using Braloia = ModelTag<DeviceTypeCode::BRALOIA>;
using Cimra = ModelTag<DeviceTypeCode::CIMRA>;
using Cimrali = ModelTag<DeviceTypeCode::CIMRALI>;
using Cimraia = ModelTag<DeviceTypeCode::CIMRAIA>;
using Dorvik = ModelTag<DeviceTypeCode::DORVIK>;
using Dorvik4 = ModelTag<DeviceTypeCode::DORVIK4>;
using Dorvik8 = ModelTag<DeviceTypeCode::DORVIK8>;
using Fenwy = ModelTag<DeviceTypeCode::FENWY>;
using Fenwyqa2 = ModelTag<DeviceTypeCode::FENWYQA2>;
using Fenwyqa4 = ModelTag<DeviceTypeCode::FENWYQA4>;
using Fenwysg4 = ModelTag<DeviceTypeCode::FENWYSG4>;
using Fenwysg8 = ModelTag<DeviceTypeCode::FENWYSG8>;
using Fenwyqc = ModelTag<DeviceTypeCode::FENWYQC>;
using Fenwylirf = ModelTag<DeviceTypeCode::FENWYLIRF>;
using Fenwylibb = ModelTag<DeviceTypeCode::FENWYLIBB>;
using Fenwyppc = ModelTag<DeviceTypeCode::FENWYPPC>;
using Esmor = ModelTag<DeviceTypeCode::ESMOR>;
using Hwmock = ModelTag<DeviceTypeCode::HWMOCK>;
using UnknownDevice = ModelTag<DeviceTypeCode::unknown>;

/// A device type of the given model, as an object of that model's tag class ("none" is plain).
std::unique_ptr<DeviceType> makeTaggedDeviceType(DeviceTypeCode code, std::set<DeviceOption> options);

}  // namespace detail
}  // namespace vexal
