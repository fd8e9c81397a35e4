// User folders, directory creation and the write probe, against a scratch home.
#include "foundation/Exceptions.h"
#include "foundation/utilities/FilesystemUtil.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/QVFolder.h"
#include "support/ScopedEnv.h"

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <locale>
#include <optional>
#include <stdexcept>

namespace vexal {
namespace {

namespace fs = boost::filesystem;
using test::ScopedEnv;

std::string readFile(const fs::path& file) {
  fs::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& file, const std::string& text) {
  fs::ofstream out(file);
  out << text;
}

size_t entryCount(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

/// A scratch home folder with XDG variables cleared.
class ScratchHome : public ::testing::Test {
protected:
  fs::path home = fs::temp_directory_path() / fs::unique_path("vexal-home-%%%%-%%%%");
  std::optional<ScopedEnv> homeEnv;
  ScopedEnv configEnv{"XDG_CONFIG_HOME", nullptr};
  QVFolder folder{"WebServer"};

  void SetUp() override {
    fs::create_directories(home);
    homeEnv.emplace("HOME", home.c_str());
  }
  void TearDown() override { fs::remove_all(home); }

  void writeUserDirs(const fs::path& configFolder, const std::string& text) {
    fs::create_directories(configFolder);
    writeFile(configFolder / "user-dirs.dirs", text);
  }
};

TEST_F(ScratchHome, DocumentsDefaultsToHomeDocumentsAndIsCreated) {
  EXPECT_EQ(folder.getQVFolder(QVFolder::DirectoryType::UserData), (home / "Documents").string());
  EXPECT_TRUE(fs::is_directory(home / "Documents"));
}

TEST_F(ScratchHome, DocumentsComesFromTheUserDirsFile) {
  struct Case {
    std::string line;
    fs::path expected;
  };
  const fs::path absolute = home / "elsewhere" / "Docs";
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", home / "Papers"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"" + absolute.string() + "\"\n", absolute},
      {"XDG_DOCUMENTS_DIR=\"relative/Docs\"\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=$HOME/Unquoted\n", home / "Documents"},
      {"#XDG_DOCUMENTS_DIR=\"$HOME/Commented\"\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"\"\n", home / "My \"Files\""},
  };
  for (const Case& c : cases) {
    writeUserDirs(home / ".config", c.line);
    EXPECT_EQ(folder.getQVFolder(QVFolder::DirectoryType::UserData), c.expected.string()) << c.line;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.line;
  }
}

TEST_F(ScratchHome, ConfigHomeMovesBothSettingsAndTheUserDirsFile) {
  const fs::path config = home / "cfg";
  ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  writeUserDirs(config, "XDG_DOCUMENTS_DIR=\"$HOME/FromCfg\"\n");
  EXPECT_EQ(folder.getQVFolder(QVFolder::DirectoryType::UserData), (home / "FromCfg").string());
  EXPECT_EQ(folder.getQVFolder(QVFolder::DirectoryType::UserSettings), config.string());
}

TEST_F(ScratchHome, SettingsDefaultToDotConfigAndRelativeConfigHomeIsIgnored) {
  ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");
  EXPECT_EQ(folder.getQVFolder(QVFolder::DirectoryType::UserSettings), (home / ".config").string());
  EXPECT_TRUE(fs::is_directory(home / ".config"));
}

TEST_F(ScratchHome, FoldersThatCannotBeCreatedAreReported) {
  ScopedEnv badHome("HOME", "/proc/vexal-no-such-home");
  for (const auto& [type, message] :
       {std::pair{QVFolder::DirectoryType::UserData,
                  "Could not identify/create the user data directory or directory is not accessible."},
        std::pair{QVFolder::DirectoryType::UserSettings,
                  "Could not identify/create the user setting directory or directory is not accessible."}}) {
    try {
      folder.getQVFolder(type);
      FAIL() << message;
    } catch (const QVException& e) {
      EXPECT_STREQ(e.what(), message);
      EXPECT_EQ(e.errorCode(), 0x8000);
    }
  }
}

TEST(QVFolderTest, ExecutableTypesGiveTheParentOfTheExecutablesFolder) {
  const QVFolder folder("WebServer");
  const std::string expected = fs::path(platform::executablePath()).parent_path().parent_path().string();
  EXPECT_EQ(folder.getQVFolder(QVFolder::DirectoryType::ExecutableParent), expected);
  EXPECT_EQ(folder.getQVFolder(QVFolder::DirectoryType::ExecutableParentAlias), expected);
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
  for (const Case& c : {Case{"/home/u/Documents", "", "/home/u/Documents/Tessaline/Quorvel/WebServer"},
                        Case{"/home/u/Documents", "setting", "/home/u/Documents/Tessaline/Quorvel/WebServer/setting"},
                        Case{"/data", "", "/data/Quorvel/WebServer"},
                        Case{"/settings", "x", "/settings/Quorvel/WebServer/x"},
                        Case{"/data/x", "", "/data/x/Tessaline/Quorvel/WebServer"}}) {
    EXPECT_EQ(folder.composePath(c.base, c.extra).string(), c.expected) << c.base;
  }
}

class MakeDirectoriesTest : public ::testing::Test {
protected:
  fs::path root = fs::temp_directory_path() / fs::unique_path("vexal-dirs-%%%%-%%%%");
  void SetUp() override { fs::create_directories(root); }
  void TearDown() override { fs::remove_all(root); }
};

TEST_F(MakeDirectoriesTest, CreatesParentsAndLeavesNoProbeBehind) {
  const fs::path nested = root / "a" / "b" / "c";
  makeDirectories(nested);
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(entryCount(nested), 0u);
  makeDirectories(nested); // existing and writable: nothing happens
  EXPECT_EQ(entryCount(nested), 0u);
}

TEST_F(MakeDirectoriesTest, ProbeNeverTouchesAnExistingInfoFile) {
  writeFile(root / "Info.txt", "user notes");
  makeDirectories(root);
  EXPECT_EQ(readFile(root / "Info.txt"), "user notes");
  EXPECT_EQ(entryCount(root), 1u);
  EXPECT_TRUE(canCreateFile(root / "Info.txt"));
  EXPECT_EQ(readFile(root / "Info.txt"), "user notes");
}

TEST_F(MakeDirectoriesTest, CreationFailureQuotesThePath) {
  writeFile(root / "plain&\"file", "x");
  const fs::path below = root / "plain&\"file" / "sub";
  try {
    makeDirectories(below);
    FAIL() << "created a directory below a file";
  } catch (const QVException& e) {
    const std::string quoted = "\"" + root.string() + "/plain&&&\"file/sub\"";
    EXPECT_EQ(quotedPath(below), quoted);
    EXPECT_EQ(std::string(e.what()).rfind("Could not create directory '" + quoted + "'. ", 0), 0u) << e.what();
    EXPECT_GT(std::string(e.what()).size(), ("Could not create directory '" + quoted + "'. ").size());
    EXPECT_EQ(e.errorCode(), 0x8011);
  }
}

TEST_F(MakeDirectoriesTest, UnwritableDirectoryIsReported) {
  // Even root cannot create files in /proc.
  try {
    makeDirectories("/proc");
    FAIL() << "probe succeeded in /proc";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Could not access directory '\"/proc\"'.");
    EXPECT_EQ(e.errorCode(), 0x8011);
  }
  EXPECT_FALSE(canCreateFile("/proc/Info.txt"));
}

TEST_F(MakeDirectoriesTest, ReadXmlParsesOrNamesTheMissingFile) {
  writeFile(root / "doc.xml", "<root>  <a>  one   two </a></root>");
  const auto tree = readXml(root / "doc.xml", boost::property_tree::xml_parser::trim_whitespace);
  EXPECT_EQ(tree.get<std::string>("root.a"), "one two");
  try {
    readXml(root / "missing.xml", 0);
    FAIL() << "no exception for a missing file";
  } catch (const QVException& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open file '" + (root / "missing.xml").string() + "' for reading.");
  }
  writeFile(root / "bad.xml", "<root><a></root>");
  EXPECT_THROW(readXml(root / "bad.xml", 0), boost::property_tree::xml_parser_error);
}

TEST(Utf8PathLocaleTest, WidePathsConvertToUtf8) {
  try {
    std::locale user("");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "the environment names a locale this system does not have";
  }
  initUtf8PathLocale();
  initUtf8PathLocale();
  EXPECT_EQ(fs::path(L"/tmp/\u00fc\u20ac").string(), "/tmp/\xc3\xbc\xe2\x82\xac");
  EXPECT_EQ(fs::path("/tmp/\xc3\xbc").wstring(), L"/tmp/\u00fc");
}

TEST(Utf8PathLocaleDeathTest, MissingUserLocaleDoesNotFailTheCaller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("LC_ALL", "xx_NOWHERE.NONE", 1);
        initUtf8PathLocale();
        std::exit(fs::path("/tmp/plain").string() == "/tmp/plain" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vexal
