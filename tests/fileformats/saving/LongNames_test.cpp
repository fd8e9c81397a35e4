// Every file writer with final names as long as the system takes: the temporary name a file is written
// under first must fit the system's limit as well.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fileformats/common/SaveTemplate.h"
#include "fileformats/saving/EveryWriter.h"
#include "settingsfile/SettingsDocument.h"
#include "support/ScopedEnv.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;

/// A writer that writes its files into a folder with `stem` in their names.
struct NamedWriter {
  std::string name;
  std::function<void(const fs::path& folder, const std::string& stem)> write;
};

void PrintTo(const NamedWriter& writer, std::ostream* out) { *out << writer.name; }

std::vector<NamedWriter> everyWriter() {
  std::vector<NamedWriter> writers;
  // The stem names the save and the node: it is in the name of the save folder and of every data file.
  // MAT files keep their whole path within 260 characters, the classic path limit of the programs that
  // read them, so their names never come near the system's limit of a name.
  for (const testing::Writer& writer : testing::kEveryWriter) {
    if (std::string(writer.name) == "MAT") continue;
    writers.push_back({writer.name, [writer](const fs::path& folder, const std::string& stem) {
                         writer.write(folder.string(), stem, writer.tree(stem));
                       }});
  }
  writers.push_back({"SaveTemplate", [](const fs::path& folder, const std::string& stem) {
                       createDefaultSaveTemplate("%header%\n%row%\n", (folder / stem).string(), false);
                     }});
  writers.push_back({"Settings", [](const fs::path& folder, const std::string& stem) {
                       SettingsTree document;
                       addDeviceSettingsElement(document);
                       ptreeToFile(document, folder / stem);
                     }});
  return writers;
}

/// The length of the longest name below a folder.
size_t longestName(const fs::path& folder) {
  size_t longest = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    longest = std::max(longest, entry.path().filename().string().size());
  return longest;
}

/// The hidden names below a folder: temporary files left behind.
std::vector<std::string> hiddenNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename().string().front() == '.') names.push_back(entry.path().filename().string());
  return names;
}

class LongNames : public ::testing::TestWithParam<NamedWriter> {
 protected:
  testing::TempDirectory dir_;
  // The save templates that ZView and SXM make on first use go here.
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").c_str()};
};

TEST_P(LongNames, FilesOfTheLongestNameTheSystemTakesAreWritten) {
  const fs::path probe = dir_.path() / "probe";
  const fs::path folder = dir_.path() / "long";
  fs::create_directories(probe);
  fs::create_directories(folder);
  // The longest name of a save with a stem of one letter tells how long a stem makes it the longest
  // the system takes (255 bytes on Linux file systems).
  GetParam().write(probe, "s");
  const size_t limit = static_cast<size_t>(::pathconf(folder.c_str(), _PC_NAME_MAX));
  const std::string stem(1 + limit - longestName(probe), 's');
  try {
    GetParam().write(folder, stem);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_EQ(longestName(folder), limit);
  EXPECT_EQ(hiddenNames(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, LongNames, ::testing::ValuesIn(everyWriter()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexal
