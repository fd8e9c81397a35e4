// Instrument settings that one part of a compensation step changes and puts back when it ends.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "impedance/CalibTraces.h"
#include "modules/impedance/DeviceNodes.h"

namespace vexal {

class ClientSession;

/// Writes integer nodes when made and other values to them when destroyed, also when the scope is
/// left by an exception. A failing restore is logged as a warning and does not stop the work.
class ScopedNodeSettings {
 public:
  using Writes = std::vector<std::pair<const char*, int64_t>>;

  ScopedNodeSettings(ClientSession& session, const std::string& device, const Writes& apply, Writes restore,
                     const char* restoreWarning);
  ~ScopedNodeSettings();
  ScopedNodeSettings(const ScopedNodeSettings&) = delete;
  ScopedNodeSettings& operator=(const ScopedNodeSettings&) = delete;

 private:
  DeviceNodes nodes_;
  Writes restore_;
  const char* restoreWarning_;
};

/// The load steps on CIMRA instruments: the impedance unit's own input ranging off, the signal input's on.
class AutorangeGuard : public ScopedNodeSettings {
 public:
  AutorangeGuard(ClientSession& session, const std::string& device);
};

/// The two-terminal pass of an internal compensation: the voltage input off.
class SignalInputOffGuard : public ScopedNodeSettings {
 public:
  SignalInputOffGuard(ClientSession& session, const std::string& device);
};

/// The two-terminal pass of an internal compensation: the impedance unit in two-terminal mode.
class TwoTerminalModeGuard : public ScopedNodeSettings {
 public:
  TwoTerminalModeGuard(ClientSession& session, const std::string& device);
};

/// The open step: saves the instrument's frequency limits, writes the open-step limits, and writes the
/// saved ones back when destroyed.
class SetOpenFreqLimits {
 public:
  SetOpenFreqLimits(ClientSession& session, const std::string& device);
  ~SetOpenFreqLimits();
  SetOpenFreqLimits(const SetOpenFreqLimits&) = delete;
  SetOpenFreqLimits& operator=(const SetOpenFreqLimits&) = delete;

 private:
  DeviceNodes nodes_;
  CalibTraces saved_;  ///< only its two limit tables are used
};

}  // namespace vexal
