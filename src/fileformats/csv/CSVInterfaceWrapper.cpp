/*
 * Runs a save over a node tree, handing each node to a CSVNodeVisitor with the CSVFile kept for
 * its path. The files store their entries in the shared structure document during save, and
 * finalize writes that document out, so finalize belongs after the saves it should cover.
 */
#include "fileformats/csv/CSVInterfaceWrapper.h"

#include <algorithm>

#include "fileformats/common/SaveFileNames.h"
#include "fileformats/csv/CSVFile.h"
#include "fileformats/csv/CSVNodeVisitor.h"
#include "fileformats/csv/StructureXml.h"
#include "nodes/tree/CoreNodeTree.h"

namespace vexal {

CSVInterfaceWrapper::CSVInterfaceWrapper(std::string directory, std::string baseName, uint64_t directoryIndex,
                                         uint64_t chunkOffset, std::string separator, bool overwrite)
    : structure_(std::make_unique<StructureDocument>()),
      directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      directoryIndex_(directoryIndex),
      chunkOffset_(chunkOffset),
      separator_(std::move(separator)),
      overwrite_(overwrite) {}

// Defined here because unique_ptr needs the complete StructureDocument to delete it, and the
// header only declares that type.
CSVInterfaceWrapper::~CSVInterfaceWrapper() = default;

void CSVInterfaceWrapper::putHeaderEntries() { structure_->putHeaderEntries(author_, description_); }

uint64_t CSVInterfaceWrapper::save(const CoreNodeTree& tree, const std::string& localeName) {
  putHeaderEntries();
  uint64_t largest = 0;
  for (const auto& [path, node] : tree) {
    if (!node) continue;
    std::shared_ptr<CSVFile>& file = files_[path];
    if (!file) file = std::make_shared<CSVFile>(path, directory_, baseName_, *this);
    // Applied on every save, because the file outlives it and the settings may have changed. An
    // unknown locale name throws here, before this node is written.
    file->setSeparator(separator_);
    file->setLocale(localeName);
    file->setOverwrite(overwrite_);
    CSVNodeVisitor visitor(directory_, file);
    file->startCsvDirectory(directoryIndex_);
    file->chunkCounter() += chunkOffset_;
    file->setDirectory(directory_);
    visitor.write(*node);
    largest = std::max(largest, node->chunkCount());
  }
  return largest;
}

// The document is written first: if that throws, the counts and entries are still there.
// Afterwards it is emptied and given its header again for the next save.
void CSVInterfaceWrapper::finalize() {
  writeStructureXml(structure_->tree(), directory_ + "/" + makeIndexedDirectoryName(baseName_, directoryIndex_));
  for (const auto& [path, file] : files_) {
    file->reset();
    file->resetByteCounters();
  }
  structure_->clear();
  putHeaderEntries();
}

uint64_t CSVInterfaceWrapper::savedBytes() const {
  uint64_t bytes = 0;
  for (const auto& [path, file] : files_) bytes += file->savedBytes();
  return bytes;
}

}  // namespace vexal
