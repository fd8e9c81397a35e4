/*
 * Turns a device list text into checked serials, reads a device's clock, family and limits from
 * its nodes, and narrows two devices' limits to what both can do. readDevice fills the record it
 * is given but returns the limits separately, so that a caller can combine several devices through
 * commonLimits.
 */
#include "modules/instrument/InstrumentDevices.h"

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

std::vector<std::string> parseDeviceList(const std::string& deviceText) {
  std::vector<std::string> serials;
  if (!deviceText.empty()) {
    std::size_t begin = 0;
    while (true) {
      const std::size_t comma = deviceText.find(',', begin);
      // For "dev1,dev2" the comma is at 4, giving "dev1", and the search resumes at 5. A trailing
      // comma leaves begin at the text's end, where substr is still valid and yields an empty
      // piece.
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

bool hasDevice(const std::vector<std::string>& serials, const std::string& serial) {
  const std::string key = lowerCase(serial);
  return std::any_of(serials.begin(), serials.end(), [&](const std::string& s) { return lowerCase(s) == key; });
}

DeviceLimits readDevice(ClientSession& session, InstrumentDevice& device) {
  const PlaceholderMap map("device", device.serial);
  device.timebase = session.getTimeBase(map.expand("/$device$/"));
  // Two clock rates divided by 2^48: a timebase of 1/210000000 s gives about 1.49e-6 Hz.
  device.frequencyResolution = 2.0 / device.timebase * kTwoPowMinus48;
  device.family = getDeviceFamily(session, device.serial);
  device.isArvel = device.family == DeviceFamily::ARVEL;
  // For this family the sample clock node replaces the timebase in the same formula, so the family
  // has to be read first.
  if (device.family == DeviceFamily::DORVIK) {
    device.frequencyResolution =
        session.getDouble(NodePath(map.expand("/$device$/raw/system/sampleclk"))) * 2.0 * kTwoPowMinus48;
  }
  DeviceLimits limits;
  limits.minFrequency = session.getDouble(NodePath(map.expand("/$device$/system/properties/minfreq")));
  limits.maxFrequency = session.getDouble(NodePath(map.expand("/$device$/system/properties/maxfreq")));
  limits.negativeFrequencyAllowed =
      session.getInt(NodePath(map.expand("/$device$/system/properties/negativeFreq"))) != 0;
  limits.minTimeConstant = session.getDouble(NodePath(map.expand("/$device$/system/properties/mintimeconstant")));
  VEXAL_LOG(debug) << "Frequency resolution (" << device.serial << "): " << device.frequencyResolution << "Hz";
  return limits;
}

DeviceLimits commonLimits(const DeviceLimits& a, const DeviceLimits& b) {
  DeviceLimits limits;
  // The larger minimum and the smaller maximum win: 0 to 500 and 10 to 100 give 10 to 100.
  limits.minFrequency = std::max(a.minFrequency, b.minFrequency);
  limits.maxFrequency = std::min(a.maxFrequency, b.maxFrequency);
  limits.minTimeConstant = std::max(a.minTimeConstant, b.minTimeConstant);
  limits.negativeFrequencyAllowed = a.negativeFrequencyAllowed && b.negativeFrequencyAllowed;
  return limits;
}

}  // namespace vexal
