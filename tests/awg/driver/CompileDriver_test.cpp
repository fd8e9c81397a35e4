// The compile driver: waveform files (read only when used), listing, messages, checks and the image
// it writes.
#include "awg/driver/CompileDriver.h"
#include "awg/elf/ElfReader.h"
#include "awg/support/CompileLimits.h"
#include "awg/wavefiles/CachedParser.h"
#include "awg/waveforms/Wavetable.h"
#include "foundation/Exceptions.h"
#include "support/FileSizeLimit.h"
#include "support/NamedPipe.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace vexal::awg {
namespace {
namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char pattern[] = "/tmp/vexal_driver_XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path write(const fs::path& name, const std::string& bytes) const {
    fs::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << bytes;
    return path / name;
  }
};

AWGCompilerConfig configFor(DeviceType type) {
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(type);
  config.fifoPlayMode = type == DeviceType::DORVIK;
  config.directMemory = type == DeviceType::DORVIK || type == DeviceType::FENWYSG;
  config.waveCacheSize = 0;
  return config;
}

std::string failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const QVAWGCompilerException& e) {
    return e.what();
  }
  return "no exception";
}

TEST(CompileDriverTest, WaveformFilesAreCollected) {
  TempDir dir;
  dir.write("waves/a.b.csv", "0.5\n");
  dir.write("waves/upper.CSV", "0.5\n");
  dir.write("waves/odd.bin", std::string("\x07\x40\x01\x80\x09", 5));  // two samples, one odd byte
  dir.write("waves/ignored.dat", "x");
  dir.write("waves/.cache/cached.csv", "0.5\n");
  AWGCompilerConfig config = configFor(DeviceType::FENWYQA);
  config.waveCacheDirectory = dir.path / "waves" / ".cache";
  CompileDriver driver(config);
  ::testing::internal::CaptureStderr();
  driver.loadWaveforms({(dir.path / "waves").string(), (dir.path / "missing").string()});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A name that matches nothing is a warning of the compilation, which its messages keep.
  const std::string warning = "Warning: waveform '" + (dir.path / "missing").string() + "' does not exist\n";
  EXPECT_EQ(driver.messages(), warning);
  driver.compileString("wait(1);\n");
  EXPECT_EQ(driver.messages(), warning);
  std::vector<std::string> names;
  for (const auto& w : driver.wavetable().waveforms()) names.push_back(w->name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.b", "odd"}));
  const auto odd = driver.wavetable().getWaveform("odd");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->signal.length, 2u);
  EXPECT_EQ(odd->signal.markers, (std::vector<uint8_t>{3, 1}));
  EXPECT_EQ(odd->signal.markerBits, std::vector<uint8_t>{3});
  // The height whose word in the image (14-bit samples on this device) is the sample's.
  EXPECT_EQ(odd->signal.samples[0], 0x4004 / 4 / 8191.0);
}

// A list that names its folder again and again (each empty piece of the AWG module's list names the
// folder; so do "." and a trailing "/") looks at the folder once: 20,001 names of a folder of 40
// files register 40 waveforms, and the image still lists every name given.
TEST(CompileDriverTest, AFolderNamedManyTimesIsLookedAtOnce) {
  TempDir dir;
  for (int k = 0; k < 40; ++k) dir.write("waves/w" + std::to_string(k) + ".csv", "0.5\n");
  const std::string folder = (dir.path / "waves").string();
  std::vector<std::string> paths(20001, folder);
  paths[1] = folder + "/";
  paths[2] = folder + "/.";
  paths[3] = (dir.path / "." / "waves").string();
  paths.push_back(folder + "/w3.csv");
  paths.push_back(folder + "/./w3.csv");
  AWGCompilerConfig config = configFor(DeviceType::FENWYSG);
  CompileDriver driver(config);
  driver.loadWaveforms(paths, "compiler/waveforms");
  EXPECT_EQ(driver.wavetable().waveforms().size(), 41u);  // w3 once more, from the file named
  driver.compileString("playWave(\"w7\");\n");
  const std::string image = (dir.path / "sg.elf").string();
  driver.writeElf(image);
  const std::string arguments = ElfReader(image).getSectionText(".arguments");
  const std::string base = dir.path.filename().string();  // once in each path, however it is escaped
  size_t names = 0;
  for (size_t at = 0; (at = arguments.find(base, at)) != std::string::npos; at += base.size()) ++names;
  EXPECT_EQ(names, paths.size() + 1);  // and the image's own path
}

// The records of the files a list finds are held as they are made: a list that finds more than the
// compilation may hold is refused, naming the list as what to change (not the program).
TEST(CompileDriverTest, AListThatFindsMoreFilesThanMayBeHeldIsRefusedByName) {
  TempDir dir;
  for (int k = 0; k < 200; ++k)
    dir.write("waves/sub" + std::to_string(k % 4) + "/w" + std::to_string(k) + ".csv", "0.5\n");
  AWGCompilerConfig config = configFor(DeviceType::FENWYSG);
  config.limits.heldMemory = 32 << 10;
  for (const std::string& list : {std::string("compiler/waveforms"), std::string("--waves")}) {
    CompileDriver driver(config);
    const std::string text = "the wave files that " + list + " names would take more than 32768 bytes to record; " +
                             "name fewer files or folders in " + list;
    EXPECT_EQ(failure([&] { driver.loadWaveforms({(dir.path / "waves").string()}, list); }), text);
    EXPECT_EQ(driver.messages(), "Compiler Error: " + text + "\n");
  }
}

// A folder named through links to it ("lNNNN -> ."), or reached again as a subfolder of one walked
// before, is walked once by its identity: 2,000 links to a folder of 200 files, each named, would
// otherwise record 400,000 files, far beyond what the compilation may hold.
TEST(CompileDriverTest, AFolderNamedThroughLinksIsWalkedOnce) {
  TempDir dir;
  for (int k = 0; k < 200; ++k) dir.write("waves/w" + std::to_string(k) + ".csv", "0.5\n");
  dir.write("waves/sub/s0.csv", "0.5\n");
  dir.write("waves/sub/s1.csv", "0.5\n");
  const fs::path waves = dir.path / "waves";
  fs::create_directory_symlink("sub", waves / "lsub");
  std::vector<std::string> paths;
  for (int k = 0; k < 2000; ++k) {
    const std::string link = "l" + std::to_string(10000 + k);
    fs::create_directory_symlink(".", waves / link);
    paths.push_back((waves / link).string());
  }
  // The subfolder by its own name, through a link and through a link to its parent; then the folder.
  for (const fs::path& path : {waves / "sub", waves / "lsub", waves / "l10000" / "sub", waves})
    paths.push_back(path.string());
  AWGCompilerConfig config = configFor(DeviceType::FENWYSG);
  config.limits.heldMemory = 1 << 20;
  CompileDriver driver(config);
  driver.loadWaveforms(paths, "compiler/waveforms");
  EXPECT_EQ(driver.wavetable().waveforms().size(), 202u);
  EXPECT_TRUE(driver.wavetable().getWaveform("s1"));
  driver.compileString("playWave(\"w7\");\n");
  EXPECT_FALSE(driver.program().empty());
}

/// Answers whether the compilation is cancelled, counting the questions.
struct CountedCancel : CancelCallback {
  bool answer = false;
  mutable uint64_t asked = 0;
  bool cancel() const override {
    ++asked;
    return answer;
  }
};

// A cancelled compilation ends the walk of the folders its list names: a folder of 3,000 files,
// whose records go beyond what the compilation may hold, ends with the list's limit unless the
// compilation is cancelled, which ends the walk before it records them; so does a list of many
// names of missing files.
TEST(CompileDriverTest, ACancelledCompilationEndsTheWalkOfTheWaveFolders) {
  TempDir dir;
  // Names of 200 characters: the records of the files take 700 kB.
  for (int k = 0; k < 3000; ++k) dir.write("waves/w" + std::to_string(1000 + k) + std::string(191, 'x') + ".csv", "");
  AWGCompilerConfig config = configFor(DeviceType::FENWYSG);
  config.limits.heldMemory = 256 << 10;
  const std::vector<std::string> folder{(dir.path / "waves").string()};
  const std::string refused = "the wave files that compiler/waveforms names would take more than 262144 bytes to "
                              "record; name fewer files or folders in compiler/waveforms";
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled);
    const auto cancel = std::make_shared<CountedCancel>();
    cancel->answer = cancelled;
    CompileDriver driver(config);
    driver.setCancelCallback(cancel);
    EXPECT_EQ(failure([&] { driver.loadWaveforms(folder, "compiler/waveforms"); }),
              cancelled ? "no exception" : refused);
    EXPECT_EQ(driver.wavetable().waveforms().size(), 0u);
  }
  std::vector<std::string> missing;
  for (int k = 0; k < 3000; ++k) missing.push_back((dir.path / ("missing" + std::to_string(k))).string());
  const auto cancel = std::make_shared<CountedCancel>();
  cancel->answer = true;
  CompileDriver driver(config);
  driver.setCancelCallback(cancel);
  ::testing::internal::CaptureStderr();
  driver.loadWaveforms(missing, "compiler/waveforms");
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(std::count(warnings.begin(), warnings.end(), '\n'), 64);
}

/// A waves folder holding "ok.csv", which the programs below play, beside whatever a case adds.
struct WavesFolder : TempDir {
  fs::path waves = path / "waves";
  WavesFolder() {
    std::string samples;
    for (int i = 0; i < 32; ++i) samples += "0.5\n";
    write("waves/ok.csv", samples);
  }
};

/// Registers the folder and the extra paths, then compiles a program playing "ok": the warnings
/// on the standard error stream and the failure (empty when it compiled), or none when it waited.
std::optional<std::pair<std::string, std::string>>
compileWithWaves(const WavesFolder& folder, const std::vector<std::string>& extraPaths, const testing::NamedPipe& pipe,
                 const std::string& program = "playWave(\"ok\");\n") {
  return testing::resultWithoutWriter(pipe, [&] {
    const AWGCompilerConfig config = configFor(DeviceType::FENWYSG);
    CompileDriver driver(config);
    std::vector<std::string> paths{folder.waves.string()};
    paths.insert(paths.end(), extraPaths.begin(), extraPaths.end());
    ::testing::internal::CaptureStderr();
    driver.loadWaveforms(paths);
    std::string error = failure([&] { driver.compileString(program); });
    // The list's warnings are the compilation's messages: nothing goes to the standard error stream.
    std::string warnings = ::testing::internal::GetCapturedStderr();
    if (error == "no exception") error.clear();
    if (!error.empty()) error += ": " + driver.messages();
    if (error.empty()) warnings += driver.messages();
    return std::make_pair(warnings, error);
  });
}

TEST(CompileDriverTest, WaveFilesTheProgramDoesNotUseAreNotRead) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const WavesFolder&, const testing::NamedPipe&)> add;
  };
  const Case cases[] = {
      {"a 10 GB wave file of zeros",
       [](const WavesFolder& f, const testing::NamedPipe&) {
         fs::resize_file(f.write("waves/huge.wave", ""), uint64_t{10} << 30);
         return std::vector<std::string>{};
       }},
      {"a 10 GB text wave file of zeros",
       [](const WavesFolder& f, const testing::NamedPipe&) {
         fs::resize_file(f.write("waves/huge.csv", ""), uint64_t{10} << 30);
         return std::vector<std::string>{};
       }},
      {"a named pipe given as a wave file",
       [](const WavesFolder&, const testing::NamedPipe& pipe) { return std::vector<std::string>{pipe.path()}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WavesFolder folder;
    const testing::NamedPipe pipe(folder.path / "pipe.wave");
    const auto compiled = compileWithWaves(folder, c.add(folder, pipe), pipe);
    ASSERT_TRUE(compiled.has_value()) << "the compilation waited";
    EXPECT_EQ(compiled->first, "");
    EXPECT_EQ(compiled->second, "");
  }
}

TEST(CompileDriverTest, AUsedWaveFileIsRefusedWithoutWaitingOrFillingMemory) {
  struct Case {
    const char* what;
    std::string program;
    std::string message;  // %p stands for the file's path
  };
  const std::string tooLarge = "does not fit into the wave memory of 2147483648 bytes";
  const Case cases[] = {
      {"a 10 GB wave file", "playWave(\"huge\");\n",
       "Compiler Error (line: 1): waveform file '%p/huge.wave' " + tooLarge + "\n"},
      {"a waveform function of it", "wave w = scale(\"huge\", 0.5);\n",
       "Compiler Error (line: 1): waveform file '%p/huge.wave' " + tooLarge + "\n"},
      {"a named pipe", "playWave(\"pipe\");\n",
       "Compiler Error (line: 1): waveform file '%p/pipe.wave' is not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WavesFolder folder;
    fs::resize_file(folder.write("waves/huge.wave", ""), uint64_t{10} << 30);
    const testing::NamedPipe pipe(folder.waves / "pipe.wave");
    const auto compiled = compileWithWaves(folder, {pipe.path()}, pipe, c.program);
    ASSERT_TRUE(compiled.has_value()) << "the compilation waited";
    std::string expected = c.message;
    expected.replace(expected.find("%p"), 2, folder.waves.string());
    EXPECT_NE(compiled->second, "");
    EXPECT_EQ(compiled->second.substr(compiled->second.find(": ") + 2), expected);
  }
}

TEST(CompileDriverTest, AWaveFileCountsAgainstTheSamplesACompilationMayHoldBeforeItIsRead) {
  struct Case {
    const char* what;
    std::string program;
  };
  // 200 samples each; the compilation may hold 100.
  const Case cases[] = {
      {"a text file", "playWave(\"text\");\n"},
      {"a binary file", "playWave(\"binary\");\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string column;
    for (int k = 0; k < 200; ++k) column += "0.5\n";
    dir.write("waves/text.csv", column);
    dir.write("waves/binary.wave", std::string(400, '\0'));
    AWGCompilerConfig config = configFor(DeviceType::FENWYSG);
    config.limits.sampleMemory = sampleMemoryBytes(100);
    CompileDriver driver(config);
    driver.loadWaveforms({(dir.path / "waves").string()});
    EXPECT_NE(failure([&] { driver.compileString(c.program); }), "no exception");
    EXPECT_EQ(driver.messages(),
              "Compiler Error (line: 1): " +
                  compilerMemoryText("its waveforms' samples would take " + std::to_string(sampleMemoryBytes(200)) +
                                     " bytes, at most " + std::to_string(sampleMemoryBytes(100)) +
                                     " may be held; make fewer or shorter waveforms"
                                     " (a waveform made in a compile-time loop stays until the compilation ends, "
                                     "held by a variable or not; only one that its iteration wrote elements into, or "
                                     "made from such a one, and then dropped may go sooner)") +
                  "\n");
  }
}

TEST(CompileDriverTest, AnEntryThatCannotBeLookedAtLeavesTheRestOfTheFolder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name in the folder, target
    std::vector<std::string> named;                          // the entries the warnings name
  };
  const Case cases[] = {
      {"a link to itself", {{"loop.csv", "loop.csv"}}, {"loop.csv"}},
      {"two links to each other", {{"a.wave", "b.wave"}, {"b.wave", "a.wave"}}, {"a.wave", "b.wave"}},
      {"a loop in a subfolder", {{"sub/loop.wave", "loop.wave"}}, {"sub/loop.wave"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WavesFolder folder;
    for (const auto& [name, target] : c.links) {
      fs::create_directories((folder.waves / name).parent_path());
      fs::create_symlink(target, folder.waves / name);
    }
    const testing::NamedPipe pipe(folder.path / "pipe");
    const auto compiled = compileWithWaves(folder, {}, pipe);
    ASSERT_TRUE(compiled.has_value());
    EXPECT_EQ(compiled->second, "") << "the folder's other files stay usable";
    std::multiset<std::string> warnings, expected;
    std::istringstream lines(compiled->first);
    for (std::string line; std::getline(lines, line);) warnings.insert(line);
    for (const std::string& name : c.named)
      expected.insert("Warning: no such file or directory: '" + (folder.waves / name).string() + "'");
    EXPECT_EQ(warnings, expected);
  }
}

TEST(CompileDriverTest, ListingMessagesAndChecks) {
  const AWGCompilerConfig driverConfig = configFor(DeviceType::FENWYSG);
  CompileDriver driver(driverConfig);
  driver.compileString("var a = 1;\nwhile (a < 5) {\n  a = a + 1;\n}\n");
  const std::string& listing = driver.listing();
  EXPECT_EQ(listing.rfind("        \tcwvf 5242816\n", 0), 0u) << listing;
  // a label shares its line with the instruction that follows it
  EXPECT_NE(listing.find(":  "), std::string::npos) << listing;
  EXPECT_EQ(driver.messages(), "");

  const AWGCompilerConfig failingConfig = configFor(DeviceType::FENWYSG);

  CompileDriver failing(failingConfig);
  EXPECT_EQ(failure([&] { failing.compileString("var a;\n+b;\n"); }), "Compiler error while evaluating sequence");
  EXPECT_EQ(failing.messages(), "Compiler Error (line: 2): tried to access unknown variable 'b'\n");

  AWGCompilerConfig fifo = configFor(DeviceType::FENWYQA);
  fifo.fifoPlayMode = true;
  EXPECT_EQ(failure([&] { CompileDriver(fifo).compileString(""); }),
            "FIFO play mode is not supported on device type 'FENWYQA'");
  AWGCompilerConfig noFifo = configFor(DeviceType::DORVIK);
  noFifo.fifoPlayMode = false;
  EXPECT_EQ(failure([&] { CompileDriver(noFifo).compileString(""); }),
            "FIFO play mode is required on device type 'DORVIK'");
  AWGCompilerConfig unsupported;
  unsupported.deviceType = static_cast<DeviceType>(3);
  EXPECT_EQ(failure([&] { CompileDriver{unsupported}; }), "Instantiated compiler for unsupported device type");
  const AWGCompilerConfig braloli = configFor(DeviceType::BRALOLI);
  EXPECT_EQ(failure([&] { CompileDriver(braloli).compileFile("/no/such/program.seq"); }),
            "Input file '/no/such/program.seq' does not exist");
}

TEST(CompileDriverTest, ProgramTooLargeForTheDevice) {
  std::string source = "var a = 0;\n";
  for (int i = 0; i < 1100; ++i) source += "a = a + " + std::to_string(i + 1) + ";\n";
  source += "while (a) { a = a - 1; }\n";
  const AWGCompilerConfig driverConfig = configFor(DeviceType::BRALOLI);
  CompileDriver driver(driverConfig);
  EXPECT_EQ(failure([&] { driver.compileString(source); }), "Compiler error while generating assembly");
  EXPECT_NE(driver.messages().find("Compiler Error: program is too large to fit into memory - has "), std::string::npos)
      << driver.messages();
}

TEST(CompileDriverTest, ImageAndNoStaleImage) {
  TempDir dir;
  const std::string path = (dir.path / "core0.elf").string();
  const AWGCompilerConfig driverConfig = configFor(DeviceType::DORVIK);
  CompileDriver driver(driverConfig);
  driver.compileString("const c = 1;\n");
  driver.writeElf(path);
  ElfReader image(path);
  EXPECT_EQ(image.getSectionWords(".text"), (std::vector<uint32_t>{0xF24FFFC0, 0xF1000000, 0x40000000, 0}));
  EXPECT_EQ(
      image.getSectionText(".arguments"), "{\"destination\":\"" + std::string() + [&] {
        std::string escaped;
        for (char c : path) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
        return escaped;
      }() + "\",\"waves\":\"\"}\n");
  // a program without statements compiles to nothing: the earlier image goes
  const AWGCompilerConfig emptyConfig = configFor(DeviceType::DORVIK);
  CompileDriver empty(emptyConfig);
  empty.compileString("// nothing\n");
  EXPECT_EQ(failure([&] { empty.writeElf(path); }), "Compiler error: no program to write into '" + path + "'");
  EXPECT_FALSE(fs::exists(path));
  const AWGCompilerConfig unwritableConfig = configFor(DeviceType::DORVIK);
  CompileDriver unwritable(unwritableConfig);
  unwritable.compileString("const c = 1;\n");
  EXPECT_EQ(failure([&] { unwritable.writeElf((dir.path / "no" / "x.elf").string()); }),
            "Could not write to file '" + (dir.path / "no" / "x.elf").string() +
                "': invalid path or filename (No such file or directory)");
}

/// The names in a folder, the hidden ones too, in order.
std::set<std::string> folderNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(CompileDriverTest, AnImageWriteThatFailsHalfWayLeavesThePreviousImageWholeAndSaysWhy) {
  TempDir dir;
  const std::string path = (dir.path / "core0.elf").string();
  const AWGCompilerConfig config = configFor(DeviceType::DORVIK);
  CompileDriver small(config);
  small.compileString("const c = 1;\n");
  small.writeElf(path);
  const std::string previous = testing::readFile(path);
  ASSERT_FALSE(previous.empty());
  // An image of about 200 kB, stopped at 64 kB by the file-size limit as by a full disk.
  CompileDriver large(config);
  large.compileString("wave w = ones(100000);\nplayWave(w);\n");
  std::string message;
  {
    const testing::FileSizeLimit limit(64 * 1024);
    message = failure([&] { large.writeElf(path); });
  }
  EXPECT_EQ(message, "Could not write to file '" + path + "': invalid path or filename (File too large)");
  EXPECT_EQ(testing::readFile(path), previous);
  EXPECT_EQ(folderNames(dir.path), std::set<std::string>{"core0.elf"}) << "a temporary file was left";
  // Without the limit the same image replaces it.
  large.writeElf(path);
  EXPECT_GT(testing::readFile(path).size(), std::size_t{64 * 1024});
}

TEST(CompileDriverTest, ASourceFileIsReadOnlyWhenItIsARegularFileOfBoundedSize) {
  struct Case {
    const char* what;
    std::function<std::string(const TempDir&, const testing::NamedPipe&)> make;  // the source's path
    std::string message;  // %p stands for the path; empty for a source that compiles
  };
  const Case cases[] = {
      {"a program", [](const TempDir& d, const testing::NamedPipe&) { return d.write("p.seq", "const c = 1;\n"); }, ""},
      {"no file", [](const TempDir& d, const testing::NamedPipe&) { return (d.path / "none.seq").string(); },
       "Input file '%p' does not exist"},
      {"a named pipe", [](const TempDir&, const testing::NamedPipe& pipe) { return pipe.path().string(); },
       "Input file '%p' is not a regular file"},
      {"a folder",
       [](const TempDir& d, const testing::NamedPipe&) {
         fs::create_directory(d.path / "folder.seq");
         return (d.path / "folder.seq").string();
       },
       "Input file '%p' is not a regular file"},
      {"a device without end", [](const TempDir&, const testing::NamedPipe&) { return std::string("/dev/zero"); },
       "Input file '%p' is not a regular file"},
      {"a link that leads to itself",
       [](const TempDir& d, const testing::NamedPipe&) {
         fs::create_symlink("loop.seq", d.path / "loop.seq");
         return (d.path / "loop.seq").string();
       },
       "Input file '%p' cannot be read (Too many levels of symbolic links)"},
      {"a file one byte beyond 64 MiB",
       [](const TempDir& d, const testing::NamedPipe&) {
         const fs::path file = d.write("large.seq", "");
         fs::resize_file(file, (uint64_t{64} << 20) + 1);
         return file.string();
       },
       "Input file '%p' is larger than 64 MiB, the most a program's source file may have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const testing::NamedPipe pipe(dir.path / "pipe.seq");
    const std::string path = c.make(dir, pipe);
    const auto message = testing::resultWithoutWriter(pipe, [&] {
      const AWGCompilerConfig config = configFor(DeviceType::DORVIK);
      CompileDriver driver(config);
      const std::string text = failure([&] { driver.compileFile(path); });
      return text == "no exception" ? std::string() : text;
    });
    ASSERT_TRUE(message.has_value()) << "the compilation waited";
    std::string expected = c.message;
    if (const size_t at = expected.find("%p"); at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(*message, expected);
  }
}

TEST(CompileDriverTest, ASourceFileThatCannotBeOpenedSaysWhy) {
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  TempDir dir;
  const fs::path file = dir.write("locked.seq", "const c = 1;\n");
  fs::permissions(file, fs::perms::none);
  const AWGCompilerConfig config = configFor(DeviceType::DORVIK);
  CompileDriver driver(config);
  EXPECT_EQ(failure([&] { driver.compileFile(file.string()); }),
            "Input file '" + file.string() + "' cannot be read (Permission denied)");
}

TEST(CompileDriverTest, TextWaveformsAreReadThroughTheCache) {
  TempDir dir;
  dir.write("waves/w.csv", "0.5\n0.25\n");
  AWGCompilerConfig config = configFor(DeviceType::FENWYQA);
  config.waveCacheSize = 1000;
  config.waveCacheDirectory = dir.path / "waves" / ".cache";
  CompileDriver driver(config);
  driver.loadWaveforms({(dir.path / "waves").string()});
  auto w = driver.wavetable().getWaveform("w");
  ASSERT_TRUE(w);
  const_cast<Wavetable&>(driver.wavetable()).loadSamples(w);
  EXPECT_EQ(w->signal.samples, (std::vector<double>{0.5, 0.25}));
  EXPECT_TRUE(fs::exists(dir.path / "waves" / ".cache" / "index"));
  dir.write("waves/bad.csv", "1,2\n3\n4,5\n");
  CompileDriver second(config);
  second.loadWaveforms({(dir.path / "waves").string()});
  auto bad = second.wavetable().getWaveform("bad");
  try {
    const_cast<Wavetable&>(second.wavetable()).loadSamples(bad);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("has an inconsistent number of channels"), std::string::npos);
  }
}

// A compilation that found a file's entry notes that use in the cache's index as it ends, with the
// driver still there (the AWG module keeps its driver until the next compilation): the next one, even
// in another process, sees the entry as used after those written before it.
TEST(CompileDriverTest, ACompilationNotesTheCacheEntriesItFoundAsItEnds) {
  TempDir dir;
  dir.write("waves/a.csv", "0.5\n0.25\n");
  dir.write("waves/b.csv", "0.75\n0.125\n");
  AWGCompilerConfig config = configFor(DeviceType::FENWYSG);
  config.waveCacheSize = 1000;
  config.waveCacheDirectory = dir.path / "waves" / ".cache";
  const auto compile = [&](const std::string& source) {
    auto driver = std::make_unique<CompileDriver>(config);
    driver->loadWaveforms({(dir.path / "waves").string()});
    driver->compileString(source);
    return driver;
  };
  compile("playWave(\"a\");\n");
  compile("playWave(\"b\");\n");
  const auto uses = [&] {
    CachedParser cache(config.waveCacheSize, config.waveCacheDirectory);
    std::map<std::string, int64_t> byFile;
    for (const auto& [key, entry] : cache.index())
      byFile[fs::path(entry.source).filename().string()] = entry.accessTime;
    return byFile;
  };
  ASSERT_EQ(uses().size(), 2u);
  ASSERT_LE(uses()["a.csv"], uses()["b.csv"]);
  const auto kept = compile("playWave(\"a\");\n");
  EXPECT_GT(uses()["a.csv"], uses()["b.csv"]) << "the hit of a.csv is not in the index";
}

TEST(CompileDriverTest, PlaysOfFileWaveformsAndOfCoresWithoutWaves) {
  TempDir dir;
  std::string samples;
  for (int i = 0; i < 32; ++i) samples += "0.5\n";
  dir.write("waves/w.csv", samples);
  AWGCompilerConfig config = configFor(DeviceType::FENWYSG);
  CompileDriver driver(config);
  driver.loadWaveforms({(dir.path / "waves").string()});
  // A file waveform played by name has its samples read on the way.
  driver.compileString("playWave(\"w\");\nsetOscFreq(0, 1e6);\n");
  const std::string path = (dir.path / "sg.elf").string();
  driver.writeElf(path);
  ElfReader image(path);
  EXPECT_FALSE(image.getSectionBytes(".wf_w").empty());
  EXPECT_NE(image.getSectionText(".waveforms").find("\"name\":\"w\""), std::string::npos);
  EXPECT_EQ(image.getSectionWords(".nodes"), (std::vector<uint32_t>{0x91400, 2}));

  // A core of a DORVIK group that plays no waveform and may not load one itself
  // waits as long as the group's play takes.
  AWGCompilerConfig grouped = configFor(DeviceType::DORVIK);
  grouped.coreCount = 2;
  grouped.explicitLoad = false;
  CompileDriver core0(grouped);
  core0.compileString("wave w = ones(64);\nplayWave(3, w);\n");
  EXPECT_NE(core0.listing().find("st R"), std::string::npos);
  EXPECT_NE(core0.listing().find(", 30\n"), std::string::npos) << core0.listing();
  core0.writeElf((dir.path / "core0.elf").string());
  EXPECT_TRUE(fs::exists(dir.path / "core0.elf"));
}

/// A compilation on a thread of its own, as the AWG module runs one: the page faults the thread took
/// (pages mapped into the process afresh) and, if it failed, what it threw with the driver's messages.
struct ThreadCompilation {
  long faults = -1;
  std::string failure;
};

ThreadCompilation compileOnAThreadOfItsOwn(DeviceType type, const std::string& program) {
  ThreadCompilation out;
  std::thread([&] {
    AWGCompilerConfig config = configFor(type);
    CompileDriver driver(config);
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    try {
      driver.compileString(program);
    } catch (const std::exception& e) {
      out.failure = e.what() + std::string(": ") + driver.messages();
    }
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    out.faults = after.ru_minflt - before.ru_minflt;
  }).join();
  return out;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEXAL_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VEXAL_SANITIZER_ALLOCATOR 1
#endif
#endif

// The AWG module compiles on a thread of its own, in a process whose heap the driver sets up as qvseq's:
// a text made anew, a little longer, at every iteration (as a function that appends to its argument
// returns it) is written into memory the heap keeps rather than into pages mapped afresh each time. (The
// heap's settings hold for the whole process, which is fresh for each test: its first long texts show it.)
TEST(CompileDriverTest, ATextGrownOnAThreadOfItsOwnIsWrittenIntoMemoryTheHeapKeeps) {
#ifdef VEXAL_SANITIZER_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator maps long blocks itself";
#endif
  const std::string piece(120, 'c');
  const int iterations = 8192;
  const std::string program = "string grow(string t) { return t + \"" + piece + "\"; }\nstring s = \"\";\n" +
                              "for (cvar i = 0; i < " + std::to_string(iterations) + "; i++) { s = grow(s); }\n";
  const ThreadCompilation compiled = compileOnAThreadOfItsOwn(DeviceType::FENWYSG, program);
  ASSERT_EQ(compiled.failure, "");
  // A few copies of the longest text at a time (about 900 faults); fresh pages at every iteration take
  // more than 160,000.
  const long textPages = static_cast<long>(piece.size() * iterations / 4096);
  EXPECT_LT(compiled.faults, 16 * textPages) << "the longest text takes " << textPages << " pages";
}

// A node path of megabytes written in every iteration of a loop (one the device does not have, so that
// every call fails, or one behind another core's prefix) is read where the program's value keeps it: a
// call neither copies it whole nor quotes it whole in its message, so that the compiling thread writes
// into about as many pages as the text itself takes, and the loop runs to its end within the work limit.
TEST(CompileDriverTest, ALongNodePathWrittenInALoopIsReadWhereItsValueKeepsIt) {
#ifdef VEXAL_SANITIZER_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator maps long blocks itself";
#endif
  const int doublings = 19;
  const long textBytes = 16L << doublings;  // 8 MiB
  const long textPages = textBytes / 4096;
  std::string firstCharacters;
  while (firstCharacters.size() < 100) firstCharacters += "0123456789abcdef";
  firstCharacters.resize(100);
  const std::string message =
      "node '" + firstCharacters + "... (" + std::to_string(textBytes) + " characters)' doesn't exist";
  for (const std::string prefix : {"", "/1/"}) {
    const std::string program = "string s = \"0123456789abcdef\";\nfor (cvar k = 0; k < " + std::to_string(doublings) +
                                "; k++) { s = s + s; }\ns = \"" + prefix +
                                "\" + s;\nfor (cvar i = 0; i < 100; i++) { setDouble(s, 1); }\n";
    const ThreadCompilation compiled = compileOnAThreadOfItsOwn(DeviceType::DORVIK, program);
    EXPECT_NE(compiled.failure.find("Compiler Error (line: 4): " + message), std::string::npos)
        << prefix << ": " << compiled.failure.substr(0, 600);
    EXPECT_EQ(compiled.failure.find("more work"), std::string::npos)
        << prefix << ": " << compiled.failure.substr(0, 600);
    // The text's pages and those of one copy of it (about 6,200 faults in a fresh process); a message that
    // quoted the path whole faulted in more than 50,000 within the 20 calls the work limit let through.
    EXPECT_LT(compiled.faults, 8 * textPages) << prefix << ": the text takes " << textPages << " pages";
  }
}

// A name or a text of a program that a message quotes shows by its first characters and its length, at
// the line the message belongs to, so that a message stays short whatever the program holds.
TEST(CompileDriverTest, MessagesQuoteLongNamesAndTextsByTheirFirstCharacters) {
  std::string text;
  while (text.size() < 300000) text += "0123456789abcdef";
  const std::string name = "n" + text;  // a name of the same letters
  const auto shown = [](const std::string& t) {
    return t.substr(0, 100) + "... (" + std::to_string(t.size()) + " characters)";
  };
  const std::string t = shown(text), n = shown(name);
  struct Case {
    std::string source;
    std::vector<std::string> lines;  // the messages the program must give
  };
  const Case cases[] = {
      {"string s = \"" + text + "\";\nwave w = s;\n",
       {"Compiler Error (line: 2): no waveform with the name '" + t + "' found"}},
      {"wave f(string x) {\n  return x;\n}\nwave w = f(\"" + text + "\");\n",
       {"Compiler Error (line: 2): no waveform with the name '" + t + "' found"}},
      {"wait(1);\nplayWave(\"" + text + "\");\n", {"Compiler Error (line: 2): waveform '" + t + "' does not exist"}},
      {"wait(1);\nwave w = scale(\"" + text + "\", 0.5);\n",
       {"Compiler Error (line: 2): tried to 'scale' the unknown waveform '" + t + "'"}},
      {"wait(1);\nvoid " + name + "() {}\n", {"Warning (line: 2): function 'void " + n + "()' is empty"}},
      {"wait(1);\nconst " + name + "() { const a = 1; }\n",
       {"Compiler Error (line: 2): function '" + n + "' reaches end without returning a const"}},
      {"wait(1);\nconst " + name + "(var a) { return 1; }\n",
       {"Compiler Error (line: 2): function '" + n + "' can't have a var argument with a const return value"}},
      {"void " + name + "(const a) { wait(a); }\n" + name + "();\n",
       {"Compiler Error (line: 2): function '" + n + "' not found, possible alternatives are",
        "Compiler Error (line: 2): \t" + n + "(const)"}},
      {"string " + name + " = \"x\";\n" + name + "++;\n",
       {"Compiler Error (line: 2): can't increment string value " + n}},
  };
  for (const Case& c : cases) {
    const std::string start = c.source.substr(0, 40);
    const AWGCompilerConfig config = configFor(DeviceType::DORVIK);
    CompileDriver driver(config);
    try {
      driver.compileString(c.source);
    } catch (const QVAWGCompilerException&) {
    }
    const std::string messages = driver.messages();
    for (const std::string& line : c.lines)
      EXPECT_NE(messages.find(line + "\n"), std::string::npos) << start << ": " << messages.substr(0, 600);
    EXPECT_LT(messages.size(), 1000u) << start << ": " << messages.substr(0, 600);
  }
}

}  // namespace
}  // namespace vexal::awg
