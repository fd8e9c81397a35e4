/*
 * Works out where a save's HDF5 files go and takes each one from its first opening to its final
 * name. The paths are built afresh from the public indices on each call, so changing an index
 * between passes redirects the next open, existence check or size check. A file already on disk is
 * opened in place, while a new one is written through an entry in `newFiles` that later passes
 * reopen. `closeFile` ends a pass; `commitFiles` or `discardNewFiles` ends the save.
 */
#include "fileformats/hdf5/HDF5FileCreator.h"

#include <sys/stat.h>

#include <cstdio>

#include "fileformats/common/SaveFileNames.h"
#include "fileformats/hdf5/HDF5Errors.h"
#include "fileformats/hdf5/HDF5File.h"
#include "foundation/utilities/StagedFile.h"

namespace vexal {

// The creation date is taken once, here, so a file first opened in a later pass still carries the
// time this object was constructed.
HDF5FileCreator::HDF5FileCreator(std::string directory_, std::string baseName_, uint64_t directoryIndex_,
                                 uint64_t firstFileIndex, const std::string& moduleName,
                                 const std::string& deviceTypeName)
    : directory(std::move(directory_)),
      baseName(std::move(baseName_)),
      directoryIndex(directoryIndex_),
      fileIndex(firstFileIndex),
      fileAttributes{{"Quorvel HDF5 Version", "1.0"},
                     {"Quorvel Release", "22.02"},
                     {"Quorvel Version", "22.02.26577"},
                     {"author", "file created by Quorvel, Tessaline"},
                     {"devicetype", deviceTypeName},
                     {"file creation date", fileCreationDate(std::time(nullptr))},
                     {"module", moduleName}} {}

HDF5FileCreator::~HDF5FileCreator() = default;

std::string HDF5FileCreator::saveDirectoryPath() const {
  return directory + "/" + makeIndexedDirectoryName(baseName, directoryIndex);
}

std::string HDF5FileCreator::filePath() const {
  return saveDirectoryPath() + "/" + makeIndexedFileName(baseName, fileIndex, "h5");
}

void HDF5FileCreator::openFile() {
  file.reset();
  const std::string path = filePath();
  // An entry here means an earlier pass already started this file, so it is reopened under its
  // temporary name and keeps that pass's data.
  auto staged = newFiles.find(path);
  struct stat status {};
  if (staged == newFiles.end() && ::stat(path.c_str(), &status) == 0) {
    // Appended to in place: it holds earlier saves, which stay where readers find them.
    file = HDF5File::openOrCreate(path);
    return;
  }
  if (staged == newFiles.end()) staged = newFiles.emplace(path, std::make_unique<StagedFile>(path)).first;
  file = HDF5File::openStaged(*staged->second);
}

bool HDF5FileCreator::fileExists() const {
  const std::string path = filePath();
  struct stat status {};
  return newFiles.count(path) > 0 || ::stat(path.c_str(), &status) == 0;
}

uint64_t HDF5FileCreator::fileSize() const {
  const std::string path = filePath();
  const auto staged = newFiles.find(path);
  // Until the commit the data lies under the temporary name, so that is the name to measure.
  const std::string& onDisk = staged == newFiles.end() ? path : staged->second->temporaryPath();
  struct stat status {};
  if (::stat(onDisk.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<uint64_t>(status.st_size);
}

void HDF5FileCreator::commitFiles() {
  // Closing comes first: a failed write raises here, before any new file has received its name.
  closeFile();
  // Each file leaves the list as it gets its name: after a failure the rest are discarded, not renamed.
  while (!newFiles.empty()) {
    const auto first = newFiles.begin();
    const std::unique_ptr<StagedFile> staged = std::move(first->second);
    newFiles.erase(first);
    staged->commit();
  }
}

void HDF5FileCreator::discardNewFiles() {
  // The open file may be one of the staged ones, so it is closed before their entries are
  // destroyed.
  file.reset();
  newFiles.clear();
}

void HDF5FileCreator::closeFile() {
  if (!file) return;
  // The member is emptied before `close` can raise, so a following `abandonFile` finds nothing
  // left to close.
  const std::unique_ptr<HDF5File> closing = std::move(file);
  closing->close();
}

void HDF5FileCreator::abandonFile() { file.reset(); }

HDF5File& HDF5FileCreator::openedFile() const {
  if (!file) throw HDF5FileException("No HDF5 file is open for writing");
  return *file;
}

std::string fileCreationDate(std::time_t time) {
  // Formatted by hand: strftime would follow a locale that the host program may have changed.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&time, &local);
  char text[64];
  // `tm_year` counts from 1900, so 122 prints as 2022, and `tm_mon` counts from 0, so 1 picks
  // "Feb".
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kDays[local.tm_wday], kMonths[local.tm_mon],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return text;
}

}  // namespace vexal
