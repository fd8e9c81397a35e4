// Chunk-header files, rotation, appending saves and the bookkeeping of the CSV saver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fileformats/csv/CSVFile.h"
#include "fileformats/csv/CsvSupport.h"
#include "foundation/Exceptions.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;
using testing::chunkNode;
using testing::CsvSaveTest;
using testing::readFile;
using testing::treeOf;

// 36 names: the first ten hold chunk number, size and continuity values, the other 26 come from
// the chunk header. The odd spellings are part of the file format that the tests compare byte for
// byte.
const std::string kChunkHeaderColumns =
    "chunk_number;chunk_size;last_timestamp;fill_holes;min_delta;data_loss;block_loss;rate_change;invalid_delta;"
    "trigger;system_time;created_timestamp;changed_timestamp;flags;module_flags;chunk_size_bytes;history_name;"
    "history_status;history_group_ndex;history_color;history_active_row;sw-trigger_number;grid_columns;grid_rows;"
    "grid_reserved;grid_mode;grid_operation;grid_direction;grid_repetitions;grid_col_delta;grid_col_offset;"
    "grid_row_delta;grid_row_offset;grid_bandwidth;grid_center;grid_nenbw\r\n";

CoreDioSample dio(uint64_t ts, uint32_t bits) {
  CoreDioSample s;
  s.timestamp = ts, s.bits = bits;
  return s;
}

// Timestamps count up from first and bits repeat the last digit, so a record shows its position:
// sample 1048573 has bits 3.
std::vector<CoreDioSample> dios(uint64_t n, uint64_t first = 0) {
  std::vector<CoreDioSample> samples;
  samples.reserve(n);
  for (uint64_t k = first; k < first + n; ++k) samples.push_back(dio(k, static_cast<uint32_t>(k % 10)));
  return samples;
}

// A marked DIO node: a chunk of two samples with a full header and continuity fields, a chunk of one
// sample without a header, and an empty chunk.
std::shared_ptr<qvData<CoreDioSample>> headerNode() {
  auto node = std::make_shared<qvData<CoreDioSample>>(false);
  node->setMultiChunk(true);
  node->growBy(3);
  // growBy has already given the chunk a header, which is why it can be filled through the pointer
  // below without being created.
  auto& first = *node->chunks().front();
  first.samples = {dio(1, 1), dio(2, 2)};
  // Deliberately not the timestamp of the last sample, which is 2, to show that the header row
  // takes this stored value.
  first.setLastTimestamp(77);
  first.setFillHoles(true);
  first.setMinDelta(8);
  first.setDataLoss(true);
  first.setRateChange(true);
  first.setTrigger(9);
  ChunkHeader& h = *first.header;
  h.system_time = 1, h.created_timestamp = 2, h.changed_timestamp = 3, h.flags = 4, h.module_flags = 5;
  // The name holds two character references and a separator. The header row writes it as "run
  // <1>;x" in quotes, so references are resolved here, unlike in file names.
  h.chunk_size_bytes = 6, h.history_name = "run &#60;1&#x3e;;x", h.history_status = 7;
  h.history_group_index = 8, h.history_color = 9, h.history_active_row = 10, h.trigger_number = 11;
  h.grid_columns = 12, h.grid_rows = 13, h.grid_reserved = 14, h.grid_mode = 2, h.grid_operation = 1;
  // 9 is no known direction and comes out as forward, while mode 2 and operation 1 are written as
  // linear and average.
  h.grid_direction = 9, h.grid_repetitions = 15, h.grid_col_delta = 0.5, h.grid_col_offset = -1;
  h.grid_row_delta = 2e-6, h.grid_row_offset = 0, h.grid_bandwidth = 100, h.grid_center = 1e6, h.grid_nenbw = 1.5;
  auto second = std::next(node->chunks().begin());
  (*second)->samples = {dio(3, 3)};
  (*second)->header.reset();
  return node;
}

class CsvFiles : public CsvSaveTest {};

TEST_F(CsvFiles, ChunkHeaderRowsHaveThirtySixFieldsWithOrWithoutAHeader) {
  // The returned count includes the empty third chunk, although only two chunks leave records and
  // header rows. The row of the chunk without a header has its ten own values and then 26
  // separators, which keeps it at 36 fields.
  EXPECT_EQ(save(treeOf("/dev1/dio", headerNode())), 3u);
  EXPECT_EQ(read("dev1_dio_00000.csv"), "chunk;timestamp;bits\r\n0;1;1\r\n0;2;2\r\n1;3;3\r\n");
  EXPECT_EQ(read("dev1_dio_header_00000.csv"),
            kChunkHeaderColumns +
                "0;2;77;1;8;1;0;1;0;9;1;2;3;4;5;6;\"run <1>;x\";7;8;9;10;11;12;13;14;linear;average;forward;15;0.5;-1;"
                "2e-06;0;100;1e+06;1.5\r\n"
                "1;1;0;0;0;0;0;0;0;0" +
                std::string(26, ';') + "\r\n");
}

TEST_F(CsvFiles, StructureXmlDescribesTheNodeWithItsFilesAndCounts) {
  save(treeOf("/dev1/dio", headerNode()));
  // The date changes from run to run and has to go before the comparison. Here chunk_count is 2,
  // not the 3 that save returned, because the empty chunk is left out, and chunk_size lists the
  // sizes of the remaining two.
  EXPECT_EQ(testing::withoutDate(read("structure.xml")),
            testing::structureHeader() + "  <data_000>\n"
                                         "    <node key=\"/dev1/dio\">\n"
                                         "      <type description=\"qvDio sample\"/>\n"
                                         "      <files>dev1_dio_00000.csv</files>\n"
                                         "      <header_files>dev1_dio_header_00000.csv</header_files>\n"
                                         "      <file_count>1</file_count>\n"
                                         "      <chunk_count>2</chunk_count>\n"
                                         "      <chunk_size>2 1</chunk_size>\n"
                                         "      <signals>\n"
                                         "        <col1 name=\"chunk\" datatype=\"uint64\" signal=\"-\"/>\n"
                                         "        <col2 name=\"timestamp\" datatype=\"uint64\" signal=\"ts\"/>\n"
                                         "        <col3 name=\"value\" datatype=\"uint32\" signal=\"bits\"/>\n"
                                         "      </signals>\n"
                                         "    </node>\n"
                                         "  </data_000>\n"
                                         "</root>\n");
}

TEST_F(CsvFiles, RotationKeepsEveryFileWithinTheLineLimitAndTheChunkNumberAcrossFiles) {
  const uint64_t limit = CSVFile::kLineLimit;
  // Two samples more than the limit, in one chunk. The column line takes a line as well, so the
  // first file holds limit - 1 records and three are left for the second.
  auto node = chunkNode<CoreDioSample>(dios(limit + 2), true, false);
  save(treeOf("/dev1/dio", node));
  const std::string first = read("dev1_dio_00000.csv");
  // The limit counts all lines, the column-name line among them.
  EXPECT_EQ(static_cast<uint64_t>(std::count(first.begin(), first.end(), '\n')), limit);
  EXPECT_EQ(first.substr(0, 30), "chunk;timestamp;bits\r\n0;0;0\r\n0");
  // The last 25 characters are exactly the end of one record and the whole of the next, so the
  // file ends with sample 1048574.
  EXPECT_EQ(first.substr(first.size() - 25), ";1048573;3\r\n0;1048574;4\r\n");
  // The next file starts with its column-name line and goes on with chunk 0.
  EXPECT_EQ(read("dev1_dio_00001.csv"), "chunk;timestamp;bits\r\n0;1048575;5\r\n0;1048576;6\r\n0;1048577;7\r\n");
  // The chunk's header row follows its last record: in the new file's chunk-header file.
  EXPECT_FALSE(exists("dev1_dio_header_00000.csv"));
  const std::string header = read("dev1_dio_header_00001.csv");
  EXPECT_EQ(header.substr(0, kChunkHeaderColumns.size()), kChunkHeaderColumns);
  // The row gives the size of the whole chunk, 1048578, and not the three records in this file.
  // The last timestamp is 0 because the node never set it.
  EXPECT_EQ(header.substr(kChunkHeaderColumns.size(), 12), "0;1048578;0;");
  const std::string structure = read("structure.xml");
  EXPECT_NE(structure.find("<files>dev1_dio_00000.csv dev1_dio_00001.csv</files>"), std::string::npos);
  EXPECT_NE(structure.find("<header_files>dev1_dio_header_00001.csv</header_files>"), std::string::npos);
  EXPECT_NE(structure.find("<file_count>2</file_count>"), std::string::npos);
  EXPECT_NE(structure.find("<chunk_size>1048578</chunk_size>"), std::string::npos);
}

TEST_F(CsvFiles, AFileAboveTheByteLimitTakesOneMoreRecordThenRotates) {
  fs::create_directories(folder());
  const fs::path big = folder() / "dev1_dio_00000.csv";
  { std::ofstream(big.string()) << "x"; }
  // Brings the file just over the limit without writing that much data. The stream above is closed
  // by its block first, so nothing is flushed into the file after the resize.
  fs::resize_file(big, CSVFile::kByteLimit + 1);
  // A streaming series appends with a new saver: the file's size is known only after a record.
  save(treeOf("/dev1/dio", chunkNode<CoreDioSample>({dio(1, 1), dio(2, 2)}, false, false)));
  // The old size plus one column line and one record: the second record must already be in the
  // next file.
  EXPECT_EQ(fs::file_size(big), CSVFile::kByteLimit + 1 + std::string("chunk;timestamp;bits\r\n0;1;1\r\n").size());
  EXPECT_EQ(read("dev1_dio_00001.csv"), "chunk;timestamp;bits\r\n0;2;2\r\n");
}

TEST_F(CsvFiles, SavesThroughOneSaverAppendAndNumberTheirChunksOn) {
  CSVInterfaceWrapper saver(dir_.path().string(), "data", 0, 0, ";", false);
  // Makes a marked node of two chunks with one sample each, timed first and first + 1. As the
  // calls below pass 0, 2, 4 and 6, each timestamp equals the chunk number expected for it.
  const auto node = [](uint64_t first) {
    auto n = std::make_shared<qvData<CoreDioSample>>(false);
    n->setMultiChunk(true);
    n->growBy(2);
    const auto front = dios(1, first);
    const auto back = dios(1, first + 1);
    n->chunks().front()->samples.assign(front.begin(), front.end());
    n->chunks().back()->samples.assign(back.begin(), back.end());
    return n;
  };
  // The same saver is used throughout, since the running chunk number and the open files belong to
  // it.
  EXPECT_EQ(saver.save(treeOf("/dev1/dio", node(0)), "C"), 2u);
  EXPECT_EQ(saver.save(treeOf("/dev1/dio", node(2)), "C"), 2u);
  EXPECT_EQ(read("dev1_dio_00000.csv"), "chunk;timestamp;bits\r\n0;0;0\r\n1;1;1\r\n2;2;2\r\n3;3;3\r\n");
  const std::string header = read("dev1_dio_header_00000.csv");
  // One column line and four chunk rows, two from each save.
  EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 5);
  // Searching from position 1 skips the line at the start, so a hit would be a repeated one.
  EXPECT_EQ(header.find(kChunkHeaderColumns, 1), std::string::npos);  // one column-name line only
  // Only the data file counts towards the saved bytes; the chunk-header file, which isn't empty,
  // is left out.
  EXPECT_EQ(saver.savedBytes(), fs::file_size(folder() / "dev1_dio_00000.csv"));
  saver.finalize();
  // Finalising sets the byte count back to zero.
  EXPECT_EQ(saver.savedBytes(), 0u);
  EXPECT_NE(read("structure.xml").find("<chunk_count>4</chunk_count>"), std::string::npos);

  // After the finalisation the counts start again while the chunk numbers and file names go on.
  saver.save(treeOf("/dev1/dio", node(4)), "C");
  saver.finalize();
  const std::string structure = read("structure.xml");
  EXPECT_NE(structure.find("<chunk_count>2</chunk_count>"), std::string::npos) << structure;
  EXPECT_NE(structure.find("<chunk_size>1 1</chunk_size>"), std::string::npos);
  // The chunks of this third save carry on as 4 and 5 in the same file, although the structure
  // file now reports two chunks.
  EXPECT_NE(read("dev1_dio_00000.csv").find("\r\n5;5;5\r\n"), std::string::npos);

  // A new save directory: new files, each beginning with its column-name lines.
  saver.setDirectoryIndex(1);
  saver.save(treeOf("/dev1/dio", node(6)), "C");
  EXPECT_EQ(read("dev1_dio_00000.csv", 1), "chunk;timestamp;bits\r\n6;6;6\r\n7;7;7\r\n");
  EXPECT_EQ(read("dev1_dio_header_00000.csv", 1).substr(0, kChunkHeaderColumns.size()), kChunkHeaderColumns);
}

TEST_F(CsvFiles, ASeriesOfSaversAppendsWithAColumnLinePerSaveAndChunksFromTheOffset) {
  // Each call makes a saver of its own, so nothing is carried over but the file on disk. The last
  // argument is the number of the first chunk; without the 1 in the second call, both records
  // would read chunk 0.
  save(treeOf("/dev1/dio", chunkNode<CoreDioSample>({dio(1, 1)}, false, false)), ";", 0);
  save(treeOf("/dev1/dio", chunkNode<CoreDioSample>({dio(2, 2)}, false, false)), ";", 1);
  EXPECT_EQ(read("dev1_dio_00000.csv"), "chunk;timestamp;bits\r\n0;1;1\r\nchunk;timestamp;bits\r\n1;2;2\r\n");
}

TEST_F(CsvFiles, NodesWithoutRecordsLeaveAnEntryButNoFileAndEmptyTreesNothing) {
  // With no node in the tree, not even the save folder may appear, and finalising must not create
  // it either.
  CSVInterfaceWrapper empty(dir_.path().string(), "data", 0, 0, ";", false);
  EXPECT_EQ(empty.save(CoreNodeTree(), "C"), 0u);
  empty.finalize();
  EXPECT_FALSE(fs::exists(folder()));

  // A node without chunks has nothing to write, yet it is part of the tree: the folder and
  // structure.xml are made and the node is listed with a count of 0 and an empty size list.
  auto none = std::make_shared<qvData<CoreDouble>>(false);
  EXPECT_EQ(save(treeOf("/dev1/none", none)), 0u);
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_FALSE(exists("dev1_none_00000.csv"));
  const std::string structure = read("structure.xml");
  EXPECT_NE(structure.find("<node key=\"/dev1/none\">"), std::string::npos);
  EXPECT_NE(structure.find("<chunk_count>0</chunk_count>"), std::string::npos);
  EXPECT_NE(structure.find("<chunk_size/>"), std::string::npos);
}

TEST_F(CsvFiles, AnUnknownLocaleStopsTheSaveWithItsName) {
  CSVInterfaceWrapper saver(dir_.path().string(), "data", 0, 0, ";", false);
  try {
    // The locale is the second argument of save, and its name must show up in the message so that
    // the user can tell which setting is meant.
    saver.save(treeOf("/dev1/dio", chunkNode<CoreDioSample>({dio(1, 1)})), "xx_YY.nowhere");
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "bad locale name 'xx_YY.nowhere'");
  }
}

TEST_F(CsvFiles, AFileThatCannotBeWrittenRaisesAndClosesBothFiles) {
  fs::create_directories(folder());
  // /dev/full can be opened like a file but refuses each write as if the disk had no space, which
  // makes the failure repeatable.
  fs::create_symlink("/dev/full", folder() / "dev1_dio_00000.csv");
  CSVInterfaceWrapper saver(dir_.path().string(), "data", 0, 0, ";", false);
  // 20000 records come to more than 200 kB of text. The node is marked, so its chunk-header file
  // is involved as well.
  EXPECT_THROW(saver.save(treeOf("/dev1/dio", chunkNode<CoreDioSample>(dios(20000), true)), "C"), QVAPIException);
  // The failed chunk is not counted as written; the next save of the node opens its files again.
  fs::remove(folder() / "dev1_dio_00000.csv");
  saver.save(treeOf("/dev1/dio", chunkNode<CoreDioSample>({dio(1, 1)})), "C");
  // Chunk 0 and a new column line show that the failed save left neither a used chunk number nor a
  // stream that still counts as open.
  EXPECT_EQ(read("dev1_dio_00000.csv"), "chunk;timestamp;bits\r\n0;1;1\r\n");
}

}  // namespace
}  // namespace vexal
