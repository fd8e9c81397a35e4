#include "fileformats/mat/MATFileStream.h"

#include <algorithm>
#include <tuple>

#include "fileformats/common/ReplacingFile.h"

namespace vexal {

namespace {

// Records per write of each field's values, and per step of gathering: a step of records stays in the
// first-level cache while each of their fields is gathered from it.
constexpr uint64_t kBlock = 16384;
constexpr uint64_t kStep = 256;

auto recordsOf(const MATRecordField& field) { return std::make_tuple(field.records, field.stride, field.count); }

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
  std::vector<std::vector<uint8_t>> buffers;
  for (auto group = regions_.begin(); group != regions_.end();) {
    const auto end = std::find_if(group, regions_.end(), [&](const Region& r) {
      return recordsOf(r.field) != recordsOf(group->field);
    });
    buffers.resize(static_cast<std::size_t>(end - group));
    for (std::size_t i = 0; i < buffers.size(); ++i) buffers[i].resize(kBlock * group[i].field.valueSize);
    const uint64_t count = group->field.count;
    for (uint64_t first = 0; first < count; first += kBlock) {
      const uint64_t n = std::min(kBlock, count - first);
      for (uint64_t step = 0; step < n; step += kStep)
        for (std::size_t i = 0; i < buffers.size(); ++i)
          group[i].field.gather(first + step, std::min(kStep, n - step), buffers[i].data() + step * group[i].field.valueSize);
      for (std::size_t i = 0; i < buffers.size(); ++i)
        file_.writeAt(group[i].offset + first * group[i].field.valueSize, buffers[i].data(),
                      n * group[i].field.valueSize);
    }
    group = end;
  }
  regions_.clear();
}

}  // namespace vexal
