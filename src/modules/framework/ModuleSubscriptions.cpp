// Subscriptions of a module: data-server nodes on the module's own session, and reporting of parameters.
#include <boost/regex.hpp>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/ExitGuard.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/framework/ConnectionLoss.h"
#include "modules/framework/CoreModuleImpl.h"
#include "modules/framework/NodeListing.h"
#include "modules/framework/ParameterPattern.h"
#include "modules/framework/SubscriptionRefusals.h"
#include "nodes/NodePath.h"
#include "session/PathList.h"

namespace vexal::detail {

namespace {

/// Why a module refuses a caller's setting: a measurement would wait for ever for data that comes only when
/// someone changes the setting.
constexpr const char* kSettingRefusal =
    "It takes only nodes that the data server streams; a setting sends nothing but its changes.";

/// Why a module refuses a path that no device starts and that names none of its parameters.
constexpr const char* kNoSuchNode = "It is no node below a device (/devN/...) and no parameter of the module.";

/// "*", "/*", a path whose first "*" is followed by a "/" before any further "*", or a device or a
/// path below one: the data server's nodes rather than the module's parameters.
bool isDataServerPath(const std::string& key) {
  static const boost::regex wildcardLevel(R"(^\*$|^\/\*$|^\/[^\*]*\*[^\*]*\/)");
  static const boost::regex device("^/dev[0-9]+(/|$)", boost::regex::perl | boost::regex::icase);
  return boost::regex_search(key, wildcardLevel) || boost::regex_search(key, device);
}

}  // namespace

void CoreModuleImpl::subscribe(const std::string& path) { changeSubscription(path, true); }

void CoreModuleImpl::unsubscribe(const std::string& path) { changeSubscription(path, false); }

void CoreModuleImpl::changeSubscription(const std::string& path, bool subscribing) {
  rethrowPendingException();
  const CallerWait call = callerWait(subscribing ? subscribeLock_.name() : unsubscribeLock_.name());
  flushSets(call);
  const std::string key = parameterKey(path);
  if (isDataServerPath(key)) {
    if (endedByFailure()) {
      // Taken as a setting is: the restarted thread serves it first thing, so that mending the cause
      // and executing again mends a subscription too. No thread touches the queue until then.
      awaitOwnThreadEnd();
      deferredSubscriptions_.emplace_back(key, subscribing);
      return;
    }
    execLocked(subscribing ? subscribeLock_ : unsubscribeLock_, key, call, StoppedThread::refuse);
  } else if (subscribing && key.find('*') == std::string::npos && !findParameter(key)) {
    // Nothing would be reported and nothing measured: a subscription taken so would leave a measurement
    // waiting for ever on a typing slip.
    SubscriptionRefusals refusals;
    refusals.refuse(key, kNoSuchNode);
    VEXAL_THROW(QVAPIException(refusals.text(path, key, name())));
  } else {
    setReporting(key, subscribing);
  }
}

void CoreModuleImpl::setReporting(const std::string& key, bool on) {
  const auto announce = [&](ModuleParamBase& parameter, const std::string& parameterKey) {
    VEXAL_LOG(debug) << (on ? "Module: subscribed to " : "Module: unsubscribed to ") << parameterKey;
    on ? parameter.enableReporting() : parameter.disableReporting();
  };
  if (key.find('*') != std::string::npos) {
    const ParameterPattern pattern(key, true);
    for (const auto& [candidate, parameter] : parameters_.all())
      if (pattern.matches(candidate)) announce(*parameter, candidate);
  } else if (const auto parameter = findParameter(key)) {
    announce(*parameter, key);
  }
}

void CoreModuleImpl::subscribeInternal(const std::string& path) { internalSubscriptions_.emplace_back(path, true); }

void CoreModuleImpl::unsubscribeInternal(const std::string& path) { internalSubscriptions_.emplace_back(path, false); }

void CoreModuleImpl::serveInternalSubscriptions() {
  // Served one at a time from the front: serving one may ask for more, which join the back.
  while (!internalSubscriptions_.empty()) {
    const auto [path, subscribing] = internalSubscriptions_.front();
    try {
      subscribing ? doSubscribe(path, true) : doUnsubscribe(path, true);
    } catch (...) {
      // A request that the lost connection failed is served again by the restarted thread; one that
      // failed for itself is not.
      if (!isConnectionLoss(std::current_exception())) internalSubscriptions_.pop_front();
      throw;
    }
    internalSubscriptions_.pop_front();
  }
}

void CoreModuleImpl::serveDeferredSubscriptions() {
  while (!deferredSubscriptions_.empty()) {
    const auto [path, subscribing] = deferredSubscriptions_.front();
    deferredSubscriptions_.pop_front();
    try {
      subscribing ? doSubscribe(path, false) : doUnsubscribe(path, false);
    } catch (...) {
      // A loss ends the thread as any step's does; the change is served again by the next start.
      if (isConnectionLoss(std::current_exception())) {
        deferredSubscriptions_.emplace_front(path, subscribing);
        throw;
      }
      keepPendingException(std::current_exception());
    }
  }
}

void CoreModuleImpl::doSubscribe(const std::string& path, bool internal) {
  const PathSignalPair request(lowerCase(path));
  SubscriptionRefusals refusals;
  const TakenNodes taken = internal ? TakenNodes::chosen : takenNodes();
  if (taken == TakenNodes::none) {
    // Nothing is subscribed that nobody would read.
    VEXAL_LOG(warning) << "Subscription to " << request.toString() << " rejected by the module.";
    refusals.refuse(request.path(), "It takes no subscribed nodes.");
    VEXAL_THROW(QVAPIException(refusals.text(request.toString(), request.path(), name())));
  }
  prepareSubscribe(path, internal);
  VEXAL_LOG(debug) << "Module: subscribed to " << path;
  session_.subscribe(NodePath(request.path()));
  NodeListing listing(session_, normalizePathList(request.path()));
  // A caller's node that streams is the whole of its request: no other listing is needed.
  const std::vector<std::string> nodes =
      !internal && listing.streams(request.path()) ? std::vector<std::string>{request.path()} : listing.all();
  servedListing_ = &listing;
  const ExitGuard served([this] { servedListing_ = nullptr; });
  bool added = false;
  for (const std::string& nodePath : nodes) {
    NodeSubscription& record = subscriptions_.try_emplace(nodePath, nodePath).first->second;
    SubscriptionAcceptance acceptance =
        taken == TakenNodes::streamed && !listing.streams(nodePath)
            ? SubscriptionAcceptance{false, nullptr, kSettingRefusal}
            : acceptSubscription(PathSignalPair(nodePath, request.signalText()), internal);
    if (!acceptance.accepted) {
      VEXAL_LOG(warning) << "Subscription to " << request.toString() << " rejected by the module.";
      // A node that nobody consumes is not streamed for nothing.
      if (!record.hasConsumers()) {
        subscriptions_.erase(nodePath);
        session_.unsubscribe(NodePath(nodePath));
      }
      refusals.refuse(nodePath, acceptance.refusal.empty() ? "It takes no such signal." : acceptance.refusal);
      continue;
    }
    refusals.keep(PathSignalPair(nodePath, request.signalText()).toString());
    auto [changed, consumer] = record.addConsumer(request.signalText(), internal);
    if (changed) {
      consumer.sigInfo = std::move(acceptance.consumer);
      added = true;
    }
    record.refresh();
  }
  if (added && !finished()) resetState();
  // The caller learns what the module does not take, and what it took, instead of a measurement that never ends.
  if (!internal && refusals.any())
    VEXAL_THROW(QVAPIException(refusals.text(request.toString(), request.path(), name())));
}

bool CoreModuleImpl::nodeStreams(const std::string& node) { return servedListing_ && servedListing_->streams(node); }

bool CoreModuleImpl::nodeHoldsVector(const std::string& node) {
  return servedListing_ && servedListing_->holdsVector(node);
}

void CoreModuleImpl::doUnsubscribe(const std::string& path, bool internal) {
  VEXAL_LOG(debug) << "Module: unsubscribed to " << path;
  const PathSignalPair request(lowerCase(path));
  const std::string text = request.toString();
  bool changed = false;
  if (text == "*" || text == "/*") {
    session_.unsubscribe(NodePath(request.path()));
    subscriptions_.clear();
    onUnsubscribe(request, nullptr, internal);
    changed = true;
  } else {
    const std::vector<std::string> nodes =
        session_.listNodes(normalizePathList(request.path()), QV_LIST_NODES_ABSOLUTE);
    for (const std::string& listed : nodes) {
      const std::string nodePath = lowerCase(listed);
      if (subscriptions_.count(nodePath) == 0) continue;
      unsubscribeNode(nodePath, request, internal);
      changed = true;
    }
  }
  if (changed && !finished()) resetState();
}

void CoreModuleImpl::unsubscribeNode(const std::string& nodePath, const PathSignalPair& request, bool internal) {
  NodeSubscription& record = subscriptions_.at(nodePath);
  NodeConsumer* consumer = record.findConsumer(request.signalText());
  std::shared_ptr<ModuleSigInfo> sigInfo;
  if (consumer) {
    sigInfo = consumer->sigInfo;
    const uint32_t before = consumer->state;
    const uint32_t asker = internal ? kConsumerModule : kConsumerCaller;
    if ((before & asker) != 0) consumer->state = before & ~asker;
    if (consumer->state != before) onUnsubscribe(PathSignalPair(nodePath, request.signalText()), sigInfo, internal);
  }
  if (record.hasConsumers()) {
    record.refresh();
    return;
  }
  // The last consumer went: whoever withdrew it, the data server stops sending what nobody reads.
  if (!internal) onUnsubscribe(PathSignalPair(nodePath, ""), sigInfo, false);
  session_.unsubscribe(NodePath(nodePath));
  subscriptions_.erase(nodePath);
}

}  // namespace vexal::detail
