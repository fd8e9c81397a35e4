// One node's CSV data files with their chunk-header files and the bookkeeping that structure.xml reports.
#pragma once

#include <cstdint>
#include <string>

#include "fileformats/common/OutputFile.h"
#include "fileformats/common/SaveFileBase.h"
#include "fileformats/csv/CsvLine.h"

namespace vexal {

class CSVInterfaceWrapper;
class ContinuousTime;
struct ChunkHeader;
struct NodeStructureDescription;

/// The CSV file series of one node path: data files of at most `lineLimit` lines and about `byteLimit`
/// bytes, each with a chunk-header file of the same number when the node's chunks carry headers, and the
/// counts and file names that the node's entry in structure.xml reports. Lives as long as its saver.
class CSVFile : public SaveFileBase {
 public:
  static constexpr uint64_t kLineLimit = 0x100000;
  static constexpr uint64_t kByteLimit = 0xC800000;

  CSVFile(std::string nodePath, std::string directory, std::string baseName, CSVInterfaceWrapper& saver);
  ~CSVFile() override;

  void setSeparator(std::string separator) { format_.setSeparator(std::move(separator)); }
  /// Numbers of the following records in the locale of that name (std::runtime_error for an unknown name).
  void setLocale(const std::string& name) { format_.setLocale(name); }
  const CsvFormat& format() const { return format_; }

  /// `SaveFileBase::startDirectory`; a new index also makes the next chunk-header file begin with its
  /// column-name line.
  void startCsvDirectory(uint64_t index);
  /// Before every record: a full data file is closed and the next one opened.
  void rotateIfNeeded();
  void openHeaderFileIfNeeded();
  void closeHeaderStream();
  /// Both files closed: the chunk-header file, then the data file with its size recorded.
  void closeStreams();
  /// Both files closed without reporting, on the way out of a failed visit.
  void abandonStreams();
  /// One row of the chunk-header file: the chunk's record count, its continuity fields and its header
  /// (26 empty fields without one), preceded by the column-name line in a new file; flushed at once.
  void writeChunkHeaderRow(uint64_t recordCount, const ContinuousTime& chunk, const ChunkHeader* header);
  void appendChunkSize(uint64_t count);
  void appendDataFileName();
  /// Starts the bookkeeping of the next save: chunks are counted from the current chunk counter, the chunk
  /// sizes forgotten.
  void reset() override;

  /// Builds the node's entry of structure.xml and stores it in the saver's document.
  void addNodeStructure(const NodeStructureDescription& description);

  uint64_t& chunkCounter() { return chunkCounter_; }
  uint64_t lineLimit() const { return lineLimit_; }
  uint64_t byteLimit() const { return byteLimit_; }
  /// The line under construction, reused from record to record.
  CsvLine& line() { return line_; }

 private:
  OutputFile header_;
  bool headerColumnsPending_ = true;
  CSVInterfaceWrapper& saver_;
  CsvFormat format_;
  CsvLine line_;
  uint64_t lineLimit_ = kLineLimit;
  uint64_t byteLimit_ = kByteLimit;
  uint64_t chunkCounter_ = 0;
  uint64_t saveStartChunk_ = 0;
  std::string chunkSizes_;
  std::string dataFileNames_;
  std::string headerFileNames_;
};

}  // namespace vexal
