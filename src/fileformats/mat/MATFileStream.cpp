#include "fileformats/mat/MATFileStream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <tuple>

#include "fileformats/common/ReplacingFile.h"
#include "foundation/Exceptions.h"
#include "foundation/platform/HugePageMemory.h"
#include "foundation/platform/Platform.h"
#include "foundation/threading/PipelinedRounds.h"

namespace vexal {

namespace {

// A second thread gathers the values of every field out of a round of records into a ring per field while the
// calling thread writes the round before: each ring's bytes go to the file as soon as they fill a stretch that
// begins and ends on a multiple of kStretch. With a single processor, or a single round, one thread does both.
//
// Where the time goes (10 million 64-byte demodulator records, the saves after a process's first, against
// libmatio writing the same columns): the system's work per page of the page cache is the same for both;
// the gather out of the records is the one pass more. Hence:
// - The gather runs beside the writes instead of between them: the reads of the records and the system's
//   filling of the page cache overlap, and the save takes the time of its writes (on a RAM file system 0.30 s
//   on one thread, 0.25 s on two, the processor time of the two together 0.36 s).
// - Rounds of 65,536 records: the threads meet at every round, and at 32,768 and 16,384 records the saves on
//   disk were 8 and 15% slower. The rings (a stretch and two rounds each, 12 MiB for the demodulator columns)
//   stay in the shared cache until the system copies them, a faster copy than libmatio's out of memory.
// - Writes cover whole aligned stretches of half a megabyte, so that the page cache holds the file in
//   folios of that size. Writes that end on arbitrary page boundaries leave it small folios, whose
//   allocation, list and dirty-marking work cost about 20 ms more per save on disk. Stretches of 2 MiB
//   leave the caches before the system copies them (15% slower), and in a process's first save the system
//   may have few blocks of their size at hand that are quick to fill (first files of 0.5 to 1.1 s where
//   half-megabyte stretches took 0.12 s, after the process had filled 640 MB of huge pages).
// - A step of kStep records spans one page of 64-byte records: the step's records and the values gathered
//   from them stay in the first-level cache while each field is taken out of it (steps of 256 records
//   overflow it and were 15 to 40% slower per save), and the records of the next step are fetched ahead
//   while this one is gathered (a few percent more: the processor's own fetching ahead stops at the page
//   boundary).
//
// Measured no faster, whole process against whole process: rounds of 8,192 to 32,768 records written up to
// page boundaries, rounds of 262,144 (the values leave the caches), two threads that each gather and write
// half of the records, a second thread that only reads the next round's records ahead, a file allocated or
// sized in full before the first write, and the file mapped into memory and the values gathered into it
// (making its pages ready takes longer than writing them); in a measurement of the gather alone, taking two
// neighbouring fields of each record in one pass, with or without vector instructions, and each record's
// fields taken in turn.
constexpr uint64_t kRound = 65536;
constexpr uint64_t kStep = 64;
constexpr uint64_t kStretch = 512 * 1024;
constexpr uint64_t kCacheLine = 64;

auto recordsOf(const MATRecordField& field) { return std::make_tuple(field.records, field.stride, field.count); }

/// The values of one field on their way into the file, in a ring laid over the file's stretches: the byte for
/// file offset x lies at (x - base) % size, and base and size are multiples of kStretch, so that a write of
/// whole stretches is split at the ring's end only between stretches. A field whose values fit in less is held
/// whole, from its first byte on.
class Lane {
 public:
  Lane(const MATRecordField& field, uint8_t* ring, uint64_t start)
      : field_(&field),
        ring_(ring),
        size_(ringSize(field)),
        base_(size_ < fullRingSize(field) ? start : start - start % kStretch),
        start_(start),
        position_(start - base_),
        written_(start) {}

  /// The bytes of the ring for `field`.
  static uint64_t ringSize(const MATRecordField& field) {
    return std::min(fullRingSize(field), field.count * field.valueSize);
  }

  /// Gathers the values of records [first, first + n) to their place in the ring.
  void gather(uint64_t first, uint64_t n) {
    const uint64_t valueSize = field_->valueSize;
    if (n * valueSize <= size_ - position_) {
      field_->gather(first, n, ring_ + position_);
      advance(n * valueSize);
      return;
    }
    for (; n > 0; ++first, --n) {
      // Over the ring's end a value at a time; one that would straddle it is split.
      std::array<uint8_t, 16> value;
      if (valueSize > value.size()) VEXAL_THROW(QVAPIException("Values of more than 16 bytes cannot be saved."));
      field_->gather(first, 1, value.data());
      const uint64_t head = std::min(valueSize, size_ - position_);
      std::memcpy(ring_ + position_, value.data(), head);
      std::memcpy(ring_, value.data() + head, valueSize - head);
      advance(valueSize);
    }
  }

  /// The file offset up to which the values of the first `records` records lie.
  uint64_t endOf(uint64_t records) const { return start_ + records * field_->valueSize; }

  /// Writes the values gathered up to file offset `gathered` as far as the last multiple of kStretch, or all of them
  /// when `all`. Runs on one thread while `gather` may run on another, on other bytes of the ring.
  void write(ReplacingFile& file, uint64_t gathered, bool all) {
    const uint64_t end = all ? gathered : gathered - gathered % kStretch;
    while (written_ < end) {
      const uint64_t at = (written_ - base_) % size_;
      const uint64_t bytes = std::min(end - written_, size_ - at);
      file.writeAt(written_, ring_ + at, bytes);
      written_ += bytes;
    }
  }

 private:
  /// Room for the round being gathered, the round before it being written, and the part of a stretch that waits
  /// for the round after.
  static uint64_t fullRingSize(const MATRecordField& field) {
    return (kStretch + 2 * kRound * field.valueSize + kStretch - 1) / kStretch * kStretch;
  }

  void advance(uint64_t bytes) {
    position_ += bytes;
    if (position_ >= size_) position_ -= size_;
  }

  const MATRecordField* field_;
  uint8_t* ring_;
  uint64_t size_;
  uint64_t base_;
  uint64_t start_;
  // The place in the ring of the next value gathered (moved by the gathering thread alone), and the file offset up
  // to which values are written (moved by the writing thread alone).
  uint64_t position_;
  uint64_t written_;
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
  const MATRecordField& records = regions[0].field;
  const uint64_t count = records.count;
  uint64_t capacity = 0;
  for (std::size_t i = 0; i < fields; ++i) capacity += Lane::ringSize(regions[i].field);
  // Every byte is gathered before it is written, so the storage is left uninitialised. It is mapped in huge pages:
  // fresh small pages fault in one at a time, and the thousand faults of a large save's storage were measured at
  // 40 to 150 ms. Given back, the pages stay with the process for its next save.
  platform::HugePageAllocator<uint8_t> allocator;
  const auto release = [&](uint8_t* data) { allocator.deallocate(data, capacity); };
  const std::unique_ptr<uint8_t, decltype(release)> storage(allocator.allocate(capacity), release);
  std::vector<Lane> lanes;
  uint8_t* next = storage.get();
  for (std::size_t i = 0; i < fields; ++i) {
    lanes.emplace_back(regions[i].field, next, regions[i].offset);
    next += Lane::ringSize(regions[i].field);
  }
  const uint64_t rounds = (count + kRound - 1) / kRound;
  const auto gather = [&](uint64_t round) {
    const uint64_t first = round * kRound;
    const uint64_t n = std::min(kRound, count - first);
    for (uint64_t step = 0; step < n; step += kStep) {
      // The next step's records are fetched ahead.
      const uint64_t ahead = std::min(count, first + step + kStep);
      const uint64_t aheadEnd = std::min(count, ahead + kStep);
      for (uint64_t byte = ahead * records.stride; byte < aheadEnd * records.stride; byte += kCacheLine)
        __builtin_prefetch(records.records + byte);
      for (Lane& lane : lanes) lane.gather(first + step, std::min(kStep, n - step));
    }
  };
  const auto write = [&](uint64_t round) {
    const uint64_t done = std::min(count, (round + 1) * kRound);
    for (Lane& lane : lanes) lane.write(file_, lane.endOf(done), done == count);
  };
  if (rounds > 1 && platform::processorsAvailable() > 1)
    return threading::runPipelined("MAT gather", rounds, gather, write);
  for (uint64_t round = 0; round < rounds; ++round) {
    gather(round);
    write(round);
  }
}

}  // namespace vexal
