// Golden programs: each program under golden/ compiled as qvseq compiles it,
// its tree and listings (the optimised program and the evaluated one before
// optimisation) compared line by line with the expected texts beside it.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/driver/CompileDriver.h"
#include "awg/eval/Compiler.h"
#include "awg/eval/ProgramListing.h"
#include "awg/parser/Parser.h"
#include "awg/support/SequencerMachine.h"
#include "awg/waveforms/Wavetable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace vexal::awg {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Compares line by line and names the first differing line.
void expectSameLines(const std::string& actual, const std::string& expected, const fs::path& file) {
  auto a = lines(actual), e = lines(expected);
  for (size_t i = 0; i < std::max(a.size(), e.size()); ++i) {
    std::string got = i < a.size() ? a[i] : "<missing>";
    std::string want = i < e.size() ? e[i] : "<missing>";
    if (got != want) {
      ADD_FAILURE() << file.filename() << " line " << i + 1 << "\n  expected: " << want << "\n  actual:   " << got
                    << "\nwhole output:\n"
                    << actual;
      return;
    }
  }
}

std::string treeText(const std::string& source) {
  auto outcome =
      parseProgram(source, [](int line, const std::string& text) { ADD_FAILURE() << "line " << line << ": " << text; });
  std::ostringstream out;
  if (outcome.root()) printTree(out, outcome.root(), "");
  return out.str();
}

/// What `qvseq --nodes` prints (its two streams one after the other): what
/// the assembler reports, the listing with nodes, the failure and the messages, compiled as the tool
/// does, through the compile driver with the family's memory layout;
/// `optimizerOptions` 0 keeps the program as the evaluation left it.
std::string listingText(const std::string& source, DeviceType type, uint64_t optimizerOptions) {
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(type);
  config.useFamilyLayout();
  config.waveCacheSize = 0;
  config.optimizerOptions = optimizerOptions;
  CompileDriver driver(config);
  std::ostringstream out;
  std::string failure;
  // The assembler writes its errors to the standard output too.
  ::testing::internal::CaptureStdout();
  try {
    driver.compileString(source);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  out << ::testing::internal::GetCapturedStdout();
  const Compiler& compiler = driver.compiler();
  if (!compiler.program().empty()) printProgramListing(out, compiler.program(), compiler.texts(), true);
  if (!failure.empty()) out << "qvseq: " << failure << "\n";
  out << driver.messages();
  return out.str();
}

TEST(GoldenTest, ProgramsMatchTheirExpectedTexts) {
  const fs::path root = VEXAL_AWG_GOLDEN_DIR;
  size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().extension() != ".seq") continue;
    const std::string stem = entry.path().stem().string();
    const std::string source = readFile(entry.path());
    for (const auto& expected : fs::directory_iterator(root)) {
      const std::string name = expected.path().filename().string();
      if (name == stem + ".tree") {
        expectSameLines(treeText(source), readFile(expected.path()), expected.path());
        ++compared;
      } else if (name.rfind(stem + ".", 0) == 0 && expected.path().extension() == ".listing") {
        // <stem>.<DEVICE>.listing is the optimised program, <stem>.<DEVICE>.evaluated.listing
        // the program before optimisation.
        std::string device = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - 8);
        const std::string evaluatedSuffix = ".evaluated";
        const bool evaluated =
            device.size() > evaluatedSuffix.size() &&
            device.compare(device.size() - evaluatedSuffix.size(), std::string::npos, evaluatedSuffix) == 0;
        if (evaluated) device.resize(device.size() - evaluatedSuffix.size());
        const std::optional<DeviceType> type = awgDeviceTypeFromName(device);
        EXPECT_TRUE(type) << "unknown device type in " << name;
        if (type)
          expectSameLines(listingText(source, *type, evaluated ? 0 : 255), readFile(expected.path()), expected.path());
        ++compared;
      }
    }
  }
  EXPECT_GE(compared, 10u);
}

// The golden programs, run on the register model, leave the values their
// source computes, optimised or not.
TEST(GoldenTest, ProgramsComputeTheirResults) {
  struct Case {
    const char* file;
    int reg;
    int32_t value;
  };
  const Case cases[] = {
      {"operators.seq", 2, 20},    // y = c << 2 with c = 4 + 16 % 3
      {"loops.seq", 1, 20},        // x after every loop
      {"conditionals.seq", 2, 6},  // y of the constant switch
      {"functions.seq", 1, 12},    // out = (a + 1) * 3 with a = 3
  };
  for (DeviceType type : {DeviceType::BRALOLI, DeviceType::FENWYSG}) {
    for (uint64_t options : {255u, 0u}) {
      for (const auto& c : cases) {
        AWGCompilerConfig config = AWGCompilerConfig::forDevice(type);
        config.optimizerOptions = options;
        DeviceConstants constants = getDeviceConstants(type);
        Compiler compiler(config, constants, nullptr);
        compiler.compile(readFile(fs::path(VEXAL_AWG_GOLDEN_DIR) / c.file));
        testing::SequencerMachine machine;
        machine.run(compiler.program());
        EXPECT_EQ(machine.reg(c.reg), c.value) << c.file << " optimizer options " << options;
      }
    }
  }
}

}  // namespace
}  // namespace vexal::awg
