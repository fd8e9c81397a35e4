// The signal a data acquisition subscription names: its sample field indices, kind and operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nodes/records/SampleSignalNames.h"

namespace vexal {

class PathSignalPair;

/// What a spectrum row shows of each bin.
enum class ComplexSelector : int32_t { none = 0, real = 1, imag = 2, abs = 3, phase = 4, filter = 5 };

/// One selected signal of a subscribed node: what the grid assembly, the spectra and the acquisition
/// loop read of a subscription text such as "/dev1/demods/0/sample.r.avg".
struct SignalSelection {
  std::string signalName;
  bool isFft = false;
  bool isAvg = false;
  bool isPwr = false;
  bool isStd = false;
  /// Index of the signal in the node's samples; from 100 on, bit (index - 100) of the trigger field.
  uint64_t fieldIndex = 0;
  /// The imaginary part of a complex signal; 0 for the other kinds.
  uint64_t secondFieldIndex = 0;
  SignalKind signalKind = SignalKind::plain;
  ComplexSelector complexSelector = ComplexSelector::none;

  /// Adds `fieldIndex` and, for complex signals, `secondFieldIndex` to the indices a node must
  /// deliver, each unless it is already there.
  void addFieldIndices(std::vector<uint64_t>& indices) const;
};

/// The selection of a parsed subscription text, or nothing when the text is refused; the reason
/// has been logged (unknown signal of a known node family, an operation in the wrong place) and, when
/// `reason` is given, is put there.
std::optional<SignalSelection> makeSigInfo(const PathSignalPair& request, std::string* reason = nullptr);

/// The selection with only a name: the module's own subscriptions and the trigger low-pass output.
SignalSelection makePlainSigInfo(const std::string& signalText);

/// The column count of a grid that holds a spectrum: the largest power of two not above `cols`, at
/// least 4.
uint64_t spectrumColumns(uint64_t cols);

}  // namespace vexal
