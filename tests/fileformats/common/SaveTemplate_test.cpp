#include "fileformats/common/SaveTemplate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/Exceptions.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;

TEST(SaveTemplate, SplitsHeaderLinesFromTheLastLine) {
  struct Case {
    std::string text;
    std::string header;
    std::string row;
  };
  const Case cases[] = {
      {"", "", ""},
      {"only\n", "", "only\n"},
      {"only", "", "only\n"},
      {"a\nb\nrow\n", "a\nb\n", "row\n"},
      {"a\nrow", "a\n", "row\n"},
      {"a\r\nrow\r\n", "a\r\n", "row\r\n"},  // the carriage return stays part of its line
      {"a\n\nrow\n", "a\n\n", "row\n"},
      {"a\n\n", "a\n", "\n"},
  };
  for (const Case& c : cases) {
    const SaveTemplate parsed = makeSaveTemplate(c.text);
    EXPECT_EQ(parsed.header, c.header) << c.text;
    EXPECT_EQ(parsed.row, c.row) << c.text;
  }
}

TEST(SaveTemplate, LoadCreatesTheDefaultOnceAndReadsTheUsersFileAfterwards) {
  testing::TempDirectory dir;
  const std::string path = dir / "deep/folder/savefile_template.txt";
  test::LogCapture log;
  const SaveTemplate first = loadSaveTemplate("h1\r\nh2\r\nrow\r\n", path, false);
  EXPECT_EQ(testing::readFile(path), "h1\r\nh2\r\nrow\r\n");
  EXPECT_EQ(first.header, "h1\r\nh2\r\n");
  EXPECT_EQ(first.row, "row\r\n");
  EXPECT_TRUE(log.contains(logging::Severity::status, "Creating default save template in " + path));

  std::ofstream(path, std::ios::trunc) << "mine";
  const SaveTemplate second = loadSaveTemplate("default\n", path, false);
  EXPECT_EQ(second.header, "");
  EXPECT_EQ(second.row, "mine\n");
  EXPECT_EQ(log.count("Creating default save template"), 1u);
}

TEST(SaveTemplate, ATemplateThatCannotBeCreatedRaisesAndLeavesNothing) {
  testing::TempDirectory dir;
  const std::string path = dir / "savefile_template.txt";
  fs::create_directories(fs::path(path) / "in the way");  // a folder where the file belongs
  try {
    createDefaultSaveTemplate("x\n", path, false);
    FAIL() << "no exception";
  } catch (const QVException& error) {
    EXPECT_STREQ(error.what(), ("Could not create default save template " + path).c_str());
  }
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SaveTemplate, AnUnreadableTemplateIsEmpty) {
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  testing::TempDirectory dir;
  const std::string unreadable = dir / "unreadable.txt";
  std::ofstream(unreadable) << "header\nrow\n";
  fs::permissions(unreadable, fs::perms::none);
  const SaveTemplate empty = loadSaveTemplate("default\n", unreadable, false);
  EXPECT_EQ(empty.header, "");
  EXPECT_EQ(empty.row, "");
}

TEST(SaveTemplate, DefaultDirectoryIsTheSuitesWebServerSettingsFolder) {
  testing::TempDirectory dir;
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  EXPECT_EQ(defaultSaveTemplateDirectory(), (dir.path() / "Tessaline" / "Quorvel" / "WebServer").string());
}

}  // namespace
}  // namespace vexal
