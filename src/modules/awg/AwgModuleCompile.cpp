// The AWG module's compilation: one compile driver per AWG core of the target, each writing the
// core's program image, every step reported as a line of the status text.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "awg/device/AWGCompilerConfig.h"
#include "awg/driver/CompileDriver.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/Utf8Text.h"
#include "modules/awg/AwgCallbacks.h"
#include "modules/awg/AwgFileNames.h"
#include "modules/awg/AwgModule.h"
#include "modules/framework/ConnectionLoss.h"
#include "nodes/NodePath.h"
#include "session/ClientSession.h"

namespace vexal::detail {

namespace {

std::string compileLine(bool fileMode, const std::string& sourcePath, uint64_t n, uint64_t cores) {
  const std::string part = " for core " + std::to_string(n) + " of " + std::to_string(cores);
  if (fileMode) return "Compiling file " + sourcePath + (cores >= 2 ? part : "");
  return cores < 2 ? "Compiling source string" : "Compiling source string" + part;
}

}  // namespace

void AwgModuleImpl::appendReason(const std::string& given) {
  // What stopped the compilation outside the compiler (a device that does not answer in time, a group
  // that cannot play) is told in the status as the compiler's own messages are, once.
  const std::string reason = escapeInvalidUtf8(given);
  const std::string& text = statusText_;
  const bool told =
      text.size() >= reason.size() && text.compare(text.size() - reason.size(), reason.size(), reason) == 0;
  if (!reason.empty() && !told) appendStatus(reason);
}

bool AwgModuleImpl::compile() {
  try {
    const bool fileMode = start_;
    if (fileMode && sourceFile_.empty()) VEXAL_THROW(QVAPIException("Sequencer file to compile missing."));
    // The parameter's own text, compiled in place for every core.
    const std::string& sourceString = sourceStringParam_->text();
    if (!fileMode && sourceString.empty()) VEXAL_THROW(QVAPIException("Sequencer string to compile empty."));
    if (elfFile_.empty()) elfFileParam_.set(elfBaseName(elfFile_, sourceFile_, fileMode));
    // Without a device there are no cores to count: the status says what to change.
    if (!accessor_.hasDevice()) appendStatus(accessor_.missingDeviceReason());
    if (!countCores(true) || state_.coreCount == 0) {
      compilerStatusParam_->setQuiet(1);
      return false;
    }
    const AwgDirectories directories(directory());
    const std::string sourcePath = joinPath(directories.sources, sourceFile_);
    const std::vector<std::string> waveforms = waveformPaths(directories.waves, waveforms_);
    AwgDevice& device = accessor_.get();
    const AwgDeviceRecord& record = device.record();
    awg::AWGCompilerConfig config;
    config.deviceType = static_cast<awg::DeviceType>(record.deviceType);
    config.sampleFormat = static_cast<awg::SampleFormat>(record.sampleFormat);
    config.memoryBase = record.memoryBase;
    config.reserved0 = 0x00040002;
    config.directMemory = record.directMemory;
    config.fifoPlayMode = device.fifoPlayMode();
    config.coreCount = state_.coreCount;
    config.optimizerOptions = 255;
    config.debugFlags = 0;
    config.unrollLimit = 0x20000;
    config.annotateListing = false;
    config.timingAnalysis = false;
    config.compressSections = false;
    config.waveCacheSize = 0x8000000;
    config.waveCacheDirectory = directories.waveCache;
    const auto cancel = std::make_shared<CompilerCancelCallback>(interruptFlag());

    for (uint64_t p = 0; p < state_.coreCount; ++p) {
      const std::string& coreDevice = state_.devicePerCore[p];
      config.coreIndex = p;
      config.deviceOptions = splitDeviceOptions(
          session().getString(NodePath(PlaceholderMap("device", coreDevice).expand("/$device$/features/options"))));
      config.groupIndex = static_cast<uint64_t>(state_.indexPerCore[p]) / state_.coreCount;
      config.sampleRate = device.sampleClock(coreDevice);
      awg::CompileDriver driver(config);
      driver.setCancelCallback(cancel);
      try {
        driver.loadWaveforms(waveforms, "compiler/waveforms");
      } catch (const QVAWGCompilerException&) {
        appendStatus(driver.messages());
        compilerStatusParam_->setQuiet(1);
        return false;
      }
      compilerStatusParam_->setQuiet(-1);
      elfStatusParam_->setQuiet(-1);
      const std::string imagePath = elfFilePath(p);
      // An image of an earlier compilation must not pass for this one's when this one fails.
      std::error_code removal;
      std::filesystem::remove(imagePath, removal);
      const std::string line = compileLine(fileMode, sourcePath, p + 1, state_.coreCount);
      appendStatus(line);
      VEXAL_LOG(info) << line;
      try {
        if (fileMode)
          driver.compileFile(sourcePath);
        else
          driver.compileString(sourceString);
        driver.writeElf(imagePath);
        const std::string messages = driver.messages();
        appendStatus(messages.empty() ? "Compilation successful" : messages);
        compilerStatusParam_->setQuiet(messages.empty() ? 0 : 2);
        VEXAL_LOG(info) << "Sequence successfully compiled and written to " << imagePath;
      } catch (const QVAWGCompilerException& e) {
        const std::string messages = driver.messages();
        appendStatus(messages.empty() ? std::string(e.what()) : messages);
        appendStatus("Compilation failed");
        compilerStatusParam_->setQuiet(1);
        return false;
      }
    }
    return true;
  } catch (const QVException& e) {
    rethrowConnectionLoss();
    VEXAL_LOG(error) << "AWG module: compiler failed: " << e.describe();
    // Without a device the status has said what to change already.
    if (accessor_.hasDevice()) appendReason(e.what());
  } catch (const std::exception& e) {
    VEXAL_LOG(warning) << "AWG module: compiler failed: " << e.what();
    appendReason(e.what());
  }
  appendStatus("Compilation failed");
  compilerStatusParam_->setQuiet(1);
  return false;
}

}  // namespace vexal::detail
