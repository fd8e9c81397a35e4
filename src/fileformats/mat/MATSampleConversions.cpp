// Sample chunks into MAT structs of column arrays, and per-sample struct arrays for replies and tree changes.
#include "fileformats/mat/MATConversion.h"
#include "fileformats/mat/MATInterface.h"

namespace vexal {

using detail::column;
using detail::complexColumn;
using detail::GridShape;
using detail::MATElement;

namespace {

// A struct of the chunk's header, the given column arrays and, when `withTime`, the chunk's "time".
template <typename S, typename... Columns>
MATElement columnStruct(const qvDataChunk<S>& chunk, GridShape shape, bool withTime, Columns&&... columns) {
  std::vector<std::string> names{"header"};
  std::vector<MATElement> values{MATInterface::headerStruct(detail::headerOf(chunk.header))};
  detail::appendColumns(chunk.samples, shape, names, values, std::forward<Columns>(columns)...);
  if (withTime) {
    names.emplace_back("time");
    values.push_back(MATInterface::timeStruct(chunk));
  }
  return detail::recordStruct(names, std::move(values));
}

template <typename S>
GridShape gridOf(const qvDataChunk<S>& chunk) {
  return detail::gridShape(detail::headerOf(chunk.header), chunk.samples.size());
}

// A row of the bytes of a text, unchanged: no character conversion, no terminating NUL.
MATElement byteRow(const std::string& text) { return detail::makeRow(std::vector<uint8_t>(text.begin(), text.end())); }

}  // namespace

MATInterface::MATInterface(const qvDataChunk<CoreDemodSample>& chunk, bool) {
  using S = CoreDemodSample;
  element = columnStruct(chunk, gridOf(chunk), true,
                         column<uint64_t>("timestamp", [](const S& s) { return s.timestamp; }),
                         column<double>("x", [](const S& s) { return s.x; }),
                         column<double>("y", [](const S& s) { return s.y; }),
                         column<double>("frequency", [](const S& s) { return s.frequency; }),
                         column<double>("phase", [](const S& s) { return s.phase; }),
                         column<uint32_t>("bits", [](const S& s) { return s.dio; }),
                         column<double>("auxin0", [](const S& s) { return s.auxin0; }),
                         column<double>("auxin1", [](const S& s) { return s.auxin1; }));
}

MATInterface::MATInterface(const qvDataChunk<CoreAuxInSample>& chunk, bool) {
  using S = CoreAuxInSample;
  element = columnStruct(chunk, gridOf(chunk), true,
                         column<uint64_t>("timestamp", [](const S& s) { return s.timestamp; }),
                         column<double>("ch0", [](const S& s) { return s.ch0; }),
                         column<double>("ch1", [](const S& s) { return s.ch1; }));
}

MATInterface::MATInterface(const qvDataChunk<CoreComplex>& chunk, bool) {
  using S = CoreComplex;
  element = columnStruct(chunk, gridOf(chunk), false,
                         column<uint64_t>("timestamp", [](const S& s) { return s.timestamp; }),
                         complexColumn("value", [](const S& s) { return s.value; }));
}

MATInterface::MATInterface(const qvDataChunk<CoreCounterSample>& chunk, bool) {
  using S = CoreCounterSample;
  element = columnStruct(chunk, detail::rowShape(chunk.samples.size()), false,
                         column<uint64_t>("timestamp", [](const S& s) { return s.timestamp; }),
                         column<int32_t>("counter", [](const S& s) { return s.counter; }),
                         column<uint32_t>("trigger", [](const S& s) { return s.trigger; }));
}

MATInterface::MATInterface(const qvDataChunk<CoreDioSample>& chunk, bool) {
  using S = CoreDioSample;
  element = columnStruct(chunk, gridOf(chunk), true,
                         column<uint64_t>("timestamp", [](const S& s) { return s.timestamp; }),
                         column<uint32_t>("bits", [](const S& s) { return s.bits; }));
}

MATInterface::MATInterface(const qvDataChunk<CoreDouble>& chunk, bool) {
  using S = CoreDouble;
  element = columnStruct(chunk, gridOf(chunk), false,
                         column<uint64_t>("timestamp", [](const S& s) { return s.timestamp; }),
                         column<double>("value", [](const S& s) { return s.value; }));
}

MATInterface::MATInterface(const qvDataChunk<CoreImpedanceSample>& chunk, bool) {
  using S = CoreImpedanceSample;
  element = columnStruct(
      chunk, gridOf(chunk), true, column<uint64_t>("timestamp", [](const S& s) { return s.timestamp; }),
      complexColumn("z", [](const S& s) { return std::complex<double>(s.realz, s.imagz); }),
      column<double>("frequency", [](const S& s) { return s.frequency; }),
      column<double>("phase", [](const S& s) { return s.phase; }),
      column<uint32_t>("flags", [](const S& s) { return s.flags; }),
      column<double>("param0", [](const S& s) { return s.param0; }),
      column<double>("param1", [](const S& s) { return s.param1; }),
      column<double>("drive", [](const S& s) { return s.drive; }),
      column<double>("bias", [](const S& s) { return s.bias; }));
}

MATInterface::MATInterface(const qvDataChunk<CoreInteger>& chunk, bool) {
  using S = CoreInteger;
  element = columnStruct(chunk, gridOf(chunk), false,
                         column<uint64_t>("timestamp", [](const S& s) { return s.timestamp; }),
                         column<int64_t>("value", [](const S& s) { return s.value; }));
}

MATInterface::MATInterface(const qvDataChunk<CoreTriggerSample>& chunk, bool) {
  using S = CoreTriggerSample;
  element = columnStruct(chunk, detail::rowShape(chunk.samples.size()), false,
                         column<uint64_t>("timestamp", [](const S& s) { return s.timestamp; }),
                         column<uint64_t>("sampletick", [](const S& s) { return s.sampletick; }),
                         column<uint32_t>("trigger", [](const S& s) { return s.trigger; }),
                         column<uint32_t>("missedtrigger", [](const S& s) { return s.missedtriggers; }),
                         column<uint32_t>("awgtrigger", [](const S& s) { return s.awgtrigger; }),
                         column<uint32_t>("dio", [](const S& s) { return s.dio; }),
                         column<uint32_t>("sequenceindex", [](const S& s) { return s.sequenceindex; }));
}

MATInterface::MATInterface(const qvDataChunk<CoreAsyncReply>& chunk, bool) {
  static const std::vector<std::string> names{"timestamp", "sampletimestamp", "command", "resultcode", "tag"};
  element = detail::structArray("asyncreply", names, chunk.samples.size(), [&](uint64_t k) {
    const CoreAsyncReply& s = chunk.samples[k];
    return std::vector<MATElement>{makeScalar(s.timestamp), makeScalar(s.sampletimestamp),
                                   makeScalar(uint32_t{s.command}), makeScalar(s.resultcode), makeScalar(s.tag)};
  });
}

MATInterface::MATInterface(const qvDataChunk<CoreTreeChange>& chunk, bool) {
  static const std::vector<std::string> names{"action", "name"};
  element = detail::structArray("treechange", names, chunk.samples.size(), [&](uint64_t k) {
    const CoreTreeChange& s = chunk.samples[k];
    return std::vector<MATElement>{makeScalar(s.action), makeString(s.name)};
  });
}

MATInterface::MATInterface(const qvDataChunk<CoreString>& chunk, bool) {
  const uint64_t n = chunk.samples.size();
  auto timestamps = std::make_shared<MATCell>("", 1, n);
  auto texts = std::make_shared<MATCell>("", 1, n);
  for (uint64_t k = 0; k < n; ++k) {
    timestamps->setCell(k, makeScalar(chunk.samples[k].timestamp));
    texts->setCell(k, byteRow(chunk.samples[k].value));
  }
  element = detail::recordStruct({"timestamp", "value"}, {timestamps, texts});
}

MATInterface::MATInterface(const qvDataChunk<std::string>& chunk, bool) {
  auto texts = std::make_shared<MATCell>("", 1, chunk.samples.size());
  for (uint64_t k = 0; k < chunk.samples.size(); ++k) texts->setCell(k, byteRow(chunk.samples[k]));
  element = texts;
}

MATInterface::MATInterface(const qvDataChunk<uint64_t>& chunk, bool) {
  std::vector<uint64_t> values(chunk.samples);
  element = detail::makeArray<uint64_t>(1, values.size(), std::move(values));
}

}  // namespace vexal
