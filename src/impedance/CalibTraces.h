// The calibration data of one impedance compensation: header, frequency-limit tables and traces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "impedance/CalibTrace.h"
#include "impedance/ImpedanceCalibMode.h"

namespace vexal {

/// One row of a frequency-limit table: below `freq` (Hz) the current range `range` (A) may be used.
struct FrequencyLimit {
  double range = 0.0;
  double freq = 0.0;
  bool operator==(const FrequencyLimit&) const = default;
};
using FrequencyLimitTable = std::vector<FrequencyLimit>;

/// Rows every frequency-limit table holds when it is written to an instrument.
constexpr std::size_t kFrequencyLimitRows = 8;

/// Refusal of a calibration text whose values would take far more memory than any compensation holds
/// and more than the text itself (a grid of millions of points, most of them unmeasured).
class CalibTextTooLarge : public QVException {
 public:
  CalibTextTooLarge();
};

/// A calculation rule: the indices of the traces a trace's list is copied (one index) or calculated
/// (three indices) from; empty when the list is measured.
using CalibRule = std::vector<uint64_t>;

/// The result of a compensation run: a header that describes it and one `CalibTrace` per measurement
/// condition. The impedance module fills it, completes it with the calculation rules and writes its
/// binary image; a user compensation file holds its JSON text, which is read back into it.
struct CalibTraces {
  uint32_t version = 1;
  std::string device;
  std::string time;
  std::string comment;
  std::string preamp;
  std::string lastInternalCalib;
  ImpedanceCalibMode_enum mode = ImpedanceCalibMode_enum::NONE;
  double start = 1000.0;
  double stop = 10000.0;
  int64_t points = 2;
  std::vector<double> compDelay;
  FrequencyLimitTable freqLimit4T;
  FrequencyLimitTable freqLimit2T;
  int64_t currentInput = 0;
  int64_t voltageInput = 0;
  std::vector<CalibTrace> traces;

  /// The calculation rules: copy into trace `target` the rule's reference pair and data list (and for
  /// the 4T rules the frequency grid, for the short also the common-mode list) from the rule's first
  /// trace; with three indices a, b, c the copied list is then multiplied point by point with
  /// list(b) / list(c). Two or more than three indices throw "Illegal calculation rule for impedance
  /// trace." after the copy. Indices must lie inside `traces`.
  void calculateShort4T(uint64_t target, const CalibRule& rule);
  void calculateOpen4T(uint64_t target, const CalibRule& rule);
  void calculateLoad4T(uint64_t target, const CalibRule& rule);
  void calculateShort2T(uint64_t target, const CalibRule& rule);
  void calculateLoad2T(uint64_t target, const CalibRule& rule);

  /// Completes a trace: false without a frequency grid; data lists of another length than the grid
  /// become NaN-filled lists of its length; false (after padding) when a range list is empty. The
  /// reader refuses a trace it would have to change beyond filling the lists the text does not give.
  static bool checkCalibTrace(CalibTrace& trace);

  /// Both frequency-limit tables become their 8-row defaults.
  void setDefaultFreqLimits();

  /// Reads a calibration JSON text into this object (empty input: nothing changes). `expectedDevice`
  /// is the serial an internal calibration must name. Throws `QVException` naming the cause, and
  /// changes nothing, for a text that is no JSON (with the offset where it stops being JSON); throws
  /// `QVException` naming the key and its place for values it cannot take as written: a value it
  /// cannot convert, a member given twice (under one key or two that name one value), a scalar where
  /// a list or an object stands, a pair, limit row or data point of other than two numbers, a mode no
  /// text names, a limit table the header gives of other than 8 rows, a trace without its ranges or
  /// grid or with a data list of another length than its grid, an internal calibration of another
  /// device; throws `CalibTextTooLarge` for a text whose values would take more memory than the text
  /// and 16 MiB. After a throw of these the object holds what was read up to that point.
  void parseCalibTraceJSON(const std::vector<uint8_t>& input, const std::string& expectedDevice);

  /// Appends the binary calibration image to `out`, which must be empty; nothing without traces.
  /// Throws `QVException` when a frequency-limit table does not hold 8 rows, a data list is shorter
  /// than its grid, or the image would not fit its 32-bit offsets.
  void writeCalibTraceBinary(std::vector<uint8_t>& out) const;
};

}  // namespace vexal
