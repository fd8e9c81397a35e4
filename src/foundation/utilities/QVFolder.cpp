// User folders of the suite, directory creation and the write probe.
#include "foundation/utilities/QVFolder.h"

#include "foundation/Exceptions.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/DurableFolders.h"
#include "qvAPIResult.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <stdlib.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vexal {

namespace {

// Passed with both failures of makeDirectories; the exceptions thrown by getQVFolder are built
// from a message alone.
constexpr int32_t kDirectoryErrorCode = QV_ERROR_FILE;

}  // namespace

QVFolder::QVFolder(std::string applicationFolder) : applicationFolder_(std::move(applicationFolder)) {}

std::string QVFolder::getQVFolder(DirectoryType type) const {
  switch (type) {
  case DirectoryType::UserData:
    if (const auto folder = platform::documentsFolder()) {
      return *folder;
    }
    VEXAL_THROW(QVException("Could not identify/create the user data directory or directory is not accessible."));
  case DirectoryType::UserSettings:
    if (const auto folder = platform::roamingAppDataFolder()) {
      return *folder;
    }
    VEXAL_THROW(QVException("Could not identify/create the user setting directory or directory is not accessible."));
  case DirectoryType::ExecutableParent:
  case DirectoryType::ExecutableParentAlias:
    // The first parent_path drops the executable's name and the second its folder:
    // /opt/suite/bin/tool gives /opt/suite.
    return std::filesystem::path(platform::executablePath()).parent_path().parent_path().string();
  }
  // Every enumerator returns or throws above, so only an integer cast to the enum without a
  // matching enumerator gets here.
  BOOST_THROW_EXCEPTION(std::runtime_error("Unknown directory type."));
}

std::filesystem::path QVFolder::composePath(const std::string& base, const std::string& extra) const {
  std::filesystem::path result(base);
  // The bases are compared as exact text, so "/data/" still gets the maker level. For the
  // application "WebServer", "/data" and "setting" give /data/Quorvel/WebServer/setting.
  if (base != "/data" && base != "/settings") {
    result /= "Tessaline";
  }
  result /= "Quorvel";
  result /= applicationFolder_;
  if (!extra.empty()) {
    // An absolute extra would replace everything composed so far, as the path operator defines it,
    // so extra has to be relative.
    result /= extra;
  }
  return result;
}

std::string getDefaultSettingsDirectory() {
  const QVFolder folder("WebServer");
  return folder.composePath(folder.getQVFolder(QVFolder::DirectoryType::UserSettings), "setting").string();
}

std::string quotedPath(const std::filesystem::path& path) {
  std::string quoted = "\"";
  for (const char c : path.string()) {
    // The path a&"b comes out as "a&&&"b": the ampersand is doubled and the quote gets one before
    // it.
    if (c == '"' || c == '&') {
      quoted += '&';
    }
    quoted += c;
  }
  return quoted + "\"";
}

// Creation comes first because the probe needs the folder to exist; the probe then catches a
// folder that is there but takes no new file.
void makeDirectories(const std::filesystem::path& folder) {
  std::error_code error;
  createDirectoriesDurably(folder, error);
  if (error) {
    VEXAL_THROW(
        QVException("Could not create directory '" + folder.string() + "'. " + error.message(), kDirectoryErrorCode));
  }
  // The system's reason tells a full disk, a file system out of inodes and a missing permission apart.
  if (const std::error_code probe = fileCreationError(folder / "Info.txt")) {
    VEXAL_THROW(
        QVException("Could not access directory '" + folder.string() + "'. " + probe.message(), kDirectoryErrorCode));
  }
}

std::error_code fileCreationError(const std::filesystem::path& file) {
  // mkostemp creates a name that did not exist (O_EXCL), so the probe can only ever remove its own file.
  std::string name = file.string() + ".XXXXXX";
  // mkostemp overwrites the six X in name itself, so the buffer must be writable, and unlink below
  // gets the name that was really created.
  const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) {
    return {errno, std::generic_category()};
  }
  ::close(descriptor);
  ::unlink(name.c_str());
  return {};
}

bool canCreateFile(const std::filesystem::path& file) { return !fileCreationError(file); }

}  // namespace vexal
