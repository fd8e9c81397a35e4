/*
 * Turns a node tree into one numbered file. The element tree is built and sized in memory first,
 * then the header, the elements and the deferred array values go through one stream into a
 * replacing file, which is committed last. The directory and file indices form the path, and the
 * file index moves on only after the commit has returned.
 */
#include "fileformats/mat/MATInterfaceWrapper.h"

#include <filesystem>

#include "fileformats/common/ReplacingFile.h"
#include "fileformats/common/SaveFileNames.h"
#include "fileformats/mat/MATContainers.h"
#include "fileformats/mat/MATFileHeader.h"
#include "fileformats/mat/MATFileStream.h"
#include "fileformats/mat/MATTreeConversion.h"
#include "foundation/Exceptions.h"
#include "foundation/utilities/DurableFolders.h"

namespace vexal {

// A sequence of four bytes counts two units, a surrogate pair; shorter valid ones count one. A
// cut-off sequence is counted byte by byte: E2 82 at the end of the text gives two.
uint64_t utf16Length(const std::string& text) {
  uint64_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 1;
    bool valid = i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80;
    if (!valid) {
      ++units;
      ++i;
      continue;
    }
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

MATInterfaceWrapper::MATInterfaceWrapper(std::string directory, std::string fileName, uint64_t directoryIndex,
                                         uint64_t fileIndex)
    : directory_(std::move(directory)),
      fileName_(std::move(fileName)),
      directoryIndex_(directoryIndex),
      fileIndex_(fileIndex) {}

void MATInterfaceWrapper::setData(uint64_t directoryIndex) {
  if (directoryIndex == directoryIndex_) return;
  directoryIndex_ = directoryIndex;
  fileIndex_ = 0;
  byteCount_ = 0;
}

uint64_t MATInterfaceWrapper::save(const CoreNodeTree& tree) {
  const std::filesystem::path folder =
      std::filesystem::path(directory_) / makeIndexedDirectoryName(fileName_, directoryIndex_);
  std::error_code error;
  createDirectoriesDurably(folder, error);
  if (error) throw std::filesystem::filesystem_error("cannot create directories", folder, error);
  const std::string path = (folder / makeIndexedFileName(fileName_, fileIndex_, "mat")).string();
  if (utf16Length(path) > kMaxPathLength) VEXAL_THROW(QVAPIException("Too long path string '" + path + "'."));

  const std::shared_ptr<MATBase> root = nodeTreeToMat(tree);
  // A root written whole is itself the one variable, so its field values are nested and lose their
  // names as well (readers such as libmatio refuse named values inside a struct).
  const auto* rootStruct = dynamic_cast<const MATStruct*>(root.get());
  root->clearNestedNames(rootStruct && !rootStruct->writesFieldsAsVariables() ? 1 : 0);
  // Sizes are settled after the names are cleared and before writing starts, because a tag states
  // its byte count ahead of the data.
  root->updateSize();

  ReplacingFile file(path);
  MATFileStream out(file);
  writeMATFileHeader(out);
  root->serializeElement(out);
  // Arrays that deferred their values have only skipped their place in the file so far; the values
  // must be in before the commit.
  out.fillDeferred();
  const uint64_t size = file.commit();

  // `setData` restarts `byteCount_` but not `bytesWritten_`, which keeps the last save's total
  // until the next save completes.
  byteCount_ += size;
  bytesWritten_ = byteCount_;
  ++fileIndex_;
  return 1;
}

}  // namespace vexal
