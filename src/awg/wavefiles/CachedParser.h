// The on-disk cache of parsed waveform text files, keyed by the SHA-1 of their bytes.
#pragma once

#include "awg/wavefiles/CacheFolder.h"
#include "awg/wavefiles/Sha1.h"
#include "awg/waveforms/Waveform.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexal::awg {

/// What the reading of a wave text file noted beside its samples, which its cache entry keeps with them.
struct WaveReadingNotes {
  /// How raw samples were read (for which device and image), empty for a file of heights: an entry
  /// of raw samples read otherwise is no hit for a reading that would read them otherwise.
  std::string rawConversion;
  /// The line of the file's first height beyond full scale, 0 for none: a hit warns of it as the
  /// reading did.
  uint64_t lineBeyondFullScale = 0;
};

/// Keeps the parsed samples of waveform text files in a directory, one ELF
/// entry file per file content, bounded in size with the least recently used
/// entries removed first. Entry files are named after their keys and the cache
/// deletes nothing outside its directory; an entry that cannot be read is a miss.
/// Compilations of several processes may share the directory: they change the
/// index one at a time, each to the index the others left, so that it names
/// every entry file and holds the directory to the limit.
class CachedParser {
 public:
  /// One cached file.
  struct CacheEntry {
    std::string source;
    std::string file;
    uint64_t size = 0;
    int64_t accessTime = 0;
    std::vector<uint32_t> key;
    bool touched = false;

    template <class Archive>
    void serialize(Archive& archive, unsigned int /*version*/) {
      archive& source& file& size& accessTime& key;
    }
  };
  using ReadingNotes = WaveReadingNotes;
  /// What a lookup finds; `found` is false for a miss.
  struct Result {
    bool found = false;
    uint16_t channels = 0;
    std::vector<uint8_t> markerBits;
    std::vector<double> samples;
    std::vector<uint8_t> markers;
    ReadingNotes notes;
  };
  using Key = std::vector<uint32_t>;
  /// What tells, without reading a file, that its bytes are those it had: its file system and
  /// number, its size and the times of its last write and of its last change (in nanoseconds).
  /// Any write changes the time of the last change, which no user can set.
  struct SourceState {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    bool operator==(const SourceState&) const = default;
  };
  /// The state of an open file that has not changed for two seconds: a write after it then surely
  /// changes it (the file system's clock moves on between the two). None for a file changed within
  /// the last two seconds, whose next write might fall within the same tick of that clock.
  static std::optional<SourceState> settledState(int descriptor);
  /// The state of an open regular file as it is now, settled or not; none for anything else.
  static std::optional<SourceState> currentState(int descriptor);
  /// The key of bytes handed in pieces: the SHA-1 of them all as five words.
  class KeyBuilder {
   public:
    void add(const void* bytes, size_t count) { sha_.add(bytes, count); }
    Key finish();

   private:
    Sha1 sha_;
  };

  /// A limit of 0 disables the cache, which then never touches the directory.
  CachedParser(uint64_t sizeLimit, std::filesystem::path directory);
  /// Writes the uses of entries found since the index was last written (`saveUses`).
  ~CachedParser();
  CachedParser(const CachedParser&) = delete;
  CachedParser& operator=(const CachedParser&) = delete;
  /// Writes the index when entries were found since it was last written: a hit is a use, which the
  /// index keeps for later processes. Called once a compilation ends.
  void saveUses();

  bool enabled() const { return enabled_; }
  /// Why a cache given a limit and a folder is off (its folder is not one, cannot be made or cannot
  /// be written); empty when it is on, or was given no limit.
  const std::string& offReason() const { return offReason_; }
  uint64_t total() const { return total_; }
  const std::map<Key, CacheEntry>& index() const { return index_; }
  /// Whether an entry was made from a file of that path: its key is then worth making before the
  /// file's layout is read, since the entry is likely to be found.
  bool holdsSource(const std::string& path) const { return sources_.contains(path); }

  /// The SHA-1 of the file's bytes as five words; empty when disabled. A file
  /// that cannot be opened, or that is not a regular file, reads as no bytes.
  Key getKey(const Waveform::File& file) const;
  /// Reserves room in a hit's samples and markers, given the entry's channels and samples, before
  /// they are read in: room for what the caller adds to them later, so that they grow in place.
  using MakeRoom = std::function<void(Result& result, uint64_t channels, uint64_t samples)>;
  /// `rawConversion`: how this reading reads raw samples (ReadingNotes), which an entry of raw
  /// samples must have been read with; empty takes any.
  Result lookup(const Key& key, const MakeRoom& makeRoom = {}, std::string_view rawConversion = {});
  /// `state`: the settled state of the file when the key was made from its bytes, noted in the
  /// entry, so that a later compilation of the file in that state finds the entry without the key.
  void store(const std::string& source, const Key& key, uint16_t channels, const std::vector<uint8_t>& markerBits,
             int32_t playConfig, const std::vector<double>& samples, const std::vector<uint8_t>& markers,
             const std::optional<SourceState>& state = std::nullopt, const ReadingNotes& notes = {});
  /// The key of the entry made from the file at `path` when it was in `state` (a settled one), so
  /// that its bytes need not be read again to find it; empty when no entry was.
  Key keyOfUnchanged(const std::string& path, const SourceState& state) const;
  /// Notes in the entry of `key`, found by the key made from the file's bytes, the file's settled
  /// state when they were read.
  void noteState(const Key& key, const SourceState& state);

  /// "csv" + the key's 40 hexadecimal digits + ".wave" in the cache directory.
  std::filesystem::path entryPath(const Key& key) const;

  /// Removes the cache's own files from a cache folder (the index, the entries and what writers that
  /// were killed left), and nothing else: not the folder, nor a file of its name.
  static void removeEntries(const std::filesystem::path& directory);

 private:
  void offBecause(std::string reason);
  // The index on the disk is what every process sharing the folder goes by: each change of it is
  // made under the folder's lock (CacheFolderLock), to the index as it is then (`mergeIndex`).
  void loadIndex();
  /// The index as the file holds it; false for a damaged one.
  bool readIndex(std::map<Key, CacheEntry>& entries) const;
  /// Takes the entries read as the index, with the uses this process made of them.
  void takeIndex(std::map<Key, CacheEntry> loaded);
  /// Reads the index anew (the lock held); a damaged one empties the cache (false).
  bool mergeIndex();
  void removeUnnamedEntries();
  /// How long a change of the index waits for the folder's lock: the whole wait limit once in a
  /// compilation, and not at all after a wait that ran out, so that a holder that stops delays a
  /// compilation of many wave files by the limit once, not once for each file.
  int lockWait() const { return lockWaitRanOut_ ? 0 : CacheFolderLock::waitLimitMilliseconds; }
  /// Notes that a wait for the folder's lock ran out (`held` false); returns `held`.
  bool lockTaken(bool held) {
    lockWaitRanOut_ = lockWaitRanOut_ || !held;
    return held;
  }
  static void removeOwnFiles(const std::filesystem::path& directory);
  void saveIndex();
  bool evict();
  bool isStale(const std::filesystem::path& entryFile) const;
  void clear();
  void forget(const Key& key);
  /// The time of a use (a store or a hit) to note: now, in seconds, but always after every use the
  /// index holds, so that of two uses within one second the later one counts as later.
  int64_t nextUse();
  // Every change of the index goes through these two, which keep `sources_` in step.
  void addEntry(const Key& key, CacheEntry entry);
  void dropEntry(std::map<Key, CacheEntry>::iterator entry);

  bool enabled_;
  std::string offReason_;
  uint64_t limit_;
  uint64_t total_ = 0;
  std::filesystem::path directory_;
  std::filesystem::path indexPath_;
  std::map<Key, CacheEntry> index_;
  /// The keys of the index's entries of each source path.
  std::unordered_map<std::string, std::set<Key>> sources_;
  bool lockWaitRanOut_ = false;
  /// Whether an entry was found since the index was last written.
  bool usesUnsaved_ = false;
  /// The latest use that an entry of the index holds.
  int64_t newestUse_ = std::numeric_limits<int64_t>::min() / 2;
};

}  // namespace vexal::awg
