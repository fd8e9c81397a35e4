// Choosing, preparing and tidying the directory that holds the log files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexal::logging {

/// At most this many log files of one tag are kept when file logging starts.
inline constexpr std::size_t maxKeptLogFiles = 512;

/// The temporary folder joined with "Tessaline", "Quorvel" and tag + "Log".
std::filesystem::path defaultLogDirectory(const std::string& tag);

/// Picks the directory (logPath, or the default for the tag when empty), stores its text in
/// storedDirectoryText, creates it (falling back to tag + "Log" in the initial working directory)
/// and checks that a file can be made in it. Returns an empty path when no log file can be written;
/// the reasons go to the standard error stream.
std::filesystem::path prepareLogDirectory(const std::string& tag, const std::string& logPath,
                                          std::string& storedDirectoryText);

/// True for names the file sink writes for the tag: tag + "_YYYYMMDD_NNNNN.log" (the counter may
/// grow past five digits). Never true for an empty tag.
bool isLogFileName(std::string_view tag, std::string_view fileName);

/// Deletes the oldest log files of the tag so that at most maxKeptLogFiles remain; other files in the
/// directory are never touched. Throws std::filesystem::filesystem_error on a file system error.
void removeOldLogFiles(const std::string& tag, const std::filesystem::path& directory);

}  // namespace vexal::logging
