/*
 * Changes instrument settings for the length of a scope and puts them back in the destructor. The
 * integer guards differ only in the write lists they pass to their common base, and what they
 * restore is a fixed value, not one read from the instrument beforehand. The frequency limit guard
 * instead reads the current tables first and falls back to defaults when that fails. Nested guards
 * undo their changes in reverse order of construction.
 */
#include "modules/impedance/CompensationGuards.h"

#include <exception>

#include "foundation/logging/Logging.h"
#include "modules/framework/ConnectionLoss.h"
#include "modules/impedance/FrequencyLimitNodes.h"

namespace vexal {

// The writes go out in list order. The warning text is kept as a bare pointer, so it must outlive
// the guard, as a string literal does.
ScopedNodeSettings::ScopedNodeSettings(ClientSession& session, const std::string& device, const Writes& apply,
                                       Writes restore, const char* restoreWarning)
    : nodes_(session, device),
      restore_(std::move(restore)),
      restoreWarning_(restoreWarning) {
  for (const auto& [node, value] : apply) nodes_.setInt(node, value);
}

// Destructors are noexcept by default, so an exception leaving this one would end the program; it
// is therefore caught and logged.
ScopedNodeSettings::~ScopedNodeSettings() {
  try {
    for (const auto& [node, value] : restore_) nodes_.setInt(node, value);
  } catch (const std::exception&) {
    VEXAL_LOG(warning) << restoreWarning_;
  }
}

// Only the impedance unit's node is in the restore list; the signal input's autorange stays at 1
// after the guard ends.
AutorangeGuard::AutorangeGuard(ClientSession& session, const std::string& device)
    : ScopedNodeSettings(
          session, device, {{"/$device$/imps/0/auto/inputrange", 0}, {"/$device$/sigins/0/autorange", 1}},
          {{"/$device$/imps/0/auto/inputrange", 1}}, "Could not change back to auto mode after compensation.") {}

SignalInputOffGuard::SignalInputOffGuard(ClientSession& session, const std::string& device)
    : ScopedNodeSettings(session, device, {{"/$device$/sigins/0/on", 0}}, {{"/$device$/sigins/0/on", 1}},
                         "Could not turn voltage on after 2T compensation.") {}

TwoTerminalModeGuard::TwoTerminalModeGuard(ClientSession& session, const std::string& device)
    : ScopedNodeSettings(session, device, {{"/$device$/imps/0/mode", 1}}, {{"/$device$/imps/0/mode", 0}},
                         "Could not change impedance mode after compensation.") {}

SetOpenFreqLimits::SetOpenFreqLimits(ClientSession& session, const std::string& device) : nodes_(session, device) {
  try {
    // This has to come before the first write below, or the open-step limits would be saved as the
    // originals.
    readOriginalFrequencyLimits(nodes_, saved_);
  } catch (const std::exception&) {
    detail::rethrowConnectionLoss();
    // Tables that cannot be read completely are put back as the defaults.
    saved_.setDefaultFreqLimits();
  }
  // The rows that carry a limit first, then the empty ones.
  const CalibTraces open = openStepFrequencyLimits();
  // The index placeholder is set before the writes because the paths still contain "$index$". For
  // table "4T" and index 2 the writes go to ".../freqlimit4T/$index$/freq" and then "range", with
  // index standing for 2.
  auto write = [&](const char* table, std::size_t index, const FrequencyLimit& row) {
    nodes_.placeholders().set("index", std::to_string(index));
    const std::string base = std::string("/$device$/raw/impedance/calib/freqlimit") + table + "/$index$/";
    nodes_.setDouble(base + "freq", row.freq);
    nodes_.setDouble(base + "range", row.range);
  };
  for (std::size_t index = 0; index < 3; ++index) write("4T", index, open.freqLimit4T[index]);
  for (std::size_t index = 0; index < 4; ++index) write("2T", index, open.freqLimit2T[index]);
  // The 2T table already has its row 3 from the loop above, so index 3 writes only 4T and both
  // tables continue from 4. Each row of either table is thus written once.
  for (std::size_t index = 3; index < kFrequencyLimitRows; ++index) {
    write("4T", index, open.freqLimit4T[index]);
    if (index >= 4) write("2T", index, open.freqLimit2T[index]);
  }
  VEXAL_LOG(debug) << "SetOpenFreqLimits: Successfully set frequency limits for open measurement.";
}

SetOpenFreqLimits::~SetOpenFreqLimits() {
  try {
    writeFrequencyLimits(nodes_, saved_);
    VEXAL_LOG(debug) << "SetOpenFreqLimits: Restored original Frequency limits.";
  } catch (const std::exception&) {
    VEXAL_LOG(warning) << "SetOpenFreqLimits: Could not restore original Frequency Limits to nodes.";
  }
}

}  // namespace vexal
