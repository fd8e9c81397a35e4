// The AWG module "awgModule": compiles a sequencer program for every AWG core of a device, or of a
// group of synchronised devices, and loads the program images into the cores.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/awg/AwgDevice.h"
#include "modules/awg/AwgDeviceAccessor.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "qvAPI.h"

namespace vexal {
class RegularFileReader;

namespace detail {

/// The implementation of the AWG module, driven only by its parameters: setting
/// "compiler/sourcestring" or "compiler/start" asks for a compilation of every core of the target,
/// "elf/upload" for an upload of the images; a compilation that succeeds is followed by an upload
/// when "compiler/upload" is 1. Requests wait until the module is executed and run on the module
/// thread; any API setting made meanwhile interrupts them. Progress and outcome are published in
/// the read-only parameters "compiler/status", "compiler/statusstring", "elf/status",
/// "elf/checksum" and "progress". "awg/enable" starts and stops the cores and mirrors the device.
class AwgModuleImpl final : public CoreModuleImpl, public SharedMaker<AwgModuleImpl> {
 public:
  static constexpr const char* kName = "awgModule";

  double progress() override { return progress_.load(); }

  /// One compilation for all cores of the target; true when every core compiled.
  bool compile();
  /// Loads the images of all cores into the device; true when every core was loaded.
  bool uploadElf();

 protected:
  void step() override;
  /// "Stop the awgModule.": a finish ends a compilation or an upload under way, as a setting does.
  bool finishInterrupts() const override { return true; }

 private:
  friend class SharedMaker<AwgModuleImpl>;
  explicit AwgModuleImpl(const ModuleContext& context);

  /// The cores of the target into the state; `report` appends the "Detected ..." line and applies a
  /// synchronisation group.
  bool countCores(bool report);
  void appendStatus(const std::string& line);
  /// The reason a compilation failed outside the compiler, as a status line, unless the status ends with it.
  void appendReason(const std::string& reason);
  void resetStatus(const std::string& text);
  void setProgress(double value);

  void onSourceString();
  void onCompilerStart();
  void onElfUpload();
  void onDeviceChange();
  void onDirectoryChange();
  void onEnable();
  void clearWaveformCache();
  void createDirectories();
  void mirrorEnable();

  std::string elfFilePath(uint64_t position) const;
  std::string corePath(const std::string& templateText, const std::string& device, int64_t index) const;
  std::string enablePath(const std::string& device, int64_t index);
  /// Loads one core's image; false (with the status set) when the image is too big for the device.
  bool uploadCore(uint64_t position);
  void checkRevision(const std::string& imagePath, RegularFileReader& file, const std::string& device);
  void waitForDevice(const std::string& progressPath, uint64_t position);

  // Requests recorded by the change actions and served by the next step. Both kinds can be pending
  // at once: a compilation then runs first and its images are uploaded when it succeeds.
  bool compileRequested_ = false;
  bool uploadRequested_ = false;

  std::string statusText_;
  std::set<std::string> clearedCaches_;
  AwgDeviceAccessor accessor_;
  AwgModuleState state_;
  std::string enableSubscription_;
  std::unique_ptr<QVEvent> event_;
  std::atomic<double> progress_{0.0};

  // Bound to the parameters, which take their initial values from them.
  std::string sourceFile_;
  std::string waveforms_;
  bool start_ = false;
  bool upload_ = true;
  std::string device_;
  int32_t index_ = 0;
  int32_t sequencerType_ = 0;
  std::string elfFile_;
  bool elfUpload_ = false;
  int32_t mdsGroup_ = 0;
  bool enable_ = false;

  StringParam sourceStringParam_;
  StringParam statusStringParam_;
  IntParam compilerStatusParam_;
  IntParam startParam_;
  StringParam elfFileParam_;
  IntParam elfUploadParam_;
  IntParam elfStatusParam_;
  IntParam checksumParam_;
  DoubleParam progressParam_;
  IntParam enableParam_;
};

}  // namespace detail

/// The public module object of the AWG module.
class AwgModule final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::AWG;
  static std::string moduleName() { return detail::AwgModuleImpl::kName; }

  explicit AwgModule(const ModuleContext& context);
};

}  // namespace vexal
