// Test helper: every file writer of the save interface, saving a tree as the save interface drives it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fileformats/csv/CSVInterfaceWrapper.h"
#include "fileformats/hdf5/HDF5InterfaceWrapper.h"
#include "fileformats/mat/MATInterfaceWrapper.h"
#include "fileformats/support/TestFiles.h"
#include "fileformats/sxm/SxmInterfaceWrapper.h"
#include "fileformats/zview/ZViewInterfaceWrapper.h"

namespace vexal::testing {

/// 20,000 demodulator samples on a grid of 200 x 100, which every writer but ZView takes, in the node
/// "/dev8/demods/0/<leaf>".
inline CoreNodeTree demodGrid(const std::string& leaf) {
  auto node = chunkNode(demodSamples(20000));
  node->chunks().back()->header->grid_columns = 200;
  node->chunks().back()->header->grid_rows = 100;
  return treeOf("/dev8/demods/0/" + leaf, node);
}

/// 4,000 impedance samples, which ZView takes, in the node "/dev8/imps/0/<leaf>".
inline CoreNodeTree impedances(const std::string& leaf) {
  std::vector<CoreImpedanceSample> samples;
  for (uint64_t k = 0; k < 4000; ++k) samples.push_back(impedanceSample(k));
  return treeOf("/dev8/imps/0/" + leaf, chunkNode(std::move(samples)));
}

/// A writer saving a tree under the name `base` into <folder>/<base>_000. ZView and SXM read their save
/// templates from the user's settings folder (XDG_CONFIG_HOME), and make them there on first use.
struct Writer {
  const char* name;
  CoreNodeTree (*tree)(const std::string& leaf);
  void (*write)(const std::string& folder, const std::string& base, const CoreNodeTree& tree);
};

inline const Writer kEveryWriter[] = {
    {"MAT", demodGrid,
     [](const std::string& folder, const std::string& base, const CoreNodeTree& tree) {
       MATInterfaceWrapper(folder, base, 0, 0).save(tree);
     }},
    {"CSV", demodGrid,
     [](const std::string& folder, const std::string& base, const CoreNodeTree& tree) {
       CSVInterfaceWrapper writer(folder, base, 0, 0, ";", false);
       writer.save(tree, "C");
       writer.finalize();
     }},
    {"ZView", impedances,
     [](const std::string& folder, const std::string& base, const CoreNodeTree& tree) {
       ZViewInterfaceWrapper writer(folder, base, 0, true);
       WriteNodeToZView::write(writer, tree);
     }},
    {"SXM", demodGrid,
     [](const std::string& folder, const std::string& base, const CoreNodeTree& tree) {
       SxmInterfaceWrapper(folder, base, 0, 0).save(tree);
     }},
    {"HDF5", demodGrid,
     [](const std::string& folder, const std::string& base, const CoreNodeTree& tree) {
       HDF5InterfaceWrapper(folder, base, 0, "sweeper", "BRALOLI", 0, false, 0).save(tree);
     }},
};

inline void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

}  // namespace vexal::testing
