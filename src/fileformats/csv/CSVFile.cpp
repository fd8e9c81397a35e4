/*
 * Keeps one node's data files and chunk-header files in step and collects the names and counts for
 * its entry in structure.xml. Before each record rotateIfNeeded may move on to the next data file;
 * after a chunk's samples the caller adds the chunk size, writes the header row if there is one
 * and only then raises the chunk counter. headerColumnsPending_ links the steps: whatever ends or
 * breaks a chunk-header file sets it, and the next header row then starts with the column names.
 * addNodeStructure reads the collected state, and reset starts the counts of the next save.
 */
#include "fileformats/csv/CSVFile.h"

#include <boost/algorithm/string/trim.hpp>

#include <array>

#include "fileformats/common/GridNames.h"
#include "fileformats/csv/CSVInterfaceWrapper.h"
#include "fileformats/csv/StructureXml.h"
#include "foundation/utilities/CharacterReferences.h"
#include "nodes/chunks/ChunkHeader.h"
#include "nodes/chunks/ContinuousTime.h"

namespace vexal {

namespace pt = boost::property_tree;

namespace {

constexpr const char* kHeaderSuffix = "_header";

// The order must match the fields that writeChunkHeaderRow writes: ten from the chunk itself, then
// 26 from its header. A column added here changes kHeaderFieldCount, so both branches of that
// method must still produce the same number of fields.
constexpr std::array kChunkHeaderColumns{"chunk_number",       "chunk_size",
                                         "last_timestamp",     "fill_holes",
                                         "min_delta",          "data_loss",
                                         "block_loss",         "rate_change",
                                         "invalid_delta",      "trigger",
                                         "system_time",        "created_timestamp",
                                         "changed_timestamp",  "flags",
                                         "module_flags",       "chunk_size_bytes",
                                         "history_name",       "history_status",
                                         "history_group_ndex", "history_color",
                                         "history_active_row", "sw-trigger_number",
                                         "grid_columns",       "grid_rows",
                                         "grid_reserved",      "grid_mode",
                                         "grid_operation",     "grid_direction",
                                         "grid_repetitions",   "grid_col_delta",
                                         "grid_col_offset",    "grid_row_delta",
                                         "grid_row_offset",    "grid_bandwidth",
                                         "grid_center",        "grid_nenbw"};

// The header fields after the ten fields of the chunk itself.
constexpr std::size_t kHeaderFieldCount = kChunkHeaderColumns.size() - 10;

std::string trimmedRight(const std::string& text) { return boost::algorithm::trim_right_copy(text); }

}  // namespace

CSVFile::CSVFile(std::string nodePath, std::string directory, std::string baseName, CSVInterfaceWrapper& saver)
    : SaveFileBase(std::move(nodePath), std::move(directory), std::move(baseName), "csv"),
      saver_(saver),
      line_(format_),
      dataFileNames_(fileName("") + " ") {}

CSVFile::~CSVFile() = default;

// The index is compared before startDirectory, which may change it. A new directory gets new
// chunk-header files, and these need their own column names.
void CSVFile::startCsvDirectory(uint64_t index) {
  if (index != directoryIndex()) headerColumnsPending_ = true;
  startDirectory(index);
}

// A file is full at 0x100000 rows or above 0xC800000 bytes (209715200). The check runs before a
// record, not after it, so the last record may carry a file past the byte limit. The chunk-header
// file is closed as well, because its number follows the data file; it is opened again only when
// the next header row is due.
void CSVFile::rotateIfNeeded() {
  if (rowsInFile() < lineLimit_ && fileBytes() <= byteLimit_) return;
  closeHeaderStream();
  headerColumnsPending_ = true;
  closeFile();
  openFile(false);
  appendDataFileName();
}

void CSVFile::openHeaderFileIfNeeded() {
  if (!header_.isOpen()) header_.open(filePath(kHeaderSuffix), overwrite());
}

void CSVFile::closeHeaderStream() {
  try {
    header_.close();
  } catch (...) {
    // The next row of a chunk-header file whose writing failed begins with the column names again.
    headerColumnsPending_ = true;
    throw;
  }
}

void CSVFile::closeStreams() {
  // The data file is closed even when the chunk-header file reports a failure, which then leaves.
  closingAfter([&] { closeHeaderStream(); }, [&] { closeStream(); }, [&] { abandonStream(); });
}

void CSVFile::abandonStreams() {
  header_.abandon();
  headerColumnsPending_ = true;
  abandonStream();
}

// Uses chunkCounter_ as it stands, so the caller must raise it only after this call; otherwise the
// row would carry a different number from the chunk's records.
void CSVFile::writeChunkHeaderRow(uint64_t recordCount, const ContinuousTime& chunk, const ChunkHeader* header) {
  CsvLine row(format_);
  row.start();
  if (headerColumnsPending_) {
    // A file whose writing failed starts again under the same name; it is listed once.
    const std::string name = fileName(kHeaderSuffix);
    // Only the end of the list needs checking, because a file that is started again is the one
    // listed last.
    if (!headerFileNames_.ends_with(name)) {
      if (!headerFileNames_.empty()) headerFileNames_ += ' ';
      headerFileNames_ += name;
    }
    row.names(kChunkHeaderColumns).end();
    header_.write(row.str());
    header_.flush();
    // Cleared only after the flush succeeded: if the write or flush throws, the next attempt
    // writes the column names again.
    headerColumnsPending_ = false;
    row.start();
  }
  row.first(chunkCounter_).u(recordCount).u(chunk.lastTimestamp()).u(chunk.fillHoles()).u(chunk.minDelta());
  row.u(chunk.dataLoss()).u(chunk.blockLoss()).u(chunk.rateChange()).u(chunk.invalidDelta()).u(chunk.trigger());
  // Writes only the separator before the 11th field. With a header, first() then adds system_time
  // without a second separator; without one, the field stays empty.
  row.empty();
  if (header != nullptr) {
    // Decoding changes the string in place, so it works on a copy and leaves the chunk's header as
    // it was.
    std::string historyName = header->history_name;
    decodeNumericCharRefs(historyName);
    row.first(header->system_time).u(header->created_timestamp).u(header->changed_timestamp).u(header->flags);
    row.u(header->module_flags).u(header->chunk_size_bytes).text(historyName).u(header->history_status);
    row.u(header->history_group_index).u(header->history_color).u(header->history_active_row);
    row.u(header->trigger_number).u(header->grid_columns).u(header->grid_rows).u(header->grid_reserved);
    row.text(gridModeName(static_cast<int32_t>(header->grid_mode)));
    row.text(gridOperationName(static_cast<int32_t>(header->grid_operation)));
    row.text(gridDirectionName(static_cast<int32_t>(header->grid_direction)));
    row.u(header->grid_repetitions).f(header->grid_col_delta).f(header->grid_col_offset).f(header->grid_row_delta);
    row.f(header->grid_row_offset).f(header->grid_bandwidth).f(header->grid_center).f(header->grid_nenbw);
  } else {
    // Starts at 1 because the empty() above already made the first of the 26 fields; 25 more keep
    // the row at 36 columns.
    for (std::size_t k = 1; k < kHeaderFieldCount; ++k) row.empty();
  }
  row.end();
  header_.write(row.str());
  header_.flush();
}

void CSVFile::appendChunkSize(uint64_t count) {
  chunkSizes_ += std::to_string(count);
  chunkSizes_ += ' ';
}

void CSVFile::appendDataFileName() {
  dataFileNames_ += fileName("");
  dataFileNames_ += ' ';
}

// The chunk counter goes on across saves; the next save's chunks are counted from here.
void CSVFile::reset() {
  saveStartChunk_ = chunkCounter_;
  chunkSizes_.clear();
}

// Must run after the node's chunks are written, since names, sizes and counts are taken as they
// stand at the call.
void CSVFile::addNodeStructure(const NodeStructureDescription& description) {
  pt::ptree entry;
  entry.put("<xmlattr>.key", nodePath());
  entry.put("type.<xmlattr>.description", description.type);
  // dataFileNames_ and chunkSizes_ put a space after each item and need trimming; headerFileNames_
  // puts it between items and does not.
  entry.put("files", trimmedRight(dataFileNames_));
  entry.put("header_files", headerFileNames_);
  entry.put("file_count", std::to_string(fileIndex() + 1));
  // With saveStartChunk_ at 5 from the last reset and the counter now at 8, the entry reports 3
  // chunks.
  entry.put("chunk_count", std::to_string(chunkCounter_ - saveStartChunk_));
  entry.put("chunk_size", trimmedRight(chunkSizes_));
  pt::ptree signals;
  for (std::size_t k = 0; k < description.columns.size(); ++k) {
    const ColumnDescription& column = description.columns[k];
    const bool last = k + 1 == description.columns.size();
    // Elements are numbered from 1: three columns give col1, col2 and col3, unless lastElement
    // replaces the name of the third.
    const std::string element =
        last && description.lastElement != nullptr ? description.lastElement : "col" + std::to_string(k + 1);
    // Column elements are added, not put: "col8-n" holds no path separator, but a put would merge equal names.
    pt::ptree& col = signals.push_back({element, pt::ptree()})->second;
    col.put("<xmlattr>.name", column.name);
    col.put("<xmlattr>.datatype", column.datatype);
    col.put("<xmlattr>.signal", column.signal);
  }
  entry.add_child("signals", signals);
  saver_.structure().storeNode(directoryName(), std::move(entry), nodePath(), description.replaces);
}

}  // namespace vexal
