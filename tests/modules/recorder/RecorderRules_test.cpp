// The recorder's arithmetic without a module: buffer sizing, trigger node resolution, the triggers due
// at a window pass, progress and the frame length of continuous grids.
#include "modules/recorder/RecorderRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "support/ThrownText.h"

namespace vexal::detail {
namespace {

// Checks the recorder's calculations with tables of inputs and expected results, without a module,
// a session or a server. Most of the functions take plain values and return a result, so their
// rows are independent of each other. Resolving a trigger node instead writes into the settings
// object it is given and throws when it refuses, so those tests build fresh settings for each case
// and also check what is left in them after an exception. Times are in seconds for buffer sizing
// and in device ticks for the window.
struct BufferCase {
  const char* what;
  RecorderTiming before;
  double requestedBuffer;
  double requestedDuration;
  RecorderTiming expected;
  bool replaced;
  bool resized;
};

TEST(RecorderBufferSize, ReconcilesBufferDurationAndDelay) {
  // Grown sizes agree with 1.05 times the span plus the 0.1 s margin, where a positive delay adds
  // to the span and a negative one does not reduce it: 2.0 * 1.05 + 0.1 = 2.2 and (0.5 + 1.0) *
  // 1.05 + 0.1 = 1.675. Limits are the buffer less the margin: 0.5 - 0.1 cuts the duration to 0.4,
  // and 1.0 - 0.1 cuts the delay to -0.9.
  const std::vector<BufferCase> cases{
      {"a duration that fits leaves the buffer", {1.0, -0.001, 0.01}, 1.0, 0.5, {1.0, -0.001, 0.5}, false, false},
      {"a long duration grows the buffer", {1.0, -0.001, 0.5}, 1.0, 2.0, {2.2, -0.001, 2.0}, false, true},
      {"a short duration shrinks a large buffer to 1 s",
       {2.2, -0.001, 2.0},
       2.2,
       0.01,
       {1.0, -0.001, 0.01},
       false,
       true},
      {"a positive delay counts towards the span", {1.0, 0.5, 0.01}, 1.0, 1.0, {1.675, 0.5, 1.0}, false, true},
      {"a buffer below the margin becomes the margin and cuts both",
       {1.0, -0.001, 0.01},
       0.05,
       0.01,
       {0.1, 0.0, 0.0},
       false,
       false},
      {"a small buffer cuts the duration and keeps the delay",
       {1.0, -0.001, 0.6},
       0.5,
       0.6,
       {0.5, -0.001, 0.4},
       false,
       false},
      {"a large pre-trigger part is limited to the buffer less the margin",
       {1.0, -5.0, 0.01},
       1.0,
       0.01,
       {1.0, -0.9, 0.01},
       false,
       false},
      {"a duration of 0 becomes 1 us", {1.0, -0.001, 0.01}, 1.0, 0.0, {1.0, -0.001, 1e-6}, true, false},
      {"a negative duration becomes 1 us", {1.0, -0.001, 0.01}, 1.0, -3.0, {1.0, -0.001, 1e-6}, true, false},
      {"a buffer change honours the size and does not resize",
       {1.0, -0.001, 0.01},
       3.0,
       0.01,
       {3.0, -0.001, 0.01},
       false,
       false},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.what);
    // In these rows the buffer is resized only where the requested duration differs from the one
    // before. Where it is the same, the requested buffer stands, raised to the margin if need be,
    // and delay and duration are cut to fit.
    const BufferSizeAdjustment a = adjustBufferSize(c.before, c.requestedBuffer, c.requestedDuration);
    EXPECT_NEAR(a.timing.bufferSize, c.expected.bufferSize, 1e-12);
    EXPECT_NEAR(a.timing.delay, c.expected.delay, 1e-12);
    EXPECT_NEAR(a.timing.duration, c.expected.duration, 1e-12);
    EXPECT_EQ(a.durationReplaced, c.replaced);
    EXPECT_EQ(a.bufferResized, c.resized);
    // Whatever was asked, a frame fits into a window less the margin.
    EXPECT_LE(a.timing.duration + a.timing.delay, a.timing.bufferSize - kRecorderBufferMargin + 1e-12);
  }
}

TEST(RecorderBufferSize, ResizeMessageNamesTheNewSize) {
  // The size is printed without trailing zeros, as 2.2 and not 2.200000.
  EXPECT_EQ(bufferResizedText(2.2),
            "Updated the SW trigger buffer size automatically to 2.2s in order to match the requested recording "
            "time.");
}

struct NodeCase {
  const char* triggerNode;
  const char* path;
  const char* device;
  const char* nodePath;
  int64_t source;
  int64_t hwtrigsource;
};

TEST(RecorderTriggerNode, ResolvesTriggerNodeOrLegacyPath) {
  // The part after the dot selects source and hwtrigsource and is removed from the path, which
  // comes out in lower case. A legacy path is used when the trigger node is empty; it gets the
  // device in front unless it starts with a slash, and leaves source and hwtrigsource at their
  // initial 2 and 4. With both empty, the node path stays empty and nothing is thrown.
  const std::vector<NodeCase> cases{
      {"/DEV1/DEMODS/0/SAMPLE.R", "", "", "/dev1/demods/0/sample", 2, 0},
      {"/dev1/demods/1/sample.x", "ignored", "", "/dev1/demods/1/sample", 0, 0},
      {"/dev1/demods/0/sample.TrigIn1", "", "", "/dev1/demods/0/sample", 254, 4},
      {"/dev1/demods/0/sample.trigin3", "", "", "/dev1/demods/0/sample", 254, 1},
      {"", "demods/0/sample", "dev1", "/dev1/demods/0/sample", 2, 4},
      {"", "/DEV2/AUXINS/0/SAMPLE", "", "/dev2/auxins/0/sample", 2, 4},
      {"", "", "", "", 2, 4},
  };
  for (const NodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.triggerNode) + "|" + c.path);
    TriggerSettings settings(0);
    settings.triggernode = c.triggerNode;
    settings.path = c.path;
    resolveTriggerNode(settings, c.device);
    EXPECT_EQ(settings.nodePath, c.nodePath);
    EXPECT_EQ(settings.source, c.source);
    EXPECT_EQ(settings.hwtrigsource, c.hwtrigsource);
  }
}

TEST(RecorderTriggerNode, RefusesRelativeNodesAndPathsWithoutDevice) {
  struct Refusal {
    const char* triggerNode;
    const char* path;
    const char* text;
  };
  const std::vector<Refusal> cases{
      {"dev1/demods/0/sample.r", "", "The parameter 'trigger/0/triggernode' must be an absolute path."},
      {".r", "", "The parameter 'trigger/0/triggernode' must be an absolute path."},
      {"", "demods/0/sample",
       "Device has not been set. The parameter 'trigger/device' must be set to a device ID in order for the "
       "recorder module to work."},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.triggerNode);
    TriggerSettings settings(0);
    // A path from an earlier resolution, there to show that a refusal leaves it untouched.
    settings.nodePath = "/dev9/demods/0/sample";
    settings.triggernode = c.triggerNode;
    settings.path = c.path;
    EXPECT_EQ(test::thrownText<QVAPIException>([&] { resolveTriggerNode(settings, ""); }), c.text);
    EXPECT_EQ(settings.nodePath, "/dev9/demods/0/sample");
  }
}

TEST(RecorderTriggerNode, UnknownSignalLeavesSourceButSetsThePath) {
  TriggerSettings settings(0);
  settings.triggernode = "/dev1/demods/0/sample.nosuchsignal";
  // The path is stored before the signal name is looked up, so unlike the refusals above this
  // exception leaves a changed node path behind.
  EXPECT_THROW(resolveTriggerNode(settings, ""), QVAPIException);
  EXPECT_EQ(settings.nodePath, "/dev1/demods/0/sample");
  EXPECT_EQ(settings.source, 2);
  EXPECT_EQ(settings.hwtrigsource, 4);
}

TEST(RecorderWindow, CountsTheTriggersWhoseFramesLieInTheData) {
  // 60 MHz: a delay of -1 ms is -60,000 ticks, the margin 6,000,000 ticks; a frame is due once
  // trigger - 60,000 - 3,000,000 is at most the data's end.
  constexpr uint64_t t = 1'000'000'000'000;
  // In the order found, not sorted by time. The third trigger is placed so that it becomes due
  // exactly at t + 1: 3,060,001 - 60,000 - 3,000,000 = 1.
  const TriggerList pending{{t + 1'000'000, 0}, {t + 3'000'000, 0}, {t + 3'060'001, 0}, {t + 2'000'000, 0}};
  struct Case {
    int64_t delay;
    uint64_t processedUpTo;
    uint64_t due;
  };
  // The result is the length of the leading run of due triggers, so counting stops at the first
  // one that is not due. In the last row the second trigger needs data up to t + 600,000 and
  // misses it by one tick.
  const std::vector<Case> cases{
      {-60'000, t - 2'060'001, 0},
      {-60'000, t - 2'060'000, 1},
      {-60'000, t - 60'000, 2},  // the fourth lies in the data but waits behind the third
      {-60'000, t, 2},
      {-60'000, t + 1, 4},
      {0, t + 1, 2},  // without pre-trigger part the frames start later
      {600'000, t + 599'999, 1},
  };
  for (const Case& c : cases) {
    // The difference is unsigned and wraps for ends before t; it merely labels the case in a
    // failure message.
    SCOPED_TRACE(c.processedUpTo - t);
    EXPECT_EQ(dueTriggerCount(pending, c.delay, 6'000'000, c.processedUpTo), c.due);
  }
  EXPECT_EQ(dueTriggerCount({}, 0, 0, 100), 0u);
}

TEST(RecorderProgress, CountsFramesAndRows) {
  struct Case {
    uint64_t row, rows, completed;
    int64_t count;
    bool endless;
    double progress;
  };
  // With several rows the open grid counts as a fraction: (0 + 3 / 4) / 2 = 0.375. With one row
  // just the completed frames count, and the result is capped at 1. Endless recording shows the
  // rows of the current grid alone, 2 / 4. A count of 0 or less causes no division by zero: one
  // completed frame gives 1, none gives 0.
  const std::vector<Case> cases{
      {1, 1, 1, 3, false, 1.0 / 3}, {1, 1, 2, 3, false, 2.0 / 3}, {1, 1, 3, 3, false, 1.0}, {1, 4, 0, 2, false, 0.125},
      {3, 4, 0, 2, false, 0.375},   {4, 4, 1, 2, false, 1.0},     {2, 4, 7, 2, true, 0.5},  {0, 1, 9, 2, false, 1.0},
      {0, 1, 1, 0, false, 1.0},     {0, 1, 0, -5, false, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(recorderProgress(c.row, c.rows, c.completed, c.count, c.endless), c.progress);
}

TEST(RecorderContinuousGrid, FrameLengthIsWholeTicksPerColumn) {
  EXPECT_EQ(continuousFrameLength(0.01, 100, 1.0 / 60e6), 600'000u);
  // 0.01 s is 18,000,000 ticks, or 35,156.25 per column; rounded down to 35,156 and multiplied by
  // 512 this gives 17,999,872.
  EXPECT_EQ(continuousFrameLength(0.01, 512, 1.0 / 1.8e9), 17'999'872u);
  // A time base of 0 yields a length of 0, as does a duration too short for one tick per column,
  // so callers have to expect 0.
  EXPECT_EQ(continuousFrameLength(0.01, 512, 0.0), 0u);
  EXPECT_EQ(continuousFrameLength(1e-9, 512, 1.0 / 60e6), 0u);
}

}  // namespace
}  // namespace vexal::detail
