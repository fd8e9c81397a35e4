/*
 * Keeps the numbers, names and byte counts of a file series around one `OutputFile`. `openFile`
 * creates the directory when needed and opens the current number, and `updateFileBytes` records
 * the size reached. `closeFile` adds that size to the total and moves on, while `closeStream` only
 * closes.
 */
#include "fileformats/common/SaveFileBase.h"

#include <filesystem>

#include "fileformats/common/SaveFileNames.h"
#include "foundation/utilities/QVFolder.h"

namespace vexal {

SaveFileBase::SaveFileBase(std::string nodePath, std::string directory, std::string baseName, std::string extension)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      directoryName_(makeIndexedDirectoryName(baseName_, 0)),
      extension_(std::move(extension)),
      nodePath_(std::move(nodePath)) {}

SaveFileBase::~SaveFileBase() = default;

void SaveFileBase::startDirectory(uint64_t index) {
  // Index 0 returns here on a new object, whose constructor has already made that name.
  if (index == directoryIndex_) return;
  directoryCreated_ = false;
  if (output_.isOpen()) fileBytes_ = closeOutput();
  directoryIndex_ = index;
  totalBytes_ = 0;
  fileBytes_ = 0;
  fileIndex_ = 0;
  rowsInFile_ = 0;
  lastValueWritten_ = false;
  directoryName_ = makeIndexedDirectoryName(baseName_, index);
}

void SaveFileBase::ensureDirectory() {
  if (directoryCreated_) return;
  makeDirectories(std::filesystem::path(directory_) / directoryName_);
  directoryCreated_ = true;
}

void SaveFileBase::openFile(bool /*binary*/) {
  ensureDirectory();
  if (!output_.isOpen()) output_.open(filePath(""), overwrite_);
}

void SaveFileBase::closeFile() {
  if (output_.isOpen()) fileBytes_ = closeOutput();
  // Counts a file that `closeStream` closed earlier too: its recorded 300 bytes are added here
  // once, then cleared.
  totalBytes_ += fileBytes_;
  ++fileIndex_;
  fileBytes_ = 0;
  rowsInFile_ = 0;
  lastValueWritten_ = false;
}

void SaveFileBase::closeStream() {
  if (output_.isOpen()) fileBytes_ = closeOutput();
}

uint64_t SaveFileBase::closeOutput() {
  try {
    return output_.close();
  } catch (...) {
    // What the file holds is unknown: the next record starts a part of its own again.
    rowsInFile_ = 0;
    throw;
  }
}

void SaveFileBase::updateFileBytes() {
  // Checked first, so the size of a failed write is not recorded.
  output_.check();
  fileBytes_ = output_.position();
}

std::string SaveFileBase::fileName(const std::string& suffix) const {
  // The suffix comes before the number: "/dev8/demods/0", "_x", 3 and "csv" give
  // "dev8_demods_0_x_00003.csv".
  return makeIndexedFileName(pathToFileName(nodePath_) + suffix, fileIndex_, extension_);
}

std::string SaveFileBase::filePath(const std::string& suffix) const {
  return (std::filesystem::path(directory_) / directoryName_ / fileName(suffix)).string();
}

}  // namespace vexal
