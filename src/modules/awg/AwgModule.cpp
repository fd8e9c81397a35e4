// The AWG module's parameters, change actions, run step, status text, directory tree, core
// enumeration and the start, stop and mirror of the cores' enable nodes.
#include "modules/awg/AwgModule.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "awg/wavefiles/CachedParser.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/TextUtil.h"
#include "foundation/utilities/Utf8Text.h"
#include "modules/awg/AwgFileNames.h"
#include "nodes/NodePath.h"
#include "session/ClientSession.h"

namespace vexal {
namespace detail {

namespace {

constexpr auto kIdleSleep = std::chrono::milliseconds(10);
// A client polling the status text sees each line.
constexpr auto kStatusLineSleep = std::chrono::milliseconds(100);
constexpr int64_t kEnablePollMs = 1;

}  // namespace

AwgModuleImpl::AwgModuleImpl(const ModuleContext& context)
    : CoreModuleImpl(kName, context),
      event_(std::make_unique<QVEvent>()) {
  ModuleParameterRegistry& p = parameters();
  const NumberParamOptions<int64_t> readOnly{.flags = kParamReadOnly};
  const ModuleParamLimits<int64_t> flag{0, 1};
  p.bound("compiler/sourcefile", sourceFile_);
  // The source text stays the parameter's own, which the module's thread reads in place: a program of
  // tens of megabytes is held once, not again as a member.
  sourceStringParam_ = p.unbound<std::string>("compiler/sourcestring", "", {.onChange = [this] { onSourceString(); }});
  p.bound("compiler/waveforms", waveforms_);
  statusStringParam_ = p.unbound<std::string>("compiler/statusstring", "", {.flags = kParamReadOnly});
  compilerStatusParam_ = p.unbound<int64_t>("compiler/status", -1, readOnly);
  startParam_ = p.bound("compiler/start", start_, {.limits = flag, .onChange = [this] { onCompilerStart(); }});
  p.bound("compiler/upload", upload_, {.limits = flag});
  const auto deviceChange = [this] { onDeviceChange(); };
  p.bound("device", device_, {.onChange = deviceChange});
  p.bound("index", index_, {.onChange = deviceChange});
  p.bound("sequencertype", sequencerType_, {.onChange = deviceChange});
  p.bound("directory", mutableDirectory(), {.onChange = [this] { onDirectoryChange(); }});
  elfFileParam_ = p.bound("elf/file", elfFile_);
  elfUploadParam_ = p.bound("elf/upload", elfUpload_, {.limits = flag, .onChange = [this] { onElfUpload(); }});
  elfStatusParam_ = p.unbound<int64_t>("elf/status", -1, readOnly);
  checksumParam_ = p.unbound<int64_t>("elf/checksum", 0, readOnly);
  progressParam_ = p.unbound<double>("progress", 0.0, {.flags = kParamReadOnly});
  p.bound("mds/group", mdsGroup_);
  enableParam_ = p.bound("awg/enable", enable_, {.limits = flag, .onChange = [this] { onEnable(); }});
  clearWaveformCache();
  createDirectories();
}

void AwgModuleImpl::step() {
  mirrorEnable();
  if (finished() || (!compileRequested_ && !uploadRequested_)) {
    rest(kIdleSleep);
    return;
  }
  if (compileRequested_) {
    // An upload asked for together with the compilation loads the new images, never stale ones.
    if (compile() && (upload_ || uploadRequested_)) uploadElf();
  } else {
    uploadElf();
  }
  elfUploadParam_.set(0);
  startParam_.set(0);
  sourceStringParam_.set(std::string());
  compileRequested_ = false;
  uploadRequested_ = false;
}

// Change actions

void AwgModuleImpl::onSourceString() {
  if (sourceStringParam_->text().empty()) return;
  resetStatus("Compilation started");
  compileRequested_ = true;
}

void AwgModuleImpl::onCompilerStart() {
  if (!start_) return;
  resetStatus("Compilation started");
  compileRequested_ = true;
}

void AwgModuleImpl::onElfUpload() {
  if (!elfUpload_) return;
  // A compilation asked for in the same step keeps its status text; the upload follows it.
  if (!compileRequested_) resetStatus("");
  uploadRequested_ = true;
}

void AwgModuleImpl::onDirectoryChange() {
  clearWaveformCache();
  createDirectories();
}

void AwgModuleImpl::onDeviceChange() {
  accessor_.update(session(), device_, sequencerType_);
  if (accessor_.hasDevice()) {
    countCores(false);
    if (!enableSubscription_.empty()) unsubscribeInternal(enableSubscription_);
    enableSubscription_ = enablePath(device_, state_.enableIndex);
    subscribeInternal(enableSubscription_);
    enableParam_.setSilent(session().getInt(NodePath(enableSubscription_)) != 0 ? 1 : 0);
  }
  resetStateIfRunning();
}

void AwgModuleImpl::onEnable() {
  if (state_.coreCount == 0 || state_.devicePerCore.empty() || state_.indexPerCore.empty() ||
      state_.leaderPosition >= state_.devicePerCore.size()) {
    if (!countCores(false)) return;
  }
  const uint64_t leader = state_.leaderPosition;
  const std::string leaderPath = enablePath(state_.devicePerCore[leader], state_.indexPerCore[leader]);
  const bool followers = state_.devices.size() >= 2;
  const auto setFollowers = [&](int64_t value) {
    if (!followers) return;
    for (uint64_t p = 0; p < state_.devicePerCore.size(); ++p)
      if (p != leader) session().setInt(NodePath(enablePath(state_.devicePerCore[p], state_.indexPerCore[p])), value);
  };
  if (enable_) {
    setFollowers(1);
    if (followers) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session().syncSetInt(NodePath(leaderPath), 1);
  } else {
    session().syncSetInt(NodePath(leaderPath), 0);
    setFollowers(0);
  }
}

void AwgModuleImpl::mirrorEnable() {
  if (enableSubscription_.empty()) return;
  session().pollEventRaw(*event_, kEnablePollMs);
  if (event_->valueType != QV_VALUE_TYPE_INTEGER_DATA_TS || event_->count == 0) return;
  const std::string path(event_->path, strnlen(event_->path, sizeof event_->path));
  if (lowerCase(path) != lowerCase(enableSubscription_)) return;
  QVIntegerDataTS last;
  std::memcpy(&last, event_->data + (event_->count - 1) * sizeof last, sizeof last);
  enableParam_.setSilent(last.value != 0 ? 1 : 0);
}

// Status text

// The status quotes the program and its files (a text in info(), a file name): a byte that is no part of
// UTF-8 is escaped, so that every caller can read the status.

void AwgModuleImpl::resetStatus(const std::string& text) {
  statusText_ = escapeInvalidUtf8(text);
  statusStringParam_.set(statusText_);
  setProgress(0.0);
  compilerStatusParam_->setQuiet(-1);
}

void AwgModuleImpl::appendStatus(const std::string& line) {
  if (!statusStringParam_.value().empty()) statusText_ += "\n";
  statusText_ += escapeInvalidUtf8(line);
  statusStringParam_.set(statusText_);
  std::this_thread::sleep_for(kStatusLineSleep);
}

void AwgModuleImpl::setProgress(double value) {
  progressParam_.set(value);
  progress_.store(value);
}

// Directories

void AwgModuleImpl::clearWaveformCache() {
  const std::string cache = AwgDirectories(directory()).waveCache;
  if (clearedCaches_.count(cache) != 0) return;
  try {
    // The cache's own files, not the folder: whatever else a user keeps there (or a file of its name)
    // is not the module's to delete.
    awg::CachedParser::removeEntries(cache);
    clearedCaches_.insert(cache);
  } catch (const std::exception& e) {
    VEXAL_LOG(error) << "Failed to clear waveform cache: " << cache << ": " << e.what();
  }
}

void AwgModuleImpl::createDirectories() {
  const AwgDirectories d(directory());
  // Each folder on its own: a user's file in the cache folder's place costs the cache, not the
  // images folder that every compilation writes to.
  for (const std::string* path : {&d.sources, &d.waveCache, &d.images}) {
    std::error_code error;
    std::filesystem::create_directories(*path, error);
    if (error) {
      VEXAL_LOG(error) << "Failed to create directory " << *path << " in AWG module data path " << d.base << ": "
                       << error.message();
    }
  }
}

// Cores

bool AwgModuleImpl::countCores(bool report) {
  state_.devicePerCore.clear();
  state_.indexPerCore.clear();
  state_.leaderPosition = 0;
  state_.device = device_;
  state_.index = index_;
  state_.mdsGroup = mdsGroup_;
  if (!accessor_.get().collectCores(report, state_)) return false;
  // Device ids become parts of image file names: one that is not a plain id could name any file.
  for (const std::string& device : state_.devicePerCore) {
    if (!isPlainDeviceId(device)) {
      const std::string text = "Invalid device id '" + device + "'.";
      if (report) appendStatus(text);
      VEXAL_THROW(QVAPIException(text));
    }
  }
  state_.enableIndex = state_.index;
  if (state_.devices.size() == 1 && state_.coreCount == 2) state_.enableIndex = 2 * state_.index;
  if (report) {
    appendStatus("Detected " + std::to_string(state_.devices.size()) + " devices with a total of " +
                 std::to_string(state_.coreCount) + " AWG cores.");
  }
  return true;
}

std::string AwgModuleImpl::corePath(const std::string& templateText, const std::string& device, int64_t index) const {
  PlaceholderMap placeholders("device", device);
  placeholders.set("index", std::to_string(index));
  return placeholders.expand(templateText);
}

std::string AwgModuleImpl::enablePath(const std::string& device, int64_t index) {
  return corePath(accessor_.get().record().enableTemplate, device, index);
}

std::string AwgModuleImpl::elfFilePath(uint64_t position) const {
  return joinPath(AwgDirectories(directory()).images,
                  elfImageName(state_.devicePerCore[position], state_.indexPerCore[position], elfFile_));
}

}  // namespace detail

AwgModule::AwgModule(const ModuleContext& context) : CoreModule(detail::AwgModuleImpl::make(context)) {}

}  // namespace vexal
