#include "fileformats/mat/MATFileStream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <tuple>

#include "fileformats/common/ReplacingFile.h"
#include "foundation/platform/Platform.h"
#include "foundation/threading/PipelinedRounds.h"

namespace vexal {

namespace {

// Records per round of gathering and writing: the values of a round stay in the second-level cache until
// the system has copied them. Within a round, a step of records stays in the first-level cache while each
// of their fields is gathered from it, so that every record is fetched from memory once.
constexpr uint64_t kBlock = 16384;
constexpr uint64_t kStep = 256;
// Writes end on page boundaries (but for the last), so that no page of the file is written twice: the
// bytes of the last page begun wait for the next round.
constexpr uint64_t kPage = 4096;

// From this many rounds on, a second thread gathers the next round while the current one is written; below it,
// starting the thread costs more than the overlap gains. On a single processor the two would only take turns.
constexpr uint64_t kRoundsForSecondThread = 4;

auto recordsOf(const MATRecordField& field) { return std::make_tuple(field.records, field.stride, field.count); }

/// The values of one field on their way into the file, in one slot or in two that take turns: the values of a round
/// are gathered into one while the round before is written from the other. A slot begins with the bytes of the last
/// page begun by the round before, which wait there for the rest of their page. The gathering side alone moves
/// `fileOffset` and `held`; what it leaves in `written` and `slotOffset` for a slot is read by the writing side.
struct Lane {
  const MATRecordField* field;
  std::array<uint8_t*, 2> slots;
  // The file offset of the next slot's first byte, and the bytes of the last slot that wait for the next.
  uint64_t fileOffset;
  uint64_t held;
  // Per slot: where its first byte belongs, and how many of its bytes are written.
  std::array<uint64_t, 2> slotOffset;
  std::array<uint64_t, 2> written;
};

}  // namespace

MATFileStream::MATFileStream(ReplacingFile& file) : MATDeferringStream(file.stream().rdbuf()), file_(file) {}

void MATFileStream::defer(const MATRecordField& field) {
  regions_.push_back({file_.position(), field});
  file_.skip(field.count * field.valueSize);
}

void MATFileStream::fillDeferred() {
  flush();
  std::stable_sort(regions_.begin(), regions_.end(),
                   [](const Region& a, const Region& b) { return recordsOf(a.field) < recordsOf(b.field); });
  for (auto group = regions_.begin(); group != regions_.end();) {
    const auto end = std::find_if(group, regions_.end(),
                                  [&](const Region& r) { return recordsOf(r.field) != recordsOf(group->field); });
    fillFromRecords(&*group, static_cast<std::size_t>(end - group));
    group = end;
  }
  regions_.clear();
}

void MATFileStream::fillFromRecords(const Region* regions, std::size_t fields) {
  const uint64_t count = regions[0].field.count;
  const uint64_t rounds = (count + kBlock - 1) / kBlock;
  const bool twoThreads = rounds >= kRoundsForSecondThread && platform::processorsAvailable() > 1;
  // On one thread a single slot serves every round, and stays in the cache.
  const std::size_t slots = twoThreads ? 2 : 1;
  uint64_t capacity = 0;
  for (std::size_t i = 0; i < fields; ++i) capacity += slots * (kPage + kBlock * regions[i].field.valueSize);
  // Every byte is gathered before it is written, so the storage is left uninitialised.
  const std::unique_ptr<uint8_t[]> storage(new uint8_t[capacity]);
  std::vector<Lane> lanes;
  uint8_t* next = storage.get();
  for (std::size_t i = 0; i < fields; ++i) {
    const uint64_t slotSize = kPage + kBlock * regions[i].field.valueSize;
    lanes.push_back({&regions[i].field, {next, next + (slots - 1) * slotSize}, regions[i].offset, 0, {}, {}});
    next += slots * slotSize;
  }

  auto gather = [&](uint64_t round) {
    const uint64_t first = round * kBlock;
    const uint64_t n = std::min(kBlock, count - first);
    const std::size_t slot = round % slots;
    const std::size_t before = (round + slots - 1) % slots;
    for (Lane& lane : lanes) std::memmove(lane.slots[slot], lane.slots[before] + lane.written[before], lane.held);
    for (uint64_t step = 0; step < n; step += kStep)
      for (const Lane& lane : lanes)
        lane.field->gather(first + step, std::min(kStep, n - step),
                           lane.slots[slot] + lane.held + step * lane.field->valueSize);
    const bool last = round + 1 == rounds;
    for (Lane& lane : lanes) {
      const uint64_t bytes = lane.held + n * lane.field->valueSize;
      const uint64_t keep = last ? 0 : std::min(bytes, (lane.fileOffset + bytes) % kPage);
      lane.slotOffset[slot] = lane.fileOffset;
      lane.written[slot] = bytes - keep;
      lane.fileOffset += bytes - keep;
      lane.held = keep;
    }
  };
  auto write = [&](uint64_t round) {
    const std::size_t slot = round % slots;
    for (const Lane& lane : lanes) file_.writeAt(lane.slotOffset[slot], lane.slots[slot], lane.written[slot]);
  };
  if (twoThreads) return threading::runPipelined("MAT column gatherer", rounds, gather, write);
  for (uint64_t round = 0; round < rounds; ++round) {
    gather(round);
    write(round);
  }
}

}  // namespace vexal
