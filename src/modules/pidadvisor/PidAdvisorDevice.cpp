// The PID advisor and its instrument: the device type, the PID's configuration and the transfer of the settings.
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/NumericHelpers.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "modules/framework/ConnectionLoss.h"
#include "modules/pidadvisor/PidAdvisorModule.h"
#include "nodeprops/devicetypes/DeviceFamily.h"
#include "nodes/NodePath.h"

namespace vexal::detail {

namespace {

/// A node path of the advisor's instrument, from a template with "$device$" and one index.
NodePath devicePath(const std::string& device, const char* indexName, int64_t index, const std::string& templateText) {
  // The index name has to match the placeholder in the template: "pll" with index 1 turns
  // "/$device$/plls/$pll$/autotimeconstant" for device "dev1" into
  // "/dev1/plls/1/autotimeconstant".
  PlaceholderMap map("device", device);
  map.set(indexName, std::to_string(index));
  return NodePath(map.expand(templateText));
}

}  // namespace

const pid::DeviceParams& PidAdvisorImpl::updateDeviceParams() {
  // The device type is read once per module: later changes of "device" keep the first instrument's.
  if (!deviceTypeCache_.empty()) return deviceParams_;
  // A failed read throws before the cache is filled, so the next call asks the instrument again.
  const std::vector<uint8_t> bytes =
      session().getByte(NodePath(PlaceholderMap("device", deviceParam_.value()).expand("/$device$/features/devtype")));
  deviceTypeCache_.assign(bytes.begin(), bytes.end());
  // The PLL of this family is described by a type of its own. It has to replace the type read
  // before setDeviceType gets it.
  if (beginsWithFamilyName(deviceTypeCache_, DeviceFamily::ARVEL) && params_.isPll())
    deviceTypeCache_ = pid::kArvelPllType;
  deviceParams_.setDeviceType(deviceTypeCache_);
  return deviceParams_;
}

// Compares the instrument's configuration with params_ and takes over what differs. It runs at
// each step as well as on changes of "device", "index" and "pid/type", so settings made on the
// instrument itself are noticed too.
void PidAdvisorImpl::readDeviceConfig() {
  const std::string device = deviceParam_.value();
  // Without an instrument the current settings stay as they are.
  if (device.empty()) return;
  const int64_t index = indexParam_.value();
  bool changed = false;
  try {
    if (params_.isPll()) {
      // The PLL's input and output are fixed, so they count as a change only on the first pass
      // after another configuration. The comparison must come before the assignments below.
      changed = params_.inputIndex != 3 || params_.outputIndex != 0;
      const bool automatic =
          session().getInt(devicePath(device, "pll", index, "/$device$/plls/$pll$/autotimeconstant")) != 0;
      changed = changed || automatic != params_.pllAutoTimeConstant;
      params_.inputIndex = 3;
      params_.outputIndex = 0;
      params_.pllAutoTimeConstant = automatic;
    } else {
      const auto node = [&](const char* templateText) { return devicePath(device, "pid", index, templateText); };
      const double minTimeConstant = session().getDouble(node("/$device$/system/properties/mintimeconstant"));
      changed = !doubleEquals(minTimeConstant, params_.minTimeConstant);
      const int64_t input = session().getInt(node("/$device$/pids/$pid$/input"));
      changed = changed || input != params_.inputIndex;
      const int64_t output = session().getInt(node("/$device$/pids/$pid$/output"));
      changed = changed || output != params_.outputIndex;
      // Starts from the current value, which stays unless the channels matter: the output must be
      // a demodulator phase and the input 3. An output that deviceParams_ does not list counts as
      // not mattering.
      bool sameChannel = params_.sameChannel;
      const auto outputType = deviceParams_.outputTypes.find(output);
      if (outputType != deviceParams_.outputTypes.end() &&
          outputType->second == pid::PidOutputSignalType_enum::demodulatorPhase && input == 3) {
        sameChannel = session().getInt(node("/$device$/pids/$pid$/outputchannel")) ==
                      session().getInt(node("/$device$/pids/$pid$/inputchannel"));
        changed = changed || sameChannel != params_.sameChannel;
      }
      // Leaving the PLL for the PID is one change; the PLL's automatic time constant then no longer
      // applies, so later passes do not count it again.
      changed = changed || params_.pllAutoTimeConstant;
      params_.pllAutoTimeConstant = false;
      // The fields are assigned only after all the reads have succeeded, so a read that fails
      // half-way leaves params_ with its previous, matching set.
      params_.sameChannel = sameChannel;
      params_.inputIndex = input;
      params_.outputIndex = output;
      params_.minTimeConstant = minTimeConstant;
    }
    // Only ever raised here: a pass without differences must not drop a model change that a
    // parameter has marked and no computation has used yet.
    params_.modelChanged = params_.modelChanged || changed;
  } catch (const QVException&) {
    // Leaves by exception when the connection is lost; any other failure is logged, and the next
    // step reads again.
    rethrowConnectionLoss();
    VEXAL_LOG(warning) << "Could not access device in PID advisor.";
  }
  if (changed) resetStateIfRunning();
}

// Only builds the list; nothing is sent. The order of the entries is the order in which
// transferToDevice writes them. The third field names the parameter for its warning and is null
// for the integers, which that check passes over.
std::vector<PidAdvisorImpl::DeviceWrite> PidAdvisorImpl::toDeviceWrites() const {
  const std::string device = deviceParam_.value();
  const int64_t index = indexParam_.value();
  const auto node = [&](const char* templateText) { return devicePath(device, "index", index, templateText); };
  std::vector<DeviceWrite> writes;
  if (params_.isPll()) {
    // The automatic modes go first, so they are already off when the gains and the time constant
    // arrive.
    writes.push_back({node("/$device$/plls/$index$/autotimeconstant"), int64_t{0}, nullptr});
    writes.push_back({node("/$device$/plls/$index$/autopid"), int64_t{0}, nullptr});
    writes.push_back({node("/$device$/plls/$index$/p"), params_.p, "pid/p"});
    writes.push_back({node("/$device$/plls/$index$/i"), params_.i, "pid/i"});
    writes.push_back({node("/$device$/plls/$index$/d"), params_.d, "pid/d"});
    writes.push_back({node("/$device$/plls/$index$/timeconstant"), params_.demodTimeConstant, "demod/timeconstant"});
    writes.push_back({node("/$device$/plls/$index$/order"), params_.demodOrder, nullptr});
    writes.push_back({node("/$device$/plls/$index$/harmonic"), params_.demodHarmonic, nullptr});
    return writes;
  }
  const bool arvel = beginsWithFamilyName(deviceTypeCache_, DeviceFamily::ARVEL);
  writes.push_back({node("/$device$/pids/$index$/p"), params_.p, "pid/p"});
  writes.push_back({node("/$device$/pids/$index$/i"), params_.i, "pid/i"});
  writes.push_back({node("/$device$/pids/$index$/d"), params_.d, "pid/d"});
  // For this family neither the rate nor the D limit is sent.
  if (!arvel) {
    writes.push_back({node("/$device$/pids/$index$/rate"), params_.rate, "pid/rate"});
    writes.push_back(
        {node("/$device$/pids/$index$/dlimittimeconstant"), params_.dLimitTimeConstant, "pid/dlimittimeconstant"});
  }
  writes.push_back({node("/$device$/pids/$index$/demod/order"), params_.demodOrder, nullptr});
  writes.push_back(
      {node("/$device$/pids/$index$/demod/timeconstant"), params_.demodTimeConstant, "demod/timeconstant"});
  writes.push_back({node("/$device$/pids/$index$/demod/harmonic"), params_.demodHarmonic, nullptr});
  // For any other source the instrument's center and limits are not touched.
  if (params_.dutSource == 4) {
    writes.push_back({node("/$device$/pids/$index$/center"), params_.dutFCenter, "dut/fcenter"});
    if (params_.autoLimit != 0) {
      // Output limits of twice the loop bandwidth around the center.
      const double bandwidth = bwParam_.value();
      // A bandwidth of 1000 gives a range of 2000 for this family, and for the others the limits
      // -2000 and 2000. The bandwidth is the result in "bw", not the target that the user asked
      // for.
      if (arvel) {
        writes.push_back({node("/$device$/pids/$index$/range"), 2.0 * bandwidth, "bw"});
      } else {
        writes.push_back({node("/$device$/pids/$index$/limitlower"), -2.0 * bandwidth, "bw"});
        writes.push_back({node("/$device$/pids/$index$/limitupper"), 2.0 * bandwidth, "bw"});
      }
    }
  }
  return writes;
}

bool PidAdvisorImpl::transferToDevice() {
  try {
    const std::vector<DeviceWrite> writes = toDeviceWrites();
    // Every value is looked at before the first write: a gain refused half-way would leave the
    // instrument's PID with a mix of the old and the new settings.
    for (const DeviceWrite& write : writes) {
      // get_if gives null for an integer, which needs no check. One NaN or infinity among the
      // doubles refuses the whole transfer.
      const double* number = std::get_if<double>(&write.value);
      if (number != nullptr && !std::isfinite(*number)) {
        VEXAL_LOG(warning) << "PID advisor wrote nothing to the device during 'To Device' command: " << write.source
                           << " is not a finite number (" << *number << ") for " << write.path.str() << ".";
        // The step turns false into the failed state, which withdraws the pending requests.
        return false;
      }
    }
    ClientSession& s = session();
    for (const DeviceWrite& write : writes) {
      // Whatever is not a double is taken as int64_t; std::get would throw for a third type, so a
      // new one needs its own branch here and in the check above.
      if (const double* number = std::get_if<double>(&write.value))
        s.setDouble(write.path, *number);
      else
        s.setInt(write.path, std::get<int64_t>(write.value));
    }
    return true;
  } catch (const QVException&) {
    // Does not return for a lost connection, so false stands for the other failures only.
    rethrowConnectionLoss();
    VEXAL_LOG(warning) << "Could not access device in PID advisor during 'To Device' command.";
    return false;
  }
}

}  // namespace vexal::detail
