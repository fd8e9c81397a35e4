// qvseq: the sequencer compiler on the command line. Compiles a program text for
// one core of an AWG device type through the compile driver, with the device
// family's memory layout, as the AWG module does; prints the program listing or
// the syntax tree, and with --elf writes the ELF program image.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/driver/CompileDriver.h"
#include "awg/eval/ProgramListing.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vexal::awg;

/// What the process returns.
enum class ExitStatus : int {
  compiled = 0,  ///< the program compiled (it may have warnings), or the usage was asked for
  failed = 1,    ///< the compiler reported a fatal error
  usage = 2,     ///< bad command line
};

int exitWith(ExitStatus status) { return static_cast<int>(status); }

/// A command line that cannot be run; the text names the argument and what is wrong with it.
struct BadCommandLine {
  // Not derived from std::exception, so the handler around the compilation would not catch it; it
  // has to be thrown while the command line is parsed. main prints the text after "qvseq: ".
  std::string what;
};

/// What the command line asks for.
struct Request {
  // The options write straight into this configuration; main completes it with the device defaults
  // and the family layout afterwards.
  AWGCompilerConfig config;
  bool help = false;
  bool listing = false;
  bool nodes = false;
  /// Set by the options that print or write something else: the listing then comes only on request.
  bool otherOutput = false;
  // "-" stands for standard input. Empty means that no program has been named yet, which is how
  // the parser notices a second one.
  std::string path;
  // Empty means that no ELF image is written.
  std::string image;
  std::vector<std::string> waves;
};

// Joins the names for two uses: "|" in the usage line and ", " in the message for an unknown
// device type.
std::string deviceTypeNames(std::string_view separator) {
  std::string names;
  for (DeviceType type : awgDeviceTypes())
    names += (names.empty() ? "" : std::string(separator)) + awgDeviceTypeName(type);
  return names;
}

// The stream is the caller's choice: standard output when help was asked for, standard error after
// a bad command line.
void printUsage(std::ostream& out) {
  out << "usage: qvseq [--device " << deviceTypeNames("|")
      << "] [--core N] [--cores N]\n"
         "             [--option <name>]... [--waves <path>]... [--wave-cache <dir>]\n"
         "             [--tree] [--listing] [--nodes] [--scopes] [--annotate] [--optimizer <options>]\n"
         "             [--elf <image> [--timing] [--compress]] <program file | ->\n"
         "       qvseq --help\n"
         "Compiles the program for one core of the device type, with the device family's\n"
         "memory layout, and prints the program listing (--nodes shows the program nodes\n"
         "too). --tree prints the syntax tree, --scopes the symbol tables and --elf writes\n"
         "the program image instead; --listing prints the listing beside them.\n"
         "Each listing line reads \"<line> (<id>): <instruction>\": <line> is the source\n"
         "line the entry comes from (0: none, as for labels and for what the compiler\n"
         "adds itself: the program's start and end, waveform loads), <id> the number\n"
         "the compiler gave the entry when it made it, counting from 0 (the order of\n"
         "making, not of the listing). A line without an instruction is an entry that\n"
         "holds none: a node for the back end or an entry the optimiser removed.\n"
         "The compiler's messages go to the standard error stream, one a line, as\n"
         "\"Compiler Error (line: <n>): <text>\" (or Warning, Info).\n"
         "--option names an installed device option (repeatable); --waves a waveform\n"
         "file or directory (repeatable). --optimizer sets the optimiser's option bits\n"
         "(0 leaves the evaluated program as it is; the default is 255).\n"
         "--wave-cache reads the text wave files (.csv, .txt) the program uses through\n"
         "a cache of their parsed samples in <dir> (made when missing), as the AWG\n"
         "module does in awg/waves/.cache below its directory: a file whose bytes were\n"
         "read before (found by the state its entry noted, size and times, else by the\n"
         "SHA-1 of its bytes) is read back from its entry, once the entry's checksum\n"
         "holds, instead of parsed; a new file gets an entry. The cache keeps entries\n"
         "of up to 64 M samples in all (9 bytes a sample on the disk, about 600 MB),\n"
         "removing the least recently used first (an entry found is a use), also when\n"
         "several compilations share <dir> or one is killed while it writes an entry\n"
         "(the next one to open the cache removes what it left); it is emptied only\n"
         "when its index cannot be read, and may be deleted at any time.\n"
         "A <dir> that is not a folder, whose parent folder is missing or that cannot\n"
         "be written turns the cache off, with a warning that says why.\n"
         "Without --wave-cache nothing is cached.\n";
}

// Reads a decimal number that must fill the whole text: "12x" leaves end at the x and is refused,
// and so is "0x10", since the base is fixed at 10.
uint64_t count(std::string_view option, const std::string& text) {
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
  // An empty text needs its own test because strtoull then leaves end on the terminating zero. The
  // minus sign needs one because strtoull accepts it and would turn "-1" into the largest unsigned
  // value.
  if (text.empty() || *end || text[0] == '-') throw BadCommandLine{std::string(option) + " " + text + ": not a number"};
  return parsed;
}

using ValueOption = void (*)(Request&, std::string_view option, const std::string& value);
using FlagOption = void (*)(Request&);

// Options followed by a value. The keys are views of string literals, which live as long as the
// program. A repeated option overwrites the earlier value, except --option and --waves, which
// collect theirs in command line order.
const std::map<std::string_view, ValueOption> valueOptions = {
    {"--device",
     [](Request& r, std::string_view option, const std::string& value) {
       const auto type = awgDeviceTypeFromName(value);
       if (!type)
         throw BadCommandLine{std::string(option) + " " + value + ": not a device type (" + deviceTypeNames(", ") +
                              ")"};
       r.config.deviceType = *type;
     }},
    {"--core",
     [](Request& r, std::string_view option, const std::string& value) { r.config.coreIndex = count(option, value); }},
    {"--cores",
     [](Request& r, std::string_view option, const std::string& value) { r.config.coreCount = count(option, value); }},
    {"--optimizer", [](Request& r, std::string_view option,
                       const std::string& value) { r.config.optimizerOptions = count(option, value); }},
    {"--option",
     [](Request& r, std::string_view, const std::string& value) { r.config.deviceOptions.push_back(value); }},
    {"--waves", [](Request& r, std::string_view, const std::string& value) { r.waves.push_back(value); }},
    {"--wave-cache",
     [](Request& r, std::string_view, const std::string& value) {
       r.config.waveCacheDirectory = value;
       // Goes together with the directory: parseCommandLine starts the size at 0, and this option
       // is what raises it.
       r.config.waveCacheSize = 0x8000000;
     }},
    {"--elf",
     [](Request& r, std::string_view, const std::string& value) {
       r.image = value;
       // Turns off the default listing, so "--elf out.elf prog" prints none unless --listing or
       // --nodes is given too.
       r.otherOutput = true;
     }},
};

// Options without a value. Those that only refine the compilation, such as --timing or --annotate,
// leave otherOutput alone and so keep the default listing.
const std::map<std::string_view, FlagOption> flagOptions = {
    {"--help", [](Request& r) { r.help = true; }},
    {"-h", [](Request& r) { r.help = true; }},
    {"--timing", [](Request& r) { r.config.timingAnalysis = true; }},
    {"--compress", [](Request& r) { r.config.compressSections = true; }},
    {"--annotate", [](Request& r) { r.config.annotateListing = true; }},
    {"--listing", [](Request& r) { r.listing = true; }},
    {"--nodes", [](Request& r) { r.listing = r.nodes = true; }},
    {"--tree",
     [](Request& r) {
       // Or-ed in, so that --tree and --scopes can be given together.
       r.config.debugFlags |= debugprint::syntaxTree;
       r.otherOutput = true;
     }},
    {"--scopes",
     [](Request& r) {
       r.config.debugFlags |= debugprint::scopes;
       r.otherOutput = true;
     }},
};

// Accepts options and the program file in any order. Throws BadCommandLine at the first argument
// it cannot use, so a returned request names a program file or asks for help.
Request parseCommandLine(int argc, char** argv) {
  Request request;
  // Set before the loop so that --wave-cache can override it.
  request.config.waveCacheSize = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (const auto flag = flagOptions.find(arg); flag != flagOptions.end()) {
      flag->second(request);
    } else if (const auto option = valueOptions.find(arg); option != valueOptions.end()) {
      if (i + 1 == argc) throw BadCommandLine{arg + ": needs a value"};
      // The increment consumes the value, whatever it looks like: in "--elf --tree" the image is
      // named "--tree" and no tree is requested.
      option->second(request, arg, argv[++i]);
    } else if (arg != "-" && arg.starts_with('-')) {
      // A lone "-" is let through to become the path. A file whose name begins with a dash can be
      // given as "./-name".
      throw BadCommandLine{arg + ": unknown option"};
    } else if (!request.path.empty()) {
      throw BadCommandLine{arg + ": a second program file"};
    } else {
      request.path = arg;
    }
  }
  // Asking for help is enough by itself; any other request needs a program.
  if (request.path.empty() && !request.help) throw BadCommandLine{"no program file"};
  // Decided only after the loop, since an option that sets otherOutput may come last.
  if (!request.otherOutput) request.listing = true;
  return request;
}

}  // namespace

// Parses, compiles, then reports. A compile error does not end the run at once: the listing and
// the compiler's messages are still printed before the status is returned.
int main(int argc, char** argv) {
  Request request;
  try {
    request = parseCommandLine(argc, argv);
  } catch (const BadCommandLine& bad) {
    std::cerr << "qvseq: " << bad.what << "\n";
    printUsage(std::cerr);
    return exitWith(ExitStatus::usage);
  }
  if (request.help) {
    printUsage(std::cout);
    return exitWith(ExitStatus::compiled);
  }
  AWGCompilerConfig& config = request.config;
  // Called once the options have been read, when the device type is settled.
  config.useDeviceDefaults();
  config.useFamilyLayout();

  ExitStatus status = ExitStatus::compiled;
  std::string failure;
  // Lives outside the try block so that the program and the messages remain readable after a
  // failed compilation. It stays null if the constructor throws, hence the checks below.
  std::unique_ptr<CompileDriver> driver;
  try {
    driver = std::make_unique<CompileDriver>(config);
    // Waveforms are loaded before the program is compiled.
    if (!request.waves.empty()) driver->loadWaveforms(request.waves, "--waves");
    if (request.path == "-")
      driver->compileString(std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()));
    else
      driver->compileFile(request.path);
    // Reached only when nothing above has thrown, so a failed compilation does not get as far as
    // writing an image.
    if (!request.image.empty()) driver->writeElf(request.image);
  } catch (const std::exception& e) {
    // Kept for later instead of printed here, so that the listing comes out before the error.
    failure = e.what();
    status = ExitStatus::failed;
  }
  // The listing shows what the compiler made, also when the assembler or
  // the program's size checks then refuse it (an evaluated program, made
  // with --optimizer 0, names more registers than the sequencer has).
  if (driver && request.listing && !driver->compiler().program().empty()) {
    const Compiler& compiler = driver->compiler();
    printProgramListing(std::cout, compiler.program(), compiler.texts(), request.nodes, compiler.comments());
  }
  // Standard error is not buffered like standard output; without the flush the messages could
  // appear ahead of the listing when both go to one terminal or file.
  std::cout.flush();
  if (!failure.empty()) std::cerr << "qvseq: " << failure << "\n";
  // Printed after success as well, since a program that compiles may still have warnings; they do
  // not change the exit status.
  if (driver) std::cerr << driver->messages();
  return exitWith(status);
}
