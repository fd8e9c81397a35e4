// Reading settings files that are no settings files: paths to what is no regular file, and documents of
// more elements than a file of their size carries. (That the reader makes the documents the property
// tree's own XML reader makes is checked by the reader's fuzz target on every input.)
#include <gtest/gtest.h>

#include <boost/property_tree/xml_parser.hpp>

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

/// A settings document of one device whose nodes are `count` times `element`.
std::string deviceWithNodes(size_t count, const std::string& element) {
  std::string text = R"(<settings><deviceSettings deviceSerial="dev1"><options/><nodes>)";
  text.reserve(text.size() + count * element.size() + 64);
  for (size_t k = 0; k < count; ++k) text += element;
  return text + "</nodes></deviceSettings></settings>";
}

TEST(SettingsFileReading, ADocumentOfMoreElementsThanAFileOfItsSizeHoldsIsRefused) {
  // Each element takes some 300 bytes in the tree whatever its size: 200,000 empty ones in 0.8 MB of
  // text are more than the tree of a file of that size may take; as many elements with their texts, as
  // the writer makes them, are read.
  TempDirectory folder;
  const auto dense = folder.path() / "dense.xml";
  const std::string denseText = deviceWithNodes(200'000, "<a/>");
  writeFile(dense, denseText);
  EXPECT_EQ(test::thrownText<boost::property_tree::xml_parser_error>([&] { readSettingsXml(dense); }),
            dense.string() + ": too many elements for a settings file of " + std::to_string(denseText.size()) +
                " bytes");
  EXPECT_EQ(test::thrownText<QVException>([&] { readSettingsFile(dense); }),
            "Settings file " + dense.string() + " cannot be read: " + dense.string() +
                ": too many elements for a settings file of " + std::to_string(denseText.size()) + " bytes");

  const auto written = folder.path() / "written.xml";
  writeFile(written, deviceWithNodes(200'000, "\n        <timeconstant>0.0010000000000000002</timeconstant>"));
  const SettingsTree document = readSettingsXml(written);
  EXPECT_EQ(document.get_child("settings.deviceSettings.nodes").size(), 200'000u);
  EXPECT_EQ(document.get<std::string>("settings.deviceSettings.nodes.timeconstant"), "0.0010000000000000002");
}

}  // namespace
}  // namespace vexal
