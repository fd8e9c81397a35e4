// The AWG families of the instruments: node-path templates, memory limits and the AWG cores a
// compilation for a device and core index targets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nodeprops/devicetypes/DeviceType.h"

namespace vexal {

class ClientSession;

namespace detail {

/// What differs between the AWG families: the node paths of a core ("$device$" and "$index$" are
/// filled by the users), the memory limit of a program image, and what the compiler must know.
struct AwgDeviceRecord {
  int32_t deviceType = 0;
  std::string elfDataTemplate;
  std::string elfProgressTemplate;
  std::string enableTemplate;
  uint32_t maxElfSize = 0x10000000;
  uint32_t memoryBase = 0;
  int32_t sampleFormat = 0;
  bool directMemory = false;
  std::string revisionTemplate;
};

/// The AWG module's view of its target that the core enumeration reads and fills.
struct AwgModuleState {
  std::string device;
  int64_t index = 0;
  int32_t mdsGroup = 0;
  std::vector<std::string> devices;
  uint64_t coreCount = 0;
  std::vector<std::string> devicePerCore;
  std::vector<int64_t> indexPerCore;
  uint64_t leaderPosition = 0;
  int64_t enableIndex = 0;
};

/// The AWG cores of one instrument family, read and written through the module's session.
class AwgDevice {
 public:
  AwgDevice(AwgDeviceRecord record, ClientSession& session) : record_(std::move(record)), session_(session) {}
  virtual ~AwgDevice() = default;
  AwgDevice(const AwgDevice&) = delete;
  AwgDevice& operator=(const AwgDevice&) = delete;

  /// Whether the device plays its waveforms in FIFO mode.
  virtual bool fifoPlayMode() = 0;
  /// The sample clock of that device in Hz; NaN for families whose compiler needs none.
  virtual double sampleClock(const std::string& device) = 0;
  /// Fills the core lists of the state; false when no core can be targeted. `apply` makes a group
  /// that cannot be used throw its reason, and writes the group's channel grouping.
  virtual bool collectCores(bool apply, AwgModuleState& state) = 0;

  /// Whether the device and sequencer type give this device's family.
  bool matches(const std::string& device, int32_t sequencerType);

  const AwgDeviceRecord& record() const { return record_; }

 protected:
  ClientSession& session() { return session_; }

 private:
  AwgDeviceRecord record_;
  ClientSession& session_;
};

/// A family with one core per compilation, no FIFO play and no sample clock of its own.
class BasicAwgDevice : public AwgDevice {
 public:
  using AwgDevice::AwgDevice;
  bool fifoPlayMode() override { return false; }
  double sampleClock(const std::string& device) override;
  bool collectCores(bool apply, AwgModuleState& state) override;
};

/// The BRALO lock-in family's AWG.
class HollenAwg final : public BasicAwgDevice {
 public:
  HollenAwg(const std::string& device, ClientSession& session);
};

/// The BRALOQA family's AWG.
class KelmetAwg final : public BasicAwgDevice {
 public:
  KelmetAwg(const std::string& device, ClientSession& session);
};

/// The FENWY quantum analyser's generator.
class JorvanQaAwg final : public BasicAwgDevice {
 public:
  JorvanQaAwg(const std::string& device, ClientSession& session);
};

/// The FENWY signal generator's AWG.
class JorvanSgAwg final : public BasicAwgDevice {
 public:
  JorvanSgAwg(const std::string& device, ClientSession& session);
};

/// The DORVIK AWG: cores grouped by the device's channel grouping, or the cores of every device of a
/// multi-device synchronisation group.
class IstrovAwg final : public AwgDevice {
 public:
  IstrovAwg(DeviceTypeCode code, const std::string& device, ClientSession& session);
  bool fifoPlayMode() override { return fifoPlay_; }
  double sampleClock(const std::string& device) override;
  bool collectCores(bool apply, AwgModuleState& state) override;

  uint64_t combinedCores() const { return combinedCores_; }
  uint64_t masterIndex() const { return masterIndex_; }

 private:
  /// Fills `devices` from the group's device list and checks that they can play together.
  bool checkMdsGroup(bool apply, AwgModuleState& state);

  uint64_t combinedCores_;
  uint64_t masterIndex_;
  bool fifoPlay_;
};

/// The device type code and the AWG family (`awg::DeviceType` value, 0 for none) of a device.
std::pair<DeviceTypeCode, int32_t> awgDeviceTypeOf(const std::string& device, ClientSession& session,
                                                   int32_t sequencerType);
/// The family of a device type code; FENWYQC's follows from the sequencer type.
int32_t awgDeviceTypeOfCode(DeviceTypeCode code, int32_t sequencerType);
/// The device of the family; QVException "Unsupported device type (...)." for any other.
std::unique_ptr<AwgDevice> makeAwgDevice(const std::string& device, DeviceTypeCode code, int32_t awgType,
                                         ClientSession& session);
/// Cores that play one program together on a DORVIK device.
uint64_t getNumCombinedCores(DeviceTypeCode code);
/// The core that leads a DORVIK device's combined cores.
uint64_t getMasterIndex(DeviceTypeCode code);
/// Whether "/<device>/raw/system/awg/fifoplay" exists and is not 0.
bool readFifoPlay(const std::string& device, ClientSession& session);
/// The pieces of a text between separators; adjacent separators give no empty piece.
std::vector<std::string> splitNonEmpty(const std::string& text, char separator);
/// The options of an options text, one per line, empty lines dropped, in their order.
std::vector<std::string> splitDeviceOptions(const std::string& text);
/// The program memory of a DORVIK device: larger with the option "ME".
uint32_t istrovMaxElfSize(const std::vector<std::string>& options);
/// Whether a device id can stand in a file name as it is: letters, digits, "_" and "-".
bool isPlainDeviceId(const std::string& device);

}  // namespace detail
}  // namespace vexal
