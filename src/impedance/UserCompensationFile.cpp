#include "impedance/UserCompensationFile.h"

#include "foundation/utilities/FilesystemUtil.h"
#include "foundation/utilities/RegularFileReader.h"
#include "foundation/utilities/TextUtil.h"

namespace vexal {

namespace {

constexpr std::string_view kSuffix = ".cal";

/// The advice for a file no compensation ever is.
constexpr const char* kOriginalFile = " \nPlease make sure you are using an original compensation file.";

}  // namespace

std::string userCompensationFileName(const std::string& filename) {
  // A name given with its suffix names that file, not one with the suffix twice.
  std::string name = filename.ends_with(kSuffix) ? filename : filename + std::string(kSuffix);
  sanitizeFileName(name);
  return name;
}

std::filesystem::path userCompensationPath(const std::filesystem::path& folder, const std::string& filename) {
  return folder / userCompensationFileName(filename);
}

std::string calibrationUploadNode(ImpedanceCalibMode_enum mode) {
  return mode == ImpedanceCalibMode_enum::INTERNAL ? "/$device$/raw/impedance/calib/internal/binarydata"
                                                   : "/$device$/raw/impedance/calib/user/binarydata";
}

UserCompensation readUserCompensation(const std::vector<uint8_t>& bytes, const std::string& device) {
  if (bytes.empty()) VEXAL_THROW(QVException("The calibration data are empty."));
  UserCompensation compensation;
  compensation.data.parseCalibTraceJSON(bytes, device);
  // Every trace the text gives is kept or refused: none kept is none given.
  if (compensation.data.traces.empty()) VEXAL_THROW(QVException("The calibration data hold no trace."));
  compensation.data.writeCalibTraceBinary(compensation.image);
  return compensation;
}

UserCompensationRead readUserCompensationFile(const std::filesystem::path& file, const std::string& device) {
  using Outcome = UserCompensationRead::Outcome;
  auto refused = [](std::string reason) { return UserCompensationRead{.reason = std::move(reason)}; };
  const std::string changed = "It changed while it was read: load it again once it is written.";
  RegularFileReader reader(file);
  std::vector<uint8_t> bytes;
  switch (readFileBounded(reader, kMaxUserCompensationFileBytes, bytes)) {
  case BoundedRead::read: break;
  case BoundedRead::cannotOpen: return {.outcome = Outcome::cannotOpen};
  case BoundedRead::notRegularFile: return refused("It is no regular file.");
  case BoundedRead::tooLarge:
    if (reader.size() <= kMaxUserCompensationFileBytes) return refused(changed);
    return refused("It holds " + std::to_string(reader.size()) + " bytes, more than the " +
                   std::to_string(kMaxUserCompensationFileBytes) + " bytes of the largest compensation file." +
                   kOriginalFile);
  }
  // What was read is not the file that was opened: part of it may be another version's.
  if (bytes.size() != reader.size()) return refused(changed);
  try {
    return {.outcome = Outcome::read, .compensation = readUserCompensation(bytes, device)};
  } catch (const CalibTextTooLarge& tooLarge) {
    return refused(tooLarge.what() + std::string(kOriginalFile));
  }
}

}  // namespace vexal
