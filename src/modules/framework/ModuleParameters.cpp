// Reading module parameters as nodes, and queuing settings that the module thread applies.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "modules/framework/ConnectionLoss.h"
#include "modules/framework/CoreModuleImpl.h"
#include "modules/framework/ParameterPattern.h"
#include "modules/framework/VectorSetting.h"
#include "nodeprops/NodeProps.h"
#include "nodes/qvData.h"

namespace vexal::detail {

namespace {

const char* const kIllegalGetType = "Illegal data type during processsing of get command.";

/// The value truncated toward zero; NaN and values beyond the 64-bit range give the smallest integer,
/// as an integer parameter takes them.
int64_t truncated(double value) {
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(value) || value >= kLimit || value < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

template <class T>
const qvData<T>* as(const std::shared_ptr<qvNode>& node) {
  return dynamic_cast<const qvData<T>*>(node.get());
}

}  // namespace

void CoreModuleImpl::logFailedSetting(const std::string& parameterPath) const {
  std::string text = "unknown failure";
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    // Only the text of the failure is wanted here; the failure itself was handled by the caller.
  }
  VEXAL_LOG(error) << "Setting " << parameterPath << " of the " << name() << " module failed: " << text;
}

std::string CoreModuleImpl::parameterKey(const std::string& path) const {
  return parameterKeyOf(path, parameterRoot());
}

std::string CoreModuleImpl::illegalGetType(const std::string& path, const char* wanted) const {
  // The typed getters found a node under the key, so the parameter exists.
  const auto parameter = findParameter(parameterKey(path));
  return std::string(kIllegalGetType) + " Module parameter " + parameterRoot() + parameter->path() + " is of type " +
         parameter->typeName() + ", not " + wanted + ".";
}

CoreNodeTree CoreModuleImpl::get(const std::string& path) {
  rethrowPendingException();
  flushSets(callerWait("get"));
  const std::string key = parameterKey(path);
  CoreNodeTree tree;
  const std::lock_guard<std::mutex> lock(parameters_.mutex());
  if (key.find('*') != std::string::npos) {
    const ParameterPattern pattern(key, true);
    for (const auto& [candidate, parameter] : parameters_.all())
      if (pattern.matches(candidate)) tree[candidate] = parameter->toNode();
  } else if (const auto parameter = findParameter(key)) {
    tree[key] = parameter->toNode();
  }
  return tree;
}

std::shared_ptr<qvNode> CoreModuleImpl::lookUp(const std::string& path) {
  CoreNodeTree tree = get(path);
  const auto found = tree.find(parameterKey(path));
  if (found == tree.end()) VEXAL_THROW(ApiNotFoundException(path));
  return found->second;
}

double CoreModuleImpl::getDouble(const std::string& path) {
  const auto node = lookUp(path);
  if (const auto* d = as<CoreDouble>(node)) return d->lastValue().value;
  if (const auto* i = as<CoreInteger>(node)) return static_cast<double>(i->lastValue().value);
  VEXAL_THROW(QVAPIException(illegalGetType(path, "a number")));
}

int64_t CoreModuleImpl::getInt(const std::string& path) {
  const auto node = lookUp(path);
  if (const auto* i = as<CoreInteger>(node)) return i->lastValue().value;
  if (const auto* d = as<CoreDouble>(node)) return truncated(d->lastValue().value);
  VEXAL_THROW(QVAPIException(illegalGetType(path, "a number")));
}

std::string CoreModuleImpl::getString(const std::string& path) { return *getSharedString(path); }

std::shared_ptr<const std::string> CoreModuleImpl::getSharedString(const std::string& path) {
  rethrowPendingException();
  flushSets(callerWait("get"));
  const std::string key = parameterKey(path);
  const auto found = key.find('*') == std::string::npos ? findParameter(key) : nullptr;
  if (const auto* parameter = dynamic_cast<const ModuleParamString*>(found.get())) {
    const std::lock_guard<std::mutex> lock(parameters_.mutex());
    return parameter->sharedText();
  }
  return std::make_shared<const std::string>(textOfNode(path));
}

std::string CoreModuleImpl::textOfNode(const std::string& path) {
  const auto node = lookUp(path);
  if (const auto* text = as<std::string>(node)) return text->lastValue();
  if (const auto* text = as<CoreString>(node)) return text->lastValue().value;
  VEXAL_THROW(QVAPIException(illegalGetType(path, "a text")));
}

CoreVectorData CoreModuleImpl::getVector(const std::string& path) {
  const auto node = lookUp(path);
  if (const auto* vector = as<CoreVectorData>(node)) return vector->lastValue();
  VEXAL_THROW(QVAPIException(illegalGetType(path, "a vector")));
}

std::shared_ptr<ModuleParamBase> CoreModuleImpl::settable(const std::string& path) const {
  auto parameter = findParameter(parameterKey(path));
  if (!parameter) VEXAL_THROW(QVAPIException("Path " + path + " not found."));
  return parameter;
}

template <class V>
void CoreModuleImpl::setIfPathIsNotReadOnly(const std::shared_ptr<ModuleParamBase>& parameter, const std::string& path,
                                            V value) {
  if (parameter->isReadOnly()) VEXAL_THROW(QVAPIException("Path " + path + " is read-only."));
  {
    // Raised together with queuing, under the queue's lock: the pass that takes the setting then also
    // lowers the flag that it raised. Raised before, it could come just after a pass had lowered it and
    // before that pass took the setting, and stay raised for the measurement the caller starts next.
    const std::lock_guard<std::mutex> lock(setQueueMutex_);
    interruptRequested_.store(true);
    setQueue_.push_back({parameter, std::move(value)});
    ++pendingSetCount_;
  }
  wake_->raise();
}

void CoreModuleImpl::set(const std::string& path, std::string value) {
  rethrowPendingException();
  const auto parameter = settable(path);
  if (dynamic_cast<const ModuleParamString*>(parameter.get())) {
    setIfPathIsNotReadOnly(parameter, path, std::move(value));
  } else if (dynamic_cast<const ModuleParamInt*>(parameter.get())) {
    setKeyword(parameter, path, value);
  } else {
    VEXAL_THROW(QVAPIException("Path " + path + " is not a string parameter."));
  }
}

void CoreModuleImpl::setKeyword(const std::shared_ptr<ModuleParamBase>& parameter, const std::string& path,
                                const std::string& keyword) {
  // The key, not the caller's text: every spelling that names the parameter ("sweep/XMAPPING", a
  // shared parameter below the module's name) finds the same options.
  const std::optional<int32_t> number =
      nodeProps_.resolveKeywordValue(parameterKey(path), "", keyword, parameterRoot());
  if (!number) {
    VEXAL_LOG(debug) << "no matching keyword found";
    VEXAL_THROW(ApiInvalidKeywordException(keyword));
  }
  VEXAL_LOG(debug) << "calling set with value = " << *number;
  setIfPathIsNotReadOnly(parameter, path, static_cast<int64_t>(*number));
}

void CoreModuleImpl::refuseOutsideChoices(const ModuleParamBase& parameter, int64_t value) {
  refuseOutsideChoices(parameter, static_cast<double>(value), std::to_string(value));
}

void CoreModuleImpl::refuseOutsideChoices(const ModuleParamBase& parameter, double value) {
  // Shortest text that reads back as the caller's number: 4.5 stays 4.5, 3.9999 stays 3.9999.
  char digits[32];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  refuseOutsideChoices(parameter, value, std::string(digits, end));
}

void CoreModuleImpl::refuseOutsideChoices(const ModuleParamBase& parameter, double value, const std::string& text) {
  const auto* choices = dynamic_cast<const ModuleParamInt*>(&parameter);
  if (choices == nullptr || (parameter.flags() & kParamChoicesOnly) == 0) return;
  const ModuleParamLimits<int64_t>& limits = choices->limits();
  // A number with a fraction names no choice, as one outside the limits names none: truncated, it
  // would pick a choice the caller did not ask for.
  if (std::trunc(value) == value && value >= static_cast<double>(limits.min) &&
      value <= static_cast<double>(limits.max))
    return;
  // Clamped, a number that names no choice would pick one the caller did not ask for.
  std::vector<std::string> named;
  nodeProps_.forEachOption(
      parameterKey(parameter.path()), "",
      [&named](const std::string& valueText, const std::vector<std::string>& keywords, const std::string&) {
        named.push_back(keywords.empty() ? valueText : valueText + " (" + keywords.front() + ")");
        return true;
      },
      parameterRoot());
  std::string allowed;
  for (std::size_t i = 0; i < named.size(); ++i)
    allowed += (i == 0 ? "" : i + 1 == named.size() ? " or " : ", ") + named[i];
  if (named.empty()) allowed = "an integer from " + std::to_string(limits.min) + " to " + std::to_string(limits.max);
  VEXAL_THROW(QVAPIException("Module parameter " + parameterRoot() + parameter.path() + " takes " + allowed + ", not " +
                             text + "."));
}

void CoreModuleImpl::set(const std::string& path, double value) {
  rethrowPendingException();
  const auto parameter = settable(path);
  if (!parameter->isReadOnly()) refuseOutsideChoices(*parameter, value);
  setIfPathIsNotReadOnly(parameter, path, value);
}

void CoreModuleImpl::set(const std::string& path, int64_t value) {
  rethrowPendingException();
  const auto parameter = settable(path);
  if (!parameter->isReadOnly()) refuseOutsideChoices(*parameter, value);
  setIfPathIsNotReadOnly(parameter, path, value);
}

void CoreModuleImpl::set(const std::string& path, const std::complex<double>&) {
  rethrowPendingException();
  const auto parameter = settable(path);
  if (parameter->isReadOnly()) VEXAL_THROW(QVAPIException("Path " + path + " is read-only."));
  // No parameter can hold a complex value; taking one and dropping it would report success falsely.
  VEXAL_THROW(QVTypeMismatchException("Path " + path + " is not a complex parameter."));
}

void CoreModuleImpl::set(const std::string& path, const CoreVectorData& value) {
  rethrowPendingException();
  const auto parameter = settable(path);
  if (parameter->isReadOnly()) VEXAL_THROW(QVAPIException("Path " + path + " is read-only."));
  if (!holdsVector(*parameter)) VEXAL_THROW(QVTypeMismatchException("Path " + path + " is not a vector parameter."));
  setIfPathIsNotReadOnly(parameter, path, value);
}

void CoreModuleImpl::handleSet() {
  std::deque<PendingSetting> taken;
  {
    // Lowered as the queue is taken, under its lock: a setting queued after this raises the flag again
    // with its own entry. A finish not yet served (also one posted after this step looked at its slot)
    // still has to end the step's long operation.
    const std::lock_guard<std::mutex> lock(setQueueMutex_);
    interruptRequested_.store(finishInterrupting_);
    taken.swap(setQueue_);
  }
  std::exception_ptr firstFailure;
  // A lost connection fails every setting after it too; the first one ends the thread.
  std::exception_ptr loss;
  for (PendingSetting& setting : taken) {
    ModuleParamBase& parameter = *setting.parameter;
    try {
      std::visit(
          [&](auto& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, double>) {
              // Refused here rather than when queued: the failure reaches the caller as every failure of
              // applying a setting does, at the next call.
              if (!parameter.takes(value))
                VEXAL_THROW(QVAPIException(
                    "Module parameter " + parameterRoot() + parameter.path() +
                    (holdsVector(parameter) ? " must hold finite numbers only." : " must be a number.")));
              parameter.setDouble(value);
            } else if constexpr (std::is_same_v<V, int64_t>)
              parameter.setInt(value);
            else if constexpr (std::is_same_v<V, std::string>)
              static_cast<ModuleParamString&>(parameter).setString(std::move(value));  // not copied again
            else
              applyVectorSetting(parameter, value, parameterRoot() + parameter.path());
          },
          setting.value);
    } catch (...) {
      // Every setting gets its turn; the first failure is reported, later ones are logged.
      if (isConnectionLoss(std::current_exception())) {
        // The value is taken; its reaction runs again on the new connection of a restarted thread.
        if (!loss) loss = std::current_exception();
        interruptReaction(setting.parameter);
      } else if (firstFailure) {
        logFailedSetting(parameter.path());
      } else {
        nameTimeOut(" The setting of " + name() + parameter.path() +
                    " waited for this answer of the data server on the module's own connection.");
        firstFailure = std::current_exception();
      }
    }
  }
  // Kept before the settings stop counting as pending: a caller that finds nothing left to wait for
  // must already find the failure.
  if (firstFailure) keepPendingException(firstFailure);
  {
    const std::lock_guard<std::mutex> lock(setQueueMutex_);
    pendingSetCount_ -= static_cast<int64_t>(taken.size());
  }
  if (loss) std::rethrow_exception(loss);
}

void CoreModuleImpl::interruptReaction(const std::shared_ptr<ModuleParamBase>& parameter) {
  if (std::find(interruptedReactions_.begin(), interruptedReactions_.end(), parameter) == interruptedReactions_.end())
    interruptedReactions_.push_back(parameter);
}

void CoreModuleImpl::rerunInterruptedReactions() {
  while (!interruptedReactions_.empty()) {
    try {
      interruptedReactions_.front()->invokeCallback();
    } catch (...) {
      // Lost again, the reaction waits for the next restart; any other failure is the setting's own.
      if (isConnectionLoss(std::current_exception())) throw;
      keepPendingException(std::current_exception());
    }
    interruptedReactions_.pop_front();
  }
}

}  // namespace vexal::detail
