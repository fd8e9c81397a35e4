#include "impedance/UserCompensationFile.h"

#include "foundation/utilities/FilesystemUtil.h"
#include "foundation/utilities/TextUtil.h"

namespace vexal {

std::string userCompensationFileName(const std::string& filename) {
  std::string name = filename + ".cal";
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
  UserCompensation compensation;
  compensation.data.parseCalibTraceJSON(bytes, device);
  compensation.data.writeCalibTraceBinary(compensation.image);
  return compensation;
}

UserCompensationRead readUserCompensationFile(const std::filesystem::path& file, const std::string& device) {
  using Outcome = UserCompensationRead::Outcome;
  std::vector<uint8_t> bytes;
  switch (readFileBounded(file, kMaxUserCompensationFileBytes, bytes)) {
  case BoundedRead::read: break;
  case BoundedRead::cannotOpen: return {.outcome = Outcome::cannotOpen};
  case BoundedRead::notRegularFile:
  case BoundedRead::tooLarge: return {.outcome = Outcome::refused};
  }
  try {
    return {.outcome = Outcome::read, .compensation = readUserCompensation(bytes, device)};
  } catch (const CalibTextTooLarge&) {
    return {.outcome = Outcome::refused};
  }
}

}  // namespace vexal
