// Reading settings files that are no settings files: paths to what is no regular file.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "foundation/Exceptions.h"
#include "settingsfile/SettingsDocument.h"
#include "support/NamedPipe.h"
#include "support/TempDirectory.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using testing::NamedPipe;
using testing::resultWithoutWriter;
using testing::TempDirectory;
using testing::writeFile;

/// The failures of reading a path for a load and for a save into it.
std::pair<std::string, std::string> readFailures(const std::filesystem::path& file) {
  return {test::thrownText<QVException>([&] { readSettingsXml(file); }),
          test::thrownText<QVException>([&] { readSettingsFile(file); })};
}

TEST(SettingsFileReading, APathToWhatIsNoRegularFileIsRefusedAtOnce) {
  TempDirectory folder;
  const NamedPipe pipe(folder.path() / "pipe.xml");
  const std::filesystem::path paths[] = {pipe.path(), folder.path(), "/dev/null", "/dev/zero"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    const auto failures = resultWithoutWriter(pipe, [&] { return readFailures(path); });
    if (!failures) {
      ADD_FAILURE() << "the read waited for a writer";
      continue;
    }
    const std::string cannotOpen = "Failed to open file '" + path.string() + "' for reading.";
    EXPECT_EQ(failures->first, cannotOpen);
    EXPECT_EQ(failures->second, "Settings file " + path.string() + " cannot be read: " + cannotOpen);
  }
}

}  // namespace
}  // namespace vexal
