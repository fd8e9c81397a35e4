/*
 * Turns a node tree into ZView text by walking its path-to-node pairs, finding or creating the
 * file object kept for each path, and sending the node's data through a visitor that picks the
 * layout by sample type. The target holds the state that outlives one call: the files, the chunk
 * count and the directory settings. A visitor lives for a single node and hands its count back
 * when done.
 */
#include "fileformats/zview/ZViewInterfaceWrapper.h"

#include <algorithm>

#include "fileformats/common/SaveTemplate.h"
#include "fileformats/zview/ZViewFile.h"
#include "nodes/qvData.h"
#include "nodes/tree/CoreNodeTree.h"

namespace vexal {

ZViewInterfaceWrapper::ZViewInterfaceWrapper(std::string directory, std::string baseName, uint64_t directoryIndex,
                                             bool overwrite, std::string templateDirectory)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      directoryIndex_(directoryIndex),
      overwrite_(overwrite),
      templateDirectory_(std::move(templateDirectory)) {}

ZViewInterfaceWrapper::~ZViewInterfaceWrapper() = default;

uint64_t ZViewInterfaceWrapper::savedBytes() const {
  uint64_t bytes = 0;
  for (const auto& [path, file] : files_) bytes += file->savedBytes();
  return bytes;
}

WriteNodeToZView::WriteNodeToZView(std::string directory, std::shared_ptr<ZViewFile> file)
    : directory_(std::move(directory)),
      file_(std::move(file)) {}

uint64_t WriteNodeToZView::write(ZViewInterfaceWrapper& target, const CoreNodeTree& tree) {
  uint64_t largest = 0;
  for (const auto& [path, node] : tree) {
    if (!node) continue;
    // A new path gets an empty entry here, and since this is a reference into the map, the
    // assignment below fills the entry itself. Null nodes are skipped first, so they leave no
    // entry behind.
    std::shared_ptr<ZViewFile>& file = target.files_[path];
    if (!file) {
      const std::string templates =
          target.templateDirectory_.empty() ? defaultSaveTemplateDirectory() : target.templateDirectory_;
      file = std::make_shared<ZViewFile>(path, target.directory_, target.baseName_, templates);
      file->setOverwrite(target.overwrite_);
    }
    WriteNodeToZView writer(target.directory_, file);
    // Directory, index and time base are passed on at each write, because a file kept from an
    // earlier call would otherwise still use the old values after setDirectory or
    // setDirectoryIndex.
    file->startDirectory(target.directoryIndex_);
    file->setTimeBase(node->timeBase());
    file->setDirectory(target.directory_);
    const qvNode& data = *node;  // clang before 16 refuses lambdas that capture a structured binding
    closingAfter([&] { data.accept(writer); }, [&] { file->closeStream(); }, [&] { file->abandonStream(); });
    target.chunksWritten_ += writer.chunksWritten_;
    largest = std::max(largest, node->chunkCount());
  }
  return largest;
}

template <typename T, typename Write>
void WriteNodeToZView::writeChunks(const qvData<T>& node, Write write) {
  ZViewFile& file = *file_;
  file.setTimeBase(node.timeBase());
  file.ensureDirectory();
  for (const auto& chunk : node.chunks()) {
    // Skipping comes before openFile, so an empty chunk neither opens a file nor counts as
    // written.
    if (chunk->samples.empty()) continue;
    const ChunkHeader header = chunk->header ? *chunk->header : ChunkHeader();
    file.openFile(false);
    for (const T& sample : chunk->samples) write(sample, header);
    ++chunksWritten_;
  }
}

void WriteNodeToZView::visit(const qvData<CoreImpedanceSample>& node) {
  ZViewFile& file = *file_;
  writeChunks(node, [&](const CoreImpedanceSample& sample, const ChunkHeader& header) {
    file.rotateIfNeeded();
    // Tested after the rotation, so a file just opened by it gets a header too. The header's own
    // lines are counted, which keeps the next sample from writing it again.
    if (file.rowsInFile() == 0) file.writeHeader(header, 0);
    file.writeSampleLine(sample);
    file.updateFileBytes();
  });
}

// Sweeps are never split by size, and every sweep has its own header.
void WriteNodeToZView::visit(const qvData<CoreSweeperWave>& node) {
  ZViewFile& file = *file_;
  writeChunks(node, [&](const CoreSweeperWave& wave, const ChunkHeader& header) {
    const auto frequency = wave.doubleColumnMap().find("frequency");
    const uint64_t points = frequency != wave.doubleColumnMap().end() ? frequency->second.size() : 0;
    file.writeHeader(header, points);
    for (uint64_t i = 0; i < points; ++i) file.writeSweepLine(wave, i);
    file.updateFileBytes();
  });
}

}  // namespace vexal
