#include "fileformats/mat/MATFileStream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>

#include "fileformats/common/ReplacingFile.h"
#include "foundation/platform/HugePageMemory.h"

namespace vexal {

namespace {

// Records per round of gathering and writing: the values of a round (half a megabyte per column) stay in
// the processor's caches until the system has copied them, and each write is long enough that the file
// system's work per call stays small beside the copy. Within a round, a step of records stays in the
// first-level cache while each of their fields is gathered from it, so that every record is fetched from
// memory once.
//
// One thread gathers and writes: the system copies a round's values while they are still in the cache of
// the processor that gathered them. A second thread that gathers the next round meanwhile was measured
// slower, whole process against whole process: the values then travel between the processors' caches and
// the threads wait for each other at every round. Measured on disk (the saves after a process's first),
// these were no faster either: rounds of 8,192 to 32,768 records (more calls) or 262,144 (the values leave the caches),
// writes that end on boundaries of 64 KiB to 2 MiB instead of pages, two threads that each gather and write half of the
// records, a second thread that only reads the next round's records ahead, and (for the writes alone) a file allocated
// or sized in full before the first write.
constexpr uint64_t kBlock = 65536;
constexpr uint64_t kStep = 256;
// Writes end on page boundaries (but for the last), so that no page of the file is written twice: the
// bytes of the last page begun wait for the next round.
constexpr uint64_t kPage = 4096;

auto recordsOf(const MATRecordField& field) { return std::make_tuple(field.records, field.stride, field.count); }

/// The values of one field on their way into the file. The slot begins with the bytes of the last page begun by
/// the round before, which wait there for the rest of their page.
struct Lane {
  const MATRecordField* field;
  uint8_t* slot;
  // The file offset of the slot's first byte, and how many bytes at its start wait from the round before.
  uint64_t fileOffset;
  uint64_t held;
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
  const uint64_t block = std::min(kBlock, count);
  uint64_t capacity = 0;
  for (std::size_t i = 0; i < fields; ++i) capacity += kPage + block * regions[i].field.valueSize;
  // Every byte is gathered before it is written, so the storage is left uninitialised. From 2 MiB on it is mapped in
  // huge pages: fresh small pages fault in one at a time, and the thousand faults of a large save's storage were
  // measured at 40 to 150 ms. Given back, the pages stay with the process for its next save.
  platform::HugePageAllocator<uint8_t> allocator;
  const auto release = [&](uint8_t* data) { allocator.deallocate(data, capacity); };
  const std::unique_ptr<uint8_t, decltype(release)> storage(allocator.allocate(capacity), release);
  std::vector<Lane> lanes;
  uint8_t* next = storage.get();
  for (std::size_t i = 0; i < fields; ++i) {
    lanes.push_back({&regions[i].field, next, regions[i].offset, 0});
    next += kPage + block * regions[i].field.valueSize;
  }
  for (uint64_t first = 0; first < count; first += kBlock) {
    const uint64_t n = std::min(kBlock, count - first);
    for (uint64_t step = 0; step < n; step += kStep)
      for (const Lane& lane : lanes)
        lane.field->gather(first + step, std::min(kStep, n - step),
                           lane.slot + lane.held + step * lane.field->valueSize);
    const bool last = first + n == count;
    for (Lane& lane : lanes) {
      const uint64_t bytes = lane.held + n * lane.field->valueSize;
      const uint64_t keep = last ? 0 : std::min(bytes, (lane.fileOffset + bytes) % kPage);
      file_.writeAt(lane.fileOffset, lane.slot, bytes - keep);
      std::memmove(lane.slot, lane.slot + bytes - keep, keep);
      lane.fileOffset += bytes - keep;
      lane.held = keep;
    }
  }
}

}  // namespace vexal
