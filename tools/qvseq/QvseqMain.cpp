// qvseq: the sequencer compiler on the command line. Compiles a program text for
// one core of an AWG device type through the compile driver, with the device
// family's memory layout, as the AWG module does; prints the syntax tree and the
// program listing, and with --elf writes the ELF program image.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/driver/CompileDriver.h"
#include "awg/eval/ProgramListing.h"

#include <cstdlib>
#include <exception>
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
  usage = 2,     ///< bad command line
};

int exitWith(ExitStatus status) { return static_cast<int>(status); }

int usage() {
  std::cerr << "usage: qvseq [--device BRALOLI|DORVIK|BRALOQA|FENWYQA|FENWYSG] [--core N] [--cores N]\n"
               "             [--option <name>]... [--waves <path>]... [--wave-cache <dir>]\n"
               "             [--tree] [--listing] [--nodes] [--scopes] [--annotate] [--optimizer <options>]\n"
               "             [--elf <image> [--timing] [--compress]] <program file | ->\n"
               "Compiles the program for one core of the device type, with the device family's\n"
               "memory layout, and prints the syntax tree (--tree) and/or the program listing\n"
               "(--listing; --nodes shows the program nodes too); --elf writes the program image.\n"
               "The compiler's messages go to the standard error stream, one a line, as\n"
               "\"Compiler Error (line: <n>): <text>\" (or Warning, Info).\n"
               "--option names an installed device option (repeatable); --waves a waveform\n"
               "file or directory (repeatable). --optimizer sets the optimiser's option bits\n"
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
  config.useFamilyLayout();

  ExitStatus status = ExitStatus::compiled;
  std::string failure;
  std::unique_ptr<CompileDriver> driver;
  try {
    driver = std::make_unique<CompileDriver>(config);
    if (!waves.empty()) driver->loadWaveforms(waves);
    if (path == "-")
      driver->compileString(std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()));
    else
      driver->compileFile(path);
    if (!image.empty()) driver->writeElf(image);
  } catch (const std::exception& e) {
    failure = e.what();
    status = ExitStatus::failed;
  }
  // The listing shows what the compiler made, also when the assembler or
  // the program's size checks then refuse it (an evaluated program, made
  // with --optimizer 0, names more registers than the sequencer has).
  if (driver && listing && !driver->compiler().program().empty()) {
    const Compiler& compiler = driver->compiler();
    printProgramListing(std::cout, compiler.program(), compiler.texts(), nodes, compiler.comments());
  }
  std::cout.flush();
  if (!failure.empty()) std::cerr << "qvseq: " << failure << "\n";
  if (driver) std::cerr << driver->messages();
  return exitWith(status);
}
