// qvseq: the sequencer compiler on the command line. Compiles a program text for
// one AWG device type and prints the syntax tree, the program listing and the
// compiler's messages; with --elf it compiles a program file for one core into
// an ELF program image through the compile driver and prints the driver's messages.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/driver/CompileDriver.h"
#include "awg/eval/Compiler.h"
#include "awg/eval/ProgramListing.h"
#include "awg/waveforms/Wavetable.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vexal::awg;

/// What the process returns.
enum class ExitStatus : int {
  compiled = 0,  ///< the program compiled (it may have warnings)
  failed = 1,    ///< the compiler reported a fatal error
  usage = 2,     ///< bad command line or unreadable file
};

int exitWith(ExitStatus status) { return static_cast<int>(status); }

int usage() {
  std::cerr << "usage: qvseq [--device BRALOLI|DORVIK|BRALOQA|FENWYQA|FENWYSG] [--tree] [--listing] [--nodes]\n"
               "             [--scopes] [--annotate] [--optimizer <options>] <program file | ->\n"
               "       qvseq --elf <image> [--device D] [--core N] [--cores N] [--waves <path>]...\n"
               "             [--wave-cache <dir>] [--timing] [--compress] [--annotate] <program file>\n"
               "Both forms take --option <name> (an installed device option, repeatable).\n"
               "Compiles the program and prints the syntax tree and/or the program listing;\n"
               "messages go to the standard error stream as \"<kind> line <n>: <text>\".\n"
               "With --elf the program is compiled for one core of the device type (with the\n"
               "device family's memory layout) into the image; the compile driver's messages\n"
               "go to the standard output. --optimizer sets the optimiser's option bits\n"
               "(0 leaves the evaluated program as it is; the default is 255).\n";
  return exitWith(ExitStatus::usage);
}

bool deviceFromName(const std::string& name, DeviceType& type) {
  for (int bit = 1; bit <= 16; bit <<= 1)
    if (awgDeviceTypeName(bit) == name) {
      type = static_cast<DeviceType>(bit);
      return true;
    }
  return false;
}

bool parseCount(const char* text, uint64_t& value) {
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (!*text || *end) return false;
  value = parsed;
  return true;
}

/// The memory layout the AWG module gives each device family.
void applyFamilyDefaults(AWGCompilerConfig& config) {
  switch (config.deviceType) {
  case DeviceType::DORVIK:
    config.sampleFormat = SampleFormat::Packed16;
    config.memoryBase = 0x80000000;
    config.directMemory = true;
    config.fifoPlayMode = true;
    break;
  case DeviceType::FENWYQA:
    config.sampleFormat = SampleFormat::Fenwy;
    config.memoryBase = 0;
    break;
  case DeviceType::FENWYSG:
    config.sampleFormat = SampleFormat::Packed16;
    config.memoryBase = 0;
    config.directMemory = true;
    break;
  default:
    config.sampleFormat = SampleFormat::Packed14;
    config.memoryBase = 0xD0000000;
    break;
  }
}

/// Compiles the file into an image through the compile driver.
int compileToImage(AWGCompilerConfig& config, const std::string& path, const std::string& image,
                   const std::vector<std::string>& waves) {
  applyFamilyDefaults(config);
  ExitStatus status = ExitStatus::compiled;
  std::unique_ptr<CompileDriver> driver;
  try {
    driver = std::make_unique<CompileDriver>(config);
    if (!waves.empty()) driver->loadWaveforms(waves);
    driver->compileFile(path);
    driver->writeElf(image);
  } catch (const std::exception& e) {
    std::cerr << "qvseq: " << e.what() << "\n";
    status = ExitStatus::failed;
  }
  if (driver) std::cout << driver->messages();
  return exitWith(status);
}

}  // namespace

int main(int argc, char** argv) {
  AWGCompilerConfig config;
  config.waveCacheSize = 0;
  bool listing = false, nodes = false;
  std::string path, image;
  std::vector<std::string> waves;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--elf" && i + 1 < argc) {
      image = argv[++i];
    } else if (arg == "--core" && i + 1 < argc) {
      if (!parseCount(argv[++i], config.coreIndex)) return usage();
    } else if (arg == "--cores" && i + 1 < argc) {
      if (!parseCount(argv[++i], config.coreCount)) return usage();
    } else if (arg == "--option" && i + 1 < argc) {
      config.deviceOptions.emplace_back(argv[++i]);
    } else if (arg == "--waves" && i + 1 < argc) {
      waves.emplace_back(argv[++i]);
    } else if (arg == "--wave-cache" && i + 1 < argc) {
      config.waveCacheDirectory = argv[++i];
      config.waveCacheSize = 0x8000000;
    } else if (arg == "--timing") {
      config.timingAnalysis = true;
    } else if (arg == "--compress") {
      config.compressSections = true;
    } else if (arg == "--device" && i + 1 < argc) {
      if (!deviceFromName(argv[++i], config.deviceType)) return usage();
    } else if (arg == "--tree") {
      config.debugFlags |= debugprint::syntaxTree;
    } else if (arg == "--listing") {
      listing = true;
    } else if (arg == "--nodes") {
      listing = nodes = true;
    } else if (arg == "--scopes") {
      config.debugFlags |= debugprint::scopes;
    } else if (arg == "--optimizer" && i + 1 < argc) {
      if (!parseCount(argv[++i], config.optimizerOptions)) return usage();
    } else if (arg == "--annotate") {
      config.annotateListing = true;
    } else if (path.empty() && (arg == "-" || arg[0] != '-')) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();
  config.useDeviceDefaults();
  if (!image.empty()) return path == "-" ? usage() : compileToImage(config, path, image, waves);
  std::string source;
  if (path == "-") {
    source.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "qvseq: cannot read " << path << "\n";
      return exitWith(ExitStatus::usage);
    }
    source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  DeviceConstants constants = getDeviceConstants(config.deviceType);
  // The program's waveforms go into a wavetable of its own, from address 0.
  auto wavetable = std::make_shared<Wavetable>(constants, 0);
  Compiler compiler(config, constants, wavetable);
  ExitStatus status = ExitStatus::compiled;
  try {
    compiler.compile(source);
    if (listing) printProgramListing(std::cout, compiler.program(), compiler.texts(), nodes, compiler.comments());
  } catch (const std::exception& e) {
    std::cerr << "qvseq: " << e.what() << "\n";
    status = ExitStatus::failed;
  }
  for (const auto& m : compiler.getMessages())
    std::cerr << messageKindName(m.kind) << " line " << m.line << ": " << m.text << "\n";
  return exitWith(status);
}
