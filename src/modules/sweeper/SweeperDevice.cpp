#include "modules/sweeper/SweeperDevice.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cmath>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/TextUtil.h"
#include "nodes/NodePath.h"
#include "session/ClientSession.h"
#include "session/DeviceFeatures.h"

namespace vexal {
namespace {

constexpr double kTwoPowMinus48 = 1.0 / 281474976710656.0;

}  // namespace

void SweeperDemodState::reset() {
  usedByImpedance = false;
  sinc = false;
  oscillator = 0;
  harmonic = 1;
  order = 1;
  wantedSamples = 1;
  timeConstant = std::numeric_limits<double>::quiet_NaN();
  rate = std::numeric_limits<double>::quiet_NaN();
  bandwidth = std::numeric_limits<double>::quiet_NaN();
}

std::vector<std::string> parseDeviceList(const std::string& deviceText) {
  std::vector<std::string> serials;
  if (!deviceText.empty()) {
    std::size_t begin = 0;
    while (true) {
      const std::size_t comma = deviceText.find(',', begin);
      serials.push_back(deviceText.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
      if (comma == std::string::npos) break;
      begin = comma + 1;
    }
  }
  for (const std::string& serial : serials) {
    if (!isDeviceId(serial)) {
      VEXAL_THROW(QVAPIException("One or more device serials in device list '" + deviceText + "' is ill formed"));
    }
  }
  return serials;
}

void addDevices(std::vector<SweeperDevice>& devices, const std::vector<std::string>& serials) {
  for (const std::string& serial : serials) {
    const std::string key = lowerCase(serial);
    const bool known =
        std::any_of(devices.begin(), devices.end(), [&](const SweeperDevice& d) { return lowerCase(d.serial) == key; });
    if (!known) devices.emplace_back(serial);
  }
}

DeviceLimits readDeviceLimits(ClientSession& session, std::vector<SweeperDevice>& devices) {
  DeviceLimits limits;
  limits.negativeFrequencyAllowed = true;
  bool first = true;
  for (SweeperDevice& device : devices) {
    const PlaceholderMap map("device", device.serial);
    device.timebase = session.getTimeBase(map.expand("/$device$/"));
    device.frequencyResolution = 2.0 / device.timebase * kTwoPowMinus48;
    device.family = getDeviceFamily(session, device.serial);
    device.isArvel = device.family == DeviceFamily::ARVEL;
    if (device.family == DeviceFamily::DORVIK) {
      device.frequencyResolution =
          session.getDouble(NodePath(map.expand("/$device$/raw/system/sampleclk"))) * 2.0 * kTwoPowMinus48;
    }
    const double minFrequency = session.getDouble(NodePath(map.expand("/$device$/system/properties/minfreq")));
    const double maxFrequency = session.getDouble(NodePath(map.expand("/$device$/system/properties/maxfreq")));
    const std::int64_t negative = session.getInt(NodePath(map.expand("/$device$/system/properties/negativeFreq")));
    const double minTc = session.getDouble(NodePath(map.expand("/$device$/system/properties/mintimeconstant")));
    if (first) {
      limits.minFrequency = minFrequency;
      limits.maxFrequency = maxFrequency;
      limits.minTimeConstant = minTc;
      limits.negativeFrequencyAllowed = negative != 0;
      first = false;
    } else {
      limits.minFrequency = std::max(limits.minFrequency, minFrequency);
      limits.maxFrequency = std::min(limits.maxFrequency, maxFrequency);
      limits.minTimeConstant = std::max(limits.minTimeConstant, minTc);
      limits.negativeFrequencyAllowed = limits.negativeFrequencyAllowed && negative != 0;
    }
    VEXAL_LOG(debug) << "Frequency resolution (" << device.serial << "): " << device.frequencyResolution << "Hz";
  }
  return limits;
}

bool isOscillatorFrequency(const std::string& gridNode) {
  static const boost::regex oscillatorFrequency("oscs/[0-9]/freq");
  return boost::regex_match(gridNode, oscillatorFrequency);
}

GridNodeFacts analyseGridNode(const std::string& gridNode, const std::string& asSet) {
  static const boost::regex valid("^[a-z0-9\\/]+$");
  static const boost::regex awgTrigger("^awgs/[0-9]/sweep/awgtrigs/([0-3])$");
  if (!boost::regex_match(gridNode, valid)) VEXAL_THROW(ApiNotFoundException(asSet));
  GridNodeFacts facts;
  facts.frequencySweep = isOscillatorFrequency(gridNode);
  boost::smatch match;
  facts.awgTriggerSweep = boost::regex_match(gridNode, match, awgTrigger);
  facts.awgTriggerMask = facts.awgTriggerSweep ? 1u << (std::stoul(match[1].str()) + 10) : 1024u;
  return facts;
}

}  // namespace vexal
