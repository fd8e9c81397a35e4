// The save interface: numbered save directories, streaming series and the dispatch to the five writers.
#include "fileformats/saving/SaveInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "fileformats/common/SaveFileNames.h"
#include "fileformats/support/TestFiles.h"
#include "fileformats/support/TestNodes.h"
#include "foundation/Exceptions.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;

// The folder in the properties stays empty because the tests hand the target folder to save()
// itself.
FileFormatProperties properties(int32_t format, int32_t mode = FileFormatProperties::kSingle) {
  FileFormatProperties p(format, ";", "C", "");
  p.mode = mode;
  return p;
}

// Counting chunks from 0, chunk k gets a sample of time k + 1 and the creation time k + 2, since
// the counter has moved on in between. The third chunk has 3 and 4, which the split test checks.
CoreNodeTree dioTree(uint64_t chunks = 1) {
  auto node = std::make_shared<qvData<CoreDioSample>>(false);
  node->growBy(chunks);
  uint64_t ts = 1;
  for (auto& chunk : node->chunks()) {
    CoreDioSample s;
    s.timestamp = ts++;
    chunk->samples = {s};
    chunk->header->created_timestamp = ts;
  }
  return testing::treeOf("/dev8/dios/0/input", node);
}

std::vector<std::string> entries(const fs::path& folder) { return testing::folderEntries(folder); }

// The target folder is not made here: the first save has to create it.
class SaveInterfaceTest : public ::testing::Test {
 protected:
  testing::TempDirectory dir_;
  // Files that a save puts into the user's configuration directory land in the test's folder
  // instead. dir_ must be declared first, as its path is used here.
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").c_str()};
  std::string target() const { return (dir_.path() / "target").string(); }
  // Drops the result of save(). Tests that need to know whether something was written call the
  // saver directly.
  void save(SaveInterface& saver, const CoreNodeTree& tree, const std::string& name,
            const FileFormatProperties& p = properties(FileFormatProperties::kCsv)) {
    saver.save(tree, target(), name, p, "sweeper", "BRALOLI");
  }
};

// The next index is one above the highest numbered directory of that name, so gaps are not filled:
// with 000, 001 and 012 present it is 13, not 2.
TEST_F(SaveInterfaceTest, SingleSavesTakeTheNextFreeDirectoryIndex) {
  SaveInterface saver("");
  save(saver, dioTree(), "sweep");
  save(saver, dioTree(), "sweep");
  EXPECT_EQ(entries(target()), (std::vector<std::string>{"sweep_000", "sweep_001"}));

  fs::create_directories(fs::path(target()) / "sweep_012");
  // Three entries that must not count: a file, a directory with text before the name and one with
  // text after the number. Counting the file would give 51, for example.
  std::ofstream(fs::path(target()) / "sweep_050") << "a file, not a save directory";
  fs::create_directories(fs::path(target()) / "mysweep_40");  // another name that merely ends alike
  fs::create_directories(fs::path(target()) / "sweep_77old");
  EXPECT_EQ(saver.nextDirectoryIndex("sweep"), 13u);
  save(saver, dioTree(), "sweep");
  EXPECT_TRUE(fs::exists(fs::path(target()) / "sweep_013" / "dev8_dios_0_input_00000.csv"));
}

TEST_F(SaveInterfaceTest, NamesAreLiteralAndStayInsideTheTargetFolder) {
  SaveInterface saver("");
  // Brackets, star and plus have a meaning in search patterns. The second save finds index 000
  // taken only if the name is matched character by character.
  save(saver, dioTree(), "a(b[*+");
  save(saver, dioTree(), "a(b[*+");
  // Path separators are dropped, so "a/b" becomes "ab" and makes no subfolder, and "..\x" becomes
  // "x" and does not climb out of the target.
  save(saver, dioTree(), "a/b");
  save(saver, dioTree(), "..\\x");
  save(saver, dioTree(), "&#38;#46;&#38;#46;&#38;#47;y");
  save(saver, dioTree(), "a&b");
  save(saver, dioTree(), "a&b");
  // The user's characters: a reference stays the text it is.
  EXPECT_EQ(entries(target()), (std::vector<std::string>{"&#38;#46;&#38;#46;&#38;#47;y_000", "a&b_000", "a&b_001",
                                                         "a(b[*+_000", "a(b[*+_001", "ab_000", "x_000"}));
  // Nothing was created beside the target folder, which a name that leads upwards would have done.
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"target"}));
}

TEST_F(SaveInterfaceTest, ControlCharactersNameADirectoryOfTheirOwn) {
  // A NUL once cut the directory's path back to the target folder, which always exists: the claim of a
  // fresh directory never ended.
  SaveInterface saver("");
  // Captures the log from here on, so that the check at the end covers all five saves.
  test::LogCapture log;
  // The explicit lengths keep the NULs, at which a plain literal would end. "\0z" comes twice and
  // takes _z_000 and _z_001, "\0" gives __000, "run\0" gives run__000, and "\x01z\n" loses both
  // control characters and gives z_000.
  for (const std::string name : {std::string("\0z", 2), std::string("\0", 1), std::string("run\0", 4),
                                 std::string("\0z", 2), std::string("\x01z\n", 3)})
    save(saver, dioTree(), name);
  // A NUL of the name is a "_", as in a file name; other control characters go.
  EXPECT_EQ(entries(target()), (std::vector<std::string>{"__000", "_z_000", "_z_001", "run__000", "z_000"}));
  EXPECT_TRUE(fs::exists(fs::path(target()) / "_z_001" / "dev8_dios_0_input_00000.csv"));
  EXPECT_EQ(log.count("Error: "), 0u);
}

TEST_F(SaveInterfaceTest, AClaimGivesUpWhenEveryNumberedNameIsTaken) {
  // Files do not count for the next index, but they take the name: a thousand of them in a row.
  fs::create_directories(target());
  // These are the names the saver itself would use, from index 0 to 999. As files are not counted,
  // its search starts at 0 and meets a taken name a thousand times.
  for (int k = 0; k < 1000; ++k) std::ofstream(fs::path(target()) / makeIndexedDirectoryName("full", k));
  SaveInterface saver("");
  test::LogCapture log;
  save(saver, dioTree(), "full");
  EXPECT_EQ(log.count("Could not claim a save directory for the name 'full' in '" + target() +
                      "': the next 1000 numbered names exist already."),
            1u);
  // The failed claim has added nothing to the thousand files.
  EXPECT_EQ(entries(target()).size(), 1000u);
}

// Each thread has its own saver, so the two share no state but the folder on disk: claiming a
// directory there must be exclusive between them.
TEST_F(SaveInterfaceTest, ConcurrentSaversNeverShareADirectory) {
  constexpr int kSaves = 15;
  auto run = [&] {
    SaveInterface saver("");
    for (int k = 0; k < kSaves; ++k) save(saver, dioTree(), "race");
  };
  std::thread first(run);
  std::thread second(run);
  first.join();
  second.join();
  const std::vector<std::string> names = entries(target());
  // 2 * 15 = 30 directories. A shared one would lower this number or leave more than one record in
  // its file.
  ASSERT_EQ(names.size(), 2u * kSaves);
  for (const std::string& name : names) {
    // Each directory holds one save: one column-name line and one record.
    EXPECT_EQ(testing::readFile(fs::path(target()) / name / "dev8_dios_0_input_00000.csv"),
              "chunk;timestamp;bits\r\n0;1;0\r\n")
        << name;
  }
}

// A save in MAT format writes one file for each chunk here: three saves of two chunks give the
// files 00000 to 00005 in a single directory. The "sub" given to the saver becomes a folder
// between the target and the save directories.
TEST_F(SaveInterfaceTest, AStreamingSeriesKeepsItsDirectoryAndNumbersItsFilesOn) {
  SaveInterface saver("sub");
  save(saver, dioTree(2), "stream", properties(FileFormatProperties::kMat, FileFormatProperties::kStartSeries));
  save(saver, dioTree(2), "stream", properties(FileFormatProperties::kMat, FileFormatProperties::kContinueSeries));
  save(saver, dioTree(2), "stream", properties(FileFormatProperties::kMat, FileFormatProperties::kContinueSeries));
  const fs::path series = fs::path(target()) / "sub" / "stream_autosave_000";
  EXPECT_EQ(entries(series), (std::vector<std::string>{"stream_autosave_00000.mat", "stream_autosave_00001.mat",
                                                       "stream_autosave_00002.mat", "stream_autosave_00003.mat",
                                                       "stream_autosave_00004.mat", "stream_autosave_00005.mat"}));
  // The count goes on through the series, 2 + 2 + 2, and gives the next file its number.
  EXPECT_EQ(saver.runningCount(), 6u);
  // A new series starts in the next directory; a single save counts from 0 again.
  save(saver, dioTree(1), "stream", properties(FileFormatProperties::kCsv, FileFormatProperties::kStartSeries));
  EXPECT_TRUE(fs::exists(fs::path(target()) / "sub" / "stream_autosave_001"));
  save(saver, dioTree(1), "stream", properties(FileFormatProperties::kCsv));
  // One chunk was saved, so the count is 1 and not 6 or more.
  EXPECT_EQ(saver.runningCount(), 1u);
}

TEST_F(SaveInterfaceTest, AStreamingSeriesTakesNodesWithDifferentChunkCounts) {
  SaveInterface saver("");
  test::LogCapture log;
  CoreNodeTree tree = dioTree(2);
  // This node has one chunk and the other has two. The first file holds both nodes, the second
  // holds what is left, and the missing chunk must not raise an error.
  tree.emplace("/dev8/x", testing::chunkNode<CoreDouble>({CoreDouble(1, 2.0)}));
  save(saver, tree, "mixed", properties(FileFormatProperties::kMat, FileFormatProperties::kStartSeries));
  EXPECT_EQ(entries(fs::path(target()) / "mixed_autosave_000"),
            (std::vector<std::string>{"mixed_autosave_00000.mat", "mixed_autosave_00001.mat"}));
  EXPECT_EQ(log.count("Error: "), 0u);
}

// The same tree goes through five single saves, so a save must leave the chunks in their nodes.
// Otherwise the later writers would find nothing.
TEST_F(SaveInterfaceTest, EveryFormatReachesItsWriter) {
  SaveInterface saver("");
  CoreNodeTree tree = dioTree();
  auto imp = testing::chunkNode<CoreImpedanceSample>({testing::impedanceSample(0)});
  ChunkHeader& grid = *imp->chunks().back()->header;
  // The SXM format takes grid data only, so the impedance chunk is declared a grid of one point.
  grid.grid_columns = 1, grid.grid_rows = 1;
  tree.emplace("/dev8/imps/0/sample", imp);
  save(saver, tree, "mat", properties(FileFormatProperties::kMat));
  save(saver, tree, "csv", properties(FileFormatProperties::kCsv));
  save(saver, tree, "zview", properties(FileFormatProperties::kZView));
  save(saver, tree, "sxm", properties(FileFormatProperties::kSxm));
  save(saver, tree, "hdf5", properties(FileFormatProperties::kHdf5));
  const fs::path t(target());
  // MAT and HDF5 put the tree into one file named after the save. CSV writes a file per node and
  // structure.xml, while ZView and SXM write the impedance node and leave out the DIO node.
  EXPECT_EQ(entries(t / "mat_000"), (std::vector<std::string>{"mat_00000.mat"}));
  EXPECT_EQ(entries(t / "csv_000"),
            (std::vector<std::string>{"dev8_dios_0_input_00000.csv", "dev8_imps_0_sample_00000.csv", "structure.xml"}));
  EXPECT_EQ(entries(t / "zview_000"), (std::vector<std::string>{"dev8_imps_0_sample_00000.txt"}));
  EXPECT_EQ(entries(t / "sxm_000"), (std::vector<std::string>{"dev8_imps_0_sample_00000.sxm"}));
  EXPECT_EQ(entries(t / "hdf5_000"), (std::vector<std::string>{"hdf5_00000.h5"}));
}

TEST_F(SaveInterfaceTest, AnUnknownFormatIsLoggedAndLeavesNoDirectory) {
  SaveInterface saver("");
  test::LogCapture log;
  // 5 belongs to none of the formats. The save must log this and return, not throw.
  save(saver, dioTree(), "sweep", properties(5));
  EXPECT_EQ(log.count("Invalid file format: 5."), 1u);
  // Looks for an error record that begins with the prefix, which a count of the text alone would
  // not show: rfind from position 0 matches at the start only.
  bool prefixed = false;
  for (const auto& [severity, text] : log.records())
    prefixed |= severity == logging::Severity::error && text.rfind("Error: ", 0) == 0;
  EXPECT_TRUE(prefixed);
  EXPECT_TRUE(entries(target()).empty());
}

// A failed save must not move the count of a series on, so it stays at the 1 of the first save.
TEST_F(SaveInterfaceTest, WriterFailuresAreLoggedAndCountNothing) {
  SaveInterface saver("");
  save(saver, dioTree(), "full", properties(FileFormatProperties::kCsv, FileFormatProperties::kStartSeries));
  EXPECT_EQ(saver.runningCount(), 1u);
  // The series' data file now lies on a full disk.
  const fs::path data = fs::path(target()) / "full_autosave_000" / "dev8_dios_0_input_00000.csv";
  fs::remove(data);
  // Writes to /dev/full fail with "no space left". The continued series opens its data file by the
  // same name and so reaches the device through the link.
  fs::create_symlink("/dev/full", data);
  test::LogCapture log;
  save(saver, dioTree(), "full", properties(FileFormatProperties::kCsv, FileFormatProperties::kContinueSeries));
  EXPECT_EQ(saver.runningCount(), 1u);
  // One failure gives one error record, which carries the system's reason.
  EXPECT_EQ(log.count("Error: "), 1u);
  EXPECT_EQ(log.count("No space left on device"), 1u);
}

TEST_F(SaveInterfaceTest, AFormatThatTakesNothingOfTheResultsFailsTheSaveWithItsReason) {
  const std::string zviewTakesNothing =
      "Nothing was saved in the ZView format, which holds impedance samples and sweeps only: the results hold none.";
  const std::string sxmTakesNothing =
      "Nothing was saved in the SXM format, which holds images of grid data only: the results hold none.";
  // Marks the node's last chunk as a grid of 2 by 2 points, which the four demodulator samples of
  // the cases fill exactly. Returns the same node, so the call can stand inside the building of a
  // tree.
  const auto onGrid = [](std::shared_ptr<qvNode> node) {
    ChunkHeader& header = *node->lastChunkHeader();
    header.grid_columns = 2;
    header.grid_rows = 2;
    return node;
  };
  // Sweeps, spectra and demodulator samples use the same node path, so what a format accepts is
  // decided by the data and not by the path. Each tree comes from a function, so it is built
  // afresh when its case runs.
  const struct {
    const char* name;
    std::function<CoreNodeTree()> tree;
    int32_t format;
    std::string failure;  // empty: the save succeeds
  } cases[] = {
      {"sweep in ZView",
       [] {
         // The counterpart to the refusals: a sweep is no impedance sample, yet ZView takes it.
         return testing::treeOf("/dev8/demods/0/sample", testing::chunkNode(std::vector{testing::sweeperWave(0)}));
       },
       FileFormatProperties::kZView, ""},
      {"sweep in SXM",
       [] {
         return testing::treeOf("/dev8/demods/0/sample", testing::chunkNode(std::vector{testing::sweeperWave(0)}));
       },
       FileFormatProperties::kSxm, sxmTakesNothing},
      {"spectrum in ZView",
       [] {
         return testing::treeOf("/dev8/demods/0/sample",
                                testing::chunkNode(std::vector{CoreSpectrumWave(CoreSpectrumWave::FFT, 4)}));
       },
       FileFormatProperties::kZView, zviewTakesNothing},
      {"spectrum in SXM",
       [] {
         return testing::treeOf("/dev8/demods/0/sample",
                                testing::chunkNode(std::vector{CoreSpectrumWave(CoreSpectrumWave::FFT, 4)}));
       },
       FileFormatProperties::kSxm, sxmTakesNothing},
      {"demodulator samples off a grid in SXM",
       [] { return testing::treeOf("/dev8/demods/0/sample", testing::chunkNode(testing::demodSamples(4))); },
       FileFormatProperties::kSxm, sxmTakesNothing},
      {"demodulator samples on a grid in SXM",
       [&] { return testing::treeOf("/dev8/demods/0/sample", onGrid(testing::chunkNode(testing::demodSamples(4)))); },
       FileFormatProperties::kSxm, ""},
      {"demodulator samples in ZView",
       [] { return testing::treeOf("/dev8/demods/0/sample", testing::chunkNode(testing::demodSamples(4))); },
       FileFormatProperties::kZView, zviewTakesNothing},
      {"scope shots in SXM",
       [] { return testing::treeOf("/dev8/scopes/0/wave", testing::chunkNode(std::vector{testing::scopeWave(0)})); },
       FileFormatProperties::kSxm, sxmTakesNothing},
      {"scope shots in ZView",
       [] { return testing::treeOf("/dev8/scopes/0/wave", testing::chunkNode(std::vector{testing::scopeWave(0)})); },
       FileFormatProperties::kZView, zviewTakesNothing},
      // Beside data the format takes, the others are left out as before.
      {"impedance samples and a spectrum in ZView",
       [] {
         CoreNodeTree tree =
             testing::treeOf("/dev8/imps/0/sample", testing::chunkNode(std::vector{testing::impedanceSample(0)}));
         // ZView refuses this spectrum when it is alone. Next to an impedance sample it is skipped
         // without failing the save.
         tree.emplace("/dev8/demods/0/sample",
                      testing::chunkNode(std::vector{CoreSpectrumWave(CoreSpectrumWave::FFT, 4)}));
         return tree;
       },
       FileFormatProperties::kZView, ""},
      // Nodes without results are no results: nothing to write, and no failure.
      {"nodes without chunks in SXM",
       [] { return testing::treeOf("/dev8/demods/0/sample", std::make_shared<qvData<CoreDemodSample>>(true)); },
       FileFormatProperties::kSxm, ""},
      {"nodes without chunks in ZView",
       [] { return testing::treeOf("/dev8/demods/0/sample", std::make_shared<qvData<CoreDemodSample>>(true)); },
       FileFormatProperties::kZView, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the directories of the case before, so that the checks see what this save left.
    fs::remove_all(target());
    SaveInterface saver("");
    test::LogCapture log;
    // Calls the saver directly because the result matters here: true goes with an empty failure
    // text, also where there was nothing to write.
    const bool written = saver.save(c.tree(), target(), "run", properties(c.format), "sweeper", "BRALOLI");
    EXPECT_EQ(written, c.failure.empty());
    if (c.failure.empty()) {
      EXPECT_EQ(saver.lastFailure(), nullptr);
      // Every directory the save left holds its files.
      for (const std::string& directory : entries(target()))
        EXPECT_FALSE(entries(fs::path(target()) / directory).empty()) << directory;
      continue;
    }
    // An exception of another type is not caught here and fails the test.
    try {
      std::rethrow_exception(saver.lastFailure());
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), c.failure);
    }
    EXPECT_EQ(log.count(c.failure), 1u) << "the failure is logged";
    EXPECT_TRUE(entries(target()).empty()) << "a save that wrote nothing leaves no directory";
  }
}

// The folder is made before the tree is looked at, or regardless of it, but no numbered directory
// is claimed for a save without nodes.
TEST_F(SaveInterfaceTest, AnEmptyTreeOnlyMakesTheTargetDirectory) {
  SaveInterface saver("");
  save(saver, CoreNodeTree(), "sweep");
  EXPECT_TRUE(fs::is_directory(target()));
  EXPECT_TRUE(entries(target()).empty());
}

// The nodes have three chunks and one, so there are three trees, as many as the longest node has
// chunks. The first holds both nodes, and the second and third hold the DIO node alone.
TEST_F(SaveInterfaceTest, SplitByChunkPutsTheKthChunkOfEveryNodeInTreeK) {
  CoreNodeTree tree = dioTree(3);
  tree.emplace("/dev8/x", testing::chunkNode<CoreDouble>({CoreDouble(1, 2.0)}));
  const std::vector<CoreNodeTree> parts = splitTreeByChunk(tree);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].size(), 2u);
  EXPECT_EQ(parts[1].size(), 1u);
  EXPECT_EQ(parts[2].size(), 1u);
  // The samples are reached through the concrete node type. The cast to a reference throws if the
  // split changed that type.
  const auto& third = dynamic_cast<const qvData<CoreDioSample>&>(*parts[2].find("/dev8/dios/0/input")->second);
  ASSERT_EQ(third.chunks().size(), 1u);
  EXPECT_EQ(third.chunks().front()->samples.front().timestamp, 3u);
  EXPECT_EQ(third.chunks().front()->header->created_timestamp, 4u);
  // The chunks were moved, not copied: the node is still in the source tree but has none left, so
  // the tree cannot be split a second time.
  EXPECT_EQ(tree.find("/dev8/dios/0/input")->second->chunkCount(), 0u);
}

}  // namespace
}  // namespace vexal
