// Factories that build the device type of one instrument family from a feature word.
#pragma once

#include "nodeprops/devicetypes/DeviceType.h"

#include <cstdint>
#include <memory>

namespace vexal {
namespace detail {

/// Builds the device types of one family: its default type, and the model and options that a
/// feature word read from an instrument describes.
class FamilyFactory {
 public:
  virtual ~FamilyFactory() = default;
  virtual std::unique_ptr<DeviceType> makeDefault() const = 0;
  virtual std::unique_ptr<DeviceType> make(std::uint32_t featureWord) const = 0;
};

/// The factory of one family, driven by that family's row of the feature-word table.
template <DeviceFamily Family>
class TableFamilyFactory : public FamilyFactory {
 public:
  std::unique_ptr<DeviceType> makeDefault() const override;
  std::unique_ptr<DeviceType> make(std::uint32_t featureWord) const override;
};

using NoTypeFactory = TableFamilyFactory<DeviceFamily::none>;
using ArvelFactory = TableFamilyFactory<DeviceFamily::ARVEL>;
using BraloFactory = TableFamilyFactory<DeviceFamily::BRALO>;
using CimraFactory = TableFamilyFactory<DeviceFamily::CIMRA>;
using DorvikFactory = TableFamilyFactory<DeviceFamily::DORVIK>;
using FenwyFactory = TableFamilyFactory<DeviceFamily::FENWY>;
using EsmorFactory = TableFamilyFactory<DeviceFamily::ESMOR>;
using HwmockFactory = TableFamilyFactory<DeviceFamily::HWMOCK>;
using FenwyaccFactory = TableFamilyFactory<DeviceFamily::FENWYACC>;
using UnknownTypeFactory = TableFamilyFactory<DeviceFamily::unknown>;

}  // namespace detail

/// The factory of a family code; codes of no family get the factory of unknown devices.
std::unique_ptr<detail::FamilyFactory> makeFamilyFactory(std::uint32_t familyCode);

/// The default device type of a family code.
std::unique_ptr<detail::DeviceType> makeDefaultDeviceType(std::uint32_t familyCode);

}  // namespace vexal
