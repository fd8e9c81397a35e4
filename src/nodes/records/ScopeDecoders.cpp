// Decoders of the three scope event formats into scope waves.
#include <algorithm>
#include <cstring>

#include "foundation/logging/Logging.h"
#include "nodes/records/ByteLoad.h"
#include "nodes/records/CoreScopeWave.h"
#include "nodes/records/EventPayload.h"

namespace vexal {

using detail::loadField;

namespace {

constexpr uint64_t kMaxSamplesV1 = 2097140;     // 0x1FFFF4
constexpr uint64_t kMaxSamplesInt16 = 2097104;  // 0x1FFFD0
constexpr uint64_t kMaxSamplesWide = 1048552;   // 0xFFFE8
constexpr std::size_t kSamplesOffsetV1 = 24;
constexpr std::size_t kSamplesOffsetV2 = 88;
constexpr std::size_t kSamplesOffsetV3 = 376;

// Samples the event's data really holds behind `offset`, in units of `sampleBytes`.
uint64_t samplesPresent(const EventPayload& event, std::size_t offset, std::size_t sampleBytes) {
  // The size test keeps the unsigned subtraction from wrapping when the data ends at or before
  // `offset`. The division drops a trailing partial sample: 7 bytes behind the head hold three
  // 2-byte samples.
  return event.size() > offset ? (event.size() - offset) / sampleBytes : 0;
}

// Fills either `samples` or `view`, never both. A view borrows the event's bytes, so it must not
// outlive them, and it carries no length: readers need the wave's counts.
template <typename T, typename Vector>
void storeSamples(const uint8_t* source, uint64_t n, bool copySamples, Vector& samples, const T*& view) {
  if (copySamples) {
    samples.resize(n);
    // An empty vector may return a null `data()`, which `memcpy` must not be given even for zero
    // bytes.
    if (n != 0) std::memcpy(samples.data(), source, n * sizeof(T));
  } else {
    view = reinterpret_cast<const T*>(source);
  }
}

// Shared decoder of v2 and v3, whose heads agree up to byte 88. It loads the head, settles the
// sample count against the format's limit and then the bytes present, and stores the samples last.
CoreScopeWave convertExtended(const EventPayload& event, double timeBase, bool copySamples, bool v3) {
  const std::size_t samplesOffset = v3 ? kSamplesOffsetV3 : kSamplesOffsetV2;
  // The loads below take a bare pointer and cannot check bounds, so the whole head is required
  // first.
  event.require(0, samplesOffset, v3 ? "scope event (v3) head" : "scope event (v2) head");
  const uint8_t* p = event.data();

  CoreScopeWave wave(timeBase);
  wave.timestamp = loadField<uint64_t>(p, 0);
  wave.triggertimestamp = loadField<uint64_t>(p, 8);
  wave.dt = loadField<double>(p, 16);
  wave.triggerenable = p[32];
  wave.triggerinput = p[33];
  wave.sequencenumber = loadField<uint32_t>(p, 60);
  wave.segmentnumber = loadField<uint32_t>(p, 64);
  wave.blocknumber = loadField<uint32_t>(p, 68);
  wave.totalsamples = loadField<uint64_t>(p, 72);
  wave.datatransfermode = p[80];
  wave.blockmarker = p[81];
  wave.flags = p[82];
  wave.sampleformat = p[83];
  wave.samplecount = loadField<uint32_t>(p, 84);
  wave.totalsegments = v3 ? loadField<uint32_t>(p, 120) : 0;

  // Signed arithmetic in the device's sense; unsigned wrap gives the same bits without overflow.
  wave.firstsampletimestamp =
      wave.timestamp - static_cast<uint64_t>(wave.dtRatio()) * static_cast<uint64_t>(wave.samplecount);

  for (std::size_t ch = 0; ch < 4; ++ch) {
    wave.channelenable[ch] = p[24 + ch];
    wave.channelinput[ch] = p[28 + ch];
    wave.channelbwlimit[ch] = p[36 + ch];
    wave.channelmath[ch] = p[40 + ch];
    wave.channelscaling[ch] = loadField<float>(p, 44 + 4 * ch);
    // In a v2 event byte 88 is already the first sample, so these offsets may be read from v3
    // only.
    wave.channeloffset[ch] = v3 ? loadField<double>(p, 88 + 8 * ch) : 0.0;
  }
  wave.enabledchannels = wave.countEnabledChannels(4);
  // Samples without an enabled channel count as one channel; otherwise the product below would be
  // 0 and they would be dropped.
  if (wave.enabledchannels == 0 && wave.samplecount != 0) wave.enabledchannels = 1;

  const uint8_t type = wave.sampleFormatType();
  // Both limits come to the same 4194208 bytes: 2097104 samples of 2 bytes or 1048552 of 4.
  uint64_t limit = type == 0 ? kMaxSamplesInt16 : kMaxSamplesWide;
  if (type == 3) {
    VEXAL_LOG(error) << "Unknown sample format " << static_cast<unsigned>(wave.sampleformat) << ", assuming Int16 = 0.";
    limit = kMaxSamplesInt16;
  }

  // Widened to 64 bits before multiplying, since 2 channels of 0x80000000 samples would wrap to 0
  // in 32 bits.
  const uint64_t announced = uint64_t{wave.enabledchannels} * wave.samplecount;
  uint64_t n = announced;
  if (n > limit) {
    VEXAL_LOG(warning) << "Bad sample count " << n << " in scope event, truncating to the max event size.";
    n = limit;
  }
  if (type == 3) {
    VEXAL_LOG(error) << "Unknown sampleFormat " << static_cast<unsigned>(wave.sampleformat)
                     << ", data was not processed.";
    // The head fields are filled, but neither a sample vector nor a view is set.
    return wave;
  }

  const std::size_t sampleBytes = type == 0 ? 2 : 4;
  const uint64_t present = samplesPresent(event, samplesOffset, sampleBytes);
  if (n > present) {
    VEXAL_LOG(error) << "Scope event holds " << present << " samples of the " << n
                     << " announced, truncating to the event data.";
    n = present;
  }
  // For example, 2 channels of 1000 samples announce 2000; with 1501 present, `samplecount`
  // becomes 750 and `n` 1500. The divisor cannot be 0 here, because `announced` is then 0 and `n`
  // is not below it.
  if (n < announced) {
    // A cut shot must not announce more samples than it stores: keep whole channels only.
    wave.samplecount = static_cast<uint32_t>(n / wave.enabledchannels);
    n = uint64_t{wave.samplecount} * wave.enabledchannels;
    if (wave.isFlagBit3Set()) wave.totalsamples = std::min<uint64_t>(wave.totalsamples, wave.samplecount);
  }

  const uint8_t* samples = p + samplesOffset;
  switch (type) {
  case 0: storeSamples(samples, n, copySamples, wave.int16Samples, wave.int16View); break;
  case 1: storeSamples(samples, n, copySamples, wave.int32Samples, wave.int32View); break;
  default: storeSamples(samples, n, copySamples, wave.floatSamples, wave.floatView); break;
  }
  return wave;
}

}  // namespace

// Gives the offset of the first sample for a scope value type, and 0 for any other type.
std::size_t scopeEventHeadBytes(uint32_t valueType) {
  switch (valueType) {
  case QV_VALUE_TYPE_SCOPE_WAVE_OLD: return kSamplesOffsetV1;
  case QV_VALUE_TYPE_SCOPE_WAVE: return kSamplesOffsetV2;
  case QV_VALUE_TYPE_SCOPE_WAVE_EX: return kSamplesOffsetV3;
  default: return 0;
  }
}

// The v1 head has one channel and no time stamp, so fields it lacks are given fixed values or left
// as constructed.
CoreScopeWave convertScopeEventV1(const EventPayload& event, bool copySamples) {
  event.require(0, kSamplesOffsetV1, "scope event (v1) head");
  const uint8_t* p = event.data();

  CoreScopeWave wave(0.0);
  wave.dt = loadField<double>(p, 0);
  wave.triggerinput = static_cast<uint8_t>(loadField<uint32_t>(p, 12));
  const uint32_t bandwidthLimit = loadField<uint32_t>(p, 16);
  wave.enabledchannels = 1;
  wave.channelenable = {1, 0, 0, 0};
  wave.channelinput = {static_cast<uint8_t>(loadField<uint32_t>(p, 8)), 0, 0, 0};
  wave.channelbwlimit = {static_cast<uint8_t>(bandwidthLimit), 0, 0, 0};
  wave.channeloffset[0] = 0.0;
  wave.totalsegments = 1;
  wave.blockmarker = 1;
  // Compared at full width: `channelbwlimit` keeps only the low byte, where 0xFFFF and 0xFF look
  // alike.
  wave.flags = bandwidthLimit == 0xFFFF ? 1 : 0;

  uint64_t n = loadField<uint32_t>(p, 20);
  if (n > kMaxSamplesV1) {
    VEXAL_LOG(error) << "Bad sample count " << n << " in scope event (v1), truncating to the max event size.";
    n = kMaxSamplesV1;
  }
  const uint64_t present = samplesPresent(event, kSamplesOffsetV1, sizeof(int16_t));
  if (n > present) {
    VEXAL_LOG(error) << "Scope event (v1) holds " << present << " samples of the " << n
                     << " announced, truncating to the event data.";
    n = present;
  }
  storeSamples(p + kSamplesOffsetV1, n, copySamples, wave.int16Samples, wave.int16View);
  // Set after both cuts, so the two counts match what is stored or viewed.
  wave.totalsamples = n;
  wave.samplecount = static_cast<uint32_t>(n);
  return wave;
}

CoreScopeWave convertScopeEventV2(const EventPayload& event, double timeBase, bool copySamples) {
  return convertExtended(event, timeBase, copySamples, false);
}

CoreScopeWave convertScopeEventV3(const EventPayload& event, double timeBase, bool copySamples) {
  return convertExtended(event, timeBase, copySamples, true);
}

}  // namespace vexal
