#include "fileformats/csv/CSVNodeVisitor.h"

#include "fileformats/csv/CSVFile.h"
#include "fileformats/csv/CsvRecords.h"
#include "fileformats/csv/StructureXml.h"
#include "nodes/qvData.h"

namespace vexal {

namespace {

// The types whose empty chunks write the node's last value: the scalar settings.
template <typename T>
constexpr bool kWritesLastValue =
    std::is_same_v<T, CoreComplex> || std::is_same_v<T, CoreDouble> || std::is_same_v<T, uint64_t> ||
    std::is_same_v<T, CoreInteger> || std::is_same_v<T, std::string> || std::is_same_v<T, CoreString>;

}  // namespace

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
  file.rotateIfNeeded();
  CsvLine& line = file.line();
  line.start();
  uint64_t& rows = file.rowsInFile();
  if (rows == 0) {
    writeColumnNames(line, sample, streaming);
    line.end();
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
        file.openHeaderFileIfNeeded();
        file.writeChunkHeaderRow(chunk->samples.size(), *chunk, chunk->header.get());
      }
      ++file.chunkCounter();
    } else if constexpr (kWritesLastValue<T>) {
      if (file.lastValueWritten()) continue;
      file.openFile(false);
      writeSample(node.storedLastValue(), streaming);
      file.setLastValueWritten(true);
      file.appendChunkSize(1);
      ++file.chunkCounter();
    }
  }
  if (const auto type = structureTypeOf<T>(streaming)) file.addNodeStructure(nodeStructure(*type));
}

// Types with records of their own.
void CSVNodeVisitor::visit(const qvData<CoreTriggerSample>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreCounterSample>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreImpedanceSample>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreVectorData>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreAsyncReply>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreAdvisorWave>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreSpectrumWave>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreSweeperWave>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreTreeChange>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreScopeWave>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CorePwaWave>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreComplex>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreDouble>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreDioSample>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreAuxInSample>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreDemodSample>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<uint64_t>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreInteger>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<std::string>& node) { writeNode(node); }
void CSVNodeVisitor::visit(const qvData<CoreString>& node) { writeNode(node); }

// The device-specific vector types and the empty node leave no trace.
void CSVNodeVisitor::visit(const qvData<FenwyDemodulatorVectorData>&) {}
void CSVNodeVisitor::visit(const qvData<FenwyScopeVectorData>&) {}
void CSVNodeVisitor::visit(const qvData<FenwyResultLoggerVectorData>&) {}
void CSVNodeVisitor::visit(const qvNodeNone&) {}

}  // namespace vexal
