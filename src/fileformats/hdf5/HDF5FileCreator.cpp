#include "fileformats/hdf5/HDF5FileCreator.h"

#include <cstdio>

#include "fileformats/common/SaveFileNames.h"
#include "fileformats/hdf5/HDF5Errors.h"
#include "fileformats/hdf5/HDF5File.h"

namespace vexal {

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
  file = HDF5File::openOrCreate(filePath());
}

void HDF5FileCreator::closeFile() {
  if (!file) return;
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
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kDays[local.tm_wday], kMonths[local.tm_mon],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return text;
}

}  // namespace vexal
