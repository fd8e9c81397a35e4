// Folders made so that they survive a power cut: each new folder's entry is put on the disk in its parent.
#pragma once

#include <filesystem>
#include <system_error>

namespace vexal {

/// Puts the entries of `folder` on the disk (an empty path is the working folder), so that a file created or
/// renamed into it, or a folder made in it, is found there after a power cut. Never throws and reports
/// nothing: it is only a help, and some file systems refuse to sync a folder.
void syncFolderEntries(const std::filesystem::path& folder) noexcept;

/// Makes `folder` as std::filesystem::create_directory does and, when it made it, puts its entry on the disk
/// in its parent. True when the folder was made; `error` as create_directory sets it.
bool createDirectoryDurably(const std::filesystem::path& folder, std::error_code& error);

/// Makes `folder` with its missing parents as std::filesystem::create_directories does, and puts the entry of
/// each folder that was missing on the disk in its parent, from the first folder that existed down. True
/// when a folder was made; `error` as create_directories sets it.
bool createDirectoriesDurably(const std::filesystem::path& folder, std::error_code& error);

}  // namespace vexal
