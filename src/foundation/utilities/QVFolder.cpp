// User folders of the suite, directory creation and the write probe.
#include "foundation/utilities/QVFolder.h"

#include "foundation/Exceptions.h"
#include "foundation/platform/Platform.h"

#include <boost/filesystem/operations.hpp>

#include <stdexcept>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

namespace vexal {

namespace {

constexpr int32_t kDirectoryErrorCode = 0x8011;

} // namespace

QVFolder::QVFolder(std::string applicationFolder) : m_applicationFolder(std::move(applicationFolder)) {}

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
    VEXAL_THROW(
        QVException("Could not identify/create the user setting directory or directory is not accessible."));
  case DirectoryType::ExecutableParent:
  case DirectoryType::ExecutableParentAlias:
    return boost::filesystem::path(platform::executablePath()).parent_path().parent_path().string();
  }
  BOOST_THROW_EXCEPTION(std::runtime_error("Unknown directory type."));
}

boost::filesystem::path QVFolder::composePath(const std::string& base, const std::string& extra) const {
  boost::filesystem::path result(base);
  if (base != "/data" && base != "/settings") {
    result /= "Tessaline";
  }
  result /= "Quorvel";
  result /= m_applicationFolder;
  if (!extra.empty()) {
    result /= extra;
  }
  return result;
}

std::string quotedPath(const boost::filesystem::path& path) {
  std::string quoted = "\"";
  for (const char c : path.string()) {
    if (c == '"' || c == '&') {
      quoted += '&';
    }
    quoted += c;
  }
  return quoted + "\"";
}

void makeDirectories(const boost::filesystem::path& folder) {
  boost::system::error_code error;
  boost::filesystem::create_directories(folder, error);
  if (error) {
    VEXAL_THROW(QVException("Could not create directory '" + quotedPath(folder) + "'. " + error.message(),
                            kDirectoryErrorCode));
  }
  if (!canCreateFile(folder / "Info.txt")) {
    VEXAL_THROW(QVException("Could not access directory '" + quotedPath(folder) + "'.", kDirectoryErrorCode));
  }
}

bool canCreateFile(const boost::filesystem::path& file) {
  // mkstemp creates a name that did not exist (O_EXCL), so the probe can only ever remove its own file.
  const std::string pattern = file.string() + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int descriptor = ::mkstemp(name.data());
  if (descriptor < 0) {
    return false;
  }
  ::close(descriptor);
  boost::filesystem::remove(boost::filesystem::path(name.data()));
  return true;
}

} // namespace vexal
