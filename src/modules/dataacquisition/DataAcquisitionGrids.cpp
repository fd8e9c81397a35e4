// The data acquisition module's grid assembly: processed triggers written as rows of one grid per
// subscribed signal, with the grid header, history and completion of grids and acquisitions.
#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/logging/Logging.h"
#include "foundation/utilities/DemodulatorFilter.h"
#include "modules/dataacquisition/DataAcquisitionModule.h"
#include "nodes/HistoryBound.h"
#include "nodes/qvData.h"

namespace vexal::detail {

namespace {

// Chunk header flags of a grid.
constexpr uint32_t kSpectrumSignal = 0x40;
constexpr uint32_t kSpectrumEnabled = 0x80;
constexpr uint32_t kSpectrumOverlapped = 0x100;
constexpr uint32_t kRowComplete = 0x200;
constexpr uint32_t kOnGrid = 0x400;
constexpr uint32_t kRowRepetition = 0x800;
constexpr uint32_t kIncomplete = 0x1000;

}  // namespace

// Drains the queue of processed triggers, one assembleFrame() call per frame, until the queue is
// empty or the acquisition has ended. Frames still queued at the end of an acquisition stay there,
// and progress is updated in either case.
void DataAcquisitionModuleImpl::assembleGrids() {
  // Rows of an acquisition before the last reset belong to no grid of this one: the queues drop them.
  while (std::shared_ptr<TriggerMetaData> frame = queues_->nextForGrids()) {
    if (!assembleFrame(*frame)) break;
  }
  updateProgress();
}

// Writes one frame as the current row of every grid the caller subscribed to, then advances the
// row. row_, rowComplete_ and rowsDone_ carry the position from one call to the next. Returns
// false once completeGrid() reports that the acquisition is done.
bool DataAcquisitionModuleImpl::assembleFrame(const TriggerMetaData& frame) {
  const uint64_t rows = settings_.gridRows;
  const uint64_t repetitions = settings_.gridRepetitions;
  // The delay is cut to whole ticks. A negative one works through unsigned wrap-around: a delay of
  // -2 ticks adds 2^64 - 2, which moves the start 2 ticks before the trigger. Without a time base
  // the delay is left out, which avoids a division by zero.
  const uint64_t frameStart =
      frame.event.timestamp +
      static_cast<uint64_t>(timeBase_ > 0 ? static_cast<int64_t>(settings_.delay / timeBase_) : 0);
  if (awgControl_) {
    // Under AWG control the trigger itself names the row, in its bits from 18 upwards, so the row
    // counted by earlier frames is replaced. Numbers past the grid wrap: row 6 of a 4-row grid
    // becomes row 2.
    row_ = frame.event.bits >> 18;
    if (rows != 0 && row_ >= rows) row_ %= rows;
  }
  bool newGrid = false;
  // rowComplete_ still holds the result of the previous frame here, so this test must come before
  // it is cleared below. An endless acquisition with overwrite keeps writing into the same chunk
  // instead of opening a new one.
  if (row_ == 0 && rowComplete_) {
    rowsDone_ = 0;
    newGrid = !(endless_ && overwrite_);
  }
  rowComplete_ = false;
  const uint64_t chunksBefore = results_.empty() ? 0 : results_.begin()->second->chunkCount();
  bool incomplete = false;

  for (const auto& [path, data] : frame.nodes) {
    const auto subscribed = subscriptions().find(path);
    // A node without a subscription ends the frame early. The row does not advance, and true lets
    // the caller go on with the next frame.
    if (subscribed == subscriptions().end()) return true;
    const NodeSubscription& record = subscribed->second;
    for (const auto& [signalText, consumer] : record.consumers()) {
      if ((consumer.state & kConsumerCaller) == 0) continue;
      const std::string key = signalText.empty() ? path : path + "." + signalText;
      std::shared_ptr<qvNode>& slot = results_[key];
      if (!slot) {
        auto created = std::make_shared<qvData<CoreDouble>>(true);
        // A signal that joins late is filled up with earlier chunks to line up with the existing
        // results: with 3 chunks there it gets 2 here, and growHistory() runs for it below because
        // newGrid is set.
        if (chunksBefore > 0) created->growBy(chunksBefore - 1);
        created->setEquisampled(true);
        created->setMultiChunk(true);
        created->setTimeBase(timeBase_);
        slot = created;
        newGrid = true;
      }
      // The cast is unchecked, so results_ must hold nothing but qvData<CoreDouble> nodes such as
      // the one created above.
      auto& node = static_cast<qvData<CoreDouble>&>(*slot);
      uint64_t cols = settings_.gridCols;
      const DataAcquisitionModuleSigInfo& info = DataAcquisitionModuleSigInfo::get(consumer.sigInfo);
      const SpectrumJob* job = nullptr;
      if (info.isFft) {
        const auto found = data->spectra.find(info.signalName);
        if (found == data->spectra.end())
          VEXAL_LOG(error) << "No fft result found for frequency domain signal";
        else
          job = &found->second;
        // A spectrum row is as wide as its number of bins, whatever the configured number of
        // columns.
        if (job) cols = job->binCount;
      }
      GridAccumulator& accumulator = getGridAccumulator(accumulators_, key, rows, cols, newGrid);
      bool newChunk = false;
      if (newGrid || node.empty()) {
        growHistory(node, historyLength_);
        newChunk = true;
      }
      SampleVector<CoreDouble>& output = node.lastDataChunk().samples;
      // Cells added here start as NaN, so a cell not yet written cannot be mistaken for a measured
      // zero.
      output.resize(accumulator.cellCount, CoreDouble(uint64_t{0}, kNaN));
      incomplete |= data->preview;
      const std::shared_ptr<ChunkHeader> lastHeader = node.lastChunkHeader();
      // With row repetition, partial results are shown just in the first row of a grid that is not
      // yet finished. Without it they are shown throughout.
      const bool showPartial = !settings_.gridRowrepetition || (row_ == 0 && !(lastHeader && lastHeader->isFinished()));

      double spacing = 0.0;
      double startFrequency = 0.0;
      double tc = kNaN;
      double center = 0.0;
      double enbw = kNaN;
      int64_t order = 1;
      uint32_t windowCode = 0;
      if (info.isFft) {
        if (job) {
          const SpectrumRow written = writeSpectrumRow(output, accumulator, *data, info, row_, *job, repetitions,
                                                       transferFunctions_, waterfall_, showPartial);
          rowComplete_ |= written.cellCompleted;
          spacing = written.binSpacing;
          startFrequency = written.startFrequency;
          tc = job->timeConstant;
          center = job->centerFrequency;
          enbw = job->enbw;
          if (!std::isnan(tc)) {
            order = job->order;
            windowCode = static_cast<uint32_t>(job->windowType);
          }
        }
      } else {
        const std::vector<uint64_t>& required = record.signalIndices();
        // The values are stored in the order of the registered indices, not by field number: with
        // indices {2, 5}, field 5 is found at position 1. A field that is not registered falls
        // back to position 0.
        const auto at = std::find(required.begin(), required.end(), info.fieldIndex);
        uint64_t position = 0;
        if (at == required.end())
          VEXAL_LOG(error) << "Unknown signal index, using first registered signal.";
        else
          position = static_cast<uint64_t>(at - required.begin());
        if (row_ < accumulator.rows) {
          const std::vector<double>* values = position < data->values.size() ? &data->values[position] : nullptr;
          rowComplete_ |= writeGridRow(waterfall_, showPartial, row_, rows, settings_.gridDirection, output,
                                       accumulator, *data, info, repetitions, showPartial, values);
        }
      }
      node.lastDataChunk().setTrigger(frame.event.timestamp);
      if (accumulator.cellCount != rows * cols) {
        VEXAL_LOG(error) << "Illegal size in data acquisition (" << rows << " * " << cols
                         << " != " << accumulator.cellCount << ").";
      }
      // The fixed description of a grid is written once per chunk. The fields set after this block
      // are refreshed by every frame that reaches the grid.
      if (newGrid || newChunk) {
        auto header = std::make_shared<ChunkHeader>(frameStart, chunkNames_->generate(frameStart));
        header->trigger_number = gridsCompleted_;
        header->setFlag(ChunkHeader::kFinished, false);
        header->setFlag(kSpectrumSignal, info.isFft);
        header->setFlag(kSpectrumEnabled, spectrumEnabled_);
        header->setFlag(kSpectrumOverlapped, overlapped_);
        header->setFlag(kRowRepetition, settings_.gridRowrepetition);
        header->setModuleFlagsField(3, windowCode & 3);
        header->grid_rows = static_cast<uint32_t>(rows);
        header->grid_columns = static_cast<uint32_t>(cols);
        header->grid_mode = static_cast<uint32_t>(settings_.gridMode);
        header->grid_operation = static_cast<uint32_t>(settings_.gridOperation);
        header->grid_direction = static_cast<uint32_t>(settings_.gridDirection);
        header->grid_repetitions = static_cast<uint32_t>(repetitions);
        header->grid_row_delta = 1.0;
        header->grid_row_offset = 0.0;
        node.setLastChunkHeader(header);
      }
      ChunkHeader& header = *node.lastChunkHeader();
      const double columnSeconds = static_cast<double>(frame.ticksPerColumn) * timeBase_;
      header.grid_col_delta = info.isFft ? spacing : columnSeconds;
      header.grid_col_offset =
          info.isFft ? startFrequency + (fftAbsolute_ ? center : 0.0) : columnSeconds * frame.delayColumns;
      header.changed_timestamp = latestTimestamp_;
      uint64_t activeRow = row_;
      if (waterfall_) {
        activeRow = 0;
      } else if (!showPartial && !rowComplete_) {
        // The row being averaged is not visible yet, so the previous one is named as active. Row 0
        // wraps to the last row: 3 in a grid of 4.
        activeRow = row_ == 0 ? header.grid_rows - 1 : row_ - 1;
      }
      header.history_active_row = static_cast<uint32_t>(activeRow);
      header.setFlag(kRowComplete, rowComplete_);
      header.setFlag(kOnGrid, data->onGrid);
      header.setFlag(kIncomplete, incomplete);
      header.grid_bandwidth = std::isnan(tc) ? kNaN : DemodulatorFilter(order).timeConstantToBandwidthNEBW(tc);
      header.grid_center = center;
      header.grid_nenbw = enbw;
      if (!node.empty()) node.setLastChunkTimestamp(latestTimestamp_);
      rowFraction_ = incomplete && header.grid_columns > 0
                         ? static_cast<double>(data->sampleCount) / static_cast<double>(header.grid_columns)
                         : 0.0;
    }
  }
  lastOutputTime_.store(latestTimestamp_);
  // One preview node marks the whole frame incomplete. Such a frame does not count as a row, and
  // the final data can still be written to the same place.
  if (!incomplete) ++rowsDone_;

  bool done = false;
  // Without row repetition each full frame moves on by a row, and after the last row the grid is
  // gone over again from row 0 until the writers report completion.
  if (!settings_.gridRowrepetition) {
    if (!incomplete) ++row_;
    if (row_ >= rows) {
      row_ = 0;
      if (rowComplete_) done = completeGrid(frameStart, true);
    }
  } else if (rowComplete_) {
    ++row_;
    if (row_ < rows) {
      // Cleared so that the next frame does not take a finished row in the middle of the grid for
      // a finished grid. After the last row the flag stays set, which is what opens the next grid.
      rowComplete_ = false;
    } else {
      row_ = 0;
      done = completeGrid(frameStart, true);
    }
  }
  if (done) {
    setFinished(true);
    enabled_ = false;
    return false;
  }
  return true;
}

}  // namespace vexal::detail
