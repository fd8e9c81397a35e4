#include "awg/wavefiles/CachedParser.h"

#include "awg/elf/ElfReader.h"
#include "awg/elf/ElfWriter.h"
#include "awg/elf/PageCacheBypass.h"
#include "awg/wavefiles/ByteSum.h"
#include "awg/wavefiles/CacheFolder.h"
#include "awg/wavefiles/IndexArchive.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/FileError.h"
#include "foundation/utilities/FilesystemUtil.h"
#include "foundation/utilities/RegularFileReader.h"

#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <string_view>

namespace vexal::awg {
namespace fs = std::filesystem;
namespace {

int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/// A key holds exactly the five words of a SHA-1 digest.
bool wellFormed(const CachedParser::Key& key) { return key.size() == 5; }

/// Eight bytes read as a little-endian number.
uint64_t littleEndianWord(const std::vector<uint8_t>& bytes) {
  uint64_t value = 0;
  for (size_t b = 0; b < 8 && b < bytes.size(); ++b) value |= uint64_t{bytes[b]} << (8 * b);
  return value;
}

/// The bytes of an entry's ".source_state" section: a word that is 1 when a state is noted, then the
/// state's five words, each little-endian.
constexpr size_t stateBytes = 6 * 8;

std::array<uint8_t, stateBytes> stateSection(const std::optional<CachedParser::SourceState>& state) {
  std::array<uint8_t, stateBytes> bytes{};
  if (!state) return bytes;
  const uint64_t words[6] = {1,
                             state->device,
                             state->inode,
                             state->size,
                             static_cast<uint64_t>(state->modified),
                             static_cast<uint64_t>(state->changed)};
  for (size_t w = 0; w < 6; ++w)
    for (int b = 0; b < 8; ++b) bytes[8 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
  return bytes;
}

std::optional<CachedParser::SourceState> stateOfSection(const std::vector<uint8_t>& bytes) {
  if (bytes.size() != stateBytes) return std::nullopt;
  uint64_t words[6] = {};
  for (size_t w = 0; w < 6; ++w)
    for (int b = 0; b < 8; ++b) words[w] |= uint64_t{bytes[8 * w + b]} << (8 * b);
  if (words[0] != 1) return std::nullopt;
  return CachedParser::SourceState{words[1], words[2], words[3], static_cast<int64_t>(words[4]),
                                   static_cast<int64_t>(words[5])};
}

int64_t nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

/// The sum of an entry's channels, marker bits, samples and markers, in this order.
uint64_t entrySum(uint32_t channelWord, const std::vector<uint8_t>& markerBits, const std::vector<double>& samples,
                  const std::vector<uint8_t>& markers) {
  ByteSum sum;
  sum.add(&channelWord, sizeof channelWord);
  sum.add(markerBits.data(), markerBits.size());
  sum.add(samples.data(), samples.size() * sizeof(double));
  sum.add(markers.data(), markers.size());
  return sum.finish();
}

}  // namespace

CachedParser::CachedParser(uint64_t sizeLimit, fs::path directory)
    : enabled_(sizeLimit != 0),
      limit_(sizeLimit),
      directory_(std::move(directory)) {
  if (!enabled_) return;
  std::error_code ec;
  const std::string named = "'" + directory_.string() + "'";
  if (fs::is_directory(directory_, ec)) {
    // A folder the cache cannot write keeps no entry and no use of one.
    if (::access(directory_.c_str(), W_OK | X_OK) != 0) {
      offBecause(named + " cannot be written (" + std::strerror(errno) + ")");
      return;
    }
    indexPath_ = directory_ / "index";
    loadIndex();
    return;
  }
  if (fs::exists(fs::symlink_status(directory_, ec))) {
    offBecause(named + " is not a folder");
    return;
  }
  if (fs::create_directory(directory_, ec) && !ec) {
    indexPath_ = directory_ / "index";
    return;
  }
  const fs::path parent = directory_.parent_path();
  if (!parent.empty() && !fs::is_directory(parent))
    offBecause("the folder '" + parent.string() + "' that would hold " + named + " does not exist");
  else
    offBecause(named + " cannot be made (" + ec.message() + ")");
}

void CachedParser::offBecause(std::string reason) {
  VEXAL_LOG(warning) << "The waveform cache is off: " << reason;
  enabled_ = false;
  offReason_ = std::move(reason);
}

fs::path CachedParser::entryPath(const Key& key) const {
  char hex[9];
  std::string name = "csv";
  for (uint32_t word : key) {
    std::snprintf(hex, sizeof hex, "%08x", word);
    name += hex;
  }
  return directory_ / (name + ".wave");
}

CachedParser::Key CachedParser::KeyBuilder::finish() {
  const Sha1::Digest digest = sha_.finish();
  // The five words are the digest's bytes read big-endian, four at a time, as the entries'
  // names and the index have always held them.
  Key key(5);
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = uint32_t{digest[4 * i]} << 24 | uint32_t{digest[4 * i + 1]} << 16 | uint32_t{digest[4 * i + 2]} << 8 |
             uint32_t{digest[4 * i + 3]};
  return key;
}

CachedParser::Key CachedParser::getKey(const Waveform::File& file) const {
  if (!enabled_) return {};
  KeyBuilder key;
  RegularFileReader in(file.path);
  std::vector<char> block(size_t{1} << 16);
  for (std::ptrdiff_t n; (n = in.read(block.data(), block.size())) > 0;) key.add(block.data(), static_cast<size_t>(n));
  return key.finish();
}

std::optional<CachedParser::SourceState> CachedParser::currentState(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return SourceState{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                     static_cast<uint64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

std::optional<CachedParser::SourceState> CachedParser::settledState(int descriptor) {
  timespec now{};
  const std::optional<SourceState> current = currentState(descriptor);
  if (!current || ::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  const SourceState& state = *current;
  // Two seconds: the coarsest clock of a file system (FAT) counts in them.
  constexpr int64_t settled = 2000000000;
  if (nanoseconds(now) - std::max(state.modified, state.changed) < settled) return std::nullopt;
  return state;
}

CachedParser::Key CachedParser::keyOfUnchanged(const std::string& path, const SourceState& state) const {
  if (!enabled_) return {};
  const auto keys = sources_.find(path);
  if (keys == sources_.end()) return {};
  // Only the entry read last from the path can hold the file's state: any write since made a new
  // state, and every read of the file stores or finds an entry, which takes the time of the read.
  // Entries of its earlier contents stay until they are the least recently used, and are not opened.
  int64_t latest = std::numeric_limits<int64_t>::min();
  for (const Key& key : keys->second)
    if (const auto entry = index_.find(key); entry != index_.end()) latest = std::max(latest, entry->second.accessTime);
  for (const Key& key : keys->second) {
    if (const auto entry = index_.find(key); entry == index_.end() || entry->second.accessTime != latest) continue;
    try {
      const ElfReader reader(entryPath(key).string(), {".source_state"});
      if (stateOfSection(reader.getSectionBytes(".source_state")) == state) return key;
    } catch (const std::exception&) {
      // An entry that cannot say is looked up by the key of the file's bytes.
    }
  }
  return {};
}

void CachedParser::noteState(const Key& key, const SourceState& state) {
  if (!enabled_ || !index_.contains(key)) return;
  const std::string file = entryPath(key).string();
  try {
    const ElfReader reader(file, std::vector<std::string>{});
    const ElfSection& section = reader.getSection(".source_state");
    if (section.type == SHT_NOBITS || section.size != stateBytes) return;
    // Written in place, at the section's offset: nothing else of the entry moves.
    const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    const auto bytes = stateSection(state);
    // Within the entry only: its header's offset must not grow the file.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        section.offset + stateBytes <= static_cast<uint64_t>(status.st_size)) [[maybe_unused]]
      const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(section.offset));
    ::close(fd);
  } catch (const std::exception&) {
    // An entry that cannot take the note is found by the key next time too.
  }
}

bool CachedParser::readIndex(std::map<Key, CacheEntry>& entries) const {
  entries.clear();
  // Only a regular file is an index: anything else (a named pipe, which would wait for a writer)
  // is a damaged one, and so is one far larger than the index of any cache (an entry takes a line
  // of about a hundred bytes and its source's path), which is refused before it is read.
  constexpr std::uintmax_t indexBytesLimit = std::uintmax_t{64} << 20;
  std::string text;
  switch (readFileBounded(indexPath_, indexBytesLimit, text)) {
  case BoundedRead::read: break;
  case BoundedRead::cannotOpen: return true;
  case BoundedRead::notRegularFile:
  case BoundedRead::tooLarge: return false;
  }
  try {
    // Counts and lengths are checked against the file's size: a damaged index must not size an
    // allocation, and whatever makes it unreadable leaves an empty cache instead of failing every
    // compilation that uses wave files.
    const uint64_t size = text.size();
    std::istringstream in(std::move(text));
    IndexArchive archive(in, size);
    archive >> entries;
  } catch (const std::exception&) {
    entries.clear();
    return false;
  }
  return true;
}

void CachedParser::takeIndex(std::map<Key, CacheEntry> loaded) {
  // What this process used stays used: its entries are kept from eviction, and its uses count
  // over older ones that the index holds.
  std::map<Key, CacheEntry> previous = std::move(index_);
  index_.clear();
  sources_.clear();
  total_ = 0;
  // Entries are found by their keys; whatever path an entry names, its file
  // is the one its key names in this directory.
  for (auto& [key, entry] : loaded) {
    if (!wellFormed(key)) continue;
    entry.key = key;
    entry.file = entryPath(key).string();
    entry.touched = false;
    if (const auto mine = previous.find(key); mine != previous.end() && mine->second.touched) {
      entry.accessTime = std::max(entry.accessTime, mine->second.accessTime);
      entry.touched = true;
    }
    total_ += entry.size;
    addEntry(key, std::move(entry));
  }
}

bool CachedParser::mergeIndex() {
  std::map<Key, CacheEntry> loaded;
  if (!readIndex(loaded)) {
    clear();
    return false;
  }
  takeIndex(std::move(loaded));
  return true;
}

void CachedParser::loadIndex() {
  const CacheFolderLock lock(directory_, lockWait());
  if (!lockTaken(lock.held())) {
    // Another process holds the folder past the wait: this compilation reads what the index says,
    // and changes nothing.
    std::map<Key, CacheEntry> loaded;
    if (readIndex(loaded)) takeIndex(std::move(loaded));
    return;
  }
  removeLeftovers(directory_);
  if (!mergeIndex()) return;
  removeUnnamedEntries();
  if (total_ > limit_) {
    evict();
    saveIndex();
  }
}

void CachedParser::removeUnnamedEntries() {
  // Entry files that no index names: those of a process killed after its entry took its name and
  // before its index did, and those that an older build, writing its index without the lock, left.
  std::error_code ec;
  std::vector<fs::path> unnamed;
  for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isCacheEntryName(name)) continue;
    Key key(5);
    for (size_t w = 0; w < 5; ++w) key[w] = static_cast<uint32_t>(std::stoul(name.substr(3 + 8 * w, 8), nullptr, 16));
    if (!index_.contains(key)) unnamed.push_back(it->path());
  }
  for (const fs::path& file : unnamed) fs::remove(file, ec);
}

void CachedParser::removeEntries(const fs::path& directory) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(directory, ec))) return;
  const CacheFolderLock lock(directory);
  if (!lock.held()) return;
  removeLeftovers(directory);
  removeOwnFiles(directory);
}

CachedParser::~CachedParser() {
  try {
    saveUses();
  } catch (...) {
    // The uses are lost, not the index: the entries stay, as used when they were written.
  }
}

void CachedParser::saveUses() {
  if (!usesUnsaved_ || !enabled_) return;
  const CacheFolderLock lock(directory_, lockWait());
  if (!lockTaken(lock.held())) return;
  if (mergeIndex()) saveIndex();
}

void CachedParser::saveIndex() {
  if (!enabled_) return;
  usesUnsaved_ = false;
  // A path taken by something else than a file (a named pipe would wait for a reader) keeps no index.
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(indexPath_, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) return;
  // An index of no entries names none: none is left to say otherwise.
  if (index_.empty()) {
    fs::remove(indexPath_, ec);
    return;
  }
  try {
    std::ostringstream out;
    {
      boost::archive::text_oarchive archive(out);
      archive << index_;
    }
    // A new index replaces the old one only once it is whole: a write that a full disk or the
    // file-size limit stops leaves the index as it was, not a damaged one that empties the cache.
    const std::string text = std::move(out).str();
    StagedCacheFile staged = StagedCacheFile::forIndex(directory_);
    if (staged.descriptor() < 0) throwFileError("write", indexPath_.string(), errno);
    for (size_t written = 0; written < text.size();) {
      const ssize_t n = ::write(staged.descriptor(), text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throwFileError("write", indexPath_.string(), n < 0 ? errno : ENOSPC);
      written += static_cast<size_t>(n);
    }
    if (!staged.commit(indexPath_)) throwFileError("write", indexPath_.string(), errno);
  } catch (const std::bad_alloc&) {
    enabled_ = false;
  } catch (const QVException& error) {
    VEXAL_LOG(warning) << "Couldn't write waveform cache index: " << error.what();
  }
}

void CachedParser::forget(const Key& key) {
  if (!index_.contains(key)) return;
  const CacheFolderLock lock(directory_, lockWait());
  if (!lockTaken(lock.held()) || !mergeIndex()) return;
  auto it = index_.find(key);
  if (it == index_.end()) return;
  std::error_code ec;
  fs::remove(entryPath(key), ec);  // a missing file is no error
  total_ -= std::min(total_, it->second.size);
  dropEntry(it);
  saveIndex();
}

int64_t CachedParser::nextUse() {
  // An index may hold any time (another clock, a damaged file): at the end of the range the next use
  // ties with the latest instead of wrapping round to the earliest.
  const int64_t after = newestUse_ < std::numeric_limits<int64_t>::max() ? newestUse_ + 1 : newestUse_;
  newestUse_ = std::max(now(), after);
  return newestUse_;
}

void CachedParser::addEntry(const Key& key, CacheEntry entry) {
  newestUse_ = std::max(newestUse_, entry.accessTime);
  const std::string source = entry.source;
  if (index_.emplace(key, std::move(entry)).second) sources_[source].insert(key);
}

void CachedParser::dropEntry(std::map<Key, CacheEntry>::iterator entry) {
  if (auto it = sources_.find(entry->second.source); it != sources_.end()) {
    it->second.erase(entry->first);
    if (it->second.empty()) sources_.erase(it);
  }
  index_.erase(entry);
}

bool CachedParser::isStale(const fs::path& entryFile) const {
  try {
    ElfReader reader(entryFile.string(), {".format", ".file_name"});
    if (reader.getSectionText(".format") != "3") return true;
    const fs::path source = reader.getSectionText(".file_name");
    return fs::last_write_time(entryFile) < fs::last_write_time(source);
  } catch (const std::exception&) {
    return true;  // any error while checking counts as stale
  }
}

CachedParser::Result CachedParser::lookup(const Key& key, const MakeRoom& makeRoom, std::string_view rawConversion) {
  Result result;
  if (!enabled_ || !wellFormed(key)) return result;
  auto it = index_.find(key);
  if (it == index_.end()) return result;
  const fs::path file = entryPath(key);
  try {
    std::error_code ec;
    if (fs::exists(file, ec) && !isStale(file)) {
      // The samples and markers are read from the file straight into the result, once their
      // sizes agree with each other and with the size the index gave the entry (which the
      // cache's limit bounds): a damaged entry file sizes nothing.
      ElfReader reader(file.string(),
                       {".channels", ".marker_bits", ".checksum", ".raw_conversion", ".beyond_full_scale"});
      const auto channels = reader.getSectionWords(".channels");
      const auto markerBits = reader.getSectionBytes(".marker_bits");
      const auto checksum = reader.getSectionBytes(".checksum");
      ReadingNotes notes{reader.getSectionText(".raw_conversion"),
                         littleEndianWord(reader.getSectionBytes(".beyond_full_scale"))};
      const bool readAlike =
          notes.rawConversion.empty() || rawConversion.empty() || notes.rawConversion == rawConversion;
      const ElfSection& data = reader.getSection(".data");
      const ElfSection& markers = reader.getSection(".marker");
      const uint64_t samples = data.size / 8;
      RegularFileReader input(file);
      if (readAlike && !channels.empty() && (channels[0] & 0xFFFF) != 0 &&
          markerBits.size() == (channels[0] & 0xFFFF) && data.type != SHT_NOBITS && markers.type != SHT_NOBITS &&
          markers.size == samples && 2 * samples == it->second.size) {
        if (makeRoom) makeRoom(result, channels[0] & 0xFFFF, samples);
        result.samples.resize(samples);
        result.markers.resize(samples);
        // Written past the page cache, the entry is read back the same way where it lies as it was
        // written: no copy of its bytes through fresh memory for the page cache.
        // The entry's sum is checked before it is taken: bytes changed where they lie make the
        // entry a miss, and the file is read anew.
        if (readBypassingPageCache(input.descriptor(), data.offset, result.samples.data(), samples * 8) &&
            readBypassingPageCache(input.descriptor(), markers.offset, result.markers.data(), samples) &&
            checksum.size() == 8 &&
            entrySum(channels[0], markerBits, result.samples, result.markers) == littleEndianWord(checksum)) {
          result.channels = static_cast<uint16_t>(channels[0] & 0xFFFF);
          result.markerBits = markerBits;
          result.notes = std::move(notes);
          result.found = true;
          // The use goes into the index with the next store, or once the compilation ends
          // (`saveUses`): a later process (each compilation of the AWG module) removes the entries
          // used longest ago first, not this one.
          it->second.accessTime = nextUse();
          it->second.touched = true;
          usesUnsaved_ = true;
          return result;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    const CacheFolderLock lock(directory_, lockWait());
    if (lockTaken(lock.held())) clear();
    return Result{};
  } catch (const ElfException&) {
    // A damaged entry is a miss: it is removed and the file parsed again.
  }
  forget(key);
  return Result{};
}

void CachedParser::store(const std::string& source, const Key& key, uint16_t channels,
                         const std::vector<uint8_t>& markerBits, int32_t playConfig, const std::vector<double>& samples,
                         const std::vector<uint8_t>& markers, const std::optional<SourceState>& state,
                         const ReadingNotes& notes) {
  if (!enabled_ || !wellFormed(key)) return;
  const uint64_t size = 2 * uint64_t{samples.size()};
  // An entry that cannot fit beside the entries this compilation uses, whatever else is evicted, is
  // not written at all.
  uint64_t kept = 0;
  for (const auto& [k, entry] : index_)
    if (entry.touched && k != key) kept += entry.size;
  if (kept + size > limit_) return;
  ElfWriter writer(3);
  writer.addSection(std::string("3"), ".format");
  writer.addSection(source, ".file_name");
  const uint32_t channelWord = channels;
  const uint8_t channelBytes[4] = {static_cast<uint8_t>(channelWord), static_cast<uint8_t>(channelWord >> 8), 0, 0};
  writer.addSection(channelBytes, 4, ".channels");
  writer.addSection(markerBits.data(), markerBits.size(), ".marker_bits");
  // The samples are written from where they are, past the page cache: the entry costs no copy of
  // them, which a miss would otherwise pay for in fresh memory.
  writer.writeLargeViewsDirectly();
  writer.addSectionView(samples.data(), samples.size() * sizeof(double), ".data");
  writer.addSectionView(markers.data(), markers.size(), ".marker");
  writer.addSection(std::to_string(static_cast<uint32_t>(playConfig)), ".config");
  const uint64_t sum = entrySum(channelWord, markerBits, samples, markers);
  uint8_t sumBytes[8];
  for (int b = 0; b < 8; ++b) sumBytes[b] = static_cast<uint8_t>(sum >> (8 * b));
  writer.addSection(sumBytes, sizeof sumBytes, ".checksum");
  writer.addSection(notes.rawConversion, ".raw_conversion");
  uint8_t lineBytes[8];
  for (int b = 0; b < 8; ++b) lineBytes[b] = static_cast<uint8_t>(notes.lineBeyondFullScale >> (8 * b));
  writer.addSection(lineBytes, sizeof lineBytes, ".beyond_full_scale");
  // Always as long, so that a state noted later takes its place.
  const auto stateBytesOfFile = stateSection(state);
  writer.addSection(stateBytesOfFile.data(), stateBytesOfFile.size(), ".source_state");
  // Written under a staged name, outside the folder's lock (other compilations go on meanwhile); it
  // takes its name with the index that names it, under the lock. A write that fails leaves nothing.
  StagedCacheFile staged(directory_);
  if (staged.descriptor() < 0 || !writer.write(staged.descriptor()).empty()) return;
  const CacheFolderLock lock(directory_, lockWait());
  if (!lockTaken(lock.held()) || !mergeIndex()) return;
  if (auto it = index_.find(key); it != index_.end()) {
    total_ -= std::min(total_, it->second.size);
    dropEntry(it);
  }
  total_ += size;
  const bool fits = total_ <= limit_ || evict();
  if (fits && staged.commit(entryPath(key))) {
    addEntry(key, CacheEntry{source, entryPath(key).string(), size, nextUse(), key, true});
  } else {
    total_ -= size;
  }
  saveIndex();
}

bool CachedParser::evict() {
  std::vector<const CacheEntry*> byAge;
  for (const auto& [key, entry] : index_) byAge.push_back(&entry);
  std::sort(byAge.begin(), byAge.end(),
            [](const CacheEntry* a, const CacheEntry* b) { return a->accessTime < b->accessTime; });
  std::vector<Key> victims;
  uint64_t remaining = total_;
  for (const CacheEntry* entry : byAge) {
    if (remaining <= limit_ || entry->touched) break;
    remaining -= std::min(remaining, entry->size);
    victims.push_back(entry->key);
  }
  for (const Key& key : victims) {
    auto it = index_.find(key);
    const uint64_t size = it->second.size;
    fs::remove(entryPath(key));  // file system errors reach the caller
    total_ -= std::min(total_, size);
    dropEntry(it);
  }
  return total_ <= limit_;
}

void CachedParser::clear() {
  index_.clear();
  sources_.clear();
  total_ = 0;
  removeOwnFiles(directory_);
  std::error_code ec;
  fs::create_directory(directory_, ec);
}

void CachedParser::removeOwnFiles(const fs::path& directory) {
  // Only the cache's own files go: the index and the entry files. Whatever
  // else the directory holds is not the cache's to delete.
  std::error_code ec;
  std::vector<fs::path> own;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "index" || isCacheEntryName(name)) own.push_back(it->path());
  }
  for (const fs::path& file : own) fs::remove(file, ec);
}

}  // namespace vexal::awg
