// User folders, directory creation and the write probe, against a scratch home.
#include "foundation/Exceptions.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/FilesystemUtil.h"
#include "foundation/utilities/QVFolder.h"
#include "support/ScopedEnv.h"
#include "support/TempDirectory.h"
#include "support/ThrownText.h"

#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

namespace vexal {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using vexal::testing::readFile;
using vexal::testing::TempDirectory;
using vexal::testing::writeFile;

// Counts direct entries only, without descending. The iterator leaves out "." and "..", so an
// empty folder gives 0, and it throws if the folder does not exist.
size_t entryCount(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

/// A scratch home folder with XDG variables cleared.
class ScratchHome : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so `scratch_` must stand before `home_`, which
  // reads its path.
  vexal::testing::TempDirectory scratch_{"vexal-home"};
  fs::path home_ = scratch_.path();
  // Optional because HOME is set in SetUp rather than during construction.
  std::optional<ScopedEnv> homeEnv_;
  ScopedEnv configEnv_{"XDG_CONFIG_HOME", nullptr};
  QVFolder folder_{"WebServer"};

  void SetUp() override { homeEnv_.emplace("HOME", home_.c_str()); }

  void writeUserDirs(const fs::path& configFolder, const std::string& text) {
    fs::create_directories(configFolder);
    writeFile(configFolder / "user-dirs.dirs", text);
  }
};

TEST_F(ScratchHome, DocumentsDefaultsToHomeDocumentsAndIsCreated) {
  // The call creates the folder as well as naming it, which the next check relies on.
  EXPECT_EQ(folder_.getQVFolder(QVFolder::DirectoryType::UserData), (home_ / "Documents").string());
  EXPECT_TRUE(fs::is_directory(home_ / "Documents"));
}

TEST_F(ScratchHome, DocumentsComesFromTheUserDirsFile) {
  struct Case {
    std::string line;
    fs::path expected;
  };
  const fs::path absolute = home_ / "elsewhere" / "Docs";
  // A value counts only if it is quoted and either absolute or begins with "$HOME/"; "$HOMEWORK/x"
  // shows that the variable name must end at the slash. Blanks before the key are allowed and
  // commented lines are skipped. Other rows fall back to Documents in the home folder. Backslash
  // escapes are undone, so My \"Files\" in the file names a folder with plain quotes.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", home_ / "Papers"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"" + absolute.string() + "\"\n", absolute},
      {"XDG_DOCUMENTS_DIR=\"relative/Docs\"\n", home_ / "Documents"},
      {"XDG_DOCUMENTS_DIR=$HOME/Unquoted\n", home_ / "Documents"},
      {"#XDG_DOCUMENTS_DIR=\"$HOME/Commented\"\n", home_ / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", home_ / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"\"\n", home_ / "My \"Files\""},
  };
  // One `folder_` serves all rows while the file is rewritten, so the setting has to be read again
  // on each call; a cached result would fail from the second row on.
  for (const Case& c : cases) {
    writeUserDirs(home_ / ".config", c.line);
    EXPECT_EQ(folder_.getQVFolder(QVFolder::DirectoryType::UserData), c.expected.string()) << c.line;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.line;
  }
}

TEST_F(ScratchHome, ConfigHomeMovesBothSettingsAndTheUserDirsFile) {
  const fs::path config = home_ / "cfg";
  // Overrides the cleared variable for this test only. The local object is destroyed before the
  // fixture's members, so the two changes nest.
  ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  writeUserDirs(config, "XDG_DOCUMENTS_DIR=\"$HOME/FromCfg\"\n");
  EXPECT_EQ(folder_.getQVFolder(QVFolder::DirectoryType::UserData), (home_ / "FromCfg").string());
  EXPECT_EQ(folder_.getQVFolder(QVFolder::DirectoryType::UserSettings), config.string());
}

TEST_F(ScratchHome, DefaultSettingsDirectoryIsBelowTheUsersSettings) {
  const fs::path config = home_ / "cfg";
  ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  EXPECT_EQ(getDefaultSettingsDirectory(), (config / "Tessaline" / "Quorvel" / "WebServer" / "setting").string());
}

TEST_F(ScratchHome, SettingsDefaultToDotConfigAndRelativeConfigHomeIsIgnored) {
  // The XDG convention allows only absolute paths in this variable, so a relative one is treated
  // as if it were unset.
  ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");
  EXPECT_EQ(folder_.getQVFolder(QVFolder::DirectoryType::UserSettings), (home_ / ".config").string());
  EXPECT_TRUE(fs::is_directory(home_ / ".config"));
}

TEST_F(ScratchHome, FoldersThatCannotBeCreatedAreReported) {
  // New entries cannot be made in /proc even by root, so creation fails whichever user runs the
  // tests.
  ScopedEnv badHome("HOME", "/proc/vexal-no-such-home");
  for (const auto& [type, message] :
       {std::pair{QVFolder::DirectoryType::UserData,
                  "Could not identify/create the user data directory or directory is not accessible."},
        std::pair{QVFolder::DirectoryType::UserSettings,
                  "Could not identify/create the user setting directory or directory is not accessible."}}) {
    try {
      folder_.getQVFolder(type);
      FAIL() << message;
    } catch (const QVException& e) {
      EXPECT_STREQ(e.what(), message);
      // The code is 0x8000 here, unlike the 0x8011 that makeDirectories reports for its own
      // failures in the tests below.
      EXPECT_EQ(e.errorCode(), 0x8000);
    }
  }
}

TEST(QVFolderTest, ExecutableTypesGiveTheParentOfTheExecutablesFolder) {
  const QVFolder folder("WebServer");
  // The first parent_path drops the file name and the second the folder holding it: "/x/bin/app"
  // gives "/x".
  const std::string expected = fs::path(platform::executablePath()).parent_path().parent_path().string();
  EXPECT_EQ(folder.getQVFolder(QVFolder::DirectoryType::ExecutableParent), expected);
  EXPECT_EQ(folder.getQVFolder(QVFolder::DirectoryType::ExecutableParentAlias), expected);
  // Ties the test to the name of the test binary, so renaming that target means changing this
  // line.
  EXPECT_EQ(fs::path(platform::executablePath()).filename(), "foundation_tests");
}

TEST(QVFolderTest, UnknownTypeIsAPlainStandardException) {
  const QVFolder folder("WebServer");
  try {
    folder.getQVFolder(static_cast<QVFolder::DirectoryType>(4));
    FAIL() << "type 4 accepted";
  } catch (const QVException&) {
    FAIL() << "must not be a library exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unknown directory type.");
  }
}

TEST(QVFolderTest, ComposePathAddsMakerProductAndApplication) {
  const QVFolder folder("WebServer");
  struct Case {
    const char* base;
    const char* extra;
    const char* expected;
  };
  // The maker's level is left out when the base is exactly "/data" or "/settings". The whole path
  // is compared, not its beginning, so "/data/x" gets the level again. An empty extra part adds
  // neither a level nor a trailing slash.
  for (const Case& c :
       {Case{"/home/u/Documents", "", "/home/u/Documents/Tessaline/Quorvel/WebServer"},
        Case{"/home/u/Documents", "setting", "/home/u/Documents/Tessaline/Quorvel/WebServer/setting"},
        Case{"/data", "", "/data/Quorvel/WebServer"}, Case{"/settings", "x", "/settings/Quorvel/WebServer/x"},
        Case{"/data/x", "", "/data/x/Tessaline/Quorvel/WebServer"}}) {
    EXPECT_EQ(folder.composePath(c.base, c.extra).string(), c.expected) << c.base;
  }
}

class MakeDirectoriesTest : public ::testing::Test {
 protected:
  vexal::testing::TempDirectory scratch_{"vexal-dirs"};
  fs::path root_ = scratch_.path();
};

TEST_F(MakeDirectoriesTest, CreatesParentsAndLeavesNoProbeBehind) {
  const fs::path nested = root_ / "a" / "b" / "c";
  makeDirectories(nested);
  EXPECT_TRUE(fs::is_directory(nested));
  // Writability is tested by creating a file, so an empty folder afterwards shows that the probe
  // file was removed.
  EXPECT_EQ(entryCount(nested), 0u);
  makeDirectories(nested);  // existing and writable: nothing happens
  EXPECT_EQ(entryCount(nested), 0u);
}

TEST_F(MakeDirectoriesTest, ProbeNeverTouchesAnExistingInfoFile) {
  writeFile(root_ / "Info.txt", "user notes");
  makeDirectories(root_);
  EXPECT_EQ(readFile(root_ / "Info.txt"), "user notes");
  EXPECT_EQ(entryCount(root_), 1u);
  // An existing file counts as creatable, and the test must not truncate it, which the next read
  // confirms.
  EXPECT_TRUE(canCreateFile(root_ / "Info.txt"));
  EXPECT_EQ(readFile(root_ / "Info.txt"), "user notes");
}

TEST_F(MakeDirectoriesTest, CreationFailureNamesThePathOnceQuoted) {
  // A regular file used as a parent makes the creation fail for any user, including root, for whom
  // a permission bit would not be enough.
  writeFile(root_ / "plain&\"file", "x");
  const fs::path below = root_ / "plain&\"file" / "sub";
  try {
    makeDirectories(below);
    FAIL() << "created a directory below a file";
  } catch (const QVException& e) {
    // The path appears in single quotes with its ampersand and double quote unchanged, not doubled
    // or escaped as quotedPath does.
    const std::string named = "'" + root_.string() + "/plain&\"file/sub'";
    // rfind with position 0 can only match at the very start, which makes this a prefix test. The
    // system's reason follows it and is checked only for being there, not for its wording.
    EXPECT_EQ(std::string(e.what()).rfind("Could not create directory " + named + ". ", 0), 0u) << e.what();
    EXPECT_GT(std::string(e.what()).size(), ("Could not create directory " + named + ". ").size());
    EXPECT_EQ(e.errorCode(), 0x8011);
  }
}

TEST(QuotedPathTest, EscapesQuotesAndAmpersandsWithAmpersand) {
  // The ampersand is the escape character, so it must be doubled itself; otherwise an escaped
  // quote could not be told from an ampersand followed by a quote.
  EXPECT_EQ(quotedPath("/tmp/a\"b&c"), "\"/tmp/a&\"b&&c\"");
  EXPECT_EQ(quotedPath("/tmp/plain"), "\"/tmp/plain\"");
}

TEST_F(MakeDirectoriesTest, UnwritableDirectoryIsReported) {
  // Even root cannot create files in /proc.
  try {
    // The directory exists, so nothing has to be created and only the write probe fails. That is
    // why the message speaks of access rather than creation.
    makeDirectories("/proc");
    FAIL() << "probe succeeded in /proc";
  } catch (const QVException& e) {
    // With the system's reason: no name can be made there.
    EXPECT_STREQ(e.what(), "Could not access directory '/proc'. No such file or directory");
    EXPECT_EQ(e.errorCode(), 0x8011);
  }
  EXPECT_FALSE(canCreateFile("/proc/Info.txt"));
}

TEST_F(MakeDirectoriesTest, ReadXmlParsesOrNamesTheMissingFile) {
  writeFile(root_ / "doc.xml", "<root>  <a>  one   two </a></root>");
  // This flag also reduces inner runs of blanks to one, so "  one   two " becomes "one two".
  const auto tree = readXml(root_ / "doc.xml", boost::property_tree::xml_parser::trim_whitespace);
  EXPECT_EQ(tree.get<std::string>("root.a"), "one two");
  EXPECT_EQ(test::thrownText<QVException>([&] { readXml(root_ / "missing.xml", 0); }),
            "Failed to open file '" + (root_ / "missing.xml").string() + "' for reading.");
  writeFile(root_ / "bad.xml", "<root><a></root>");
  // A file that opens but is malformed gives Boost's parser error, not the library's exception, so
  // callers have two types to handle.
  EXPECT_THROW(readXml(root_ / "bad.xml", 0), boost::property_tree::xml_parser_error);
}

TEST_F(MakeDirectoriesTest, AFileBeyondTheBoundIsNotRead) {
  // The bound itself is allowed: 1000 bytes are read and 1001 are refused.
  constexpr std::uintmax_t kBound = 1000;
  writeFile(root_ / "below", std::string(999, 'x'));
  writeFile(root_ / "at", std::string(1000, 'x'));
  writeFile(root_ / "beyond", std::string(1001, 'x'));
  const struct {
    fs::path file;
    BoundedRead outcome;
    std::size_t bytes;  // read, when read
  } cases[] = {
      {root_ / "below", BoundedRead::read, 999},
      {root_ / "at", BoundedRead::read, 1000},
      {root_ / "beyond", BoundedRead::tooLarge, 0},
      // Only regular files are read: a pipe without a writer is refused at once, not waited for.
      {"/dev/zero", BoundedRead::notRegularFile, 0},
      {root_ / "pipe", BoundedRead::notRegularFile, 0},
      {root_, BoundedRead::notRegularFile, 0},
      {root_ / "missing", BoundedRead::cannotOpen, 0},
  };
  // The table holds only paths, so the pipe can be made after it, but it must exist before the
  // loop or its row would report cannotOpen.
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    // A fresh string for each row, so text left from an earlier read cannot satisfy the
    // comparison.
    std::string text;
    EXPECT_EQ(readFileBounded(c.file, kBound, text), c.outcome);
    if (c.outcome == BoundedRead::read) {
      EXPECT_EQ(text, std::string(c.bytes, 'x'));
    }
  }
}

TEST_F(MakeDirectoriesTest, ReadXmlWithLimitsRefusesLargeAndDeepFilesNamingThem) {
  const XmlFileLimits limits{.maxBytes = 4096, .maxDepth = 8};
  // Writes the text and returns the message of the parser error that reading it raises, so the
  // size and depth limits show up as the same exception type as a syntax error.
  const auto failure = [&](const std::string& name, const std::string& text) {
    writeFile(root_ / name, text);
    return test::thrownText<boost::property_tree::xml_parser_error>([&] { readXml(root_ / name, 0, limits); });
  };
  const std::string file = (root_ / "x.xml").string();
  // Three bytes of tag and 4094 blanks make 4097, one over the limit. The element is also never
  // closed, yet the size is what gets reported, and without a line number.
  EXPECT_EQ(failure("x.xml", "<a>" + std::string(4094, ' ')), file + ": the file is larger than 4096 bytes");
  EXPECT_EQ(failure("x.xml", "<a>\n<b><b><b><b><b><b><b><b></b></b></b></b></b></b></b></b></a>"),
            file + "(2): elements nested deeper than 8 levels");
  EXPECT_EQ(failure("x.xml", "<a>\n<b>"), file + "(2): unexpected end of data");
  // The empty element counts as a level: one "a", six open "b" and the last "b" make eight,
  // exactly the limit, so the file is read.
  writeFile(root_ / "fits.xml", "<a><b><b><b><b><b><b><b/></b></b></b></b></b></b></a>");
  EXPECT_EQ(readXml(root_ / "fits.xml", 0, limits).get_child("a").size(), 1u);
}

TEST_F(MakeDirectoriesTest, Utf8PathsStayUtf8) {
  initUtf8PathLocale();
  // The second call checks that repeating the setup does no harm.
  initUtf8PathLocale();
  // These bytes lie outside ASCII, so a conversion through another narrow encoding would change or
  // refuse them.
  const std::string name = "\xc3\xbc\xe2\x82\xac";
  EXPECT_EQ(fs::path("/tmp/" + name).string(), "/tmp/" + name);
  makeDirectories(root_ / name);
  ASSERT_EQ(entryCount(root_), 1u);
  EXPECT_EQ(fs::directory_iterator(root_)->path().filename().string(), name);
}

TEST(Utf8PathLocaleDeathTest, MissingUserLocaleDoesNotFailTheCaller) {
  // In this style the child process starts the test binary afresh, so the changed LC_ALL and the
  // locale set from it do not reach the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if the setup returns and a path still converts to the same text.
  // An exception that escaped, or a changed text, would fail the expected exit code.
  EXPECT_EXIT(
      {
        ::setenv("LC_ALL", "xx_NOWHERE.NONE", 1);
        initUtf8PathLocale();
        std::exit(fs::path("/tmp/plain").string() == "/tmp/plain" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexal
