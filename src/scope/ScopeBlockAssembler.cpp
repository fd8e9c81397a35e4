/*
 * Joins the blocks of a scope shot into one chunk and hands it to the processor. Block 0 opens a
 * shot and sizes its store; later blocks must carry the same sequence number and follow in block
 * order, each copied behind the samples so far. The processor's hook runs after each block that
 * leaves the shot open, and process runs after the last if the sample counts agree. A shot that
 * arrives whole skips the assembly.
 */
#include "scope/ScopeBlockAssembler.h"

#include <cstring>

#include "foundation/logging/Logging.h"

namespace vexal::detail {

namespace {

// Bit 2 of a shot's flags: a block was missing, too long or unreadable.
constexpr uint8_t kShotInvalid = 4;

// A difference in any of these fields makes addBlock reset the processor, as the record in
// progress was laid out for the old shape.
bool sameShape(const CoreScopeWave& a, const CoreScopeWave& b) {
  return a.dt == b.dt && a.sampleformat == b.sampleformat && a.totalsamples == b.totalsamples &&
         a.channelenable == b.channelenable && a.totalsegments == b.totalsegments;
}

// The block's samples of type T and how many it holds.
template <typename T>
std::pair<const T*, uint64_t> blockSamples(const CoreScopeWave& block, const auto& store, const T* view) {
  // The block's own store wins; the view serves only when the store is empty.
  if (!store.empty()) return {store.data(), store.size()};
  // Views are made by the decoders, which cut the sample count to what the event holds.
  return {view, view == nullptr ? 0 : uint64_t{block.enabledchannels} * block.samplecount};
}

// Places the block at `offset` within each channel's stretch of `total` samples: at offset 200 and
// total 1000, channel 1 goes to index 1200. The caller must make sure that offset plus sample
// count stays within `total`, since only the overall sizes are checked here.
template <typename T>
bool copyInto(std::pair<const T*, uint64_t> in, const CoreScopeWave& block, auto& store, uint64_t offset,
              uint64_t total) {
  const uint64_t count = block.samplecount;
  const uint32_t channels = block.enabledchannels;
  if (count == 0) return true;
  if (in.first == nullptr || in.second < uint64_t{channels} * count || store.size() < uint64_t{channels} * total)
    return false;
  deinterleaveSamples(in.first, count, channels, block.isSampleFormatBit2Set(), count, store.data() + offset, total);
  return true;
}

}  // namespace

// Writes channel after channel, `outStride` apart. `inStride` matters only for input that is not
// interleaved; a single channel has the same layout either way and takes the plain copy.
template <typename T>
void deinterleaveSamples(const T* in, uint64_t count, uint32_t channels, bool interleaved, uint64_t inStride, T* out,
                         uint64_t outStride) {
  if (!interleaved || channels == 1) {
    for (uint32_t c = 0; c < channels; ++c) std::memcpy(out + c * outStride, in + c * inStride, count * sizeof(T));
    return;
  }
  if (channels == 2) {
    T* a = out;
    T* b = out + outStride;
    for (uint64_t j = 0; j < count; ++j) {
      a[j] = in[2 * j];
      b[j] = in[2 * j + 1];
    }
    return;
  }
  // With three channels, sample 2 of channel 1 is read from in[1 + 2 * 3] = in[7].
  for (uint32_t c = 0; c < channels; ++c) {
    T* target = out + c * outStride;
    for (uint64_t j = 0; j < count; ++j) target[j] = in[c + j * channels];
  }
}

// The template body lives in this source file, so the sample types used elsewhere have to be
// instantiated here.
template void deinterleaveSamples(const int16_t*, uint64_t, uint32_t, bool, uint64_t, int16_t*, uint64_t);
template void deinterleaveSamples(const int32_t*, uint64_t, uint32_t, bool, uint64_t, int32_t*, uint64_t);
template void deinterleaveSamples(const float*, uint64_t, uint32_t, bool, uint64_t, float*, uint64_t);

// Returns true when the block ended its shot, even if the shot was then dropped for inconsistent
// counts.
bool ScopeBlockAssembler::addBlock(const CoreScopeWave& block, bool complete) {
  if (complete) {
    auto chunk = processor_->beginChunk(block);
    chunk->samples.back() = block;
    processor_->process(chunk);
    return true;
  }
  // Must come before startShot, which replaces the header compared against.
  if (previousHeader_ && !sameShape(block, *previousHeader_)) processor_->reset();
  if (block.blocknumber == 0 && !startShot(block)) return false;
  // After a dropped shot, continuation blocks are passed over until a block 0 opens the next one.
  if (!current_) return false;
  CoreScopeWave& shot = current_->samples.back();
  if (block.blocknumber != 0 && block.sequencenumber != shot.sequencenumber) {
    VEXAL_LOG(warning) << "Detected non-matching sequence in continuation scope block. Lost data? Skip until next "
                          "segment.";
    current_.reset();
    return false;
  }
  const int32_t previous = lastBlockNumber_;
  lastBlockNumber_ = static_cast<int32_t>(block.blocknumber);
  // Only the direct successor is accepted: after block 3, block 5 marks the shot invalid and is
  // not copied. It then adds nothing to samplecount, which the last block compares with
  // totalsamples.
  if (static_cast<int64_t>(previous) + 1 != static_cast<int64_t>(block.blocknumber)) {
    shot.flags |= kShotInvalid;
  } else if (block.totalsamples < samplesSoFar_ + block.samplecount || block.totalsamples != shot.totalsamples ||
             block.enabledchannels != shot.enabledchannels) {
    VEXAL_LOG(error) << "Actual number of samples in scope blocks exceeds 'totalSamples'. Invalidating scope shot.";
    shot.flags |= kShotInvalid;
  } else {
    copySamples(block, shot);
  }

  // A zero marker means that more blocks follow, so the shot stays open.
  if (block.blockmarker == 0) {
    processor_->hook(current_);
    return false;
  }
  // A block that copySamples could not copy still counts, so such a shot gets through here with
  // its invalid bit set, and processSegment refuses it by that bit.
  if (shot.samplecount == shot.totalsamples)
    processor_->process(current_);
  else
    VEXAL_LOG(warning) << "Inconsistent segment assembly detected, ignoring segment.";
  current_.reset();
  return true;
}

bool ScopeBlockAssembler::startShot(const CoreScopeWave& block) {
  current_ = processor_->beginChunk(block);
  previousHeader_ = std::make_shared<CoreScopeWave>(CoreScopeWave::initFromHeader(block));
  CoreScopeWave& shot = current_->samples.back();
  // Starts at zero because copySamples adds the count of every block, the first included.
  shot.samplecount = 0;
  // Drops bit 2, the interleaving mark, because the shot is stored channel after channel: format 5
  // becomes 1.
  shot.sampleformat &= 0x3;
  const uint64_t channels = block.enabledchannels;
  // The announced size comes from the instrument: it is checked before any room is made for it.
  if (block.totalsamples > kMaxScopeRecordSamples / (channels == 0 ? 1 : channels)) {
    VEXAL_LOG(error) << "Scope shot of " << block.totalsamples << " samples per channel is too large, shot ignored.";
    current_.reset();
    return false;
  }
  // Cannot overflow, as the check above keeps it within 2^26 samples; for two channels that allows
  // 33554432 each.
  const uint64_t size = channels * block.totalsamples;
  switch (block.sampleFormatType()) {
  case 0: shot.int16Samples.resize(size, 0); break;
  case 1: shot.int32Samples.resize(size, 0); break;
  case 2: shot.floatSamples.resize(size, 0.0f); break;
  default:
    VEXAL_LOG(error) << "Unknown scope sample format " << static_cast<unsigned>(block.sampleformat);
    current_.reset();
    return false;
  }
  // Lets block 0 pass the successor check in addBlock, as -1 + 1 = 0.
  lastBlockNumber_ = -1;
  samplesSoFar_ = 0;
  return true;
}

// Flags pile up over the blocks, while the time stamp ends as that of the last block copied.
void ScopeBlockAssembler::copySamples(const CoreScopeWave& block, CoreScopeWave& shot) {
  shot.flags |= block.flags;
  shot.timestamp = block.timestamp;
  shot.samplecount += block.samplecount;
  const uint8_t format = block.sampleformat;
  // Formats 4 to 6 are types 0 to 2 with the interleaving bit set; 3 and 7 are refused.
  const bool known = format <= 2 || (format >= 4 && format <= 6);
  bool copied = false;
  if (known && block.sampleFormatType() == shot.sampleFormatType()) {
    switch (block.sampleFormatType()) {
    case 0:
      copied = copyInto(blockSamples<int16_t>(block, block.int16Samples, block.int16View), block, shot.int16Samples,
                        samplesSoFar_, shot.totalsamples);
      break;
    case 1:
      copied = copyInto(blockSamples<int32_t>(block, block.int32Samples, block.int32View), block, shot.int32Samples,
                        samplesSoFar_, shot.totalsamples);
      break;
    default:
      copied = copyInto(blockSamples<float>(block, block.floatSamples, block.floatView), block, shot.floatSamples,
                        samplesSoFar_, shot.totalsamples);
      break;
    }
  }
  if (!copied) {
    for (uint32_t c = 0; c < block.enabledchannels; ++c)
      VEXAL_LOG(error) << "Not supported scope sample format, scope block ignored.";
    shot.flags |= kShotInvalid;
  }
  // Moves on even after a failed copy, so that the next block still lands in its own place.
  samplesSoFar_ += block.samplecount;
}

}  // namespace vexal::detail
