/*
 * Moves the 4T and 2T frequency limits between the instrument's nodes and a CalibTraces, one node
 * at a time. Reading and writing use different branches of the node tree, so writing leaves the
 * instrument's own limits as they were.
 */
#include "modules/impedance/FrequencyLimitNodes.h"

#include <string>

namespace vexal {
namespace {

// For "4T", index 0 and "freq" under kOwnLimits this gives
// "/$device$/system/impedance/freqlimit4T/0/freq"; DeviceNodes fills in the device.
std::string limitNode(const char* base, const char* table, std::size_t index, const char* leaf) {
  return std::string("/$device$/") + base + "/freqlimit" + table + "/" + std::to_string(index) + "/" + leaf;
}

constexpr const char* kOwnLimits = "system/impedance";
constexpr const char* kUsedLimits = "raw/impedance/calib";

}  // namespace

void readOriginalFrequencyLimits(DeviceNodes& nodes, CalibTraces& limits) {
  // Emptied first, since rows are appended and a second read would otherwise double the tables.
  limits.freqLimit4T.clear();
  limits.freqLimit2T.clear();
  for (std::size_t index = 0; index < kFrequencyLimitRows; ++index) {
    FrequencyLimit row4T;
    FrequencyLimit row2T;
    row4T.freq = nodes.getDouble(limitNode(kOwnLimits, "4T", index, "freq"));
    row4T.range = nodes.getDouble(limitNode(kOwnLimits, "4T", index, "range"));
    row2T.freq = nodes.getDouble(limitNode(kOwnLimits, "2T", index, "freq"));
    row2T.range = nodes.getDouble(limitNode(kOwnLimits, "2T", index, "range"));
    limits.freqLimit4T.push_back(row4T);
    limits.freqLimit2T.push_back(row2T);
  }
}

void writeFrequencyLimits(DeviceNodes& nodes, const CalibTraces& limits) {
  for (std::size_t index = 0; index < kFrequencyLimitRows; ++index) {
    // at() throws on a table that is too short, after the earlier rows have already been written.
    nodes.setDouble(limitNode(kUsedLimits, "4T", index, "freq"), limits.freqLimit4T.at(index).freq);
    nodes.setDouble(limitNode(kUsedLimits, "4T", index, "range"), limits.freqLimit4T.at(index).range);
    nodes.setDouble(limitNode(kUsedLimits, "2T", index, "freq"), limits.freqLimit2T.at(index).freq);
    nodes.setDouble(limitNode(kUsedLimits, "2T", index, "range"), limits.freqLimit2T.at(index).range);
  }
}

CalibTraces openStepFrequencyLimits() {
  CalibTraces limits;
  limits.freqLimit4T = {{0.01, 1e7}, {0.001, 300000.0}, {1e-5, 2000.0}};
  limits.freqLimit2T = {{0.01, 1e7}, {0.001, 300000.0}, {1e-4, 50000.0}, {1e-5, 2000.0}};
  // Pads the three and four rows to full tables, as writeFrequencyLimits() reads every index.
  limits.freqLimit4T.resize(kFrequencyLimitRows);
  limits.freqLimit2T.resize(kFrequencyLimitRows);
  return limits;
}

}  // namespace vexal
