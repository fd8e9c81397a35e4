/*
 * Chooses where log files go, makes sure that place can be written, and keeps the number of old
 * files bounded. A directory is prepared first: the requested or default path, then a folder in
 * the initial working directory if creation fails, then a probe file in whichever was made.
 * Tidying is a separate step on a directory that already exists, and it recognises log files
 * purely by their name. Preparation reports trouble through an empty path and standard error,
 * while tidying lets file system exceptions reach the caller.
 */
#include "foundation/logging/LogDirectory.h"

#include "foundation/platform/Platform.h"
#include "foundation/utilities/QVFolder.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <system_error>
#include <utility>
#include <vector>

namespace vexal::logging {
namespace fs = std::filesystem;
namespace {

// The working directory the process started in; the fallback for log files when the chosen
// directory cannot be created.
const fs::path initialWorkingDirectory = [] {
  // This runs during static initialisation, where an escaping exception would end the process; on
  // an error the path is simply empty.
  std::error_code error;
  return fs::current_path(error);
}();

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

fs::path defaultLogDirectory(const std::string& tag) {
  return fs::path(::vexal::platform::temporaryFolder()) / "Tessaline" / "Quorvel" / (tag + "Log");
}

fs::path prepareLogDirectory(const std::string& tag, const std::string& logPath, std::string& storedDirectoryText) {
  fs::path directory(logPath);
  if (directory.empty()) {
    directory = defaultLogDirectory(tag);
  }
  // Stored before anything is created, so it keeps the chosen directory even when the fallback
  // below is used.
  storedDirectoryText = directory.string();

  std::error_code error;
  fs::create_directories(directory, error);
  if (error) {
    std::cerr << "Warning: Could not create directory '" << quotedPath(directory)
              << "'. Will try to log into the local directory.\n";
    directory = initialWorkingDirectory / (tag + "Log");
    error.clear();
    // A single level is enough, since the parent is the working directory itself. A folder that
    // already exists is no error.
    fs::create_directory(directory, error);
    if (error) {
      std::cerr << "Warning: Could not get create directory '" << quotedPath(directory)
                << "'. Will not be able to create the log file.\n";
      return {};
    }
  }

  // An existing directory passes the creation step even if this process may not write there, so
  // only a trial file settles it.
  if (!canCreateFile(directory / (tag + "Log.probe"))) {
    std::cerr << "Warning: Could not access directory '" << quotedPath(directory)
              << "'. Will not be able to create the log file.\n";
    return {};
  }
  return directory;
}

bool isLogFileName(std::string_view tag, std::string_view fileName) {
  // tag _ YYYYMMDD _ NNNNN .log
  constexpr std::string_view extension = ".log";
  // The length test also makes the fixed indexes below valid. For tag "app" the minimum is
  // 3+1+8+1+5+4 = 22, exactly the length of "app_20240131_00042.log"; the rest is then
  // "_20240131_00042", with underscores at 0 and 9.
  if (tag.empty() || fileName.size() < tag.size() + 1 + 8 + 1 + 5 + extension.size() || !fileName.starts_with(tag) ||
      !fileName.ends_with(extension)) {
    return false;
  }
  std::string_view rest = fileName.substr(tag.size());
  rest.remove_suffix(extension.size());
  return rest[0] == '_' && allDigits(rest.substr(1, 8)) && rest[9] == '_' && allDigits(rest.substr(10));
}

void removeOldLogFiles(const std::string& tag, const fs::path& directory) {
  std::vector<std::pair<fs::path, fs::file_time_type>> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file() && isLogFileName(tag, entry.path().filename().string())) {
      files.emplace_back(entry.path(), entry.last_write_time());
    }
  }
  if (files.size() <= maxKeptLogFiles) {
    return;
  }
  // Whole seconds, newest first: files written within the same second count as equally old.
  const auto seconds = [](fs::file_time_type time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
  };
  // Only the order by age matters here; which of several equally old files lands beyond the limit
  // is unspecified.
  std::sort(files.begin(), files.end(),
            [&seconds](const auto& a, const auto& b) { return seconds(a.second) > seconds(b.second); });
  for (std::size_t i = maxKeptLogFiles; i < files.size(); ++i) {
    fs::remove(files[i].first);
  }
}

}  // namespace vexal::logging
