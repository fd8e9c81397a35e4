// qvseq: the sequencer compiler on the command line. Compiles a program text for
// one AWG device type and prints the syntax tree, the program listing and the
// compiler's messages.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/eval/ProgramListing.h"
#include "awg/waveforms/Wavetable.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

using namespace vexal::awg;

/// What the process returns.
enum class ExitStatus : int {
  compiled = 0, ///< the program compiled (it may have warnings)
  failed = 1,   ///< the compiler reported a fatal error
  usage = 2,    ///< bad command line or unreadable file
};

int exitWith(ExitStatus status) { return static_cast<int>(status); }

int usage() {
  std::cerr << "usage: qvseq [--device BRALOLI|DORVIK|BRALOQA|FENWYQA|FENWYSG] [--tree] [--listing] [--nodes]\n"
               "             [--scopes] [--annotate] <program file | ->\n"
               "Compiles the program and prints the syntax tree and/or the program listing;\n"
               "messages go to the standard error stream as \"<kind> line <n>: <text>\".\n";
  return exitWith(ExitStatus::usage);
}

bool deviceFromName(const std::string &name, DeviceType &type) {
  for (int bit = 1; bit <= 16; bit <<= 1)
    if (awgDeviceTypeName(bit) == name) {
      type = static_cast<DeviceType>(bit);
      return true;
    }
  return false;
}

} // namespace

int main(int argc, char **argv) {
  AWGCompilerConfig config;
  bool listing = false, nodes = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--device" && i + 1 < argc) {
      if (!deviceFromName(argv[++i], config.deviceType))
        return usage();
    } else if (arg == "--tree") {
      config.debugFlags |= debugprint::syntaxTree;
    } else if (arg == "--listing") {
      listing = true;
    } else if (arg == "--nodes") {
      listing = nodes = true;
    } else if (arg == "--scopes") {
      config.debugFlags |= debugprint::scopes;
    } else if (arg == "--annotate") {
      config.annotateListing = true;
    } else if (path.empty() && (arg == "-" || arg[0] != '-')) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty())
    return usage();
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
    if (listing)
      printProgramListing(std::cout, compiler.program(), nodes);
  } catch (const std::exception &e) {
    std::cerr << "qvseq: " << e.what() << "\n";
    status = ExitStatus::failed;
  }
  for (const auto &m : compiler.getMessages())
    std::cerr << messageKindName(m.kind) << " line " << m.line << ": " << m.text << "\n";
  return exitWith(status);
}
