/*
 * Checks how a save template is split into header and row, created when absent, and read back from
 * disk. loadSaveTemplate writes the default text if the path has no file, then reads the file and
 * splits it as makeSaveTemplate does. Anything it can't read as a template must end in a
 * QVException whose text names the path and the cause. Each test that touches the disk works in
 * its own temporary directory.
 */
#include "fileformats/common/SaveTemplate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/Exceptions.h"
#include "support/LogCapture.h"
#include "support/NamedPipe.h"
#include "support/ScopedEnv.h"
#include "support/TempDirectory.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;

// The last line becomes the row and whatever precedes it the header. A final line without a line
// feed gets one, so "a\nrow" yields the header "a\n" and the row "row\n", while an empty text
// yields two empty parts.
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
  // Neither deep nor folder exists yet, so the load has to create the parent directories as well.
  const std::string path = dir / "deep/folder/savefile_template.txt";
  test::LogCapture log;
  const SaveTemplate first = loadSaveTemplate("h1\r\nh2\r\nrow\r\n", path, false);
  EXPECT_EQ(testing::readFile(path), "h1\r\nh2\r\nrow\r\n");
  EXPECT_EQ(first.header, "h1\r\nh2\r\n");
  EXPECT_EQ(first.row, "row\r\n");
  EXPECT_TRUE(log.contains(logging::Severity::status, "Creating default save template in " + path));

  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next load reads it.
  std::ofstream(path, std::ios::trunc) << "mine";
  const SaveTemplate second = loadSaveTemplate("default\n", path, false);
  EXPECT_EQ(second.header, "");
  EXPECT_EQ(second.row, "mine\n");
  // The count covers both loads: a second message would mean that the user's file had been
  // replaced by the default.
  EXPECT_EQ(log.count("Creating default save template"), 1u);
}

TEST(SaveTemplate, ATemplateThatCannotBeCreatedRaisesAndLeavesNothing) {
  testing::TempDirectory dir;
  const std::string path = dir / "savefile_template.txt";
  // The folder isn't empty, so it can be neither opened as a file nor simply replaced by one.
  fs::create_directories(fs::path(path) / "in the way");  // a folder where the file belongs
  try {
    createDefaultSaveTemplate("x\n", path, false);
    FAIL() << "no exception";
  } catch (const QVException& error) {
    EXPECT_STREQ(error.what(), ("Could not create default save template " + path).c_str());
  }
  EXPECT_TRUE(fs::is_directory(path));
  // One entry, the blocking folder itself, may remain. A second one would be a partly written file
  // left behind by the failed attempt.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SaveTemplate, ATemplateThatCannotBeOpenedOrIsEmptyIsRefused) {
  // Taken as an empty template, it would make every data file of the save empty and the save succeed.
  testing::TempDirectory dir;
  // The link points to its own name, so resolving it never ends and the system reports too many
  // levels of links.
  const std::string loop = dir / "loop.txt";
  fs::create_symlink("loop.txt", loop);
  const std::string empty = dir / "empty.txt";
  testing::writeFile(empty, "");
  const std::string blank = dir / "blank.txt";
  // Spaces, tabs and line ends alone count as empty, although the file has a size above zero.
  testing::writeFile(blank, " \r\n\t\n");
  const std::pair<std::string, std::string> cases[] = {
      {loop, "Could not read save template " + loop + ": Too many levels of symbolic links"},
      {empty, "Could not read save template " + empty + ": it is empty"},
      {blank, "Could not read save template " + blank + ": it is empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::thrownText<QVException>([&] { loadSaveTemplate("default\n", c.first, false); }), c.second);
  }
  if (::geteuid() == 0) return;  // file permissions do not bind root
  const std::string unreadable = dir / "unreadable.txt";
  std::ofstream(unreadable) << "header\nrow\n";
  fs::permissions(unreadable, fs::perms::none);
  EXPECT_EQ(test::thrownText<QVException>([&] { loadSaveTemplate("default\n", unreadable, false); }),
            "Could not read save template " + unreadable + ": Permission denied");
}

// The bound is inclusive: a file of exactly kMaxSaveTemplateBytes is read, and one byte more is
// refused. The other cases would block or never end if the load simply opened and read them.
TEST(SaveTemplate, OnlyARegularFileOfBoundedSizeIsReadAndAnyOtherIsRefusedAtOnce) {
  struct Case {
    const char* what;
    std::function<std::string(const testing::TempDirectory&, const testing::NamedPipe&)> make;  // its path
    std::string message;  // %p stands for the path; empty for a template that is read
  };
  const Case cases[] = {
      {"a template at the bound",
       [](const testing::TempDirectory& d, const testing::NamedPipe&) {
         const std::string path = d / "bound.txt";
         // Seven bytes of "header\n" and four of "\nrow" surround the filler, hence the 11 taken
         // off to land exactly on the bound.
         testing::writeFile(path, "header\n" + std::string(kMaxSaveTemplateBytes - 11, 'x') + "\nrow");
         return path;
       },
       ""},
      {"a named pipe",
       [](const testing::TempDirectory&, const testing::NamedPipe& pipe) { return pipe.path().string(); },
       "Could not read save template %p: it is not a regular file"},
      {"a folder",
       [](const testing::TempDirectory& d, const testing::NamedPipe&) {
         fs::create_directory(d / "folder.txt");
         return d / "folder.txt";
       },
       "Could not read save template %p: it is not a regular file"},
      {"a device without end",
       [](const testing::TempDirectory&, const testing::NamedPipe&) { return std::string("/dev/zero"); },
       "Could not read save template %p: it is not a regular file"},
      {"a file one byte beyond 1 MiB",
       [](const testing::TempDirectory& d, const testing::NamedPipe&) {
         const std::string path = d / "large.txt";
         testing::writeFile(path, "");
         // Growing the empty file sets its size without writing a mebibyte of content.
         fs::resize_file(path, kMaxSaveTemplateBytes + 1);
         return path;
       },
       "Could not read save template %p: it is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDirectory dir;
    const testing::NamedPipe pipe(dir.path() / "pipe.txt");
    const std::string path = c.make(dir, pipe);
    // Opening a pipe for reading normally waits for a writer, and none comes here. The load
    // therefore runs under a helper whose empty result means that it didn't return by itself.
    const auto message = testing::resultWithoutWriter(pipe, [&] {
      try {
        const SaveTemplate loaded = loadSaveTemplate("default\n", path, false);
        // An empty string stands for success, matching the empty message in the table. A wrong row
        // gives a text that shows how much was read.
        return loaded.row == "row\n" ? std::string() : "read " + std::to_string(loaded.header.size()) + " bytes";
      } catch (const QVException& error) {
        return std::string(error.what());
      }
    });
    ASSERT_TRUE(message.has_value()) << "the load waited";
    std::string expected = c.message;
    // The path is known only once the case has made its file, so it is put into the expected
    // message here.
    if (const size_t at = expected.find("%p"); at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(*message, expected);
  }
}

TEST(SaveTemplate, DefaultDirectoryIsTheSuitesWebServerSettingsFolder) {
  testing::TempDirectory dir;
  // Points the configuration root at the temporary directory, so the result doesn't depend on the
  // user's own settings.
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  EXPECT_EQ(defaultSaveTemplateDirectory(), (dir.path() / "Tessaline" / "Quorvel" / "WebServer").string());
}

}  // namespace
}  // namespace vexal
