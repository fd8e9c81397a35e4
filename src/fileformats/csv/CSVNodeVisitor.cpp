/*
 * Turns a node's chunks into CSV records. write lets the node call back into visitData, which
 * passes supported types to writeNode; that walks the chunks and calls writeSample for each
 * sample. Row counts, chunk numbers and open streams live in the shared CSVFile, so numbering goes
 * on when a later visitor gets the same file.
 */
#include "fileformats/csv/CSVNodeVisitor.h"

#include "fileformats/csv/CSVFile.h"
#include "fileformats/csv/CsvRecords.h"
#include "fileformats/csv/StructureXml.h"
#include "nodes/NodeTraits.h"
#include "nodes/qvData.h"

namespace vexal {

CSVNodeVisitor::CSVNodeVisitor(std::string directory, std::shared_ptr<CSVFile> file)
    : directory_(std::move(directory)),
      file_(std::move(file)) {}

void CSVNodeVisitor::write(const qvNode& node) {
  CSVFile& file = *file_;
  closingAfter([&] { node.accept(*this); }, [&] { file.closeStreams(); }, [&] { file.abandonStreams(); });
}

template <typename T>
void CSVNodeVisitor::writeSample(const T& sample, bool streaming) {
  CSVFile& file = *file_;
  // Comes first so that the test for rows == 0 looks at the file this record goes into.
  file.rotateIfNeeded();
  CsvLine& line = file.line();
  line.start();
  uint64_t& rows = file.rowsInFile();
  if (rows == 0) {
    writeColumnNames(line, sample, streaming);
    line.end();
    // The column names count towards the line limit too, and leave in the same write as the first
    // record.
    rows += kColumnLineWeight<T>;
  }
  rows += writeRecord(line, file.chunkCounter(), sample, streaming);
  file.output().write(line.str());
  file.updateFileBytes();
}

template <typename T>
void CSVNodeVisitor::writeNode(const qvData<T>& node) {
  CSVFile& file = *file_;
  file.ensureDirectory();
  const bool streaming = node.streaming();
  for (const auto& chunk : node.chunks()) {
    if (!chunk->samples.empty()) {
      file.openFile(false);
      for (const T& sample : chunk->samples) writeSample(sample, streaming);
      file.appendChunkSize(chunk->samples.size());
      if (node.multiChunk()) {
        // Opened after the samples: if the chunk ran over into a new data file, its header row
        // goes with the file that holds its last samples.
        file.openHeaderFileIfNeeded();
        file.writeChunkHeaderRow(chunk->samples.size(), *chunk, chunk->header.get());
      }
      ++file.chunkCounter();
    } else if constexpr (kIsSettingValue<T>) {
      // While the flag is unset, three empty chunks in a row give one record, one size of 1 and
      // one step of the counter; the other two get no number.
      if (file.lastValueWritten()) continue;
      file.openFile(false);
      writeSample(node.storedLastValue(), streaming);
      file.setLastValueWritten(true);
      file.appendChunkSize(1);
      ++file.chunkCounter();
    }
  }
  // Stored after the loop, when the file's counts include this node's chunks; a type without a
  // structure description gets no entry.
  if (const auto type = structureTypeOf<T>(streaming)) file.addNodeStructure(nodeStructure(*type));
}

// Types with records of their own.
template <typename T>
void CSVNodeVisitor::visitData(const qvData<T>& node) {
  // The device-specific vector types leave no trace.
  if constexpr (!kIsDeviceVector<T>) writeNode(node);
}

// Made for every container type here: the operations that call it are emitted wherever the visitor is used.
#define VEXAL_VISIT_DATA(T, ...) template void CSVNodeVisitor::visitData(const qvData<T>&);
VEXAL_NODE_TYPES(VEXAL_VISIT_DATA)
#undef VEXAL_VISIT_DATA

}  // namespace vexal
