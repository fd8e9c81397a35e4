// What an HDF5 save of scope waves holds, read back through the HDF5 library.
#include <hdf5.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fileformats/hdf5/HDF5InterfaceWrapper.h"
#include "fileformats/support/TestNodes.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;
using testing::ChunkSpec;
using testing::makeNode;
using testing::scopeWaveHolding;

/// A one-dimensional dataset as the file stores it: its element class and size, and its values.
struct StoredColumn {
  H5T_class_t typeClass = H5T_NO_CLASS;
  std::size_t typeSize = 0;
  std::vector<double> values;
};

StoredColumn readColumn(const fs::path& file, const std::string& path) {
  StoredColumn column;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  EXPECT_GE(f, 0) << file;
  const hid_t dataset = H5Dopen2(f, path.c_str(), H5P_DEFAULT);
  EXPECT_GE(dataset, 0) << path;
  if (dataset >= 0) {
    const hid_t type = H5Dget_type(dataset);
    column.typeClass = H5Tget_class(type);
    column.typeSize = H5Tget_size(type);
    H5Tclose(type);
    const hid_t space = H5Dget_space(dataset);
    column.values.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    H5Sclose(space);
    if (!column.values.empty()) {
      EXPECT_GE(H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, column.values.data()), 0);
    }
    H5Dclose(dataset);
  }
  H5Fclose(f);
  return column;
}

/// The one HDF5 file below `dir`.
fs::path onlyFile(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().extension() == ".h5") files.push_back(entry.path());
  EXPECT_EQ(files.size(), 1u);
  return files.empty() ? fs::path() : files.front();
}

// A chunk of several waves, saved as a module's result (fixed datasets) and as recorded data (extendible
// datasets): every wave reaches the file, its samples exactly, in single precision unless it holds 32-bit
// integers.
TEST(HDF5ScopeWaveFile, EveryWaveOfAChunkKeepsItsSamples) {
  struct Case {
    const char* name;
    std::vector<CoreScopeWave> waves;
    std::size_t typeSize;
    std::vector<double> samples;
  };
  const Case cases[] = {
      {"16-bit",
       {scopeWaveHolding(1, 0, {-32768, 1, 32767, 2}), scopeWaveHolding(2, 0, {3, 4, 5, 6})},
       4,
       {-32768, 1, 32767, 2, 3, 4, 5, 6}},
      {"32-bit",
       {scopeWaveHolding(1, 1, {-2147483648.0, 16777217}), scopeWaveHolding(2, 5, {2147483647, -16777219})},
       8,
       {-2147483648.0, 16777217, 2147483647, -16777219}},
      {"single precision",
       {scopeWaveHolding(1, 2, {0.1f, -2.5}), scopeWaveHolding(2, 2, {1e30f, 4, 5, 6})},
       4,
       {0.1f, -2.5, 1e30f, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    for (bool marked : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (marked ? ", module result" : ", recorded"));
      testing::TempDirectory dir;
      CoreNodeTree tree;
      tree.emplace("/dev1234/scopes/0/wave",
                   makeNode<CoreScopeWave>(marked, {ChunkSpec<CoreScopeWave>{100, c.waves, 0}}));
      HDF5InterfaceWrapper(dir.path().string(), "scope", 0, "scope", "BRALOLI", 0, false, 0).save(tree);
      const fs::path file = onlyFile(dir.path());
      const std::string group = "/000/dev1234/scopes/0/wave/";

      const StoredColumn wave = readColumn(file, group + "wave");
      EXPECT_EQ(wave.typeClass, H5T_FLOAT);
      EXPECT_EQ(wave.typeSize, c.typeSize);
      EXPECT_EQ(wave.values, c.samples);
      EXPECT_EQ(readColumn(file, group + "timestamp").values, (std::vector<double>{3001, 3002}));
      EXPECT_EQ(readColumn(file, group + "channelenable").values, (std::vector<double>{1, 1, 0, 0, 1, 1, 0, 0}));
      EXPECT_EQ(readColumn(file, group + "sampleformat").values.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace vexal
