#include "foundation/utilities/DurableFolders.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace vexal {

namespace fs = std::filesystem;

void syncFolderEntries(const fs::path& folder) noexcept {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool createDirectoryDurably(const fs::path& folder, std::error_code& error) {
  if (!fs::create_directory(folder, error)) return false;
  syncFolderEntries(folder.parent_path());
  return true;
}

bool createDirectoriesDurably(const fs::path& folder, std::error_code& error) {
  // The folders missing now, the deepest first; "a/b/" names the folder "a/b".
  std::vector<fs::path> missing;
  fs::path path = folder.has_filename() ? folder : folder.parent_path();
  for (std::error_code ignored; !path.empty() && !fs::exists(path, ignored); path = path.parent_path()) {
    missing.push_back(path);
    if (path == path.parent_path()) break;
  }
  const bool made = fs::create_directories(folder, error);
  if (error) return false;
  // Each parent holds the entry of the folder below it, so that none is lost above a folder that stays.
  for (auto below = missing.rbegin(); below != missing.rend(); ++below) syncFolderEntries(below->parent_path());
  return made;
}

}  // namespace vexal
