// Setters and node read-out of the text module parameter.
#include "modules/framework/ModuleParamString.h"

#include <utility>

#include "nodes/qvData.h"

namespace vexal::detail {

ModuleParamString::ModuleParamString(std::mutex& mutex, const std::string& name, std::string initial,
                                     std::unique_ptr<ModuleValueRefBase<std::string>> binding, Callback callback,
                                     int32_t flags)
    : ModuleParamBase(mutex, name, flags, std::move(callback)),
      value_(std::make_shared<const std::string>(std::move(initial))),
      binding_(std::move(binding)) {}

std::shared_ptr<qvNode> ModuleParamString::toNode() const {
  return std::make_shared<qvData<std::string>>(false, *value_);
}

void ModuleParamString::setInt(int64_t value, bool silent) { doSetString(std::to_string(value), silent); }

void ModuleParamString::setDouble(double value, bool silent) { doSetString(defaultFormat(value), silent); }

void ModuleParamString::doSetString(std::string value, bool silent) {
  logDeprecated();
  if (value == *value_) return;
  bool memberChanged = false;
  // The text it held goes once the lock is given back, unless a reader still shares it.
  std::shared_ptr<const std::string> held;
  {
    const std::lock_guard<std::mutex> lock(mutex());
    memberChanged = binding_->set(value);
    held = std::exchange(value_, std::make_shared<const std::string>(std::move(value)));
  }
  markChanged();
  if (memberChanged && !silent) invokeCallback();
}

}  // namespace vexal::detail
