/*
 * Keeps the result records that scope shots are written into. The base class appends records
 * within the history length, stamps and counts them. The in-place variant reuses one working chunk
 * for incoming segments: processSegment checks the segment order and prepares the record, the
 * derived processor writes its values, and finishSegment closes the record after the last segment.
 * The pass-through variant gives the block assembly a new record for each shot, so nothing is
 * copied afterwards.
 */
#include "scope/ScopeProcessor.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "foundation/logging/Logging.h"
#include "nodes/HistoryBound.h"
#include "scope/ScopeChannelInput.h"

namespace vexal::detail {

namespace {

/// Bit 0 of a segment's flags: frames of it were lost in the transfer, their samples zeros in their place.
constexpr uint8_t kSegmentGap = 1;
// A record in progress is announced at most this often; a finished one at once.
constexpr int64_t kTimestampThrottleNs = 10'000'000'000;

}  // namespace

// The throttle is built from clock_, not from the moved-from argument, so clock_ must stay
// declared before it.
ScopeProcessor::ScopeProcessor(ScopeSettings& settings, std::shared_ptr<ScopeNode> result, HistoryNameSource names,
                               std::shared_ptr<TimeTracker> clock)
    : settings_(settings),
      result_(std::move(result)),
      names_(std::move(names)),
      clock_(std::move(clock)),
      timestampThrottle_(clock_, kTimestampThrottleNs, 0) {
  timestampThrottle_.restart();
}

void ScopeProcessor::hook(const std::shared_ptr<ScopeChunk>&) {}

// A count above zero also changes how progress is reported: it then stays at 1.0 for in-place
// segments and partial shots.
void ScopeProcessor::completeRecord() {
  result_->lastChunkHeader()->setFlag(ChunkHeader::kFinished, true);
  ++recordCount_;
}

// A forced stamp resets the throttle too.
void ScopeProcessor::updateChunkTimestamp(uint64_t timestamp, bool force) {
  if (!force && !timestampThrottle_.expired()) return;
  timestampThrottle_.reset();
  result_->setLastChunkTimestamp(timestamp);
}

// growHistory has to run first, since the header and the returned chunk are those of the node's
// last entry.
std::shared_ptr<ScopeChunk> ScopeProcessor::appendRecordChunk(const std::shared_ptr<ChunkHeader>& header) {
  growHistory(*result_, settings_.historyLength);
  result_->setLastChunkHeader(header);
  return result_->chunks().back();
}

void ScopeProcessor::applyDefaultScaling(CoreScopeWave& wave) const {
  const auto scaling = static_cast<float>(settings_.externalScaling / fullScale(wave));
  // Only NaN scalings are replaced, so a second call on the same wave changes nothing.
  for (std::size_t c = 0; c < wave.channelenable.size(); ++c)
    if (wave.channelenable[c] != 0 && std::isnan(wave.channelscaling[c])) wave.channelscaling[c] = scaling;
}

std::shared_ptr<ScopeChunk> ScopeProcessor::beginRecordChunk(const CoreScopeWave& first) {
  auto header = std::make_shared<ChunkHeader>(first.firstsampletimestamp, names_(first.firstsampletimestamp));
  auto chunk = appendRecordChunk(header);
  chunk->samples.push_back(CoreScopeWave::initFromHeader(first));
  progress_ = 0.0;
  return chunk;
}

void ScopeProcessor::updateChunkSize(ScopeChunk& chunk) {
  uint64_t bytes = 0;
  for (const CoreScopeWave& wave : chunk.samples) bytes += wave.byteSize();
  chunk.header->chunk_size_bytes = bytes;
}

InPlaceScopeProcessor::InPlaceScopeProcessor(ScopeSettings& settings, std::shared_ptr<ScopeNode> result,
                                             HistoryNameSource names, std::shared_ptr<TimeTracker> clock)
    : ScopeProcessor(settings, std::move(result), std::move(names), std::move(clock)),
      working_(std::make_shared<ScopeChunk>()) {}

// The next segment opens a new record and is expected to be number 0. Clearing the record count
// makes progress run up from its fraction again.
void InPlaceScopeProcessor::reset() {
  newRecordPending_ = true;
  expectedSegment_ = 0;
  skipping_ = false;
  clear();
}

// Reuses the same chunk for every shot, so its samples hold only until the next shot begins. The
// header is new each time, because a new record takes it over.
std::shared_ptr<ScopeChunk> InPlaceScopeProcessor::beginChunk(const CoreScopeWave& first) {
  working_->header = std::make_shared<ChunkHeader>(first.firstsampletimestamp, std::string());
  if (working_->samples.empty())
    working_->samples.push_back(CoreScopeWave::initFromHeader(first));
  else
    working_->samples.back().assignHeader(first);
  return working_;
}

// Works in order: segment number, flags, default scaling, record, then the record's header fields.
// A refused segment can still open a record or mark the current one, so false means only that no
// values may be written.
bool InPlaceScopeProcessor::processSegment(const std::shared_ptr<ScopeChunk>& chunk, uint64_t samplesPerSegment) {
  CoreScopeWave& segment = chunk->samples.back();
  bool consistent = true;
  bool result = true;
  const uint32_t number = segment.segmentnumber;
  const uint32_t segments = segmentsOf(segment);
  bool skipped = false;
  // Outside skipping, a jump is accepted: expecting 2 and receiving 4 logs the loss, takes 4 and
  // expects 5 next. While skipping, segments are refused until the expected number arrives.
  if (number != expectedSegment_) {
    consistent = false;
    if (skipping_) {
      result = false;
      skipped = true;
    } else {
      VEXAL_LOG(warning) << "Segments lost: received segment " << number << ", expected " << expectedSegment_;
      expectedSegment_ = number;
    }
  }
  if (!skipped && expectedSegment_ == number) {
    skipping_ = false;
    // Wraps to 0 after the last segment: with 4 segments, 3 is followed by 0.
    expectedSegment_ = number + 1 >= segments ? 0 : number + 1;
  }
  if (number >= segments) {
    std::string text = "Scope segment number higher than configured segments - skipping until next record.";
    // A higher API level helps only where the events lack the segment count.
    if (segment.totalsegments == 0) {
      text += " The shot carries no segment count and is taken as one segment.";
      if (settings_.levelWithoutSegmentCounts) text += " Using API level larger than 4 may resolve this issue.";
    }
    VEXAL_LOG(warning) << text;
    settings_.unusableShot = std::move(text);
    // Skipping ends only at segment 0, the start of a record.
    expectedSegment_ = 0;
    skipping_ = true;
    consistent = false;
    result = false;
  }
  // Any flag besides the gap bit makes the samples unusable; the gap bit alone lets them through.
  if ((segment.flags & ~kSegmentGap) != 0) {
    VEXAL_LOG_THROTTLED(warning, 5) << "Invalid scope segment - skipping";
    settings_.error = segment.flags;
    settings_.errorChanged = true;
    consistent = false;
    result = false;
  } else if (segment.flags != 0) {
    // Frames lost in the transfer stand as zeros: the samples of the others are good and stay, the gap
    // flagged in the record and the error, as a poll of the session gives the shot.
    VEXAL_LOG_THROTTLED(warning, 5) << "Scope segment with lost frames - kept with the gap flagged";
    settings_.error = segment.flags;
    settings_.errorChanged = true;
  }
  applyDefaultScaling(segment);
  // With lastReplace set, segment 0 writes over the last record instead of opening another.
  if (!settings_.lastReplace && number == 0) newRecordPending_ = true;

  // The product can wrap, so the check below divides it back and expects the segment count again.
  const uint64_t recordSamples = uint64_t{segments} * samplesPerSegment;
  if (newRecordPending_ || result_->empty()) {
    // Checked before the record is made: the sizes come from the instrument.
    if (samplesPerSegment != 0 && (recordSamples / samplesPerSegment != segments ||
                                   recordSamples > kMaxScopeRecordSamples / std::max(segment.enabledchannels, 1u))) {
      std::string text = "Scope record of " + std::to_string(segments) + " segments of " +
                         std::to_string(samplesPerSegment) + " samples is too large, segment ignored.";
      VEXAL_LOG(error) << text;
      settings_.unusableShot = std::move(text);
      // newRecordPending_ stays set, so the next segment tries to open the record again.
      return false;
    }
    auto record = appendRecordChunk(chunk->header);
    // beginChunk leaves the name empty; drawing it here uses one name per record, not one per
    // segment.
    chunk->header->history_name = names_(chunk->header->created_timestamp);
    record->samples.push_back(CoreScopeWave::initFromHeader(segment));
    CoreScopeWave& wave = record->samples.back();
    wave.sampleformat = 2;
    // Bit 3 makes samplesPerChannel go by totalsamples, as samplecount is set to 0 for a record.
    wave.flags |= 8;
    // Room for all segments at once: 4 segments of 1000 samples on 2 channels need 8000 floats,
    // shown as a grid of 4 rows and 1000 columns.
    wave.floatSamples.resize(recordSamples * segment.enabledchannels);
    wave.totalsamples = recordSamples;
    wave.samplecount = 0;
    wave.totalsegments = segments;
    record->header->grid_rows = segments;
    record->header->grid_columns = static_cast<uint32_t>(samplesPerSegment);
    updateChunkSize(*record);
    newRecordPending_ = false;
    settings_.error = segment.flags;
    settings_.errorChanged = true;
  } else if (number == 0) {
    // Assigned rather than merged, so that flags from the previous pass over this record are
    // dropped. The record also counts as unfinished again.
    resultWave().flags = 8;
    settings_.error = segment.flags;
    settings_.errorChanged = true;
    result_->lastChunkHeader()->setFlag(ChunkHeader::kFinished, false);
  }

  CoreScopeWave& record = resultWave();
  // Each segment overwrites these fields, so a finished record carries those of its last segment.
  record.triggertimestamp = segment.triggertimestamp;
  record.firstsampletimestamp = segment.firstsampletimestamp;
  record.timestamp = segment.timestamp;
  record.segmentnumber = segment.segmentnumber;
  record.sequencenumber = segment.sequencenumber;
  // Flags gather over the segments: one gap or lost segment marks the whole record.
  record.flags |= segment.flags;
  if (!consistent) record.flags |= 1;
  // Only the first record shows a fraction: segment 0 of 4 gives 0.25.
  progress_ = recordCount_ > 0 || record.totalsegments == 0
                  ? 1.0
                  : static_cast<double>(record.segmentnumber + 1) / record.totalsegments;
  // A record made for another shape than this segment's cannot take its samples.
  if (result && record.floatSamples.size() < recordSamples * segment.enabledchannels) return false;
  return result;
}

void InPlaceScopeProcessor::finishSegment(const std::shared_ptr<ScopeChunk>& chunk) {
  updateChunkTimestamp(chunk->samples.back().timestamp, true);
  const CoreScopeWave& record = resultWave();
  // Widened to 64 bits so that the addition cannot wrap. Only the last segment's number counts
  // here, not how many segments arrived.
  if (uint64_t{record.segmentnumber} + 1 >= record.totalsegments) completeRecord();
}

std::shared_ptr<ScopeChunk> PassThroughScopeProcessor::beginChunk(const CoreScopeWave& first) {
  return beginRecordChunk(first);
}

// Runs while the shot is still filling, so that a partly filled record already has its scaling,
// size and time stamp. The stamp is throttled because this is called for every block but the last.
void PassThroughScopeProcessor::hook(const std::shared_ptr<ScopeChunk>& chunk) {
  CoreScopeWave& wave = chunk->samples.back();
  applyDefaultScaling(wave);
  updateChunkSize(*chunk);
  updateChunkTimestamp(wave.timestamp, false);
  // In the first record, 250 of 1000 samples give 0.25.
  progress_ =
      recordCount_ > 0 || wave.totalsamples == 0 ? 1.0 : static_cast<double>(wave.samplecount) / wave.totalsamples;
}

// The samples already lie in the result record, so all that is left is to mark it finished.
void PassThroughScopeProcessor::process(const std::shared_ptr<ScopeChunk>&) {
  completeRecord();
  progress_ = 1.0;
}

}  // namespace vexal::detail
