/*
 * Builds whole scope shots out of the blocks they arrive in. Block 0 makes addBlock take a chunk
 * from the processor and size its buffer through startShot; a block that fits is then
 * deinterleaved to its place behind the samples before it, and a nonzero blockmarker ends the
 * shot. While current_ is null no shot is in progress, and lastBlockNumber_ and samplesSoFar_ mean
 * nothing. Blocks must come in ascending order without gaps, as a block's place follows from the
 * samples counted so far.
 */
#include "scope/ScopeShotAssembler.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/logging/Logging.h"
#include "scope/ScopeChannelInput.h"

namespace vexal::detail {

namespace {

// Bit 2 of a shot's flags: a block was missing, too long or unreadable.
constexpr uint8_t kShotInvalid = 4;

// Per-block fields such as blocknumber and samplecount stay out of the comparison, since they may
// differ between blocks of one shape.
bool sameShape(const CoreScopeWave& a, const CoreScopeWave& b) {
  return a.dt == b.dt && a.sampleformat == b.sampleformat && a.totalsamples == b.totalsamples &&
         a.channelenable == b.channelenable && a.totalsegments == b.totalsegments;
}

// The offset is not checked here: addBlock has already made sure that offset plus samplecount
// stays within total. An empty block counts as copied, even with a null sample pointer. With total
// 1000 and offset 100, channel 1 lands at store index 1100.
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

namespace {

// Two or four interleaved 16-bit channels, eight samples per channel and loop with SSE2 shuffles
// (the plain loop is several times slower than a copy of the same bytes); returns the samples per
// channel done, the caller finishes the rest.
uint64_t deinterleaveInt16Vector(const int16_t* in, uint64_t count, uint32_t channels, int16_t* out,
                                 uint64_t outStride) {
#if defined(__SSE2__)
  uint64_t j = 0;
  if (channels == 2) {
    int16_t* a = out;
    int16_t* b = out + outStride;
    for (; j + 8 <= count; j += 8) {
      const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * j));
      const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * j + 8));
      // Shifting left and back right sign-extends the first channel's 16 bits in each 32-bit lane,
      // so the saturating pack leaves the values unchanged.
      const __m128i even =
          _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(x0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(x1, 16), 16));
      const __m128i odd = _mm_packs_epi32(_mm_srai_epi32(x0, 16), _mm_srai_epi32(x1, 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + j), even);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(b + j), odd);
    }
  } else if (channels == 4) {
    for (; j + 4 <= count; j += 4) {
      // Samples a b c d of four frames: transposed by two rounds of unpacking.
      const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * j));
      const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * j + 8));
      // With x0 = a0 b0 c0 d0 a1 b1 c1 d1 and x1 holding frames 2 and 3, t0 becomes a0 a2 b0 b2 c0
      // c2 d0 d2 and ab becomes a0 a1 a2 a3 b0 b1 b2 b3.
      const __m128i t0 = _mm_unpacklo_epi16(x0, x1);
      const __m128i t1 = _mm_unpackhi_epi16(x0, x1);
      const __m128i ab = _mm_unpacklo_epi16(t0, t1);
      const __m128i cd = _mm_unpackhi_epi16(t0, t1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), ab);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + outStride + j), _mm_unpackhi_epi64(ab, ab));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * outStride + j), cd);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * outStride + j), _mm_unpackhi_epi64(cd, cd));
    }
  }
  return j;
#else
  (void)in;
  (void)count;
  (void)channels;
  (void)out;
  (void)outStride;
  return 0;
#endif
}

}  // namespace

template <typename T>
void deinterleaveSamples(const T* in, uint64_t count, uint32_t channels, bool interleaved, uint64_t inStride, T* out,
                         uint64_t outStride) {
  if (!interleaved || channels == 1) {
    for (uint32_t c = 0; c < channels; ++c) std::memcpy(out + c * outStride, in + c * inStride, count * sizeof(T));
    return;
  }
  uint64_t done = 0;
  if constexpr (std::is_same_v<T, int16_t>) done = deinterleaveInt16Vector(in, count, channels, out, outStride);
  // Finishes what the vector loop left: 19 samples of two channels leave 16 to 18, while three
  // channels or another sample type leave everything.
  for (uint32_t c = 0; c < channels; ++c) {
    T* target = out + c * outStride;
    for (uint64_t j = done; j < count; ++j) target[j] = in[c + j * channels];
  }
}

// The template's body is in this source file, so other files can link only against these three
// sample types.
template void deinterleaveSamples(const int16_t*, uint64_t, uint32_t, bool, uint64_t, int16_t*, uint64_t);
template void deinterleaveSamples(const int32_t*, uint64_t, uint32_t, bool, uint64_t, int32_t*, uint64_t);
template void deinterleaveSamples(const float*, uint64_t, uint32_t, bool, uint64_t, float*, uint64_t);

bool ScopeShotAssembler::addBlock(const CoreScopeWave& block, bool complete) {
  if (complete) {
    auto chunk = processor_->beginChunk(block);
    chunk->samples.back() = block;
    processor_->process(chunk);
    return true;
  }
  // Must come before startShot, which replaces previousHeader_ with the new shot's header.
  if (previousHeader_ && !sameShape(block, *previousHeader_)) processor_->reset();
  if (block.blocknumber == 0 && !startShot(block)) return false;
  if (!current_) {
    // The rest of a shot whose first block never came (a shot dropped already was said): said at its last block.
    if (block.blocknumber != 0 && block.blockmarker != 0 && block.sequencenumber != droppedSequence_)
      dropShot(logging::Severity::warning,
               "Scope shot " + std::to_string(block.sequencenumber) + " came without its first block and was dropped.");
    return false;
  }
  CoreScopeWave& shot = current_->samples.back();
  if (block.blocknumber != 0 && block.sequencenumber != shot.sequencenumber) {
    dropShot(logging::Severity::warning,
             "Detected non-matching sequence in continuation scope block. Lost data? Skip until next segment.");
    current_.reset();
    return false;
  }
  // startShot leaves -1 here, so block 0 passes. If block 1 of three equal blocks is lost, block 2
  // is neither copied nor counted, samplecount stays short of totalsamples, and the shot is
  // dropped at its last block.
  const int32_t previous = lastBlockNumber_;
  lastBlockNumber_ = static_cast<int32_t>(block.blocknumber);
  if (static_cast<int64_t>(previous) + 1 != static_cast<int64_t>(block.blocknumber)) {
    shot.flags |= kShotInvalid;
  } else if (block.totalsamples < samplesSoFar_ + block.samplecount || block.totalsamples != shot.totalsamples ||
             block.enabledchannels != shot.enabledchannels) {
    VEXAL_LOG(error) << "Actual number of samples in scope blocks exceeds 'totalSamples'. Invalidating scope shot.";
    shot.flags |= kShotInvalid;
  } else {
    copySamples(block, shot);
  }

  if (block.blockmarker == 0) {
    processor_->hook(current_);
    return false;
  }
  // A shot with a failed copy can still have the full count; it then goes to the processor marked
  // invalid.
  if (shot.samplecount == shot.totalsamples)
    processor_->process(current_);
  else
    dropShot(logging::Severity::warning, "Inconsistent segment assembly detected, ignoring segment.");
  current_.reset();
  return true;
}

// Leaves current_ set, since the sequence number is read from it; callers with a shot in progress
// reset it afterwards. The remembered number keeps addBlock from reporting the same shot again at
// its last block.
void ScopeShotAssembler::dropShot(logging::Severity severity, std::string why) {
  if (current_) droppedSequence_ = current_->samples.back().sequencenumber;
  if (severity == logging::Severity::error)
    VEXAL_LOG(error) << why;
  else
    VEXAL_LOG(warning) << why;
  processor_->reportDroppedShot(std::move(why));
}

bool ScopeShotAssembler::startShot(const CoreScopeWave& block) {
  current_ = processor_->beginChunk(block);
  previousHeader_ = std::make_shared<CoreScopeWave>(CoreScopeWave::initFromHeader(block));
  CoreScopeWave& shot = current_->samples.back();
  shot.samplecount = 0;
  // The joined samples lie channel after channel, so the interleave bit goes: format 6 becomes 2.
  shot.sampleformat &= 0x3;
  // The limit below is divided by the channel count because multiplying the sizes could overflow;
  // zero channels count as one to avoid dividing by zero.
  const uint64_t channels = block.enabledchannels;
  // The announced size comes from the instrument: it is checked before any room is made for it.
  if (block.totalsamples > kMaxScopeRecordSamples / (channels == 0 ? 1 : channels)) {
    dropShot(logging::Severity::error, "Scope shot of " + std::to_string(block.totalsamples) +
                                           " samples per channel is too large, shot ignored.");
    current_.reset();
    return false;
  }
  const uint64_t size = channels * block.totalsamples;
  switch (block.sampleFormatType()) {
  case 0: shot.int16Samples.resize(size); break;
  case 1: shot.int32Samples.resize(size); break;
  case 2: shot.floatSamples.resize(size); break;
  default:
    dropShot(logging::Severity::error, "Unknown scope sample format " + std::to_string(block.sampleformat));
    current_.reset();
    return false;
  }
  lastBlockNumber_ = -1;
  samplesSoFar_ = 0;
  return true;
}

void ScopeShotAssembler::copySamples(const CoreScopeWave& block, CoreScopeWave& shot) {
  shot.flags |= block.flags;
  shot.timestamp = block.timestamp;
  shot.samplecount += block.samplecount;
  const uint8_t format = block.sampleformat;
  // Formats 4 to 6 are types 0 to 2 with interleaved channels.
  const bool known = format <= 2 || (format >= 4 && format <= 6);
  bool copied = false;
  // Only the vector of the shot's own type was sized in startShot, so a block of another type has
  // no room.
  if (known && block.sampleFormatType() == shot.sampleFormatType()) {
    switch (block.sampleFormatType()) {
    case 0:
      copied = copyInto(samplesOf<int16_t>(block), block, shot.int16Samples, samplesSoFar_, shot.totalsamples);
      break;
    case 1:
      copied = copyInto(samplesOf<int32_t>(block), block, shot.int32Samples, samplesSoFar_, shot.totalsamples);
      break;
    default:
      copied = copyInto(samplesOf<float>(block), block, shot.floatSamples, samplesSoFar_, shot.totalsamples);
      break;
    }
  }
  if (!copied) {
    for (uint32_t c = 0; c < block.enabledchannels; ++c)
      VEXAL_LOG(error) << "Not supported scope sample format, scope block ignored.";
    shot.flags |= kShotInvalid;
  }
  // Advances after a failed copy too, so later blocks still land at their own offsets.
  samplesSoFar_ += block.samplecount;
}

}  // namespace vexal::detail
