#include "awg/wavefiles/CachedParser.h"

#include "awg/elf/ElfReader.h"
#include "awg/elf/ElfWriter.h"
#include "awg/elf/PageCacheBypass.h"
#include "awg/wavefiles/IndexArchive.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/FilesystemUtil.h"
#include "foundation/utilities/RegularFileReader.h"
#include "foundation/utilities/StagedFile.h"

#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include <elf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

}  // namespace

CachedParser::CachedParser(uint64_t sizeLimit, fs::path directory)
    : enabled_(sizeLimit != 0),
      limit_(sizeLimit),
      directory_(std::move(directory)) {
  if (!enabled_) return;
  std::error_code ec;
  if (fs::is_directory(directory_, ec)) {
    indexPath_ = directory_ / "index";
    if (fs::exists(indexPath_, ec)) loadIndex();
    return;
  }
  if (fs::create_directory(directory_, ec) && !ec) {
    indexPath_ = directory_ / "index";
    return;
  }
  VEXAL_LOG(warning) << "Couldn't create waveform cache directory";
  enabled_ = false;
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

void CachedParser::loadIndex() {
  // Only a regular file is an index: anything else (a named pipe, which would wait for a writer)
  // is a damaged one, and so is one far larger than the index of any cache (an entry takes a line
  // of about a hundred bytes and its source's path), which is refused before it is read.
  constexpr std::uintmax_t indexBytesLimit = std::uintmax_t{64} << 20;
  std::string text;
  switch (readFileBounded(indexPath_, indexBytesLimit, text)) {
  case BoundedRead::read: break;
  case BoundedRead::cannotOpen: return;
  case BoundedRead::notRegularFile:
  case BoundedRead::tooLarge: clear(); return;
  }
  try {
    // Counts and lengths are checked against the file's size: a damaged index must not size an
    // allocation, and whatever makes it unreadable leaves an empty cache instead of failing every
    // compilation that uses wave files.
    const uint64_t size = text.size();
    std::istringstream in(std::move(text));
    IndexArchive archive(in, size);
    std::map<Key, CacheEntry> loaded;
    archive >> loaded;
    total_ = 0;
    // Entries are found by their keys; whatever path an entry names, its file
    // is the one its key names in this directory.
    for (auto& [key, entry] : loaded) {
      if (!wellFormed(key)) continue;
      entry.key = key;
      entry.file = entryPath(key).string();
      total_ += entry.size;
      addEntry(key, std::move(entry));
    }
  } catch (const std::exception&) {
    clear();
  }
  if (total_ > limit_) evict();
}

void CachedParser::saveIndex() {
  if (!enabled_ || index_.empty()) return;
  // A path taken by something else than a file (a named pipe would wait for a reader) keeps no index.
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(indexPath_, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) return;
  try {
    std::ostringstream out;
    {
      boost::archive::text_oarchive archive(out);
      archive << index_;
    }
    // A new index replaces the old one only once it is whole: a write that a full disk or the
    // file-size limit stops leaves the index as it was, not a damaged one that empties the cache.
    const std::string text = std::move(out).str();
    const std::string_view pieces[] = {text};
    StagedFile(indexPath_.string()).writeAndCommit(pieces);
  } catch (const std::bad_alloc&) {
    enabled_ = false;
  } catch (const QVException& error) {
    VEXAL_LOG(warning) << "Couldn't write waveform cache index: " << error.what();
  }
}

void CachedParser::forget(const Key& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  std::error_code ec;
  fs::remove(entryPath(key), ec);  // a missing file is no error
  total_ -= std::min(total_, it->second.size);
  dropEntry(it);
}

void CachedParser::addEntry(const Key& key, CacheEntry entry) {
  const std::string source = entry.source;
  if (index_.emplace(key, std::move(entry)).second) ++sources_[source];
}

void CachedParser::dropEntry(std::map<Key, CacheEntry>::iterator entry) {
  if (auto it = sources_.find(entry->second.source); it != sources_.end() && --it->second == 0) sources_.erase(it);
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

CachedParser::Result CachedParser::lookup(const Key& key, const MakeRoom& makeRoom) {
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
      ElfReader reader(file.string(), {".channels", ".marker_bits"});
      const auto channels = reader.getSectionWords(".channels");
      const auto markerBits = reader.getSectionBytes(".marker_bits");
      const ElfSection& data = reader.getSection(".data");
      const ElfSection& markers = reader.getSection(".marker");
      const uint64_t samples = data.size / 8;
      RegularFileReader input(file);
      if (!channels.empty() && (channels[0] & 0xFFFF) != 0 && markerBits.size() == (channels[0] & 0xFFFF) &&
          data.type != SHT_NOBITS && markers.type != SHT_NOBITS && markers.size == samples &&
          2 * samples == it->second.size) {
        if (makeRoom) makeRoom(result, channels[0] & 0xFFFF, samples);
        result.samples.resize(samples);
        result.markers.resize(samples);
        // Written past the page cache, the entry is read back the same way where it lies as it was
        // written: no copy of its bytes through fresh memory for the page cache.
        if (readBypassingPageCache(input.descriptor(), data.offset, result.samples.data(), samples * 8) &&
            readBypassingPageCache(input.descriptor(), markers.offset, result.markers.data(), samples)) {
          result.channels = static_cast<uint16_t>(channels[0] & 0xFFFF);
          result.markerBits = markerBits;
          result.found = true;
          it->second.accessTime = now();
          it->second.touched = true;
          return result;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    clear();
    return Result{};
  } catch (const ElfException&) {
    // A damaged entry is a miss: it is removed and the file parsed again.
  }
  forget(key);
  return Result{};
}

void CachedParser::store(const std::string& source, const Key& key, uint16_t channels,
                         const std::vector<uint8_t>& markerBits, int32_t playConfig, const std::vector<double>& samples,
                         const std::vector<uint8_t>& markers) {
  if (!enabled_ || !wellFormed(key)) return;
  const uint64_t size = 2 * uint64_t{samples.size()};
  total_ += size;
  if (total_ > limit_) evict();
  if (total_ > limit_) {
    total_ -= size;
    return;
  }
  const fs::path file = entryPath(key);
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
  writer.save(file.string());  // a failed write shows as a missing file at the next lookup
  if (auto it = index_.find(key); it != index_.end()) {
    total_ -= std::min(total_, it->second.size);
    dropEntry(it);
  }
  addEntry(key, CacheEntry{source, file.string(), size, now(), key, true});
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
  saveIndex();
  return total_ <= limit_;
}

void CachedParser::clear() {
  index_.clear();
  sources_.clear();
  total_ = 0;
  // Only the cache's own files go: the index and the entry files. Whatever
  // else the directory holds is not the cache's to delete.
  std::error_code ec;
  for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool entryFile =
        name.size() == 3 + 40 + 5 && name.compare(0, 3, "csv") == 0 && name.compare(name.size() - 5, 5, ".wave") == 0;
    if (name == "index" || entryFile) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  fs::create_directory(directory_, ec);
}

}  // namespace vexal::awg
