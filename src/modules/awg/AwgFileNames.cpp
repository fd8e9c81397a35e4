/*
 * Builds the paths and file names for AWG sources, waveforms and program images from text alone,
 * without creating or checking anything on disk. The directory tree and the waveform list both go
 * through joinPath().
 */
#include "modules/awg/AwgFileNames.h"

#include <filesystem>

namespace vexal::detail {

std::string joinPath(const std::string& directory, const std::string& name) {
  if (name.empty()) return directory;
  return (std::filesystem::path(directory) / name).string();
}

// Members initialise in declaration order, so base and waves must stay declared before the paths
// built from them.
AwgDirectories::AwgDirectories(const std::string& moduleDirectory)
    : base(joinPath(moduleDirectory, "awg")),
      sources(joinPath(base, "src")),
      waves(joinPath(base, "waves")),
      waveCache(joinPath(waves, ".cache")),
      images(joinPath(base, "elf")) {}

std::string elfBaseName(const std::string& elfFile, const std::string& sourceFile, bool fileMode) {
  if (!elfFile.empty()) return elfFile;
  if (fileMode) return std::filesystem::path(sourceFile).stem().string() + ".elf";
  return "awg_default.elf";
}

std::string elfImageName(const std::string& device, int64_t index, const std::string& baseName) {
  return device + "_" + std::to_string(index) + "_" + baseName;
}

std::vector<std::string> waveformPaths(const std::string& waveDirectory, const std::string& list) {
  if (list.empty()) return {waveDirectory};
  std::vector<std::string> paths;
  size_t start = 0;
  while (true) {
    const size_t end = list.find(';', start);
    // For "a;;b" the pieces are "a", "" and "b"; the empty one yields the waveform directory
    // itself.
    paths.push_back(joinPath(waveDirectory, list.substr(start, end == std::string::npos ? end : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return paths;
}

}  // namespace vexal::detail
