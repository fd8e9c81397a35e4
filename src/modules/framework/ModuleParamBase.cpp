// Stamps, reporting, deprecation notices and clamp messages of module parameters.
#include "modules/framework/ModuleParamBase.h"

#include <cmath>
#include <sstream>

#include <boost/format.hpp>

#include "foundation/logging/Logging.h"
#include "nodes/qvNode.h"
#include "nodes/tree/CoreNodeTree.h"

namespace vexal::detail {

namespace {

constexpr const char* kDefaultClampFormat = "Module parameter %s clamped from %s to %s";

/// The module that the thread's `ClampWarningOwner` names, or null.
thread_local const std::string* clampWarningOwner = nullptr;

template <class T>
void logClampedValue(const char* format, const std::string& path, T requested, T limit) {
  boost::format text(format ? format : kDefaultClampFormat);
  // Limit messages of modules may address fewer or more arguments than the three given.
  text.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
  // The default text names no module; a module's own text is its own to word.
  const bool named = format == nullptr && clampWarningOwner != nullptr;
  // The exception mask must be set before the arguments are fed, since a format with a single
  // directive would otherwise throw at the second one.
  VEXAL_LOG(warning) << (text % path % requested % limit).str()
                     << (named ? " (" + *clampWarningOwner + ")" : std::string());
}

}  // namespace

// The tolerance scales with the new value: for 1000 a difference above 1e-9 counts, and for 0 any
// nonzero old value does. NaN to NaN is no change, because the last comparison is then false.
bool hasValueChanged(double oldValue, double newValue) {
  if (std::isnan(oldValue) != std::isnan(newValue)) return true;
  if (std::isinf(oldValue) != std::isinf(newValue)) return true;
  return std::fabs(oldValue - newValue) > std::fabs(newValue) * 1e-12;
}

// The mutex is kept by reference, so it must outlive the parameter.
ModuleParamBase::ModuleParamBase(std::mutex& mutex, const std::string& name, int32_t flags, Callback callback)
    : mutex_(mutex),
      path_("/" + name),
      flags_(flags),
      callback_(std::move(callback)) {}

ModuleParamBase::~ModuleParamBase() = default;

bool ModuleParamBase::takes(double) const { return true; }

// The notice is logged only on this one-argument path; code that calls the two-argument setter
// directly skips it.
void ModuleParamBase::setDouble(double value) {
  logDeprecated();
  setDouble(value, false);
}

void ModuleParamBase::setInt(int64_t value) {
  logDeprecated();
  setInt(value, false);
}

void ModuleParamBase::invokeCallback() const {
  // Calling an empty std::function would throw, so a parameter without a callback is skipped here.
  if (callback_) callback_();
}

void ModuleParamBase::logDeprecated() const {
  if ((flags_ & kParamDeprecated) == 0) return;
  VEXAL_LOG(warning) << "Module parameter " << path_ << " is deprecated. "
                     << "See the Quorvel Programming Manual for more information.";
}

// Both stamps start at 0, so the first reported read delivers the value and moves the read stamp
// to 1. The next read finds 0 < 1 and adds nothing. After markChanged sets the change stamp to 1,
// the following read delivers again, stamped 2.
void ModuleParamBase::appendIfChanged(CoreNodeTree& tree) {
  // Reads are not counted while reporting is off, so a pending change stays pending until
  // reporting is enabled again.
  if (!isReported()) return;
  const uint64_t reads = readStamp_.load();
  if (hasChanged()) {
    std::shared_ptr<qvNode> node = toNode();
    node->setLastTimestamp(reads + 1);
    tree[path_] = std::move(node);
  }
  readStamp_.store(reads + 1);
}

void logClamped(const char* format, const std::string& path, double requested, double limit) {
  logClampedValue(format, path, requested, limit);
}

void logClamped(const char* format, const std::string& path, int64_t requested, int64_t limit) {
  logClampedValue(format, path, requested, limit);
}

// Remembers the owner that was active before, so that nested scopes on one thread fall back to the
// outer name.
ClampWarningOwner::ClampWarningOwner(const std::string& owner) : previous_(clampWarningOwner) {
  clampWarningOwner = &owner;
}

// Scopes must end in reverse order of creation and on the thread that opened them, because the
// pointer is thread-local.
ClampWarningOwner::~ClampWarningOwner() { clampWarningOwner = previous_; }

// For example, 0.1234567 becomes "0.123457" and 1234567 becomes "1.23457e+06".
std::string defaultFormat(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace vexal::detail
