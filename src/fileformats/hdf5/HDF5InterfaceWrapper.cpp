#include "fileformats/hdf5/HDF5InterfaceWrapper.h"

#include <filesystem>

#include "fileformats/common/SaveFileNames.h"
#include "fileformats/hdf5/H5Handle.h"
#include "fileformats/hdf5/HDF5CoreNodeVisitor.h"
#include "fileformats/hdf5/HDF5File.h"
#include "fileformats/hdf5/HDF5FileCreator.h"
#include "fileformats/hdf5/PassPlan.h"
#include "foundation/utilities/DurableFolders.h"
#include "foundation/utilities/ExitGuard.h"
#include "nodes/tree/CoreNodeTree.h"

namespace vexal {

namespace fs = std::filesystem;

namespace {

// Linux file paths are bytes: the UTF-8 path goes to the file system and to HDF5 unchanged.

// Closes the pass's file however the pass ends, so an interrupted save leaves no open handle behind that
// a later pass could take for the file of another path. A pass that ends well closes it with `close`,
// which reports a write that failed on the way.
class PassFile {
 public:
  explicit PassFile(HDF5FileCreator& creator) : creator_(creator) { creator_.openFile(); }
  ~PassFile() { creator_.abandonFile(); }
  PassFile(const PassFile&) = delete;
  PassFile& operator=(const PassFile&) = delete;
  void close() { creator_.closeFile(); }

 private:
  HDF5FileCreator& creator_;
};

}  // namespace

HDF5InterfaceWrapper::HDF5InterfaceWrapper(std::string directory, std::string baseName, uint64_t directoryIndex,
                                           const std::string& moduleName, const std::string& deviceTypeName,
                                           uint64_t chunkOffset, bool autosave, int32_t fileMode)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      directoryIndex_(directoryIndex),
      fileCreator_(std::make_shared<HDF5FileCreator>(directory_, baseName_, directoryIndex_,
                                                     fileMode != 0 ? chunkOffset : 0, moduleName, deviceTypeName)),
      autosave_(autosave),
      fileMode_(fileMode),
      chunkOffset_(chunkOffset) {}

HDF5InterfaceWrapper::~HDF5InterfaceWrapper() = default;

uint64_t HDF5InterfaceWrapper::save(const CoreNodeTree& tree) {
  HDF5FileCreator& creator = *fileCreator_;
  creator.directoryIndex = directoryIndex_;
  const fs::path saveDirectory = fs::path(creator.saveDirectoryPath());
  if (!fs::exists(saveDirectory)) {
    std::error_code error;
    createDirectoriesDurably(saveDirectory, error);
    if (error) throw fs::filesystem_error("cannot create directories", saveDirectory, error);
  }

  HDF5CoreNodeVisitor collector("", nullptr);
  collector.collectMode = true;
  for (const auto& [path, node] : tree) {
    if (!node) continue;
    collector.nodePath = path;
    node->accept(collector);
  }
  const PassPlan plan = planPasses(collector.creationTimes, collector.positionalChunkCounts);

  const detail::H5ErrorPrintingOff quiet;
  // The files this save makes get their names when every pass is written; a save that fails removes them.
  const ExitGuard discard([&] { creator.discardNewFiles(); });
  for (uint64_t pass = 0; pass < plan.passCount; ++pass) {
    creator.directoryIndex = directoryIndex_;
    const bool fileExists = creator.fileExists();
    // The size of the file the pass found, also where mode 1 moves on from it.
    const bool full = fileExists && creator.fileSize() > maxFileSize_;
    if (fileExists && fileMode_ == 1) ++creator.fileIndex;
    creator.numberedGroups = fileMode_ == 0;
    // Mode 1 gives every pass a file of its own; in the other modes several passes share one file.
    creator.numberedResultGroups = fileMode_ != 1;
    if (full) ++creator.fileIndex;
    {
      PassFile open(creator);
      for (const auto& [path, node] : tree) {
        if (!node) continue;
        HDF5CoreNodeVisitor writer(path, fileCreator_);
        writer.chunkSequence = &plan.chunkSequence;
        writer.sequenceNumber = pass;
        writer.groupNumber = pass + chunkOffset_;
        node->accept(writer);
      }
      open.close();
    }
    if (autosave_ && fileMode_ == 1) ++creator.fileIndex;
  }
  creator.commitFiles();
  return plan.passCount;
}

uint64_t HDF5InterfaceWrapper::savedBytes() const {
  HDF5FileCreator& creator = *fileCreator_;
  creator.directoryIndex = directoryIndex_;
  uint64_t bytes = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(creator.saveDirectoryPath()))) {
    if (!entry.is_directory()) bytes += entry.file_size();
  }
  return bytes;
}

}  // namespace vexal
