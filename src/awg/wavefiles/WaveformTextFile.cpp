#include "awg/wavefiles/WaveformTextFile.h"

#include "awg/device/DeviceConstants.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/wavefiles/ByteSum.h"
#include "awg/wavefiles/CachedParser.h"
#include "awg/wavefiles/WaveFileReading.h"
#include "awg/wavefiles/WaveTextLayout.h"
#include "awg/wavefiles/WaveTextStream.h"
#include "awg/wavefiles/WaveTextValues.h"
#include "awg/waveforms/Waveform.h"
#include "foundation/platform/HugePageMemory.h"
#include "foundation/utilities/RegularFileReader.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vexal::awg {
namespace {

/// Room for `count` elements, offered for huge pages when it takes one or more: filled once with
/// fresh data, a large file's samples fault in 2 MiB at a time. The advice covers the whole huge
/// pages inside the buffer; with one huge page more than the room, they reach past the room's end,
/// so that its last part faults in whole huge pages too (only the pages written become memory).
template <class T>
void reserveRoom(std::vector<T>& list, uint64_t count) {
  if (count * sizeof(T) < platform::hugePageSize) {
    list.reserve(count);
    return;
  }
  list.reserve(count + platform::hugePageSize / sizeof(T));
  platform::adviseHugePages(list.data(), list.capacity() * sizeof(T));
}

/// Room in `samples` and `markers` for `count` samples of waves of `length` samples on `channels`,
/// and for the padding the wavetable gives the length later.
void reserveWaveRoom(std::vector<double>& samples, std::vector<uint8_t>& markers, uint64_t count, uint64_t length,
                     uint64_t channels, const DeviceConstants& constants) {
  const uint64_t room = std::max(count, paddedWaveLength(length, constants) * channels);
  samples.clear();
  markers.clear();
  reserveRoom(samples, room);
  reserveRoom(markers, room);
}

/// The signal's samples and markers for the layout, zero-filled, with room for the padding the
/// wavetable gives the length later, so that it grows in place.
void sizeSignal(Signal& s, const wavetext::TextLayout& layout, const DeviceConstants& constants) {
  const uint64_t samples = layout.format == 1 ? layout.dataLines : layout.length * layout.channels;
  reserveWaveRoom(s.samples, s.markers, samples, layout.length, layout.channels, constants);
  s.samples.resize(samples, 0.0);
  s.markers.resize(samples, 0);
  s.markerBits.assign(layout.channels, 0);
  s.channels = static_cast<uint16_t>(layout.channels);
  s.placeholder = false;
  s.length = layout.length;
}

/// A block that one reading of a file read: its size and its bytes' sum.
struct BlockRead {
  uint64_t size;
  uint64_t sum;
  bool operator==(const BlockRead&) const = default;
};

/// How a file changed since it was opened, when it did: its size, or else the time of its last
/// write, differs from what it had then. The text that refuses it; empty for an unchanged file.
std::string changeSinceOpened(const RegularFileReader& reader, const std::string& path,
                              const std::optional<CachedParser::SourceState>& opened) {
  const std::optional<CachedParser::SourceState> now = CachedParser::currentState(reader.descriptor());
  if (!opened || !now) return {};
  if (now->size != opened->size) return changedWhileReadMessage(path, opened->size, now->size);
  if (now->modified != opened->modified) return changedWhileReadMessage(path);
  return {};
}

/// How a file of raw samples is read on the device for the image: the word below the marker bits or
/// above them, read for words of as many bits. Entries of raw samples read otherwise are not taken.
std::string rawConversionOf(DeviceType type, SampleFormat format) {
  const bool lowBits = type == DeviceType::BRALOLI || type == DeviceType::BRALOQA;
  return std::string(lowBits ? "words below the markers" : "words above the markers") + ", read for " +
         std::to_string(rawReadingBits(format)) + " bits";
}

}  // namespace

void parseWaveformFile(CachedParser& cache, Waveform& waveform, DeviceType type, const ReadBounds& bounds) {
  if (!waveform.file) throw CsvException(ErrorMessages::format(223, quotedProgramText(waveform.name)));
  Waveform::File& file = *waveform.file;
  const DeviceConstants constants = getDeviceConstants(type);
  RegularFileReader reader(file.path);
  if (reader.state() == RegularFileReader::State::notRegularFile) throw CsvException(notRegularFileMessage(file.path));
  // A file that cannot be opened reads as having no lines.
  const bool readable = reader.state() == RegularFileReader::State::open;

  Signal& s = waveform.signal;
  const std::string rawConversion = rawConversionOf(type, bounds.imageFormat);
  const auto warnBeyondFullScale = [&](uint64_t line) {
    if (line != 0 && bounds.warn) bounds.warn(beyondFullScaleMessage(file.path, line));
  };
  // Takes the samples of the cache's entry of the key, where it has one.
  const auto takeEntry = [&](const CachedParser::Key& key) {
    // An entry's record says how many samples reading it gives: they are asked for before.
    if (auto entry = cache.index().find(key); entry != cache.index().end() && bounds.beforeSamples)
      bounds.beforeSamples(entry->second.size / 2);
    CachedParser::Result hit = cache.lookup(
        key,
        [&constants](CachedParser::Result& room, uint64_t channels, uint64_t samples) {
          reserveWaveRoom(room.samples, room.markers, samples, samples / channels, channels, constants);
        },
        rawConversion);
    if (!hit.found) return false;
    const uint64_t channels = hit.markerBits.size();
    if (!fitsWaveMemory(channels, channels ? hit.samples.size() / channels : 0, constants, bounds.waveMemoryBytes))
      throw CsvException(tooLargeMessage(file.path, bounds.waveMemoryBytes));
    s.samples = std::move(hit.samples);
    s.markers = std::move(hit.markers);
    s.markerBits = std::move(hit.markerBits);
    s.channels = static_cast<uint16_t>(s.markerBits.size());
    s.placeholder = false;
    s.length = s.channels ? s.samples.size() / s.channels : 0;
    warnBeyondFullScale(hit.notes.lineBeyondFullScale);
    return true;
  };

  const bool keyed = file.contentKey.empty() && cache.enabled();
  // The file's state before any of it is read: a write during the reading changes it after.
  const std::optional<CachedParser::SourceState> opened =
      readable ? CachedParser::currentState(reader.descriptor()) : std::nullopt;
  const std::optional<CachedParser::SourceState> state =
      keyed && readable ? CachedParser::settledState(reader.descriptor()) : std::nullopt;
  wavetext::ReadBlock block(bounds.blockBytes, reader.size());
  // A file of a path the cache has an entry of is found without reading it when it is in the state
  // the entry noted; else it is keyed alone first: found again, its layout is never read, and a hit
  // costs the key and the entry. Not found (the file changed since), it is read as any other below,
  // keyed again with its layout so that key and samples are of one reading.
  if (keyed && readable && cache.holdsSource(file.path)) {
    if (state) {
      CachedParser::Key known = cache.keyOfUnchanged(file.path, *state);
      if (!known.empty() && takeEntry(known)) {
        file.contentKey = std::move(known);
        return;
      }
    }
    if (cache.holdsSource(file.path)) {
      CachedParser::KeyBuilder key;
      wavetext::readBlocks(
          reader, file.path, [&key](const char* data, size_t size) { key.add(data, size); }, bounds, block);
      CachedParser::Key found = key.finish();
      if (takeEntry(found)) {
        // Noted only when the bytes keyed were all of that state: no write came while they were read.
        if (state && CachedParser::currentState(reader.descriptor()) == state) cache.noteState(found, *state);
        file.contentKey = std::move(found);
        return;
      }
    }
  }

  // One reading gives the content key, the layout and the bytes they were found in, and notes the
  // sum of each block it read: the second reading, which makes the samples, takes only blocks of the
  // same sizes and sums, so that the samples are those of the key's bytes without a second key.
  wavetext::LayoutScanner scanner(file.path, constants, bounds);
  // Made only when keyed: the first key loads the hashing library, which a reading without the
  // cache never needs.
  std::optional<CachedParser::KeyBuilder> key;
  if (keyed) key.emplace();
  uint64_t layoutBytes = 0;
  std::vector<BlockRead> blocks;
  // A file refused for its content while it changed is refused for the change, which made it so.
  const auto refuseIfChanged = [&] {
    if (std::string change = changeSinceOpened(reader, file.path, opened); !change.empty()) throw CsvException(change);
  };
  wavetext::TextLayout layout;
  try {
    if (readable)
      wavetext::readLines(
          reader, file.path, scanner,
          [&](const char* data, size_t size) {
            layoutBytes += size;
            if (key) key->add(data, size);
            blocks.push_back({size, byteSum(data, size)});
          },
          bounds, block);
    if (key) file.contentKey = key->finish();
    if (takeEntry(file.contentKey)) return;
    layout = scanner.finish();
  } catch (const CsvException&) {
    refuseIfChanged();
    throw;
  }
  file.format = layout.format;
  file.columnsAreChannels = layout.columnsAreChannels;
  file.integerSamples = layout.integerSamples;
  if (bounds.beforeSamples)
    bounds.beforeSamples(layout.format == 1 ? layout.dataLines : layout.length * layout.channels);
  sizeSignal(s, layout, constants);
  wavetext::ValueReader values(waveform, layout, type, bounds.imageFormat);
  uint64_t valueBytes = 0;
  size_t blocksAgain = 0;
  // Each block is compared with the first reading's before its values are read: the values of
  // changed bytes would refuse the file for its content, or fill the samples with another's.
  // The file's size as it was opened, which a change of size is told against.
  const uint64_t measured = opened ? opened->size : layoutBytes;
  bool changeFound = false;
  const auto sameBlock = [&](const char* data, size_t size) {
    const uint64_t at = valueBytes;
    valueBytes += size;
    const BlockRead again{size, byteSum(data, size)};
    if (blocksAgain < blocks.size() && blocks[blocksAgain] == again) {
      ++blocksAgain;
      return;
    }
    changeFound = true;
    if (blocksAgain < blocks.size() && size < blocks[blocksAgain].size)
      throw CsvException(changedWhileReadMessage(file.path, measured, at + size));
    if (blocksAgain == blocks.size() || size > blocks[blocksAgain].size) {
      const std::optional<CachedParser::SourceState> now = CachedParser::currentState(reader.descriptor());
      throw CsvException(
          changedWhileReadMessage(file.path, measured, std::max<uint64_t>(valueBytes, now ? now->size : 0)));
    }
    throw CsvException(changedWhileReadMessage(file.path));
  };
  try {
    wavetext::readLines(reader, file.path, values, sameBlock, bounds, block);
  } catch (const CsvException&) {
    if (!changeFound) refuseIfChanged();
    throw;
  }
  // The values fill the samples the layout sized: a file cut short (or grown) since its layout was
  // read would leave zeros in their place, or lose what it gained, without a word.
  if (valueBytes != layoutBytes || blocksAgain != blocks.size())
    throw CsvException(changedWhileReadMessage(file.path, measured, valueBytes));
  // Bytes read alike twice, but of a file that a write changed meanwhile: a file that was never
  // whole as it was read (or grew after its end was read).
  refuseIfChanged();
  CachedParser::ReadingNotes notes;
  if (layout.format == 0 && layout.integerSamples) {
    // Read for the image's words: once the marker bits the file uses are known, those the image gives.
    uint8_t markers = 0;
    for (const uint8_t bits : s.markerBits) markers |= bits;
    fitRawHeightsToImage(s.samples, rawReadingBits(bounds.imageFormat), bounds.imageFormat, markers);
    notes.rawConversion = rawConversion;
  }
  notes.lineBeyondFullScale = values.lineBeyondFullScale();
  warnBeyondFullScale(notes.lineBeyondFullScale);
  cache.store(file.path, file.contentKey, s.channels, s.markerBits, waveform.playConfig, s.samples, s.markers, state,
              notes);
}

}  // namespace vexal::awg
