// The configuration record of one software trigger, bound field by field to a module's trigger parameters.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

/// Everything a trigger detector reads of its configuration. The owning module binds its trigger
/// parameters to these fields, so a parameter write changes what the detectors see at their next
/// sample; detectors hold a pointer to the record, never a copy. Field names follow the parameter
/// names ("holdoff/count" becomes `holdoffCount`).
struct TriggerSettings {
  explicit TriggerSettings(std::uint64_t triggerIndex);

  /// Stores `h` as the hysteresis and derives the two re-arm thresholds from it and the current
  /// `edge`: -h below the level for rising edges, +h above it for falling ones, 0 otherwise. A later
  /// change of `edge` alone leaves the thresholds as they are.
  void setHysteresis(double h);

  /// Source as the user wrote it: node path, a dot, the signal name.
  std::string triggernode;
  /// Legacy source path (the recorder's deprecated parameter).
  std::string path;
  /// Lower-cased node path resolved from `triggernode`; empty when no source is set.
  std::string nodePath;
  /// 0 continuous, 1 edge, 2 digital, 3 pulse, 4 tracking edge, 5 change, 6 hardware, 7 tracking
  /// pulse, 8 event count.
  std::int64_t type = 1;
  /// Bit 0 rising edge or positive pulse, bit 1 falling edge or negative pulse.
  std::int64_t edge = 1;
  /// Signal index of `signalIndexFromNode`; 254 selects the hardware trigger bits.
  std::int64_t source = 2;
  /// Event-count detector: 1 every counter sample, 2 an incrementing counter.
  std::int64_t eventcountMode = 1;
  /// Grids of an acquisition that is not endless.
  std::int64_t count = 1;
  double level = 0.0;
  /// Written only through `setHysteresis`.
  double hysteresis = 0.0;
  /// Re-arm threshold relative to the level for a rising crossing (at or below it arms).
  double hysteresisBelow = 0.0;
  /// Re-arm threshold relative to the level for a falling crossing (at or above it arms).
  double hysteresisAbove = 0.0;
  /// Asks the detector to find level and hysteresis from the signal.
  bool findlevel = false;
  /// Candidates skipped after an accepted trigger.
  std::uint64_t holdoffCount = 0;
  /// Seconds after an accepted trigger in which none is accepted.
  double holdoffTime = 0.2;
  /// Trigger frame position relative to the trigger, seconds; negative is pre-trigger.
  double delay = -0.001;
  double duration = 0.01;
  /// Low-pass bandwidth of the trigger signal in Hz; 0 leaves it unfiltered.
  double bandwidth = 0.0;
  /// Digital trigger: the pattern to match and the bits that take part.
  std::int64_t bits = 1;
  std::uint32_t bitmask = 1;
  /// Hardware trigger: bit mask of `hwTriggerIndexFromNode`.
  std::int64_t hwtrigsource = 4;
  bool retrigger = false;
  /// Pulse detectors: accepted widths lie in (pulseMin, pulseMax], seconds.
  double pulseMin = 0.0;
  double pulseMax = 0.001;
  /// Detectors add trigger events without limit.
  bool endless = false;
  /// 1 nearest, 2 linear, 4 exact; with 4 trigger times are not interpolated.
  std::int32_t gridMode = 0;
  std::int32_t gridOperation = 1;
  std::uint32_t gridCols = 512;
  std::uint32_t gridRows = 1;
  std::uint32_t gridRepetitions = 1;
  bool gridRowrepetition = false;
  /// 0 forward, 1 reverse, 2 bidirectional.
  std::int32_t gridDirection = 0;
  /// Number of this trigger in its module.
  std::uint64_t triggerIndex;
};

}  // namespace vexal
