// Test helper: nodes of every visitor slot with known samples, and the trees the file-format tests save.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"
#include "nodes/tree/CoreNodeTree.h"

namespace vexal::testing {

/// One chunk to build: its creation time, its samples and its header's grid rows.
template <typename T>
struct ChunkSpec {
  uint64_t created = 0;
  std::vector<T> samples;
  uint32_t gridRows = 0;
};

/// A node with the given chunks; `marked` sets the module-result mark.
template <typename T>
std::shared_ptr<qvData<T>> makeNode(bool marked, std::initializer_list<ChunkSpec<T>> chunks) {
  auto node = std::make_shared<qvData<T>>(true);
  node->setMultiChunk(marked);
  for (const ChunkSpec<T>& wanted : chunks) {
    node->growBy(1);
    auto& chunk = *node->chunks().back();
    chunk.header->created_timestamp = wanted.created;
    chunk.header->grid_rows = wanted.gridRows;
    chunk.samples.assign(wanted.samples.begin(), wanted.samples.end());
  }
  return node;
}

/// Demodulator sample k: time stamp 1000 + k, doubles k + 0.25 (x), k + 0.5 (y), ...; DIO all bits set.
inline CoreDemodSample demodSample(uint64_t k) {
  CoreDemodSample s;
  s.timestamp = 1000 + k;
  s.x = k + 0.25;
  s.y = k + 0.5;
  s.frequency = 1e6 + k;
  s.phase = -static_cast<double>(k);
  s.dio = 0xFFFFFFFFu;
  s.trigger = static_cast<uint32_t>(k + 1);
  s.auxin0 = 10.0 + k;
  s.auxin1 = 20.0 + k;
  return s;
}

inline std::vector<CoreDemodSample> demodSamples(uint64_t n, uint64_t first = 0) {
  std::vector<CoreDemodSample> samples;
  for (uint64_t k = first; k < first + n; ++k) samples.push_back(demodSample(k));
  return samples;
}

inline CoreImpedanceSample impedanceSample(uint64_t k) {
  CoreImpedanceSample s;
  s.timestamp = 2000 + k;
  s.realz = 1.0 + k;
  s.imagz = 2.0 + k;
  s.frequency = 3.0 + k;
  s.phase = 4.0 + k;
  s.flags = 0x80000000u + static_cast<uint32_t>(k);
  s.trigger = 7;
  s.param0 = 5.0 + k;
  s.param1 = 6.0 + k;
  s.drive = 7.0 + k;
  s.bias = 8.0 + k;
  return s;
}

/// A scope wave of `samples` single-precision samples (sample format 2), or 16-bit ones when `int16`.
inline CoreScopeWave scopeWave(uint64_t k, std::size_t samples = 5, bool int16 = false) {
  CoreScopeWave w;
  w.timestamp = 3000 + k;
  w.firstsampletimestamp = 3001 + k;
  w.triggertimestamp = 3002 + k;
  w.dt = 1e-9;
  w.enabledchannels = 2;
  w.channelenable = {1, 1, 0, 0};
  w.channelinput = {0, 1, 2, 3};
  w.triggerenable = 1;
  w.triggerinput = 4;
  w.channelbwlimit = {0, 1, 0, 1};
  w.channelmath = {2, 0, 0, 0};
  w.channelscaling = {1.0f, 0.5f, 0.25f, 0.125f};
  w.channeloffset = {0.0, 0.1, 0.2, 0.3};
  w.sequencenumber = 11;
  w.segmentnumber = 12;
  w.totalsegments = 13;
  w.blocknumber = 14;
  w.totalsamples = samples;
  w.datatransfermode = 1;
  w.blockmarker = 2;
  w.flags = 3;
  w.sampleformat = int16 ? 0 : 2;
  w.samplecount = static_cast<uint32_t>(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    if (int16)
      w.int16Samples.push_back(static_cast<int16_t>(i));
    else
      w.floatSamples.push_back(static_cast<float>(k) + 0.5f * static_cast<float>(i));
  }
  return w;
}

/// Scope wave k as `scopeWave` gives it (two channels), holding `values` in the store that `sampleformat`
/// selects (none for a format without a sample type); its sample counts are those of two channels.
inline CoreScopeWave scopeWaveHolding(uint64_t k, uint8_t sampleformat, const std::vector<double>& values) {
  CoreScopeWave w = scopeWave(k, 0);
  w.sampleformat = sampleformat;
  w.samplecount = static_cast<uint32_t>(values.size() / 2);
  w.totalsamples = w.samplecount;
  for (double v : values) {
    switch (sampleformat & 0x3) {
    case 0: w.int16Samples.push_back(static_cast<int16_t>(v)); break;
    case 1: w.int32Samples.push_back(static_cast<int32_t>(v)); break;
    case 2: w.floatSamples.push_back(static_cast<float>(v)); break;
    default: break;
    }
  }
  return w;
}

/// A demodulator sweep of `points` points, every column filled with distinct values.
inline CoreSweeperWave sweeperWave(uint64_t k, uint64_t points = 4,
                                   CoreSweeperWave::ResultType type = CoreSweeperWave::Demod) {
  CoreSweeperWave w(type, points, 1, 2, 3);
  w.setTimestamp(4000 + k);
  double value = static_cast<double>(k);
  for (const auto& [name, column] : w.doubleColumnMap()) {
    for (uint64_t i = 0; i < points; ++i) w.setDouble(name, value++, i);
  }
  for (const auto& [name, column] : w.integerColumnMap()) {
    for (uint64_t i = 0; i < points; ++i) w.setInteger(name, 100 * k + i, i);
  }
  return w;
}

/// A record of type T standing for sample k, for the node types whose fields are not written.
template <typename T>
T plainSample(uint64_t k) {
  if constexpr (std::is_same_v<T, std::string>) {
    return "text " + std::to_string(k);
  } else if constexpr (std::is_same_v<T, CoreSweeperWave>) {
    return sweeperWave(k);
  } else {
    T s{};
    s.timestamp = 5000 + k;
    return s;
  }
}

/// The samples a node of type T gets in the tests: three records (one scope or sweeper wave).
template <typename T>
std::vector<T> samplesOf(uint64_t first = 0) {
  if constexpr (std::is_same_v<T, CoreDemodSample>) {
    return demodSamples(3, first);
  } else if constexpr (std::is_same_v<T, CoreImpedanceSample>) {
    return {impedanceSample(first), impedanceSample(first + 1), impedanceSample(first + 2)};
  } else if constexpr (std::is_same_v<T, CoreScopeWave>) {
    return {scopeWave(first)};
  } else if constexpr (std::is_same_v<T, CoreSweeperWave>) {
    return {sweeperWave(first)};
  } else if constexpr (std::is_same_v<T, CoreDouble>) {
    return {CoreDouble(10 + first, 0.5), CoreDouble(11 + first, 1.5), CoreDouble(12 + first, 2.5)};
  } else if constexpr (std::is_same_v<T, CoreInteger>) {
    std::vector<CoreInteger> v(3);
    for (uint64_t i = 0; i < 3; ++i) v[i].timestamp = 20 + first + i, v[i].value = -5 + static_cast<int64_t>(i);
    return v;
  } else if constexpr (std::is_same_v<T, CoreString>) {
    return {CoreString{30 + first, "first"}, CoreString{31 + first, ""}, CoreString{32 + first, "caf\xc3\xa9 \xff"}};
  } else {
    return {plainSample<T>(first), plainSample<T>(first + 1), plainSample<T>(first + 2)};
  }
}

/// A node of type T with one chunk created at `created`: three samples, or none with the last value of
/// sample 7 kept beside the chunk.
template <typename T>
std::shared_ptr<qvNode> oneChunkNode(bool marked, bool withSamples, uint64_t created) {
  auto node = makeNode<T>(marked, {ChunkSpec<T>{created, withSamples ? samplesOf<T>() : std::vector<T>{}, 0}});
  if (!withSamples) node->storedLastValue() = samplesOf<T>(7).back();
  return node;
}

/// One node of every container type the visitor knows (the plain unsigned 64-bit container is never made),
/// named /dev1234/<slot>_<type>.
inline CoreNodeTree allNodeTypesTree(bool marked, bool withSamples, uint64_t created = 100) {
  CoreNodeTree tree;
  auto add = [&](const std::string& name, std::shared_ptr<qvNode> node) { tree.emplace("/dev1234/" + name, node); };
  add("00_fenwydemodulator", oneChunkNode<FenwyDemodulatorVectorData>(marked, withSamples, created));
  add("01_fenwyscope", oneChunkNode<FenwyScopeVectorData>(marked, withSamples, created));
  add("02_fenwyresultlogger", oneChunkNode<FenwyResultLoggerVectorData>(marked, withSamples, created));
  add("03_trigger", oneChunkNode<CoreTriggerSample>(marked, withSamples, created));
  add("04_counter", oneChunkNode<CoreCounterSample>(marked, withSamples, created));
  add("05_impedance", oneChunkNode<CoreImpedanceSample>(marked, withSamples, created));
  add("06_vector", oneChunkNode<CoreVectorData>(marked, withSamples, created));
  add("07_asyncreply", oneChunkNode<CoreAsyncReply>(marked, withSamples, created));
  add("08_advisor", oneChunkNode<CoreAdvisorWave>(marked, withSamples, created));
  add("09_spectrum", oneChunkNode<CoreSpectrumWave>(marked, withSamples, created));
  add("10_sweeper", oneChunkNode<CoreSweeperWave>(marked, withSamples, created));
  add("11_treechange", oneChunkNode<CoreTreeChange>(marked, withSamples, created));
  add("12_scope", oneChunkNode<CoreScopeWave>(marked, withSamples, created));
  add("13_pwa", oneChunkNode<CorePwaWave>(marked, withSamples, created));
  add("14_complex", oneChunkNode<CoreComplex>(marked, withSamples, created));
  add("15_double", oneChunkNode<CoreDouble>(marked, withSamples, created));
  add("16_dio", oneChunkNode<CoreDioSample>(marked, withSamples, created));
  add("17_auxin", oneChunkNode<CoreAuxInSample>(marked, withSamples, created));
  add("18_demod", oneChunkNode<CoreDemodSample>(marked, withSamples, created));
  add("20_integer", oneChunkNode<CoreInteger>(marked, withSamples, created));
  add("21_text", oneChunkNode<std::string>(marked, withSamples, created));
  add("22_string", oneChunkNode<CoreString>(marked, withSamples, created));
  auto none = std::make_shared<qvNodeNone>(true);
  none->setMultiChunk(marked);
  add("23_none", none);
  return tree;
}

}  // namespace vexal::testing
