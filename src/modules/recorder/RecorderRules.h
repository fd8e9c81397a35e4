// The recorder's arithmetic that needs no module: buffer sizing, trigger node resolution, the triggers
// due at a window pass, progress and the frame length of continuous grids.
#pragma once

#include <cstdint>
#include <string>

#include "trigger/TriggerEvent.h"
#include "trigger/TriggerSettings.h"

namespace vexal::detail {

/// Seconds of every buffer window that the recorder keeps free.
constexpr double kRecorderBufferMargin = 0.1;

/// The wall clock of the buffer windows, in nanoseconds.
int64_t recorderClockNs();
/// A window length in nanoseconds, at microsecond resolution.
int64_t windowLengthNs(double seconds);

/// The three lengths that decide whether a frame fits into a buffer window, in seconds.
struct RecorderTiming {
  double bufferSize = 1.0;
  double delay = -0.001;
  double duration = 0.01;
};

/// What a change of "buffersize" or "0/duration" makes of the recorder's lengths, and what to tell.
struct BufferSizeAdjustment {
  RecorderTiming timing;
  /// The buffer size was set by the caller: the current window ends after the new size.
  bool bufferChanged = false;
  /// The requested duration was 0 or below and was replaced by 1 us.
  bool durationReplaced = false;
  /// The buffer was resized to fit the duration: the window ends after the new size as well.
  bool bufferResized = false;
};

/// Reconciles the lengths after a change: `before` holds the lengths in use, `requestedBuffer` and
/// `requestedDuration` the values the two parameters now hold. A buffer size the caller sets is
/// honoured (at least the margin) and duration and delay are cut to fit into it; a changed duration
/// resizes the buffer to 105 % of the recorded span plus the margin, never below 1 s.
BufferSizeAdjustment adjustBufferSize(const RecorderTiming& before, double requestedBuffer, double requestedDuration);

/// The status text logged when the buffer was resized to fit the duration.
std::string bufferResizedText(double bufferSize);

/// A relative node path ("demods/0/sample") below the device, lower-cased; absolute and empty paths
/// are only lower-cased.
std::string expandRelativePath(const std::string& path, const std::string& device);

/// Resolves `settings.triggernode` (or, when that is empty, the legacy `settings.path` relative to
/// `device`) into the lower-case `settings.nodePath`, and the signal into `source` and `hwtrigsource`.
/// QVAPIException for a trigger node that is not absolute, or a relative legacy path without a device;
/// `nodePath` then stays as it was.
void resolveTriggerNode(TriggerSettings& settings, const std::string& device);

/// How many triggers at the front of `pending` have their frames inside the data up to
/// `processedUpTo`: trigger time + `delayTicks` - `marginTicks` / 2 at most `processedUpTo`, in
/// unsigned 64-bit arithmetic as the device clock counts.
uint64_t dueTriggerCount(const TriggerList& pending, int64_t delayTicks, int64_t marginTicks, uint64_t processedUpTo);

/// The recorder's progress: completed frames (with the rows of the current grid as a fraction) of
/// `count`, or only the row fraction when endless. A count of 0 or below counts as 1.
double recorderProgress(uint64_t row, uint64_t rows, uint64_t completed, int64_t count, bool endless);

/// Ticks of one continuous grid frame: whole ticks per column times the columns; 0 while the time base
/// is not known.
uint64_t continuousFrameLength(double duration, uint64_t cols, double timeBase);

}  // namespace vexal::detail
