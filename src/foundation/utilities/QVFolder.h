// The per-user data and settings folders of the suite and the folders of its applications below them.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace vexal {

/// Finds the user's documents and settings folders and composes the folder of one application of the
/// suite below them (maker folder, product folder, application folder, optional sub-folder).
class QVFolder {
 public:
  enum class DirectoryType : int {
    UserData = 0,               ///< the user's documents folder, created if missing
    UserSettings = 1,           ///< the user's roaming settings folder, created if missing
    ExecutableParent = 2,       ///< the parent of the folder that holds the executable
    ExecutableParentAlias = 3,  ///< the same as ExecutableParent
  };

  explicit QVFolder(std::string applicationFolder);

  /// The folder of the given kind as a narrow path text.
  std::string getQVFolder(DirectoryType type) const;

  /// base/Tessaline/Quorvel/<application>/<extra>; the bases "/data" and "/settings" get no maker
  /// level and an empty extra adds no level.
  std::filesystem::path composePath(const std::string& base, const std::string& extra) const;

 private:
  std::string applicationFolder_;
};

/// The suite's per-user settings folder of its "WebServer" application with the folder "setting" below
/// it, as a narrow path text: where user compensation files and device settings are kept. Throws like
/// `QVFolder::getQVFolder` when the user's settings folder cannot be found.
std::string getDefaultSettingsDirectory();

/// Creates the folder with its parents, each entered on the disk in its parent (`createDirectoriesDurably`),
/// and proves that a file can be created in it; throws
/// `QVException` 0x8011 when either fails ("Could not create directory '<path>'. <reason>" or "Could not
/// access directory '<path>'. <reason>", the path as it is, inside the message's single quotes, and the
/// system's reason).
void makeDirectories(const std::filesystem::path& folder);

/// Why no file can be created next to the given file, or no error when one can. The probe uses a fresh,
/// exclusively created name (the file's name with a random suffix), so an existing file is never truncated
/// or removed.
std::error_code fileCreationError(const std::filesystem::path& file);

/// True when a file can be created next to the given file (`fileCreationError` finds none).
bool canCreateFile(const std::filesystem::path& file);

/// The path inside double quotes, with "&" written before every double quote and "&" of the path.
std::string quotedPath(const std::filesystem::path& path);

}  // namespace vexal
