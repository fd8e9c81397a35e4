// The transfer of a finished compensation to the instrument, the upload of calibration images, and
// saving and loading user compensation files.
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "connection/ClientConnection.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/FileError.h"
#include "foundation/utilities/StagedFile.h"
#include "foundation/utilities/TimeFormat.h"
#include "impedance/CalibTransfer.h"
#include "impedance/FrequencyLimits.h"
#include "impedance/UserCompensationFile.h"
#include "modules/framework/ConnectionLoss.h"
#include "modules/impedance/DeviceNodes.h"
#include "modules/impedance/ImpedanceModule.h"
#include "session/ClientSession.h"
#include "session/DeviceFeatures.h"

namespace vexal::detail {
namespace {

/// Ends a running upload with "File download interrupted." once the module is interrupted.
class FileDownloadCancelCallback : public CancelCallback {
 public:
  explicit FileDownloadCancelCallback(std::function<bool()> interrupted) : interrupted_(std::move(interrupted)) {}
  bool cancel() override {
    if (interrupted_()) VEXAL_THROW(QVException("File download interrupted."));
    return false;
  }

 private:
  std::function<bool()> interrupted_;
};

constexpr std::size_t kVectorBlockHeader = offsetof(QVVectorData, data);

constexpr const char* kNoInternalOpenReference =
    "The internal open reference of this instrument is not available: the open data of the internal "
    "compensation are transferred unmeasured (NaN).";

}  // namespace

bool ImpedanceModuleImpl::uploadCalibration(const std::vector<uint8_t>& image, ImpedanceCalibMode_enum mode) {
  DeviceNodes nodes(session(), device_);
  const NodePath target = nodes.path(calibrationUploadNode(mode));
  if (image.empty()) {
    VEXAL_LOG(warning) << "Impedance module: Calibration data is empty and won't be transfered to data server.";
    return false;
  }
  session().setCancelCallback(std::make_shared<FileDownloadCancelCallback>([this] { return interruptRequested(); }));
  session().setVector(target, image.data(), QV_VECTOR_ELEMENT_TYPE_UINT8, image.size());
  return true;
}

bool ImpedanceModuleImpl::transferToDevice() {
  try {
    if (calibData_.mode == ImpedanceCalibMode_enum::NONE) {
      VEXAL_LOG(warning) << "No calibration data available. Perform calibration first.";
      addMessage(CalibMessageLevel::Warning, "No calibration data available. Perform calibration first.");
      return false;
    }
    addStatusMessage(messages_, CalibMessageLevel::Info, "Transfer to device ...");
    calibData_.time = formatTimestamp(boost::posix_time::second_clock::local_time(), false);
    calibData_.comment = commentParam_.value();
    calibData_.start = freqStart_;
    calibData_.stop = freqStop_;
    calibData_.points = freqSampleCount_;
    calibData_.currentInput = currentInputSelect_;
    calibData_.voltageInput = voltageInputSelect_;
    // The measured data stay as they are: a second transfer completes them again and uploads the same.
    CalibTraces transferred = calibData_;
    completeTransferredTraces(transferred, compensationRanges(), compensatedRangeCount(),
                              static_cast<uint32_t>(voltageInputSelect_), static_cast<uint32_t>(currentInputSelect_),
                              internalOpenReference_);
    if (transferred.mode == ImpedanceCalibMode_enum::INTERNAL &&
        deviceFamily_ == static_cast<int32_t>(DeviceFamily::CIMRA) && internalOpenReference_.empty()) {
      // The internal compensation never measures the open: on these instruments its open data come
      // from the instrument's open reference table, which this library does not have.
      VEXAL_LOG(warning) << kNoInternalOpenReference;
      addMessage(CalibMessageLevel::Warning, kNoInternalOpenReference);
    }
    DeviceNodes nodes(session(), device_);
    if (hasMode(kCalibModeLoadBit))
      findFreqLimitsMinRange(transferred, nodes.getInt("/$device$/imps/0/mode") == 1, freqStop_);
    std::vector<uint8_t> image;
    transferred.writeCalibTraceBinary(image);
    // An empty image is no compensation: the instrument's calibration switches stay as they are.
    if (!uploadCalibration(image, transferred.mode)) {
      addMessage(CalibMessageLevel::Error, "Transfer to device failed.");
      return false;
    }
    nodes.setInt("/$device$/imps/0/enable", 1);
    if (!voltageOnAux_ && !currentOnAux_) nodes.setInt("/$device$/imps/0/calib/internal/enable", 1);
    if (transferred.mode != ImpedanceCalibMode_enum::INTERNAL) nodes.setInt("/$device$/imps/0/calib/user/enable", 1);
    nodes.setInt("/$device$/imps/0/auto/inputrange", 1);
    nodes.setInt("/$device$/imps/0/auto/bw", 1);
    addMessage(CalibMessageLevel::Info, "Transfer to device succeeded.");
    return true;
  } catch (const QVException& failure) {
    rethrowConnectionLoss();
    VEXAL_LOG(error) << "Impedance module: Transfer to device. " << failure.what();
    addMessage(CalibMessageLevel::Error, std::string("Transfer to device. ") + failure.what());
  } catch (...) {
    VEXAL_LOG(warning) << "Impedance module: Transfer to device failed.";
    addMessage(CalibMessageLevel::Error, "Transfer to device failed.");
  }
  return false;
}

std::size_t ImpedanceModuleImpl::compensatedRangeCount() const {
  if (effectiveMode_ == ImpedanceCalibMode_enum::LLL || effectiveMode_ == ImpedanceCalibMode_enum::SO || currentOnAux_)
    return 1;
  return compensationRanges().size();
}

bool ImpedanceModuleImpl::loadUserCompensation() {
  clearMessages();
  std::string folder;
  std::string filename;
  {
    std::lock_guard<std::mutex> lock(parameterMutex());
    folder = pathParam_.value();
    filename = filenameParam_.value();
  }
  auto fail = [this](CalibMessageLevel level, const std::string& text, bool error) {
    if (error) {
      VEXAL_LOG(error) << text;
    } else {
      VEXAL_LOG(status) << text;
    }
    addMessage(level, text);
    return false;
  };
  if (filename.empty())
    return fail(CalibMessageLevel::Error, "Please choose a file to load a user compensation.", false);
  const std::string name = userCompensationFileName(filename);
  const std::filesystem::path file = userCompensationPath(folder, filename);
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    // Only a name that leads nowhere is missing; one the system cannot follow (a loop of links, a name
    // too long) is there to be mended.
    if (error) return fail(CalibMessageLevel::Error, "Cannot open file '" + name + "': " + error.message() + ".", true);
    return fail(CalibMessageLevel::Error, "File '" + name + "' does not exist.", false);
  }
  const std::string failedToLoad = "Failed to load user compensation '" + name + "'. ";
  const UserCompensationRead read = readUserCompensationFile(file, device_);
  switch (read.outcome) {
  case UserCompensationRead::Outcome::read: break;
  case UserCompensationRead::Outcome::cannotOpen:
    return fail(CalibMessageLevel::Error, "Cannot open file '" + name + "'.", true);
  case UserCompensationRead::Outcome::refused: return fail(CalibMessageLevel::Error, failedToLoad + read.reason, true);
  }
  const UserCompensation& compensation = read.compensation;
  // The image goes to the node of the mode the file declares.
  if (!compensation.image.empty() && uploadCalibration(compensation.image, compensation.data.mode)) {
    const std::string text = "Successfully loaded user compensation '" + name + "'.";
    VEXAL_LOG(status) << text;
    addMessage(CalibMessageLevel::Info, text);
    DeviceNodes(session(), device_).setInt("/$device$/system/impedance/calib/internal/store", 1);
    return true;
  }
  return fail(CalibMessageLevel::Error, failedToLoad + "Its calibration image is empty.", true);
}

bool ImpedanceModuleImpl::saveUserCompensation() {
  clearMessages();
  DeviceNodes nodes(session(), device_);
  if (nodes.getInt("/$device$/system/impedance/calib/user/valid") == 0) {
    VEXAL_LOG(status) << "No valid user compensation found.";
    addMessage(CalibMessageLevel::Error, "No valid user compensation found.");
    return false;
  }
  std::string folder;
  std::string filename;
  {
    std::lock_guard<std::mutex> lock(parameterMutex());
    folder = pathParam_.value();
    filename = filenameParam_.value();
  }
  if (filename.empty()) {
    VEXAL_LOG(status) << "Filename cannot be empty. Will not save user compensation.";
    addMessage(CalibMessageLevel::Error, "Filename cannot be empty. Will not save user compensation.");
    return false;
  }
  const std::string name = userCompensationFileName(filename);
  const std::filesystem::path file = userCompensationPath(folder, filename);

  const NodePath data = nodes.path("/$device$/system/impedance/calib/user/data");
  session().subscribe(data);
  session().getAsEvent(data);
  auto event = std::make_unique<QVEvent>();
  event->value = event->data;
  std::vector<uint8_t> bytes;
  for (;;) {
    session().pollEventRaw(*event, 500);
    const auto* block = reinterpret_cast<const QVVectorData*>(event->data);
    // Only blocks of bytes that continue the value and fit the event are taken.
    const bool usable = event->valueType == QV_VALUE_TYPE_VECTOR_DATA && event->count > 0 &&
                        block->elementType == QV_VECTOR_ELEMENT_TYPE_UINT8 && block->blockOffset == bytes.size() &&
                        block->blockElements <= QV_MAX_EVENT_SIZE - kVectorBlockHeader;
    if (!usable) {
      VEXAL_LOG(error) << "Cannot read compensation data. Failed to save compensation data.";
      addMessage(CalibMessageLevel::Error, "Cannot read compensation data. Failed to save compensation data.");
      session().unsubscribe(data);
      return false;
    }
    // The elements run past the header's eight-byte array, to the end of the event: addressed from the event's bytes.
    const uint8_t* elements = event->data + kVectorBlockHeader;
    bytes.insert(bytes.end(), elements, elements + block->blockElements);
    if (block->blockOffset + block->blockElements >= block->totalElements) break;
  }
  session().unsubscribe(data);

  // Written beside the file it replaces and renamed onto it once complete: a save that fails half-way
  // leaves the previous compensation whole.
  std::unique_ptr<StagedFile> staged;
  try {
    staged = std::make_unique<StagedFile>(file.string());
  } catch (const QVAPIException& failure) {
    // With the system's reason, as a load that cannot open its file says it.
    const int error = fileErrorNumber(failure);
    const std::string text = "Cannot open file " + name + (error != 0 ? std::string(": ") + std::strerror(error) : "") +
                             ". Failed to save compensation data.";
    VEXAL_LOG(error) << text;
    addMessage(CalibMessageLevel::Error, text);
    return false;
  }
  try {
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    staged->writeAndCommit(std::span(&content, 1));
  } catch (const QVAPIException& failure) {
    // The system's reason, with the path: "Failed to write file '<path>': No space left on device."
    const std::string text = std::string(failure.what()) + " Failed to save compensation data.";
    VEXAL_LOG(error) << text;
    addMessage(CalibMessageLevel::Error, text);
    return false;
  }
  const std::string text = "Successfully saved user compensation as '" + name + "'.";
  VEXAL_LOG(status) << text;
  addMessage(CalibMessageLevel::Info, text);
  return true;
}

}  // namespace vexal::detail
