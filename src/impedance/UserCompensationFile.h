// User compensation files (".cal"): their names and the calibration image made from their content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "impedance/CalibTraces.h"

namespace vexal {

/// The file name of a user compensation: the name given with ".cal" appended unless it ends with it,
/// and every path part ("../", "/", "..\", "\") taken out, so that saving and loading both stay
/// inside their folder.
std::string userCompensationFileName(const std::string& filename);

/// The folder joined with `userCompensationFileName(filename)`.
std::filesystem::path userCompensationPath(const std::filesystem::path& folder, const std::string& filename);

/// The node template the binary image of a compensation of `mode` is uploaded to: the internal
/// binary data for an internal compensation, the user binary data otherwise.
std::string calibrationUploadNode(ImpedanceCalibMode_enum mode);

/// Largest user compensation file that is read. The calibration data of the most ranges a device has
/// (36) at the most points per trace (1,500) take 15 to 45 MB as text, compact or indented; a larger
/// file is refused before it is read.
inline constexpr std::uintmax_t kMaxUserCompensationFileBytes = std::uintmax_t{64} << 20;

/// The content of a user compensation file read back: the calibration data it holds and their binary
/// image (empty when the file holds no usable trace).
struct UserCompensation {
  CalibTraces data;
  std::vector<uint8_t> image;
};

/// Reads a file's bytes (the calibration JSON text) for the instrument `device`. Throws like
/// `CalibTraces::parseCalibTraceJSON` for content it cannot take as written or that holds far more
/// data than any compensation (`CalibTextTooLarge`), and `QVException` for content that is empty or
/// holds no trace.
UserCompensation readUserCompensation(const std::vector<uint8_t>& bytes, const std::string& device);

/// A user compensation file read for a load.
struct UserCompensationRead {
  enum class Outcome {
    read,
    cannotOpen,
    /// No regular file (a named pipe, a device, a folder), larger than any compensation file, changed
    /// while it was read, or holding far more data than any compensation: not read, or not taken.
    refused,
  };
  Outcome outcome = Outcome::refused;
  UserCompensation compensation{};
  /// Why a file was refused, in sentences that follow the name of the file.
  std::string reason{};
};

/// Reads a user compensation file as a load does: only a regular file (anything else is refused at
/// once, without waiting for a writer) of at most `kMaxUserCompensationFileBytes`, read whole as it
/// was when opened (one that changes while it is read is refused), whose values fit what a
/// compensation holds; its memory stays within a few times the file. Throws like
/// `readUserCompensation` for content it cannot take.
UserCompensationRead readUserCompensationFile(const std::filesystem::path& file, const std::string& device);

}  // namespace vexal
