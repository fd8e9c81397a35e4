// The recorder's arithmetic that needs no module.
#include "modules/recorder/RecorderRules.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "foundation/Exceptions.h"
#include "foundation/utilities/NumericHelpers.h"
#include "foundation/utilities/PathSignalPair.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/framework/ModuleParamBase.h"
#include "trigger/TriggerSources.h"

namespace vexal::detail {

namespace {

// Seconds, like the other two lengths here; stands in for a requested duration of 0 or below, so
// code that divides by the duration never gets zero from it.
constexpr double kSmallestDuration = 1e-6;
constexpr double kBufferReserveFactor = 1.05;
constexpr double kSmallestResizedBuffer = 1.0;
constexpr uint64_t kHardwareTriggerSource = 254;

}  // namespace

// The steady clock never jumps when the system time is set, so window ends stay comparable; its
// values mean something only relative to each other.
int64_t recorderClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The conversion to whole microseconds comes first, so the result is a multiple of 1000: 1.5 s
// gives 1500000 us, then 1500000000 ns.
int64_t windowLengthNs(double seconds) { return doubleToInt64(seconds * 1'000'000.0) * 1000; }

BufferSizeAdjustment adjustBufferSize(const RecorderTiming& before, double requestedBuffer, double requestedDuration) {
  constexpr double margin = kRecorderBufferMargin;
  BufferSizeAdjustment result;
  double& buffer = result.timing.bufferSize;
  double& delay = result.timing.delay;
  double& duration = result.timing.duration;
  result.bufferChanged = hasValueChanged(before.bufferSize, requestedBuffer);
  buffer = requestedBuffer;
  delay = before.delay;
  if (result.bufferChanged && buffer < margin) buffer = margin;
  // The pre-trigger part never exceeds the buffer less the margin.
  if (delay < margin - buffer) delay = margin - buffer;
  duration = requestedDuration;
  // The buffer follows the duration only if the caller left the buffer size alone; when both
  // change, the caller's buffer wins and the cut below makes the frame fit.
  if (hasValueChanged(before.duration, duration)) {
    if (duration <= 0.0) {
      duration = kSmallestDuration;
      result.durationReplaced = true;
    }
    if (!result.bufferChanged) {
      // A negative delay adds nothing to the need. Duration 2 s with delay -0.001 s gives 2 * 1.05
      // + 0.1 = 2.2 s.
      const double needed = (duration + std::max(delay, 0.0)) * kBufferReserveFactor + margin;
      const double candidate = std::max(needed, margin);
      // A buffer above 1 s can also shrink: from 5 s, a new duration of 0.01 s brings it down to 1
      // s.
      if (candidate > kSmallestResizedBuffer || buffer > kSmallestResizedBuffer) {
        buffer = std::max(candidate, kSmallestResizedBuffer);
        result.bufferResized = true;
      }
    }
  }
  const double available = buffer - margin;
  // The delay gives way before the duration. With a buffer of 1 s, 0.9 s are available: duration
  // 0.6 s stays and delay 0.5 s becomes 0.3 s.
  if (duration + delay > available) {
    duration = std::min(duration, available);
    delay = std::min(delay, available - duration);
  }
  return result;
}

std::string bufferResizedText(double bufferSize) {
  std::ostringstream text;
  text << "Updated the SW trigger buffer size automatically to " << bufferSize
       << "s in order to match the requested recording time.";
  return text.str();
}

std::string expandRelativePath(const std::string& path, const std::string& device) {
  // The empty test must come first, as front() on an empty string is undefined.
  if (path.empty() || path.front() == '/') return lowerCase(path);
  PlaceholderMap placeholders("device", device);
  placeholders.set("relativepath", path);
  return lowerCase(placeholders.expand("/$device$/$relativepath$"));
}

void resolveTriggerNode(TriggerSettings& settings, const std::string& device) {
  if (!settings.triggernode.empty()) {
    const PathSignalPair pair(settings.triggernode);
    const std::string path = lowerCase(pair.path());
    // Checked before the first write to the settings, so a rejected path leaves them as they were.
    if (path.empty() || path.front() != '/')
      VEXAL_THROW(QVAPIException("The parameter 'trigger/0/triggernode' must be an absolute path."));
    settings.nodePath = path;
    const uint64_t source = signalIndexFromNode(pair);
    // The hardware index is looked up only for source 254; other signals reset it to 0.
    const uint64_t hardwareSource = source == kHardwareTriggerSource ? hwTriggerIndexFromNode(pair) : 0;
    settings.source = static_cast<int64_t>(source);
    settings.hwtrigsource = static_cast<int64_t>(hardwareSource);
    return;
  }
  // The legacy path sets only the node path; source and hwtrigsource keep their values.
  if (!settings.path.empty() && settings.path.front() != '/' && device.empty())
    VEXAL_THROW(QVAPIException("Device has not been set. The parameter 'trigger/device' must be set to a device ID "
                               "in order for the recorder module to work."));
  settings.nodePath = expandRelativePath(settings.path, device);
}

uint64_t dueTriggerCount(const TriggerList& pending, int64_t delayTicks, int64_t marginTicks, uint64_t processedUpTo) {
  // A negative shift wraps around, and adding it to a larger time stamp wraps back: delay -60 and
  // margin 6000 turn 10000 into 6940.
  const uint64_t shift = static_cast<uint64_t>(delayTicks) - static_cast<uint64_t>(marginTicks / 2);
  uint64_t due = 0;
  for (const TriggerEvent& trigger : pending) {
    // Stops at the first trigger not yet due, because the window pass takes triggers from the
    // front only.
    if (trigger.timestamp + shift > processedUpTo) break;
    ++due;
  }
  return due;
}

double recorderProgress(uint64_t row, uint64_t rows, uint64_t completed, int64_t count, bool endless) {
  const double rowFraction = rows > 1 ? static_cast<double>(row) / static_cast<double>(rows) : 0.0;
  if (endless) return rowFraction;
  const double frames = static_cast<double>(std::max<int64_t>(count, 1));
  // Row 5 of 10 after 2 of 4 frames gives 2.5 / 4 = 0.625.
  return std::min((static_cast<double>(completed) + rowFraction) / frames, 1.0);
}

uint64_t continuousFrameLength(double duration, uint64_t cols, double timeBase) {
  // The negated comparison also catches NaN. The caller does not start its frame clock on 0, since
  // its loop could not advance by such a length.
  if (!(timeBase > 0.0) || cols == 0) return 0;
  // Converting per column keeps columns equally long: 0.01 s over 3 columns at 1 us gives 3333
  // ticks each, so 9999 and not 10000.
  const int64_t perColumn = doubleToInt64(duration / (static_cast<double>(cols) * timeBase));
  return perColumn > 0 ? static_cast<uint64_t>(perColumn) * cols : 0;
}

}  // namespace vexal::detail
