// The AWG module's directory tree and the names of its program images and waveform paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexal::detail {

/// Joins a name to a directory with the platform separator; an empty name adds nothing.
std::string joinPath(const std::string& directory, const std::string& name);

/// The AWG directories below the module directory D: D/awg, D/awg/src, D/awg/waves,
/// D/awg/waves/.cache and D/awg/elf.
struct AwgDirectories {
  explicit AwgDirectories(const std::string& moduleDirectory);
  std::string base;
  std::string sources;
  std::string waves;
  std::string waveCache;
  std::string images;
};

/// The base name of the images: `elfFile` when set, else the source file's stem with ".elf" when
/// compiling a file, else "awg_default.elf".
std::string elfBaseName(const std::string& elfFile, const std::string& sourceFile, bool fileMode);
/// The image file name of one core: device, "_", AWG index, "_" and the base name.
std::string elfImageName(const std::string& device, int64_t index, const std::string& baseName);
/// The waveform paths of a ";"-separated list (empty pieces kept, each joined to the waveform
/// directory); an empty list names the waveform directory alone.
std::vector<std::string> waveformPaths(const std::string& waveDirectory, const std::string& list);

}  // namespace vexal::detail
