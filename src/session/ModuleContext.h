// What a session hands every module it makes: where the module's failures go, the data server it
// talks to and where it saves.
#pragma once

#include <cstdint>
#include <string>

#include "qvAPITypes.h"

namespace vexal {

namespace exception {
class ExceptionCarrier;
}

/// The surroundings a module is made in, the same for every kind: a module implementation connects its
/// own session to the data server named here and hands its thread's failures to the carrier. Every
/// module's constructor takes it, so that a module names no argument of its surroundings one by one.
/// Kept light (every module includes it): the carrier is only referred to.
struct ModuleContext {
  /// The module's own carrier, which brings the exceptions of its threads to the callers of this module.
  /// It is owned by a shared pointer: every runnable made with it owns it too (threading::Runnable), so
  /// that it outlives every thread that may hand a failure to it.
  exception::ExceptionCarrier& carrier;
  std::string host;
  uint16_t port;
  /// The module session's API level (0 becomes 1).
  QVAPIVersion_enum apiLevel;
  /// The save directory; empty selects the default one.
  std::string directory;
  /// A further folder below the save directory (the session passes its client name); empty for none.
  std::string saveBase;
  /// The handle the session files the module under, which its messages name (a module that another
  /// module embeds carries the handle of that module); 0 for a module made outside a session.
  uint64_t handle = 0;
};

}  // namespace vexal
