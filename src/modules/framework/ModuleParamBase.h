// The common part of every module parameter: path, flags, change and read stamps, reporting and callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vexal {
class CoreNodeTree;
class qvNode;
}  // namespace vexal

namespace vexal::detail {

/// Whether a double setting changes a value: they differ by more than 1e-12 of the new value, or
/// exactly one of them is NaN, or exactly one of them is infinite.
bool hasValueChanged(double oldValue, double newValue);

/// Flag bits of a module parameter.
enum ModuleParamFlags : int32_t {
  kParamSettable = 1,    ///< an ordinary parameter; nothing tests it
  kParamReadOnly = 2,    ///< refused for API settings; module code still writes it
  kParamDeprecated = 4,  ///< every API-side setting logs the deprecation notice
  /// An integer whose values name choices (a file format): a caller's number outside the limits is
  /// refused, naming the choices, where other parameters clamp it. Module code still writes it.
  kParamChoicesOnly = 8,
};

/// A setting or published result of a module: a value behind a path under the module, written on the
/// module thread and read out by API threads under the module's parameter mutex. The stamps tell
/// whether the value changed since the last read that saw it.
class ModuleParamBase {
 public:
  using Callback = std::function<void()>;

  ModuleParamBase(const ModuleParamBase&) = delete;
  ModuleParamBase& operator=(const ModuleParamBase&) = delete;
  virtual ~ModuleParamBase();

  /// A new node holding the current value as one sample; the caller holds the parameter mutex.
  virtual std::shared_ptr<qvNode> toNode() const = 0;
  /// The value type as listings name it ("Double", "Integer (64 bit)", ...).
  virtual std::string typeName() const = 0;
  /// Sets the value from an integer, converting it to the parameter's type; `silent` skips the callback.
  virtual void setInt(int64_t value, bool silent) = 0;
  /// Sets the value from a double, converting it to the parameter's type; `silent` skips the callback.
  virtual void setDouble(double value, bool silent) = 0;
  /// Whether a caller's double can become the value: every parameter converts every double, except that
  /// a double parameter takes no NaN (nothing could use it, and an instrument must never get it) and a
  /// floating-point vector, which has no limits to clamp to, neither NaN nor an infinity.
  virtual bool takes(double value) const;

  /// The deprecation notice, then the virtual setter with the callback.
  void setDouble(double value);
  void setInt(int64_t value);

  const std::string& path() const { return path_; }
  int32_t flags() const { return flags_; }
  bool isReadOnly() const { return (flags_ & kParamReadOnly) != 0; }
  bool hasChanged() const { return changeStamp_.load() >= readStamp_.load(); }
  bool isReported() const { return reported_.load(); }
  void enableReporting() { reported_.store(true); }
  void disableReporting() { reported_.store(false); }

  /// Makes the next read report the value.
  void markChanged() { changeStamp_.store(readStamp_.load()); }
  void invokeCallback() const;
  /// The warning that the parameter is deprecated, when it is.
  void logDeprecated() const;

  /// The read step: a reported parameter that changed since the last read puts its value into the
  /// tree under its path, time-stamped with its read count; every reported parameter counts the read.
  /// The caller holds the parameter mutex.
  void appendIfChanged(CoreNodeTree& tree);

 protected:
  /// The path is "/" followed by the name.
  ModuleParamBase(std::mutex& mutex, const std::string& name, int32_t flags, Callback callback);

  std::mutex& mutex() const { return mutex_; }
  const Callback& callback() const { return callback_; }

 private:
  std::mutex& mutex_;
  const std::string path_;
  const int32_t flags_;
  std::atomic<bool> reported_{false};
  // Written by the module thread (settings) and by API threads (reads); atomics keep both sides whole.
  std::atomic<uint64_t> changeStamp_{0};
  std::atomic<uint64_t> readStamp_{0};
  const Callback callback_;
};

/// Logs the clamp warning for a setting outside a parameter's limits: the limit's own format, or
/// "Module parameter %s clamped from %s to %s", given path, requested value and limit in that order;
/// the default text is followed by the module's name in parentheses while a `ClampWarningOwner` names
/// it on this thread.
/// A format may use fewer or more directives than three, also by position.
void logClamped(const char* format, const std::string& path, double requested, double limit);
void logClamped(const char* format, const std::string& path, int64_t requested, int64_t limit);

/// Names the module whose parameters the calling thread sets, for the default clamp warning, while it
/// lives: a parameter's path alone does not tell two modules apart. The module thread holds one for each step.
class ClampWarningOwner {
 public:
  /// `owner` ("module sweep, handle 3") must outlive this object.
  explicit ClampWarningOwner(const std::string& owner);
  ~ClampWarningOwner();
  ClampWarningOwner(const ClampWarningOwner&) = delete;
  ClampWarningOwner& operator=(const ClampWarningOwner&) = delete;

 private:
  const std::string* previous_;
};

/// A double in the default stream form: six significant digits, scientific outside 1e-4 to 1e6.
std::string defaultFormat(double value);

}  // namespace vexal::detail
