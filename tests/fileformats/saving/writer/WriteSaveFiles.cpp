// Writes CSV, SXM and ZView saves through the save interface for the Python checks with independent readers.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "fileformats/saving/SaveInterface.h"
#include "fileformats/support/TestFiles.h"

using namespace vexal;
namespace fs = std::filesystem;

namespace {

// Builds three trees in memory and saves them below the directory given on the command line: CSV
// twice with different separators, then SXM, then ZView. The trees come from the shared test
// nodes, with gridNode adding the grid and a fixed time to the chunk header. One SaveInterface
// does all four saves, and main sets the environment before it is made. The exit code is 2 for
// wrong usage and 1 when an exception ends the saves.
FileFormatProperties properties(int32_t format, const fs::path& directory, std::string separator = ";") {
  return FileFormatProperties(format, std::move(separator), "C", directory.string());
}

template <typename T>
std::shared_ptr<qvData<T>> gridNode(std::vector<T> samples, uint32_t columns, uint32_t rows, uint32_t direction) {
  auto node = testing::chunkNode<T>(std::move(samples), true);
  ChunkHeader& header = *node->chunks().back()->header;
  header.grid_columns = columns, header.grid_rows = rows, header.grid_direction = direction;
  // A constant time keeps this header value the same from run to run.
  header.system_time = 1646471222000000ull;
  return node;
}

// Every written type, with texts that hold the separator, quotes and line ends, and a node that rotates.
CoreNodeTree csvTree() {
  CoreNodeTree tree = testing::allNodeTypesTree(true, true);
  // Assignment replaces the node that allNodeTypesTree put under this key, where emplace would
  // keep the old one.
  tree["/dev1234/22_string"] = testing::chunkNode<CoreString>(
      {CoreString{1, "a;b"}, CoreString{2, "say \"hi\""}, CoreString{3, "two\r\nlines"}}, true);
  tree["/dev1234/11_treechange"] = testing::chunkNode<CoreTreeChange>({CoreTreeChange{4, 1, "/dev1/x;y"}}, true);
  std::vector<CoreDioSample> many(0x100000 + 5);
  // Time stamps run from 0 to 1048580 without a gap, so a row lost or repeated between files can
  // be noticed.
  for (std::size_t k = 0; k < many.size(); ++k) many[k].timestamp = k;
  tree["/dev1234/16_dio"] = testing::chunkNode<CoreDioSample>(std::move(many), true);
  return tree;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <output directory>\n";
    return 2;
  }
  // The configuration folder goes below the output directory, and the fixed time zone keeps local
  // times independent of the machine.
  const fs::path out(argv[1]);
  ::setenv("XDG_CONFIG_HOME", (out / "config").c_str(), 1);
  ::setenv("TZ", "UTC", 1);
  try {
    SaveInterface saver("");
    const CoreNodeTree csv = csvTree();
    saver.save(csv, (out / "csv").string(), "all", properties(FileFormatProperties::kCsv, out / "csv"), "", "");
    saver.save(csv, (out / "csv").string(), "comma", properties(FileFormatProperties::kCsv, out / "csv", ","), "", "");

    CoreNodeTree sxm;
    sxm.emplace("/dev1234/demods/0/sample", gridNode(testing::demodSamples(12), 4, 3, 0));
    // Direction 2 is bidirectional: the 6 rows of 4 samples alternate between forward and
    // backward, which leaves 3 rows for each image.
    sxm.emplace("/dev1234/demods/1/sample", gridNode(testing::demodSamples(24), 4, 6, 2));
    std::vector<CoreImpedanceSample> impedance;
    for (uint64_t k = 0; k < 6; ++k) impedance.push_back(testing::impedanceSample(k));
    // gridNode takes its samples by value, so this copies them and leaves `impedance` intact for
    // the ZView tree.
    sxm.emplace("/dev1234/imps/0/sample", gridNode(impedance, 3, 2, 1));
    // Two waves of 6 samples fill the grid of 3 columns by 4 rows.
    sxm.emplace("/dev1234/scopes/0/wave",
                gridNode<CoreScopeWave>({testing::scopeWave(0, 6), testing::scopeWave(10, 6)}, 3, 4, 2));
    saver.save(sxm, (out / "sxm").string(), "scan", properties(FileFormatProperties::kSxm, out / "sxm"), "", "");

    CoreNodeTree zview;
    zview.emplace("/dev1234/imps/0/sample", gridNode(impedance, 0, 0, 0));
    zview.emplace("/dev1234/sweeps/0/wave",
                  gridNode(std::vector{testing::sweeperWave(0, 50, CoreSweeperWave::Impedance)}, 0, 0, 0));
    saver.save(zview, (out / "zview").string(), "z", properties(FileFormatProperties::kZView, out / "zview"), "", "");
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
