/*
 * Holds one table column of timing constants and signal maps per device type, and rounds gains to
 * the coefficient steps of the PLL. setDeviceType looks a column up by name and copies it into the
 * object. The quantisers are independent of the columns: each works in place, turns tiny values
 * into 0, lifts other small ones to the smallest step, rounds within ranges of different step size
 * and saturates at the top.
 */
#include "control/pid/DeviceParams.h"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/TextUtil.h"

namespace vexal::pid {
namespace {

using In = PidInputSignalType_enum;
using Out = PidOutputSignalType_enum;

/// One column of the device-type table.
struct DeviceTypeColumn {
  // The columns are initialised by position, and the first twelve fields are all doubles, so
  // reordering them here without reordering every column would still compile and silently swap
  // constants.
  double filteredInputDelay;
  double inputFilterFrequency;
  double filteredOutputDelay;
  double outputFilterFrequency;
  double inputDelay;
  double fastInputDelay;
  double demodulatorDelay;
  double outputDelay;
  double oscillatorDelay;
  double derivativeBandwidth;
  double pidRate;
  double maxFrequency;
  bool negativePhase;
  // The pair type with a const key is the value type of the maps in DeviceParams, which lets
  // setDeviceType assign the lists directly.
  std::initializer_list<std::pair<const std::int64_t, In>> inputTypes;
  std::initializer_list<std::pair<const std::int64_t, Out>> outputTypes;
};

// The enums have a fixed underlying type, so a number without a named enumerator, such as in(8),
// is still a well-defined value.
In in(std::int64_t type) { return static_cast<In>(type); }
Out out(std::int64_t type) { return static_cast<Out>(type); }

const DeviceTypeColumn& braloColumn() {
  // Static, because the caller receives a reference and the lists refer to arrays that live only
  // as long as this object.
  static const DeviceTypeColumn column{
      1e-6,
      100000,
      1.1e-6,
      7000000,
      2e-7,
      2e-8,
      1.2e-6,
      2e-7,
      1.6e-7,
      14000000,
      14062500,
      600000000,
      true,
      {{0, in(0)}, {1, in(0)}, {2, in(0)}, {3, in(0)}, {4, in(1)}, {5, in(2)}, {6, in(8)}, {7, in(9)}},
      {{0, out(0)}, {1, out(0)}, {2, out(1)}, {3, out(2)}, {5, out(3)}, {7, out(4)}, {11, out(0)}}};
  return column;
}

const DeviceTypeColumn& cimraColumn() {
  static const DeviceTypeColumn column{
      8e-7,
      5000000,
      4e-6,
      120000,
      2.5e-7,
      5.5e-8,
      8.5e-7,
      5e-7,
      3.1e-7,
      4280000,
      2142857.1428571427,
      5000000,
      true,
      {{0, in(0)}, {1, in(0)}, {2, in(0)}, {3, in(0)}, {4, in(1)}, {5, in(2)}, {6, in(8)}, {7, in(9)}},
      {{0, out(0)}, {2, out(1)}, {3, out(2)}, {5, out(3)}, {7, out(4)}}};
  return column;
}

const DeviceTypeColumn& arvelPllColumn() {
  // The narrowest column: input 3 as demodulator and output 0 as oscillator frequency. It is also
  // the only one with negativePhase false.
  static const DeviceTypeColumn column{
      4.89e-6,  100000, 1.1e-6,       200000,       1.01e-7, 2.4e-8, 1.533e-6, 2e-6, 2e-7, 1000000, 1842105.2631578948,
      50000000, false,  {{3, in(0)}}, {{0, out(1)}}};
  return column;
}

const DeviceTypeColumn& arvelColumn() {
  // Output index 3 is a filtered output here but the demodulator phase in the BRALO and CIMRA
  // columns, so an index has no meaning without its device type.
  static const DeviceTypeColumn column{1e-6,
                                       100000,
                                       1.1e-6,
                                       200000,
                                       2e-7,
                                       2.4e-8,
                                       4.8e-6,
                                       2e-6,
                                       3e-7,
                                       1000000,
                                       426000,
                                       50000000,
                                       true,
                                       {{0, in(0)},
                                        {1, in(0)},
                                        {2, in(0)},
                                        {3, in(0)},
                                        {4, in(1)},
                                        {5, in(2)},
                                        {6, in(3)},
                                        {7, in(4)},
                                        {8, in(5)},
                                        {9, in(6)},
                                        {10, in(7)}},
                                       {{0, out(0)}, {1, out(0)}, {2, out(1)}, {3, out(3)}, {4, out(5)}}};
  return column;
}

const DeviceTypeColumn* columnFor(const std::string& type) {
  if (type.rfind("BRALO", 0) == 0) return &braloColumn();
  if (type.rfind("CIMRA", 0) == 0) return &cimraColumn();
  // Must precede the ARVEL prefix test, which would also match this name and return the wrong
  // column. The BRALO and CIMRA prefixes above are case-sensitive, the names from here on are not.
  if (equalsIgnoringCase(type, kArvelPllType)) return &arvelPllColumn();
  if (startsWithIgnoringCase(type, "ARVEL") || equalsIgnoringCase(type, "DEFAULT")) return &arvelColumn();
  return nullptr;
}

/// round() of the quantisers: half away from zero.
double roundHalfAway(double x) { return std::round(x); }

constexpr double kM = 131071.0;  // 2^17 - 1, the largest coefficient code
// Gains below this, negative ones included, become 0.
constexpr double kTiny = 1e-20;

}  // namespace

void DeviceParams::setDeviceType(const std::string& type) {
  // Stored before the lookup, so after a throw deviceType holds the unknown name while the numeric
  // constants are still the earlier ones.
  deviceType = type;
  inputTypes.clear();
  outputTypes.clear();
  const DeviceTypeColumn* column = columnFor(type);
  if (column == nullptr) {
    VEXAL_LOG(error) << "Device has unknown device type '" << type << "'.";
    VEXAL_THROW(QVAPIException("Unknown device type."));
  }
  filteredInputDelay = column->filteredInputDelay;
  inputFilterFrequency = column->inputFilterFrequency;
  filteredOutputDelay = column->filteredOutputDelay;
  outputFilterFrequency = column->outputFilterFrequency;
  inputDelay = column->inputDelay;
  fastInputDelay = column->fastInputDelay;
  demodulatorDelay = column->demodulatorDelay;
  outputDelay = column->outputDelay;
  oscillatorDelay = column->oscillatorDelay;
  derivativeBandwidth = column->derivativeBandwidth;
  pidRate = column->pidRate;
  maxFrequency = column->maxFrequency;
  negativePhase = column->negativePhase;
  inputTypes = column->inputTypes;
  outputTypes = column->outputTypes;
}

void quantizePllP(double& value) {
  constexpr double k = 920.35;
  const double x = value;
  if (x < kTiny) {
    value = 0.0;
  } else if (x < 1.0 / k) {
    // A small gain is lifted to one step instead of being rounded away to 0.
    value = 1.0 / k;
  } else if (x <= kM / k) {
    // Codes up to kM have a step of 1/k: 0.5 gives 460.175, rounds to 460 and becomes about
    // 0.49981.
    value = roundHalfAway(x * k) / k;
  } else if (x <= 256.0 * kM / k) {
    // Above about 142.4 the step is 256 times coarser: 200 gives code 719 and becomes about
    // 199.9935.
    value = roundHalfAway(x * k / 256.0) * 256.0 / k;
  } else {
    value = 256.0 * kM / k;
  }
}

void quantizePllI(double& value) {
  constexpr double k = 1.02322;
  const double x = value;
  if (x < kTiny) {
    value = 0.0;
  } else if (x < 1.4912520340200542e-05) {
    value = 1.4912520340200542e-05;
  } else if (x < 1.9546138660307655) {
    // The divisor is k * 65536, so the step is about 1.49e-5. From 2/k, about 1.95, the step grows
    // to 1/k, about 0.977, and an input of 3 becomes about 2.932.
    value = roundHalfAway(x * k * 65536.0) / 67057.74592;
  } else if (x <= kM / k) {
    value = roundHalfAway(x * k) / k;
  } else if (x < 64.0 * kM / k) {
    value = roundHalfAway(x * k / 64.0) * 64.0 / k;
  } else {
    value = 64.0 * kM / k;
  }
}

void quantizePllD(double& value) {
  constexpr double k = 6781527100.0;
  const double x = value;
  if (x < kTiny) {
    value = 0.0;
  } else if (x < 5.760133289152527e-13) {
    value = 5.760133289152527e-13;
  } else if (x < 3.774960952379e-08) {
    // The divisor is k * 256: 1e-9 gives 1736.07, rounds to 1736 and comes out just below 1e-9.
    value = roundHalfAway(x * k * 256.0) / 1736070937600.0;
  } else if (x <= kM / k) {
    value = roundHalfAway(x * k) / k;
  } else {
    // D has no coarser range above kM, so it saturates at about 1.93e-5.
    value = kM / k;
  }
}

}  // namespace vexal::pid
