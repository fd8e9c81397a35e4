// Module parameter holding a text; numeric settings are written as text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "modules/framework/ModuleParamBase.h"
#include "modules/framework/ModuleValueRef.h"

namespace vexal::detail {

/// A text parameter; numeric settings are written as text.
class ModuleParamString final : public ModuleParamBase {
 public:
  ModuleParamString(std::mutex& mutex, const std::string& name, std::string initial,
                    std::unique_ptr<ModuleValueRefBase<std::string>> binding, Callback callback, int32_t flags);

  using ModuleParamBase::setDouble;
  using ModuleParamBase::setInt;
  std::shared_ptr<qvNode> toNode() const override;
  std::string typeName() const override { return "String"; }
  /// The integer in decimal.
  void setInt(int64_t value, bool silent) override;
  /// The double in the default stream form (0.5, 1e-07, 1.23457e+06).
  void setDouble(double value, bool silent) override;

  std::string getString() const { return *value_; }
  /// The text itself, without a copy, for the module's thread: only that thread changes it.
  const std::string& text() const { return *value_; }
  /// The text as it is now, shared rather than copied (read under the parameters' mutex): a new text
  /// replaces it and leaves this one to whoever still reads it.
  std::shared_ptr<const std::string> sharedText() const { return value_; }
  void setString(std::string value) { doSetString(std::move(value), false); }
  /// Logs the deprecation notice (also when silent); an equal text changes nothing. The text is taken
  /// over, not copied: a program text may be tens of megabytes.
  void doSetString(std::string value, bool silent);

 private:
  std::shared_ptr<const std::string> value_;
  std::unique_ptr<ModuleValueRefBase<std::string>> binding_;
};

}  // namespace vexal::detail
