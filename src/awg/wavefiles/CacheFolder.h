// The files of the waveform cache's folder, which compilations of several processes share: the
// lock that orders their changes of the index, and the staged files in which entries are written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexal::awg {

/// The names the cache gives its files: "index", the entries "csv" + 40 hexadecimal digits +
/// ".wave", and the files being written, ".staged" + 16 hexadecimal digits (an entry) or
/// "index.staged" (an index). Nothing else in the folder is the cache's.
bool isCacheEntryName(std::string_view name);
bool isStagedName(std::string_view name);

/// Holds the cache folder's lock, which every process takes before it reads the index to change it
/// and holds until the index it writes is in place, with the entry files that index adds or drops:
/// whatever processes share the folder, the index names every entry file in it, and their total
/// stays within the limit. Waits for another holder at most `waitMilliseconds` (0: takes it only if
/// it is free); a process killed while it
/// holds the lock releases it (the system's lock of the open folder, which ends with the process).
/// A file system that has no such locks takes every change without one.
class CacheFolderLock {
 public:
  static constexpr int waitLimitMilliseconds = 5000;
  explicit CacheFolderLock(const std::filesystem::path& folder, int waitMilliseconds = waitLimitMilliseconds);
  ~CacheFolderLock();
  CacheFolderLock(const CacheFolderLock&) = delete;
  CacheFolderLock& operator=(const CacheFolderLock&) = delete;
  /// False when another process held it past the wait limit, or the folder cannot be opened: the
  /// change is then not made.
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

/// A file of the cache being written, under a staged name in the folder, locked by its writer until
/// it takes its final name or is removed: a writer that is killed leaves it unlocked, which tells
/// the next process that opens the cache to remove it (`removeLeftovers`).
class StagedCacheFile {
 public:
  /// A new staged entry file (".staged" and a name no other writer uses). `descriptor()` is
  /// negative when it cannot be made.
  explicit StagedCacheFile(const std::filesystem::path& folder);
  /// The index's staged file, "index.staged", written only by the holder of the folder's lock.
  static StagedCacheFile forIndex(const std::filesystem::path& folder);
  /// Removes the file unless it took its final name.
  ~StagedCacheFile();
  StagedCacheFile(StagedCacheFile&& other) noexcept;
  StagedCacheFile(const StagedCacheFile&) = delete;
  StagedCacheFile& operator=(const StagedCacheFile&) = delete;

  /// Open for reading and writing, at offset 0.
  int descriptor() const { return fd_; }
  /// Gives the file its final name, replacing a file of that name; false when it cannot.
  bool commit(const std::filesystem::path& path);

 private:
  StagedCacheFile() = default;
  void open(std::string path, bool exclusive);

  std::string path_;
  int fd_ = -1;
};

/// Removes the staged files whose writers are gone (killed while writing): every file of a staged
/// name that no writer holds locked. Called with the folder's lock held.
void removeLeftovers(const std::filesystem::path& folder);

}  // namespace vexal::awg
