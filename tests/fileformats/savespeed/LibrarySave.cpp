// One process of the save comparisons: the library's writer saving 10 million demodulator samples
// (one node) as MAT or HDF5 files, one file after another, timing each save alone.
//
//   library_save FORMAT FOLDER FILES     FORMAT: mat or hdf5
//
// The node exists before the first save and its samples have been written once, as a node that
// received them has. Each save writes a new file into FOLDER; the file is removed after its time is
// taken. Prints one line per file: its save's wall-clock seconds and the processor seconds of the process
// meanwhile (every thread's).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <time.h>

#include "fileformats/hdf5/HDF5InterfaceWrapper.h"
#include "fileformats/mat/MATInterfaceWrapper.h"
#include "fileformats/support/TestNodes.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSamples = 10'000'000;

vexal::CoreNodeTree demodTree() {
  auto node = vexal::testing::makeNode<vexal::CoreDemodSample>(false, {});
  node->growBy(1);
  auto& samples = node->chunks().back()->samples;
  samples.reserve(kSamples);
  for (uint64_t k = 0; k < kSamples; ++k) samples.push_back(vexal::testing::demodSample(k));
  vexal::CoreNodeTree tree;
  tree.emplace("/dev1234/demods/0/sample", node);
  return tree;
}

double processorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Times {
  double wall = 0;
  double processor = 0;
};

template <typename Save>
Times timesOf(Save&& save) {
  const double processorStart = processorSeconds();
  const auto start = std::chrono::steady_clock::now();
  save();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          processorSeconds() - processorStart};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s mat|hdf5 FOLDER FILES\n", argv[0]);
    return 2;
  }
  const std::string format = argv[1];
  const fs::path folder = argv[2];
  const long files = std::strtol(argv[3], nullptr, 10);
  if ((format != "mat" && format != "hdf5") || files < 1) {
    std::fprintf(stderr, "usage: %s mat|hdf5 FOLDER FILES\n", argv[0]);
    return 2;
  }
  try {
    const vexal::CoreNodeTree tree = demodTree();
    for (long file = 0; file < files; ++file) {
      const fs::path dir = folder / ("file" + std::to_string(file));
      fs::create_directories(dir);
      Times times;
      if (format == "mat") {
        vexal::MATInterfaceWrapper wrapper(dir.string(), "bench", 0, 0);
        times = timesOf([&] { wrapper.save(tree); });
      } else {
        times = timesOf([&] {
          vexal::HDF5InterfaceWrapper wrapper(dir.string(), "bench", 0, "", "", 0, false, 0);
          wrapper.save(tree);
        });
      }
      fs::remove_all(dir);
      std::printf("%.6f %.6f\n", times.wall, times.processor);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
