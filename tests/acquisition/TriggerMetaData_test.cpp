#include "acquisition/TriggerMetaData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "acquisition/GridCells.h"
#include "acquisition/SignalSelection.h"

namespace vexal {
namespace {

constexpr uint64_t kCols = 4;

// A processed trigger of the current acquisition whose one row holds `value` in every column.
std::shared_ptr<TriggerMetaData> frameOf(const MetaDataQueues& queues, uint64_t timestamp, double value) {
  auto frame = std::make_shared<TriggerMetaData>(TriggerEvent{timestamp, 0}, 10, 0.0);
  frame->generation = queues.generation();
  auto row = std::make_shared<NodeTrigMetaData>(1, kCols);
  for (uint64_t i = 0; i < kCols; ++i) {
    row->timestamps[i] = timestamp + 10 * i;
    row->values[0][i] = value;
  }
  frame->nodes["/dev1/demods/0/sample"] = row;
  return frame;
}

// The grid assembly's part: every record the queues hand over, written as row 0 of an averaging grid.
std::vector<uint64_t> assemble(MetaDataQueues& queues, GridAccumulator& accumulator, SampleVector<CoreDouble>& output) {
  SignalSelection avg;
  avg.isAvg = true;
  std::vector<uint64_t> taken;
  while (std::shared_ptr<TriggerMetaData> frame = queues.nextForGrids()) {
    const NodeTrigMetaData& row = *frame->nodes.begin()->second;
    accumulateGridRow(0, 0, output, accumulator, row, avg, 100, 0, true, &row.values[0]);
    taken.push_back(frame->event.timestamp);
  }
  return taken;
}

// Records of the acquisition before a reset, wherever they are at the reset (waiting for spectra,
// waiting for the grids, or held by the spectrum thread and handed on after it), never reach the grid
// of the acquisition after it: the grid averages only what came after the reset.
TEST(MetaDataQueues, ResetKeepsRecordsOfTheOlderAcquisitionOutOfTheNewGrid) {
  MetaDataQueues queues;
  GridAccumulators accumulators;
  GridAccumulator& accumulator = getGridAccumulator(accumulators, "x", 1, kCols, false);
  SampleVector<CoreDouble> output(kCols);

  queues.toSpectra.push(frameOf(queues, 1000, 1.0));
  std::shared_ptr<TriggerMetaData> held = queues.toSpectra.pop();  // on the spectrum thread
  queues.toSpectra.push(frameOf(queues, 1100, 2.0));
  queues.toGrids.push(frameOf(queues, 1200, 3.0));
  const uint64_t before = queues.generation();

  queues.reset();
  EXPECT_NE(queues.generation(), before);
  EXPECT_EQ(queues.toSpectra.size(), 0u);
  EXPECT_EQ(queues.toGrids.size(), 0u);

  queues.toGrids.push(std::move(held));  // the spectrum thread finishes the older record
  queues.toSpectra.push(frameOf(queues, 5000, 10.0));
  queues.toGrids.push(queues.toSpectra.pop());
  queues.toGrids.push(frameOf(queues, 5100, 20.0));

  EXPECT_EQ(assemble(queues, accumulator, output), (std::vector<uint64_t>{5000, 5100}));
  for (uint64_t i = 0; i < kCols; ++i) {
    EXPECT_EQ(accumulator.cells[i].n, 2u) << i;
    EXPECT_EQ(output[i].value, 15.0) << i;
    EXPECT_EQ(output[i].timestamp, 5100 + 10 * i) << i;
  }
  EXPECT_EQ(queues.toGrids.size(), 0u);
}

// The same with a real spectrum thread moving records between the queues while the acquisition
// thread resets: after the reset the grid assembly sees every newer record and no older one.
TEST(MetaDataQueues, ResetDropsOlderRecordsInFlightOnTheSpectrumThread) {
  constexpr int kRounds = 50;
  constexpr uint64_t kPerGeneration = 40;
  MetaDataQueues queues;
  std::atomic<bool> stop{false};
  std::thread spectra([&] {
    while (!stop.load()) {
      if (std::shared_ptr<TriggerMetaData> frame = queues.toSpectra.pop())
        queues.toGrids.push(std::move(frame));
      else
        std::this_thread::yield();
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    for (uint64_t i = 0; i < kPerGeneration; ++i) queues.toSpectra.push(frameOf(queues, i, -1.0));
    queues.reset();
    const uint64_t current = queues.generation();
    for (uint64_t i = 0; i < kPerGeneration; ++i) queues.toSpectra.push(frameOf(queues, i, 1.0));
    uint64_t received = 0;
    while (received < kPerGeneration) {
      if (std::shared_ptr<TriggerMetaData> frame = queues.nextForGrids()) {
        ASSERT_EQ(frame->generation, current);
        ASSERT_EQ(frame->nodes.begin()->second->values[0][0], 1.0);
        ASSERT_EQ(frame->event.timestamp, received);
        ++received;
      } else {
        std::this_thread::yield();
      }
    }
    // Older records may still come through the spectrum thread; they are dropped.
    queues.toSpectra.push(frameOf(queues, kPerGeneration, 1.0));
    queues.reset();
  }
  stop.store(true);
  spectra.join();
  EXPECT_EQ(queues.nextForGrids(), nullptr);
}

}  // namespace
}  // namespace vexal
