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
MATElement columnStruct(const qvDataChunk<S>& chunk, const std::shared_ptr<const void>& owner, GridShape shape,
                        bool withTime, Columns&&... columns) {
  std::vector<std::string> names{"header"};
  std::vector<MATElement> values{MATInterface::headerStruct(detail::headerOf(chunk.header))};
  detail::appendColumns(chunk.samples, shape, owner, names, values, std::forward<Columns>(columns)...);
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

MATElement detail::sampleColumns(const qvDataChunk<CoreDemodSample>& chunk, const std::shared_ptr<const void>& owner) {
  using S = CoreDemodSample;
  return columnStruct(chunk, owner, gridOf(chunk), true, column("timestamp", &S::timestamp), column("x", &S::x),
                      column("y", &S::y), column("frequency", &S::frequency), column("phase", &S::phase),
                      column("bits", &S::dio), column("auxin0", &S::auxin0), column("auxin1", &S::auxin1));
}

MATElement detail::sampleColumns(const qvDataChunk<CoreAuxInSample>& chunk, const std::shared_ptr<const void>& owner) {
  using S = CoreAuxInSample;
  return columnStruct(chunk, owner, gridOf(chunk), true, column("timestamp", &S::timestamp), column("ch0", &S::ch0),
                      column("ch1", &S::ch1));
}

MATElement detail::sampleColumns(const qvDataChunk<CoreComplex>& chunk, const std::shared_ptr<const void>& owner) {
  using S = CoreComplex;
  return columnStruct(chunk, owner, gridOf(chunk), false, column("timestamp", &S::timestamp),
                      complexColumn("value", &S::value));
}

MATElement detail::sampleColumns(const qvDataChunk<CoreCounterSample>& chunk,
                                 const std::shared_ptr<const void>& owner) {
  using S = CoreCounterSample;
  return columnStruct(chunk, owner, detail::rowShape(chunk.samples.size()), false, column("timestamp", &S::timestamp),
                      column("counter", &S::counter), column("trigger", &S::trigger));
}

MATElement detail::sampleColumns(const qvDataChunk<CoreDioSample>& chunk, const std::shared_ptr<const void>& owner) {
  using S = CoreDioSample;
  return columnStruct(chunk, owner, gridOf(chunk), true, column("timestamp", &S::timestamp), column("bits", &S::bits));
}

MATElement detail::sampleColumns(const qvDataChunk<CoreDouble>& chunk, const std::shared_ptr<const void>& owner) {
  using S = CoreDouble;
  return columnStruct(chunk, owner, gridOf(chunk), false, column("timestamp", &S::timestamp),
                      column("value", &S::value));
}

MATElement detail::sampleColumns(const qvDataChunk<CoreImpedanceSample>& chunk,
                                 const std::shared_ptr<const void>& owner) {
  using S = CoreImpedanceSample;
  return columnStruct(chunk, owner, gridOf(chunk), true, column("timestamp", &S::timestamp),
                      complexColumn("z", &S::realz, &S::imagz), column("frequency", &S::frequency),
                      column("phase", &S::phase), column("flags", &S::flags), column("param0", &S::param0),
                      column("param1", &S::param1), column("drive", &S::drive), column("bias", &S::bias));
}

MATElement detail::sampleColumns(const qvDataChunk<CoreInteger>& chunk, const std::shared_ptr<const void>& owner) {
  using S = CoreInteger;
  return columnStruct(chunk, owner, gridOf(chunk), false, column("timestamp", &S::timestamp),
                      column("value", &S::value));
}

MATElement detail::sampleColumns(const qvDataChunk<CoreTriggerSample>& chunk,
                                 const std::shared_ptr<const void>& owner) {
  using S = CoreTriggerSample;
  return columnStruct(chunk, owner, detail::rowShape(chunk.samples.size()), false, column("timestamp", &S::timestamp),
                      column("sampletick", &S::sampletick), column("trigger", &S::trigger),
                      column("missedtrigger", &S::missedtriggers), column("awgtrigger", &S::awgtrigger),
                      column("dio", &S::dio), column("sequenceindex", &S::sequenceindex));
}

MATInterface::MATInterface(const qvDataChunk<CoreDemodSample>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreAuxInSample>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreComplex>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreCounterSample>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreDioSample>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreDouble>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreImpedanceSample>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreInteger>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreTriggerSample>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}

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
  std::vector<uint64_t> values(chunk.samples.begin(), chunk.samples.end());
  element = detail::makeArray<uint64_t>(1, values.size(), std::move(values));
}

}  // namespace vexal
