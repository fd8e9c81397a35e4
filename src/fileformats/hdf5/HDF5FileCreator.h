// The file side of the HDF5 writer: names, the open file, the file attributes and the two writer flags.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

namespace vexal {

class HDF5File;
class StagedFile;

/// Names the save directory and the HDF5 file of a save, holds the file open during one pass of the
/// save, keeps the files that the save makes new under temporary names until the save gives them their
/// names (`commitFiles`), and carries the file attributes and the flags through which the save entry and the node
/// visitor steer the dataset writers. The save entry sets the indices and `numberedGroups`, the node visitor
/// `extendibleDatasets`.
class HDF5FileCreator {
 public:
  HDF5FileCreator(std::string directory, std::string baseName, uint64_t directoryIndex, uint64_t firstFileIndex,
                  const std::string& moduleName, const std::string& deviceTypeName);
  HDF5FileCreator(const HDF5FileCreator&) = delete;
  HDF5FileCreator& operator=(const HDF5FileCreator&) = delete;
  ~HDF5FileCreator();

  /// `directory`/<baseName>_NNN for `directoryIndex`.
  std::string saveDirectoryPath() const;
  /// <save directory>/<baseName>_NNNNN.h5 for `fileIndex`. Linux hands UTF-8 paths to HDF5 as they are,
  /// so the path is returned unchanged and no file is made to obtain another name for it.
  std::string filePath() const;

  /// Opens the file at `filePath`: an existing file in place, a file this save made under its temporary
  /// name, or else a new file under a temporary name. A file still open from an interrupted pass is closed
  /// first, so data never lands in the file of another path.
  void openFile();
  /// Whether `filePath` names a file: one on disk, or one this save writes under a temporary name.
  bool fileExists() const;
  /// The size of the file `filePath` names (see `fileExists`); 0 when there is none or it is no regular file.
  uint64_t fileSize() const;
  /// Closes the open file (raising as `closeFile` does), then gives every file made new since the last
  /// commit its name. A file made new that is never committed is removed with the creator.
  void commitFiles();
  /// Removes the files made new since the last commit, on the way out of a save that failed.
  void discardNewFiles();
  /// Closes the file; raises when a write to it failed (`HDF5File::close`).
  void closeFile();
  /// Closes the file without raising, on the way out of a pass that failed already.
  void abandonFile();
  /// The open file; raises when no file is open, instead of writing nowhere.
  HDF5File& openedFile() const;

  std::string directory;
  std::string baseName;
  uint64_t directoryIndex;
  uint64_t fileIndex;
  /// The files made new since the last commit, under their final paths.
  std::map<std::string, std::unique_ptr<StagedFile>> newFiles;
  /// Null except during a pass of the save; declared after `newFiles`, so it is closed before they go.
  std::unique_ptr<HDF5File> file;
  /// True: columns become extendible datasets that later writes append to; false: fixed datasets.
  bool extendibleDatasets = false;
  /// Written to the root group of a file that receives samples, each only when it is absent there.
  std::map<std::string, std::string> fileAttributes;
  /// True: a chunk's group is named after the visitor's group number; false: every chunk goes below "000".
  bool numberedGroups = false;
  /// True: the chunks of module results (fixed datasets, one chunk header each) are named after the group
  /// number even where `numberedGroups` is false, so a file that receives several passes keeps every one of
  /// them instead of writing them over each other in "000".
  bool numberedResultGroups = false;
};

/// `time` in local time as asctime writes it, without the line end: "Thu Feb  3 14:05:09 2022".
std::string fileCreationDate(std::time_t time);

}  // namespace vexal
