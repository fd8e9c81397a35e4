// Consumers and flags of a module's subscribed node.
#include "modules/framework/NodeSubscription.h"

#include <boost/algorithm/string/predicate.hpp>

namespace vexal {

NodeSubscription::NodeSubscription(std::string path) : path_(std::move(path)) {
  std::size_t start = path_.starts_with('/') ? 1 : 0;
  const std::size_t end = path_.find('/', start);
  // For "/dev1234/demods/0", start is 1 and end is 8, giving "dev1234"; with no further slash the
  // rest of the path is taken.
  const std::string first = path_.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (boost::algorithm::istarts_with(first, "dev")) device_ = first;
}

std::pair<bool, NodeConsumer&> NodeSubscription::addConsumer(const std::string& key, bool internal) {
  NodeConsumer& consumer = consumers_[key];
  consumer.key = key;
  const uint32_t asker = internal ? kConsumerModule : kConsumerCaller;
  const uint32_t before = consumer.state;
  // The state gains the asker's bit only if nobody or just the other asker held the key. A repeat
  // by the same asker reports no change, so doSubscribe keeps the existing sigInfo.
  if (before == kConsumerNone || before == (asker ^ kConsumerBoth)) consumer.state = before | asker;
  return {consumer.state != before, consumer};
}

NodeConsumer* NodeSubscription::findConsumer(const std::string& key) {
  const auto found = consumers_.find(key);
  return found == consumers_.end() ? nullptr : &found->second;
}

void NodeSubscription::refresh() {
  // Rebuilt from nothing, so that a withdrawn consumer's signals and flags disappear.
  signalIndices_.clear();
  consumedByModule_ = false;
  consumedByCaller_ = false;
  for (const auto& [key, consumer] : consumers_) {
    if (consumer.state == kConsumerNone) continue;
    if (consumer.sigInfo) consumer.sigInfo->addSignalIndices(signalIndices_);
    consumedByModule_ = consumedByModule_ || (consumer.state & kConsumerModule) != 0;
    consumedByCaller_ = consumedByCaller_ || (consumer.state & kConsumerCaller) != 0;
  }
}

// Withdrawing clears state bits but leaves the entry in the map, so states are checked rather than
// emptiness.
bool NodeSubscription::hasConsumers() const {
  for (const auto& entry : consumers_)
    if (entry.second.state != kConsumerNone) return true;
  return false;
}

}  // namespace vexal
