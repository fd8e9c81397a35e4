// seqc: compiles a sequencer program text for one AWG device type and prints the
// syntax tree, the program listing and the compiler's messages.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/eval/ProgramListing.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using namespace vexal::awg;

// Returns 2 so that callers can write return usage(); an unreadable program file ends with the
// same status, while an exception during compilation gives 1.
int usage() {
  std::cerr << "usage: seqc [--device BRALOLI|DORVIK|BRALOQA|FENWYQA|FENWYSG] [--tree] [--listing] [--nodes]\n"
               "            [--scopes] [--annotate] <program file | ->\n"
               "Compiles the program and prints the syntax tree and/or the program listing;\n"
               "messages go to the standard error stream as \"<kind> line <n>: <text>\".\n";
  return 2;
}

// Tries the single-bit values 1, 2, 4, 8 and 16 against awgDeviceTypeName. On no match it returns
// false and leaves type untouched.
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
  bool tree = false, listing = false, nodes = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A trailing --device with no value fails this test, matches no later option and ends in
    // usage().
    if (arg == "--device" && i + 1 < argc) {
      if (!deviceFromName(argv[++i], config.deviceType))
        return usage();
    } else if (arg == "--tree") {
      tree = true;
    } else if (arg == "--listing") {
      listing = true;
    } else if (arg == "--nodes") {
      // The nodes flag is only read when the listing is printed, so this option turns the listing
      // on as well.
      listing = nodes = true;
    } else if (arg == "--scopes") {
      config.debugFlags |= debugprint::scopes;
    } else if (arg == "--annotate") {
      config.annotateListing = true;
    } else if (path.empty() && (arg == "-" || arg[0] != '-')) {
      // A second path is rejected because path is no longer empty. An empty argument gets here
      // too, but leaves path empty and so ends in usage() after the loop.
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
      std::cerr << "seqc: cannot read " << path << "\n";
      return 2;
    }
    source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (tree)
    config.debugFlags |= debugprint::syntaxTree;

  DeviceConstants constants = getDeviceConstants(config.deviceType);
  // Declared outside the try block so that its messages can still be printed after compile()
  // throws.
  Compiler compiler(config, constants, nullptr);
  int status = 0;
  try {
    compiler.compile(source);
    if (listing)
      printProgramListing(std::cout, compiler.program(), nodes);
  } catch (const std::exception &e) {
    std::cerr << "seqc: " << e.what() << "\n";
    status = 1;
  }
  // Indexed by the message kind: 1 prints "warning", while a value outside 0 to 2, such as 3,
  // prints "message" instead of reading past the array.
  static const char *const kinds[] = {"error", "warning", "info"};
  for (const auto &m : compiler.getMessages())
    std::cerr << (m.kind >= 0 && m.kind <= 2 ? kinds[m.kind] : "message") << " line " << m.line << ": " << m.text
              << "\n";
  return status;
}
