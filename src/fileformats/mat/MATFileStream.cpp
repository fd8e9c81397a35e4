#include "fileformats/mat/MATFileStream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>

#include "fileformats/common/ReplacingFile.h"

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

auto recordsOf(const MATRecordField& field) { return std::make_tuple(field.records, field.stride, field.count); }

/// The values of one field on their way into the file: `held` bytes from the previous round wait at the
/// start of `buffer`, whose first byte belongs at `fileOffset`.
struct Lane {
  const MATRecordField* field;
  uint8_t* buffer;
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
  uint64_t capacity = 0;
  for (std::size_t i = 0; i < fields; ++i) capacity += kPage + kBlock * regions[i].field.valueSize;
  // Every byte is gathered before it is written, so the storage is left uninitialised.
  const std::unique_ptr<uint8_t[]> storage(new uint8_t[capacity]);
  std::vector<Lane> lanes;
  uint8_t* next = storage.get();
  for (std::size_t i = 0; i < fields; ++i) {
    lanes.push_back({&regions[i].field, next, regions[i].offset, 0});
    next += kPage + kBlock * regions[i].field.valueSize;
  }

  const uint64_t count = regions[0].field.count;
  for (uint64_t first = 0; first < count; first += kBlock) {
    const uint64_t n = std::min(kBlock, count - first);
    for (uint64_t step = 0; step < n; step += kStep)
      for (const Lane& lane : lanes)
        lane.field->gather(first + step, std::min(kStep, n - step),
                           lane.buffer + lane.held + step * lane.field->valueSize);
    const bool last = first + n == count;
    for (Lane& lane : lanes) {
      const uint64_t bytes = lane.held + n * lane.field->valueSize;
      const uint64_t keep = last ? 0 : std::min(bytes, (lane.fileOffset + bytes) % kPage);
      file_.writeAt(lane.fileOffset, lane.buffer, bytes - keep);
      std::memmove(lane.buffer, lane.buffer + bytes - keep, keep);
      lane.fileOffset += bytes - keep;
      lane.held = keep;
    }
  }
}

}  // namespace vexal
