// The AWG families' records, their core enumeration and the DORVIK synchronisation group check.
#include "modules/awg/AwgDevice.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "nodes/NodePath.h"
#include "session/ClientSession.h"

namespace vexal::detail {

namespace {

// The node-path templates, made once and copied into every record.
const std::string kAwgsElfData = "/$device$/awgs/$index$/elf/data";
const std::string kAwgsElfProgress = "/$device$/awgs/$index$/elf/progress";
const std::string kAwgsEnable = "/$device$/awgs/$index$/enable";
const std::string kQaElfData = "/$device$/qachannels/$index$/generator/elf/data";
const std::string kQaElfProgress = "/$device$/qachannels/$index$/generator/elf/progress";
const std::string kQaEnable = "/$device$/qachannels/$index$/generator/enable";
const std::string kSgElfData = "/$device$/sgchannels/$index$/awg/elf/data";
const std::string kSgElfProgress = "/$device$/sgchannels/$index$/awg/elf/progress";
const std::string kSgEnable = "/$device$/sgchannels/$index$/awg/enable";
const std::string kFpgaRevision = "/$device$/system/fpgarevision";
const std::string kSlaveRevision = "/$device$/system/slaverevision";

// These are 256 MiB and 2 GiB; the larger one fits 32 bits only as an unsigned value.
constexpr uint32_t kSmallMemory = 0x10000000;
constexpr uint32_t kLargeMemory = 0x80000000;

// The records are filled by position, so their values must follow the member order of
// AwgDeviceRecord. The first value is the type number that awgDeviceTypeOfCode returns and
// makeAwgDevice switches on; the three places have to agree.
AwgDeviceRecord hollenRecord() {
  return {1, kAwgsElfData, kAwgsElfProgress, kAwgsEnable, kSmallMemory, 0xD0000000, 0, false, kFpgaRevision};
}
AwgDeviceRecord istrovRecord(uint32_t maxElfSize) {
  return {2, kAwgsElfData, kAwgsElfProgress, kAwgsEnable, maxElfSize, 0x80000000, 1, true, kSlaveRevision};
}
AwgDeviceRecord kelmetRecord() {
  return {4, kAwgsElfData, kAwgsElfProgress, kAwgsEnable, kSmallMemory, 0xD0000000, 0, false, kFpgaRevision};
}
AwgDeviceRecord jorvanQaRecord() {
  return {8, kQaElfData, kQaElfProgress, kQaEnable, kLargeMemory, 0, 2, false, kFpgaRevision};
}
AwgDeviceRecord jorvanSgRecord() {
  return {16, kSgElfData, kSgElfProgress, kSgEnable, kLargeMemory, 0, 1, true, kFpgaRevision};
}

// Gives a value to the device placeholder only; a template that also holds an index needs a
// further expansion.
std::string expandDevice(const std::string& templateText, const std::string& device) {
  return PlaceholderMap("device", device).expand(templateText);
}

/// A text node's value without the zero bytes a server may end it with.
std::string readText(ClientSession& session, const std::string& path) {
  // With the zero bytes left on, the last item of a split list would not compare equal to a
  // literal such as "ME".
  std::string text = session.getString(NodePath(path));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

[[noreturn]] void throwUnsupported(DeviceTypeCode code) {
  VEXAL_THROW(QVException("Unsupported device type (" + deviceTypeCodeToString(code) + ")."));
}

}  // namespace

// Reads the device type from the server on each call. The sequencer type matters only for FENWYQC,
// which can be either of two families.
bool AwgDevice::matches(const std::string& device, int32_t sequencerType) {
  return awgDeviceTypeOf(device, session_, sequencerType).second == record_.deviceType;
}

// NaN stands for a clock that is not known here; it compares unequal even to itself, so test it
// with std::isnan.
double BasicAwgDevice::sampleClock(const std::string&) { return std::numeric_limits<double>::quiet_NaN(); }

bool BasicAwgDevice::collectCores(bool, AwgModuleState& state) {
  state.devices = {state.device};
  state.coreCount = 1;
  state.devicePerCore = state.devices;
  // The index is appended while the lists above are assigned, so indexPerCore has to be empty on
  // entry.
  state.indexPerCore.push_back(state.index);
  return true;
}

HollenAwg::HollenAwg(const std::string&, ClientSession& session) : BasicAwgDevice(hollenRecord(), session) {}
KelmetAwg::KelmetAwg(const std::string&, ClientSession& session) : BasicAwgDevice(kelmetRecord(), session) {}
JorvanQaAwg::JorvanQaAwg(const std::string&, ClientSession& session) : BasicAwgDevice(jorvanQaRecord(), session) {}
JorvanSgAwg::JorvanSgAwg(const std::string&, ClientSession& session) : BasicAwgDevice(jorvanSgRecord(), session) {}

// Constructing this device already queries the server, for the options that set the image size
// limit and for the fifoplay node. A code other than DORVIK4 or DORVIK8 makes the constructor
// throw.
IstrovAwg::IstrovAwg(DeviceTypeCode code, const std::string& device, ClientSession& session)
    : AwgDevice(istrovRecord(istrovMaxElfSize(
                    splitDeviceOptions(readText(session, expandDevice("/$device$/features/options", device))))),
                session),
      combinedCores_(getNumCombinedCores(code)),
      masterIndex_(getMasterIndex(code)),
      fifoPlay_(readFifoPlay(device, session)) {}

double IstrovAwg::sampleClock(const std::string& device) {
  return session().getDouble(NodePath(expandDevice("/$device$/system/clocks/sampleclock/freq", device)));
}

// Lists the cores that run together, in one of two ways. A channel grouping other than -1 means
// the device works alone with the cores of one group; -1 means the cores of all devices in the MDS
// group. The per-core lists are only appended to, so they must be empty on entry. False is
// returned only for an unusable MDS group without `apply`.
bool IstrovAwg::collectCores(bool apply, AwgModuleState& state) {
  const std::string grouping = "/$device$/system/awg/channelgrouping";
  int64_t g = session().getInt(NodePath(expandDevice(grouping, state.device)));
  if (g != -1) {
    state.devices = {state.device};
    // Negative values other than -1 are as invalid as values above 2.
    if (g > 2 || g < 0) {
      VEXAL_LOG(warning) << "Invalid channel grouping value: " << g;
      g = 0;
    }
    // Groupings 0, 1 and 2 give 1, 2 and 4 cores.
    state.coreCount = uint64_t{1} << g;
    for (uint64_t i = 0; i < state.coreCount; ++i) {
      state.devicePerCore.push_back(state.device);
      // The state's index counts groups, not cores: index 1 with grouping 1 covers cores 2 and 3.
      state.indexPerCore.push_back(static_cast<int64_t>(i) + state.index * static_cast<int64_t>(state.coreCount));
    }
    return true;
  }
  // This also fills state.devices, which the rest of the function walks through. It runs before
  // any node is set, so a refused group leaves the groupings as they are.
  if (!checkMdsGroup(apply, state)) return false;
  if (apply)
    for (const std::string& device : state.devices) session().setInt(NodePath(expandDevice(grouping, device)), -1);
  state.coreCount = 0;
  // Cores are numbered device by device, each starting again at 0: a DORVIK8 followed by a DORVIK4
  // gives 6 cores with the indices 0 to 3 and 0 to 1.
  for (size_t d = 0; d < state.devices.size(); ++d) {
    const DeviceTypeCode code = awgDeviceTypeOf(state.devices[d], session(), 0).first;
    const uint64_t n = getNumCombinedCores(code);
    state.coreCount += n;
    for (uint64_t j = 0; j < n; ++j) {
      state.devicePerCore.push_back(state.devices[d]);
      state.indexPerCore.push_back(static_cast<int64_t>(j));
    }
    // The first device's cores stand at the front of the list, so its master index is also the
    // position in the whole list.
    if (d == 0) state.leaderPosition = getMasterIndex(code);
  }
  return true;
}

// Fills state.devices from the group's node and checks that they can run together. The checks go
// from cheap to costly and stop at the first failure, which is thrown with `apply` and otherwise
// only returned as false. An invalid device id throws in both cases.
bool IstrovAwg::checkMdsGroup(bool apply, AwgModuleState& state) {
  const PlaceholderMap group("group", std::to_string(state.mdsGroup));
  state.devices.clear();
  // Empty items are dropped but blanks are not trimmed: "a, b" gives " b", which the id check
  // below refuses.
  state.devices = splitNonEmpty(readText(session(), group.expand("/QV/MDS/GROUPS/$group$/DEVICES")), ',');
  // The ids name nodes and image files: one that is not a plain id could name anything.
  for (const std::string& device : state.devices)
    if (!isPlainDeviceId(device))
      VEXAL_THROW(QVException("Invalid device id '" + device + "' in synchronized device list."));
  std::string failure;
  if (state.devices.empty()) {
    failure = "No synchronized devices found.";
  } else if (state.devices.size() == 1) {
    failure = "Not enough synchronized devices found.";
  } else if (session().getInt(NodePath(group.expand("/QV/MDS/GROUPS/$group$/STATUS"))) != 2) {
    failure = "MDS devices not synchronized.";
  } else {
    for (const std::string& device : state.devices) {
      // Type and fifoplay setting must both equal those of this object; fifoPlay_ is the value
      // read when it was constructed.
      if (!matches(device, 0) || readFifoPlay(device, session()) != fifoPlay_) {
        failure = "Devices to be synchronized are incompatible.";
        break;
      }
    }
  }
  if (failure.empty()) return true;
  if (apply) VEXAL_THROW(QVException(failure));
  return false;
}

// Maps a device code to its family's type number, or to 0 when it has none. FENWYQC has no family
// of its own: sequencer type 1 makes it 8, 2 makes it 16, and anything else gives 0.
int32_t awgDeviceTypeOfCode(DeviceTypeCode code, int32_t sequencerType) {
  switch (code) {
  case DeviceTypeCode::BRALO:
  case DeviceTypeCode::BRALOLI:
  case DeviceTypeCode::BRALOAWG:
  case DeviceTypeCode::BRALOIA: return 1;
  case DeviceTypeCode::BRALOQA: return 4;
  case DeviceTypeCode::DORVIK4:
  case DeviceTypeCode::DORVIK8: return 2;
  case DeviceTypeCode::FENWYQA2:
  case DeviceTypeCode::FENWYQA4: return 8;
  case DeviceTypeCode::FENWYSG4:
  case DeviceTypeCode::FENWYSG8: return 16;
  case DeviceTypeCode::FENWYQC: return sequencerType == 1 ? 8 : sequencerType == 2 ? 16 : 0;
  default: return 0;
  }
}

std::pair<DeviceTypeCode, int32_t> awgDeviceTypeOf(const std::string& device, ClientSession& session,
                                                   int32_t sequencerType) {
  const DeviceTypeCode code =
      deviceTypeCodeFromString(readText(session, expandDevice("/$device$/features/devtype", device)));
  // The code is returned even when the type is 0, so a caller can still name the device in an
  // error.
  return {code, awgDeviceTypeOfCode(code, sequencerType)};
}

// Expects code and type as awgDeviceTypeOf returns them. Type 0 ends in the default branch and
// throws with the name of the code.
std::unique_ptr<AwgDevice> makeAwgDevice(const std::string& device, DeviceTypeCode code, int32_t awgType,
                                         ClientSession& session) {
  switch (awgType) {
  case 1: return std::make_unique<HollenAwg>(device, session);
  case 2: return std::make_unique<IstrovAwg>(code, device, session);
  case 4: return std::make_unique<KelmetAwg>(device, session);
  case 8: return std::make_unique<JorvanQaAwg>(device, session);
  case 16: return std::make_unique<JorvanSgAwg>(device, session);
  default: throwUnsupported(code);
  }
}

uint64_t getNumCombinedCores(DeviceTypeCode code) {
  if (code == DeviceTypeCode::DORVIK4) return 2;
  if (code == DeviceTypeCode::DORVIK8) return 4;
  throwUnsupported(code);
}

// Counted within one device, and so below getNumCombinedCores: the first of two cores for DORVIK4,
// the last of four for DORVIK8.
uint64_t getMasterIndex(DeviceTypeCode code) {
  if (code == DeviceTypeCode::DORVIK4) return 0;
  if (code == DeviceTypeCode::DORVIK8) return 3;
  throwUnsupported(code);
}

bool readFifoPlay(const std::string& device, ClientSession& session) {
  const std::string path = expandDevice("/$device$/raw/system/awg/fifoplay", device);
  // A device without this node counts as having the setting off; listing first avoids reading a
  // path that does not exist.
  if (session.listNodes(path, 0).empty()) return false;
  return session.getInt(NodePath(path)) != 0;
}

std::vector<std::string> splitNonEmpty(const std::string& text, char separator) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    // The minimum turns npos into the text's length, so the last item is taken and start then
    // passes the end. With npos itself, end + 1 would wrap to 0 and the loop would start over.
    // "a,,b" gives "a" and "b".
    const size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

std::vector<std::string> splitDeviceOptions(const std::string& text) { return splitNonEmpty(text, '\n'); }

uint32_t istrovMaxElfSize(const std::vector<std::string>& options) {
  // The option has to match as a whole item; an option that merely contains "ME" does not count.
  for (const std::string& option : options)
    if (option == "ME") return kLargeMemory;
  return kSmallMemory;
}

// Accepts 1 to 64 ASCII letters, digits, '_' and '-'. The ranges are spelled out so that the
// locale has no say, and since '/', '.' and '$' are refused, an id stays a single part of a node
// or file path.
bool isPlainDeviceId(const std::string& device) {
  if (device.empty() || device.size() > 64) return false;
  for (const char c : device) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace vexal::detail
