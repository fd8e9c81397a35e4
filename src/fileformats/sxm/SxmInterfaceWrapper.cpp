/*
 * Walks a node tree and turns each chunk on a grid into an SXM image. `save` pairs every node with
 * an `SxmFile` and a short-lived visitor; the `visit` overload for the node's sample type picks
 * the channel list and a fill function, and `writeChunks` runs the steps that all types share.
 * Chunks scanned in one direction put each sample into both images and mirror the backward one,
 * while bidirectional chunks deal their samples out between the two.
 */
#include "fileformats/sxm/SxmInterfaceWrapper.h"

#include <algorithm>

#include "fileformats/sxm/SxmFile.h"
#include "nodes/qvData.h"
#include "nodes/tree/CoreNodeTree.h"

namespace vexal {

namespace {

constexpr uint32_t kBidirectional = 2;

// Whether the chunk becomes an image: it holds samples and its header gives a grid.
template <typename T>
bool hasGrid(const qvDataChunk<T>& chunk) {
  // The header pointer is tested before it is read. Non-zero columns also matter later, as
  // `rowDirection` divides by them.
  return !chunk.samples.empty() && chunk.header && chunk.header->grid_columns != 0 && chunk.header->grid_rows != 0;
}

// Forward for even rows of `columns` samples, backward for odd ones.
int rowDirection(uint64_t index, uint64_t columns) {
  // With 4 columns, samples 0 to 3 are forward, 4 to 7 backward, and 8 starts the next forward
  // row.
  return (index / columns) % 2 == 0 ? SxmFile::kForward : SxmFile::kBackward;
}

}  // namespace

SxmInterfaceWrapper::SxmInterfaceWrapper(std::string directory, std::string baseName, uint64_t directoryIndex,
                                         uint64_t runningCount)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      directoryIndex_(directoryIndex),
      runningCount_(runningCount) {}

SxmInterfaceWrapper::~SxmInterfaceWrapper() = default;

uint64_t SxmInterfaceWrapper::save(const CoreNodeTree& tree) {
  uint64_t largest = 0;
  for (const auto& [path, node] : tree) {
    if (!node) continue;
    std::string key = path;
    std::replace(key.begin(), key.end(), '.', '_');
    // The lookup inserts an empty pointer for a new key, which the next line fills; later saves
    // through this object reuse the file.
    std::shared_ptr<SxmFile>& file = files_[key];
    if (!file) file = std::make_shared<SxmFile>(key, directory_, baseName_);
    WriteNodeToSxm writer(directory_, file);
    imagesWritten_ += writer.write(*node, directoryIndex_, runningCount_);
    // Counts chunks without a grid too: a node with 5 chunks, 2 of them on a grid, gives 5 here
    // but adds 2 to `imagesWritten_`.
    largest = std::max(largest, node->chunkCount());
  }
  return largest;
}

WriteNodeToSxm::WriteNodeToSxm(std::string directory, std::shared_ptr<SxmFile> file)
    : directory_(std::move(directory)),
      file_(std::move(file)) {}

uint64_t WriteNodeToSxm::write(const qvNode& node, uint64_t directoryIndex, uint64_t fileIndex) {
  SxmFile& file = *file_;
  file.startDirectory(directoryIndex);
  file.setFileIndex(fileIndex);
  file.setDirectory(directory_);
  // The count belongs to one call: `writeChunks` raises it while the node is visited, and `save`
  // adds up the results.
  imagesWritten_ = 0;
  closingAfter([&] { node.accept(*this); }, [&] { file.closeStream(); }, [&] { file.abandonStream(); });
  return imagesWritten_;
}

// `fill` receives the chunk, its column count and whether it is bidirectional, and only appends to
// the buffers; opening, header, mirroring and closing stay here.
template <typename T, typename Fill>
void WriteNodeToSxm::writeChunks(const qvData<T>& node, const std::vector<SxmChannel>& channels, Fill fill) {
  SxmFile& file = *file_;
  for (const auto& chunk : node.chunks()) {
    if (!hasGrid(*chunk)) continue;
    const ChunkHeader& header = *chunk->header;
    file.ensureDirectory();
    file.openFile(true);
    file.output().write(file.expandHeader(header, channels));
    // These two bytes separate the header text from the binary images, so they must come directly
    // before the buffers.
    file.output().write("\x1A\x04");
    // Drops the samples of the previous chunk, which would otherwise be written again.
    file.resetBuffers(channels.size());
    const bool bidirectional = header.grid_direction == kBidirectional;
    fill(*chunk, header.grid_columns, bidirectional);
    // Only needed where both images received identical samples; in bidirectional chunks the
    // backward rows were recorded separately and keep their order.
    if (!bidirectional) file.mirrorBackwardRows(header.grid_columns, header.grid_rows);
    file.writeBuffers();
    file.updateFileBytes();
    file.closeFile();
    // Reached only after the file is closed, so an image that fails on the way is not counted.
    ++imagesWritten_;
  }
}

// The sample index runs through the whole chunk, so the row, and with it the direction, follows
// from the index alone.
void WriteNodeToSxm::visit(const qvData<CoreDemodSample>& node) {
  SxmFile& file = *file_;
  writeChunks(node, SxmFile::demodChannels(), [&](const auto& chunk, uint64_t columns, bool bidirectional) {
    for (std::size_t k = 0; k < chunk.samples.size(); ++k) {
      file.appendDemodSample(chunk.samples[k], bidirectional ? rowDirection(k, columns) : SxmFile::kBoth);
    }
  });
}

void WriteNodeToSxm::visit(const qvData<CoreImpedanceSample>& node) {
  SxmFile& file = *file_;
  writeChunks(node, SxmFile::impedanceChannels(), [&](const auto& chunk, uint64_t columns, bool bidirectional) {
    for (std::size_t k = 0; k < chunk.samples.size(); ++k) {
      file.appendImpedanceSample(chunk.samples[k], bidirectional ? rowDirection(k, columns) : SxmFile::kBoth);
    }
  });
}

void WriteNodeToSxm::visit(const qvData<CoreDouble>& node) {
  SxmFile& file = *file_;
  writeChunks(node, SxmFile::valueChannels(), [&](const auto& chunk, uint64_t columns, bool bidirectional) {
    for (std::size_t k = 0; k < chunk.samples.size(); ++k) {
      file.appendValue(0, bidirectional ? rowDirection(k, columns) : SxmFile::kBoth, chunk.samples[k].value);
    }
  });
}

void WriteNodeToSxm::visit(const qvData<CoreScopeWave>& node) {
  SxmFile& file = *file_;
  writeChunks(node, SxmFile::valueChannels(), [&](const auto& chunk, uint64_t columns, bool bidirectional) {
    for (const CoreScopeWave& wave : chunk.samples) {
      // In bidirectional mode every wave is one forward row followed by backward samples.
      for (std::size_t k = 0; k < wave.floatSamples.size(); ++k) {
        // `k` restarts with every wave: with 100 columns and waves of 200 samples, 0 to 99 go
        // forward and 100 to 199 backward.
        const int direction = !bidirectional ? SxmFile::kBoth : k < columns ? SxmFile::kForward : SxmFile::kBackward;
        file.appendValue(0, direction, wave.floatSamples[k]);
      }
    }
  });
}

}  // namespace vexal
