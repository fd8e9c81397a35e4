#include "fileformats/hdf5/HDF5CoreNodeVisitor.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "fileformats/hdf5/ColumnDatasets.h"
#include "fileformats/hdf5/ColumnExtraction.h"
#include "fileformats/hdf5/H5Attributes.h"
#include "fileformats/hdf5/H5Handle.h"
#include "fileformats/hdf5/HDF5Errors.h"
#include "fileformats/hdf5/HDF5File.h"
#include "fileformats/hdf5/HDF5FileCreator.h"
#include "fileformats/hdf5/HeaderDatasets.h"
#include "foundation/threading/PipelinedRounds.h"
#include "nodes/NodeTraits.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"

namespace vexal {
namespace {

// Modules mark the result nodes they produce with `multiChunk` (every chunk is a result of its own); that
// flag is the module-result mark that decides how the HDF5 writer numbers and stores a node's chunks.
bool isModuleResult(const qvNode& node) { return node.multiChunk(); }

// The "nodetype" attribute of the six node types that have one.
template <typename T>
constexpr const char* nodeTypeName() {
  if constexpr (std::is_same_v<T, CoreImpedanceSample>)
    return "CoreImpedanceSample";
  else if constexpr (std::is_same_v<T, CoreSweeperWave>)
    return "CoreSweeperWave";
  else if constexpr (std::is_same_v<T, CoreScopeWave>)
    return "qvScopeWave";
  else if constexpr (std::is_same_v<T, CorePwaWave>)
    return "qvPwaWave";
  else if constexpr (std::is_same_v<T, CoreDouble>)
    return "CoreDouble";
  else if constexpr (std::is_same_v<T, CoreDemodSample>)
    return "CoreDemodSample";
  else
    return nullptr;
}

// "%03d" of the chunk group number: "000", "007", "1234".
std::string chunkGroupName(uint64_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "%03llu", static_cast<unsigned long long>(number));
  return text;
}

// Calls `write` once per column element type, with a zero (or empty text) of that type, in the order in
// which the writers of one chunk run: float, double, u8, u16, u32, u64, i32, i64, text.
template <typename Write>
void inCallOrder(Write&& write) {
  write(0.0f);
  write(0.0);
  write(uint8_t{0});
  write(uint16_t{0});
  write(uint32_t{0});
  write(uint64_t{0});
  write(int32_t{0});
  write(int64_t{0});
  write(std::string());
}

template <typename T>
const qvDataChunk<T>* chunkAt(const qvData<T>& node, uint64_t position) {
  if (position >= node.chunks().size()) return nullptr;
  return std::next(node.chunks().begin(), static_cast<std::ptrdiff_t>(position))->get();
}

}  // namespace

HDF5CoreNodeVisitor::HDF5CoreNodeVisitor(std::string nodePath_, std::shared_ptr<HDF5FileCreator> fileCreator_)
    : nodePath(std::move(nodePath_)),
      fileCreator(std::move(fileCreator_)) {}

template <typename T>
void HDF5CoreNodeVisitor::visitData(const qvData<T>& node) {
  // The device-specific vector types leave no trace, in either mode.
  if constexpr (!kIsDeviceVector<T>) writeNode(node);
}

// Made for every container type here: the operations that call it are emitted wherever the visitor is used.
#define VEXAL_VISIT_DATA(T, ...) template void HDF5CoreNodeVisitor::visitData(const qvData<T>&);
VEXAL_NODE_TYPES(VEXAL_VISIT_DATA)
#undef VEXAL_VISIT_DATA

template <typename T>
void HDF5CoreNodeVisitor::collect(const qvData<T>& node) {
  std::vector<uint64_t> times;
  if (isModuleResult(node)) {
    for (const auto& chunk : node.chunks()) times.push_back(chunk->header ? chunk->header->created_timestamp : 0);
  } else {
    times.push_back(0);
    positionalChunkCounts[nodePath] = node.chunks().size();
  }
  creationTimes[nodePath] = std::move(times);
}

template <typename T>
void HDF5CoreNodeVisitor::writeNode(const qvData<T>& node) {
  if (collectMode) {
    collect(node);
    return;
  }
  if (!fileCreator) throw HDF5FileException("No HDF5 file creator for writing the node " + nodePath);
  HDF5FileCreator& creator = *fileCreator;
  const bool marked = isModuleResult(node);
  creator.extendibleDatasets = !marked;

  const qvDataChunk<T>* chunk = nullptr;
  if (marked) {
    if (chunkSequence != nullptr) {
      const auto sequences = chunkSequence->find(nodePath);
      if (sequences != chunkSequence->end()) {
        const auto& numbers = sequences->second;
        const auto match = std::find(numbers.begin(), numbers.end(), sequenceNumber);
        if (match != numbers.end()) chunk = chunkAt(node, static_cast<uint64_t>(match - numbers.begin()));
      }
    }
  } else {
    chunk = chunkAt(node, sequenceNumber);
  }
  if (chunk == nullptr) return;

  const bool numbered = creator.numberedGroups || (marked && creator.numberedResultGroups);
  const std::string groupPath = "/" + chunkGroupName(numbered ? groupNumber : 0) + nodePath;
  if (chunk->samples.empty()) {
    writeLastValue(node, groupPath);
    return;
  }
  const std::shared_ptr<ChunkHeader> header = chunk->header ? chunk->header : std::make_shared<ChunkHeader>();
  const uint64_t rows = std::max<uint64_t>(header->grid_rows, 1);
  writeChunkColumns(*chunk, groupPath, rows);
  if (marked) writeChunkHeader(creator, header, *chunk, groupPath);
  if constexpr (std::is_same_v<T, CoreSweeperWave>) {
    writeSweeperHeader(creator.openedFile(), chunk->samples.front(), groupPath);
  }
  writeNodeAttributes(groupPath, nodeTypeName<T>(), node.timeBase());
  writeFileAttributes();
}

template <typename T>
void HDF5CoreNodeVisitor::writeChunkColumns(const qvDataChunk<T>& chunk, const std::string& groupPath, uint64_t rows) {
  if constexpr (kOneValuePerSample<T>) {
    // The element types take turns round by round, and each round of samples is read from memory once for
    // all columns; no column is copied whole. Datasets are made in the same order as below.
    SampleBlocks<T> blocks(chunk.samples);
    std::vector<std::unique_ptr<ColumnSetBase>> sets;
    std::vector<std::unique_ptr<ColumnRounds>> writers;
    inCallOrder([&](auto selector) {
      using E = decltype(selector);
      if constexpr (detail::ColumnFields<T, E>::kHasColumns) {
        auto columns = std::make_unique<SampleColumnSet<T, E>>(blocks);
        writers.push_back(std::make_unique<ColumnSetWriter<E>>(*fileCreator, groupPath, *columns, rows));
        sets.push_back(std::move(columns));
      }
    });
    const uint64_t count = chunk.samples.size();
    const uint64_t rounds =
        std::max<uint64_t>((count + ColumnRounds::kRoundLength - 1) / ColumnRounds::kRoundLength, 1);
    const auto writeRound = [&](uint64_t round) {
      for (const auto& writer : writers) writer->writeRound(round * ColumnRounds::kRoundLength);
    };
    if (rounds == 1) {
      writeRound(0);
    } else {
      // The next round's samples are gathered on a second thread while this round is written: the gather
      // reads the records from memory while the system copies the values into the file, instead of after it.
      threading::runPipelined(
          "HDF5 gather", rounds,
          [&](uint64_t round) {
            const uint64_t first = round * ColumnRounds::kRoundLength;
            blocks.fillSlot(round % 2, first, std::min(ColumnRounds::kRoundLength, count - first));
          },
          [&](uint64_t round) {
            blocks.read(round % 2);
            writeRound(round);
          });
    }
    for (const auto& writer : writers) writer->finish();
  } else {
    inCallOrder([&](auto selector) { writeColumns(*fileCreator, groupPath, extractColumns(chunk, selector), rows); });
  }
}

template <typename T>
void HDF5CoreNodeVisitor::writeLastValue(const qvData<T>& node, const std::string& groupPath) {
  // Node types without columns write nothing on this road; their last value need not be copied.
  if constexpr (kHasColumns<T>) {
    const qvDataChunk<T> chunk = makeSingleSampleChunk(node.lastValue());
    inCallOrder([&](auto selector) { writeLastValueColumns(chunk, groupPath, selector); });
  } else {
    (void)node;
    (void)groupPath;
  }
}

template <typename T, typename E>
void HDF5CoreNodeVisitor::writeLastValueColumns(const qvDataChunk<T>& chunk, const std::string& groupPath, E selector) {
  const NamedColumns<E> columns = extractColumns(chunk, selector);
  if (columns.empty()) return;
  // Only a group without this member's first column gets the last value: saving again adds nothing.
  if (detail::linkExists(fileCreator->openedFile().id(), groupPath + "/" + columns.begin()->first)) return;
  if (columns.count("timestamp") == 0) {
    writeColumns(*fileCreator, groupPath, columns, 1);
    if (!timestampColumnsWritten_) {
      timestampColumnsWritten_ = true;
      writeColumns(*fileCreator, groupPath, extractColumns(chunk, uint64_t{0}), 1);
    }
  } else if (columns.size() > 1) {
    writeColumns(*fileCreator, groupPath, columns, 1);
    if constexpr (std::is_same_v<E, uint64_t>) timestampColumnsWritten_ = true;
  }
}

void HDF5CoreNodeVisitor::writeNodeAttributes(const std::string& groupPath, const char* typeName, double timeBase) {
  const detail::H5Handle group = detail::openGroup(fileCreator->openedFile().id(), groupPath);
  if (typeName == nullptr || detail::hasAttribute(group.get(), "nodetype")) return;
  detail::writeTextAttribute(group.get(), "nodetype", typeName);
  detail::writeDoubleAttribute(group.get(), "timebase", timeBase);
}

void HDF5CoreNodeVisitor::writeFileAttributes() {
  const hid_t file = fileCreator->openedFile().id();
  for (const auto& [name, text] : fileCreator->fileAttributes) {
    if (!detail::hasAttribute(file, name)) detail::writeTextAttribute(file, name, text);
  }
}

}  // namespace vexal
