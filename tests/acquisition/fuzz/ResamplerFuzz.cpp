// Fuzz entry: one grid row resampled from arbitrary demodulator time stamps. The first bytes choose
// the grid (start, step, columns, mode, preview) and where the chunks split; every further 8 bytes
// are one sample's time stamp, in any order and across the counter's wrap. Whatever the stamps,
// the row keeps its size and general resampling assigns at most one value per column.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "acquisition/DataResampler.h"
#include "nodes/qvData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 12;
  if (size < kHead) return 0;
  auto word = [&](std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, data + at, sizeof v);
    return v;
  };
  const std::uint64_t start = word(0) >> (data[8] & 63);
  const std::uint64_t step = data[9];
  const std::uint64_t cols = data[10] % 65;
  const std::uint8_t flags = data[11];

  vexal::qvData<vexal::CoreDemodSample> node(true);
  std::shared_ptr<vexal::qvDataChunk<vexal::CoreDemodSample>> chunk;
  for (std::size_t at = kHead; at + 8 <= size; at += 8) {
    const std::uint64_t ts = word(at);
    if (!chunk || (ts & 0xf) == 0) {
      chunk = std::make_shared<vexal::qvDataChunk<vexal::CoreDemodSample>>();
      chunk->setMinDelta((flags & 1) != 0 ? step : ts & 0xff);
      chunk->setRateChange((ts & 0x10) != 0 && (flags & 2) != 0);
      node.chunks().push_back(chunk);
    }
    vexal::CoreDemodSample s;
    s.timestamp = ts;
    s.x = static_cast<double>(ts & 0xffff);
    s.frequency = 1.0;
    chunk->push_back(s);
    chunk->setLastTimestamp((flags & 4) != 0 ? start + step * (ts & 7) : ts);
  }

  const std::vector<std::int64_t> indices = {0, 2, 100};
  vexal::DataResampler r;
  r.target = std::make_shared<vexal::NodeTrigMetaData>(indices.size(), cols);
  r.signalIndices = &indices;
  r.start = start;
  r.step = step;
  r.cols = cols;
  r.mode = 1 + (flags >> 4) % 4;
  double frequency = 0;
  r.frequencyOut = &frequency;
  r.preview = (flags & 8) != 0;
  node.accept(r);

  const auto& row = *r.target;
  if (row.timestamps.size() != cols) __builtin_trap();
  for (const auto& values : row.values)
    if (values.size() != cols) __builtin_trap();
  if (!row.onGrid && row.sampleCount > cols) __builtin_trap();
  return 0;
}
