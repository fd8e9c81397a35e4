// The AWG module's upload: each core's program image checked against the device, sent as 32-bit
// words to the core's ELF data node, and followed until the device reports it loaded.
#include <elf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "awg/elf/ElfSectionLookup.h"
#include "awg/elf/ProgramTarget.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/Crc16.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/RegularFileReader.h"
#include "modules/awg/AwgCallbacks.h"
#include "modules/awg/AwgFileNames.h"
#include "modules/awg/AwgImageVersion.h"
#include "modules/awg/AwgModule.h"
#include "modules/framework/ConnectionLoss.h"
#include "nodes/NodePath.h"
#include "session/ClientSession.h"

namespace vexal::detail {

namespace {

constexpr auto kDevicePollInterval = std::chrono::milliseconds(50);
// Readings of an unchanged ELF progress node (about 5 s) after which the device counts as stalled.
constexpr int kStallReadings = 100;

}  // namespace

bool AwgModuleImpl::uploadElf() {
  try {
    if (device_.empty() && state_.devices.empty()) VEXAL_THROW(QVAPIException("Device name/group missing."));
    if (elfFile_.empty()) VEXAL_THROW(QVAPIException("ELF file name missing."));
    if (!countCores(false)) {
      elfStatusParam_->setQuiet(1);
      return false;
    }
    elfStatusParam_->setQuiet(2);
    setProgress(0.0);
    for (uint64_t p = 0; p < state_.coreCount; ++p)
      if (!uploadCore(p)) return false;
    elfStatusParam_->setQuiet(0);
    setProgress(1.0);
    return true;
  } catch (const QVInterruptException& e) {
    appendStatus("Elf upload interrupted.");
    VEXAL_LOG(error) << "AWG module: elf upload interrupted. " << e.what();
  } catch (const QVException& e) {
    rethrowConnectionLoss();
    appendStatus("Elf upload failed. " +
                 (accessor_.hasDevice() ? std::string(e.what()) : accessor_.missingDeviceReason()));
    VEXAL_LOG(error) << "AWG module: elf upload failed. " << e.what();
  } catch (const std::exception&) {
    appendStatus("Elf upload failed.");
    VEXAL_LOG(warning) << "AWG module: elf upload failed.";
  }
  elfStatusParam_->setQuiet(1);
  return false;
}

namespace {

/// The words of an image's ".version_bin" section. Only a section of 4 whole words in the file is
/// read (at its offset, from the open file), never a section that an image of any size claims;
/// anything else, and an image without exactly one such section, is refused with its reason. The
/// section is found by a lookup that reads the image's tables in pieces, a table the image cannot
/// hold refused at once, and that a setting, a finish or a clear ends between two pieces.
ImageVersionWords versionWords(const std::string& imagePath, RegularFileReader& file,
                               const std::atomic<bool>& interrupted) {
  const std::string image = "Cannot upload ELF file " + imagePath + ": ";
  const std::string section(awg::kVersionWordsSection);
  awg::ElfSectionPlace place;
  try {
    awg::ElfSectionLookup lookup(file, imagePath);
    place = lookup.find(section, [&interrupted] {
      if (interrupted.load()) VEXAL_THROW(QVInterruptException("File upload interrupted."));
    });
  } catch (const awg::ElfException& e) {
    std::string reason = e.what();
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    VEXAL_THROW(QVAPIException(image + reason + "."));
  }
  if (place.type == SHT_NOBITS)
    VEXAL_THROW(QVAPIException(image + "its section " + section + " is of type NOBITS and holds no words."));
  if (place.size != awg::kVersionWordsBytes)
    VEXAL_THROW(QVAPIException(image + "its section " + section + " holds " + std::to_string(place.size) +
                               " bytes, not the " + std::to_string(awg::kVersionWordsBytes) + " of four words."));
  uint8_t bytes[awg::kVersionWordsBytes];
  if (!file.readAt(place.offset, bytes, sizeof bytes))
    VEXAL_THROW(QVAPIException(image + "its section " + section + " lies beyond the end of the file."));
  ImageVersionWords words{};
  for (size_t k = 0; k < words.size(); ++k)
    words[k] = uint32_t{bytes[4 * k]} | uint32_t{bytes[4 * k + 1]} << 8 | uint32_t{bytes[4 * k + 2]} << 16 |
               uint32_t{bytes[4 * k + 3]} << 24;
  return words;
}

}  // namespace

void AwgModuleImpl::checkRevision(const std::string& imagePath, RegularFileReader& file, const std::string& device) {
  const auto family = static_cast<awg::DeviceType>(accessor_.get().record().deviceType);
  const std::optional<uint32_t> minimum =
      requiredBitstreamRevision(versionWords(imagePath, file, interruptFlag()), family, imagePath, device);
  if (!minimum) {
    VEXAL_LOG(warning) << "No bitstream revision found in ELF file \"" << imagePath << "\"";
    return;
  }
  const std::string revisionPath = PlaceholderMap("device", device).expand(accessor_.get().record().revisionTemplate);
  const auto revision = static_cast<uint32_t>(session().getInt(NodePath(revisionPath)));
  VEXAL_LOG(info) << "ELF minimum bitstream revision: " << *minimum;
  VEXAL_LOG(info) << "Device bitstream revision: " << revision;
  if (revision == 0) {
    VEXAL_LOG(warning) << "Skipping ELF file revision check due to missing device bitstream revision";
  } else if (revision < *minimum) {
    const std::string text = "Cannot upload ELF file " + imagePath + " compiled for min. bitstream revision " +
                             std::to_string(*minimum) + " to device with bitstream revision " +
                             std::to_string(revision);
    appendStatus(text);
    VEXAL_THROW(QVAPIException(text));
  }
}

bool AwgModuleImpl::uploadCore(uint64_t p) {
  const std::string& device = state_.devicePerCore[p];
  const int64_t index = state_.indexPerCore[p];
  const AwgDeviceRecord& record = accessor_.get().record();
  const std::string dataPath = corePath(record.elfDataTemplate, device, index);
  const std::string imagePath = elfFilePath(p);
  // Opened without waiting: a named pipe in the image's place is refused at once, before anything
  // reads it, and what is sent is the file opened here, measured when it was opened.
  RegularFileReader file(imagePath);
  const std::string cannotOpen = "Cannot open ELF file '" + imagePath + "'";
  if (file.state() == RegularFileReader::State::notRegularFile)
    VEXAL_THROW(QVAPIException(cannotOpen + " (not a regular file)."));
  if (file.state() != RegularFileReader::State::open)
    VEXAL_THROW(QVAPIException(cannotOpen + " (" + std::strerror(file.openError()) + ")."));
  // The memory limit comes first, so that nothing of an image too big for the device is read: not
  // even its version words, which are looked at only in an image that may be sent.
  const uint64_t size = file.size();
  const bool tooBig = size > record.maxElfSize;
  if (!tooBig) checkRevision(imagePath, file, device);
  std::string label = device;
  if (state_.coreCount > 1) label += ", core " + std::to_string(index);
  appendStatus("Uploading ELF file to device " + label);
  VEXAL_LOG(info) << "Uploading ELF file " << imagePath << " to device " << label;
  if (tooBig) {
    elfStatusParam_->setQuiet(1);
    appendStatus("Error: ELF file too big for device memory.");
    return false;
  }
  if (size % sizeof(uint32_t) != 0) VEXAL_THROW(QVException("File length does not match data type border."));
  std::vector<uint8_t> image(size);
  if (!file.readAt(0, image.data(), image.size())) VEXAL_THROW(QVException("Failed to read ELF file."));
  const uint16_t crc = crc16CcittFalse(image.data(), image.size());

  const auto cancel = std::make_shared<ElfUploadCancelCallback>(interruptFlag());
  const auto progress =
      std::make_shared<ElfUploadProgressCallback>([this](double value) { setProgress(value); }, state_.coreCount, p);
  session().setCancelCallback(cancel);
  session().setProgressCallback(progress);
  session().setVector(NodePath(dataPath), image.data(), QV_VECTOR_ELEMENT_TYPE_UINT32, size / sizeof(uint32_t));
  waitForDevice(corePath(record.elfProgressTemplate, device, index), p);

  checksumParam_->setQuiet(crc);
  appendStatus("File successfully uploaded");
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04x", crc);
  VEXAL_LOG(info) << "Pattern upload successful with CRC " << hex;
  return true;
}

void AwgModuleImpl::waitForDevice(const std::string& progressPath, uint64_t p) {
  const NodePath path(progressPath);
  double reading = session().getDouble(path);
  double last = reading;
  int unchanged = 0;
  const double n = state_.coreCount == 0 ? 1.0 : static_cast<double>(state_.coreCount);
  while (reading < 100.0) {
    reading = session().getDouble(path);
    if (reading == last) {
      if (++unchanged > kStallReadings) VEXAL_THROW(QVException("Timeout during ELF file download to device."));
    } else {
      unchanged = 0;
      last = reading;
    }
    const double value = (reading / 100.0 + static_cast<double>(p)) / n;
    setProgress(std::clamp(std::max(value, progress_.load()), 0.0, 0.98));
    if (interruptFlag().load()) VEXAL_THROW(QVInterruptException("File upload interrupted."));
    std::this_thread::sleep_for(kDevicePollInterval);
  }
}

}  // namespace vexal::detail
