/*
 * Keeps the last known filter order and time constant of demodulators, and tracks which are
 * followed and which have live subscriptions. An event's path is parsed into device and number,
 * its newest value is stored where the record has a field for it, and the change goes back to the
 * caller; a read fetches order and time constant from the session instead. The followed marks and
 * the set of subscribed pairs are separate state, so a selection can survive the loss of its
 * subscriptions. Device ids are lower-cased before they serve as keys.
 */
#include "modules/instrument/DemodulatorFilterWatcher.h"

#include <boost/regex.hpp>

#include <utility>

#include "foundation/utilities/TextUtil.h"
#include "nodes/LastEventValue.h"
#include "nodes/NodeErrors.h"
#include "nodes/NodePath.h"
#include "session/ClientSession.h"

namespace vexal {

namespace {

struct SettingNode {
  DemodulatorSetting setting;
  const char* leaf;
};

// The leaves are lower case because onEvent compares them with a lower-cased path level. A further
// setting needs a row here and an alternative in filterSettingPattern, or its events go
// unrecognised.
constexpr SettingNode kSettingNodes[] = {{DemodulatorSetting::order, "order"},
                                         {DemodulatorSetting::timeConstant, "timeconstant"},
                                         {DemodulatorSetting::rate, "rate"}};

const char* leafOf(DemodulatorSetting setting) {
  for (const SettingNode& node : kSettingNodes)
    if (node.setting == setting) return node.leaf;
  return "";
}

// The demodulator of a path that matches `pattern` as a whole, the device id and the demodulator number
// its first two groups; none for another path and for a number beyond 64 bits. `match` keeps the groups.
std::optional<DemodulatorAddress> matchDemodulator(const std::string& path, const boost::regex& pattern,
                                                   boost::smatch& match) {
  if (!boost::regex_match(path, match, pattern)) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : match[2].str()) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 gives exactly the 64-bit maximum and passes,
    // while for 6 the bound drops to 1844674407370955160 and the path is declined.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return DemodulatorAddress{lowerCase(match[1].str()), number};
}

/// A demodulator's node that tells about its filter: the device id, the demodulator's number and the leaf.
const boost::regex& filterSettingPattern() {
  // Group 3, the leaf, is what onEvent uses to pick the setting. The static is compiled once, on
  // the first call.
  static const boost::regex pattern(R"(/(dev[0-9]+)/demods/([0-9]+)/(order|timeconstant|rate))", boost::regex::icase);
  return pattern;
}

std::string demodPath(const DemodulatorAddress& address, const char* leaf) {
  return "/" + address.device + "/demods/" + std::to_string(address.demod) + "/" + leaf;
}

template <typename Record>
auto newestValue(const EventPayload& event) {
  const std::optional<Record> value = lastEventValue<Record>(event);
  if (!value) throwLastDataChunkNotFound();
  return value->value;
}

}  // namespace

std::optional<DemodulatorAddress> demodulatorOfSamplePath(const std::string& path) {
  static const boost::regex pattern(R"(\/(dev[0-9]+)\/demods\/([0-9]+)\/sample)", boost::regex::icase);
  boost::smatch match;
  return matchDemodulator(path, pattern, match);
}

// Tests the form of the path alone: a demodulator number too large for 64 bits still matches here,
// while onEvent returns none for it.
bool isDemodulatorFilterPath(const std::string& path) { return boost::regex_match(path, filterSettingPattern()); }

DemodulatorFilterWatcher::DemodulatorFilterWatcher(ClientSession& session, std::vector<DemodulatorSetting> nodes,
                                                   Subscription subscribe, Subscription unsubscribe)
    : session_(session),
      nodes_(std::move(nodes)),
      subscribe_(std::move(subscribe)),
      unsubscribe_(std::move(unsubscribe)) {}

DemodulatorFilterState& DemodulatorFilterWatcher::record(const std::string& device, std::uint64_t demod) {
  std::vector<DemodulatorFilterState>& filters = records_[lowerCase(device)];
  // Naming demodulator 3 first makes records 0 to 3; the lower ones hold the defaults, with order
  // 1 and a NaN time constant.
  if (demod >= filters.size()) filters.resize(demod + 1);
  return filters[demod];
}

void DemodulatorFilterWatcher::request(const Subscription& action, const DemodulatorAddress& address) const {
  for (const DemodulatorSetting setting : nodes_) action(demodPath(address, leafOf(setting)));
}

// The subscription set decides whether nodes are subscribed, the mark decides the result. After
// nodesUnsubscribed, following a marked demodulator therefore subscribes again yet returns false.
bool DemodulatorFilterWatcher::follow(const std::string& device, std::uint64_t demod) {
  DemodulatorFilterState& filter = record(device, demod);
  const DemodulatorAddress address{lowerCase(device), demod};
  // A selection that outlived an unsubscription of every node subscribes its nodes anew.
  if (subscribed_.emplace(address.device, demod).second) request(subscribe_, address);
  if (filter.followed) return false;
  filter.followed = true;
  return true;
}

bool DemodulatorFilterWatcher::unfollow(const std::string& device, std::uint64_t demod) {
  const DemodulatorAddress address{lowerCase(device), demod};
  const auto filters = records_.find(address.device);
  if (filters == records_.end() || demod >= filters->second.size() || !filters->second[demod].followed) return false;
  filters->second[demod].followed = false;
  // The pair is absent when nodesUnsubscribed has run since the last follow; the mark is then
  // cleared without a second unsubscription.
  if (subscribed_.erase({address.device, demod}) != 0) request(unsubscribe_, address);
  return true;
}

// Does not call unsubscribe_, because the nodes are already gone by then; the order and time
// constant in the records stay.
void DemodulatorFilterWatcher::unfollowAll() {
  for (auto& [device, filters] : records_)
    for (DemodulatorFilterState& filter : filters) filter.followed = false;
  subscribed_.clear();
}

void DemodulatorFilterWatcher::nodesUnsubscribed() { subscribed_.clear(); }

// A record found here may be one that was only filled in below a higher number, still with its
// defaults. The pointer lasts until the device's records grow.
const DemodulatorFilterState* DemodulatorFilterWatcher::find(const std::string& device, std::uint64_t demod) const {
  const auto filters = records_.find(lowerCase(device));
  if (filters == records_.end() || demod >= filters->second.size()) return nullptr;
  return &filters->second[demod];
}

bool DemodulatorFilterWatcher::followed(const std::string& device, std::uint64_t demod) const {
  const DemodulatorFilterState* filter = find(device, demod);
  return filter != nullptr && filter->followed;
}

// This is the highest number named plus one, not how many are followed: after following
// demodulator 3 alone it is 4.
std::size_t DemodulatorFilterWatcher::count(const std::string& device) const {
  const auto filters = records_.find(lowerCase(device));
  return filters == records_.end() ? 0 : filters->second.size();
}

std::vector<std::uint64_t> DemodulatorFilterWatcher::followedOf(const std::string& device) const {
  std::vector<std::uint64_t> numbers;
  const auto filters = records_.find(lowerCase(device));
  if (filters == records_.end()) return numbers;
  for (std::uint64_t n = 0; n < filters->second.size(); ++n)
    if (filters->second[n].followed) numbers.push_back(n);
  return numbers;
}

const DemodulatorFilterState& DemodulatorFilterWatcher::read(const std::string& device, std::uint64_t demod) {
  const DemodulatorAddress address{lowerCase(device), demod};
  // A read that fails leaves the record as it was.
  const double timeConstant = session_.getDouble(NodePath(demodPath(address, "timeconstant")));
  const std::int64_t order = session_.getInt(NodePath(demodPath(address, "order")));
  DemodulatorFilterState& filter = record(device, demod);
  filter.timeConstant = timeConstant;
  filter.order = order;
  return filter;
}

void DemodulatorFilterWatcher::readFollowed(const std::string& device) {
  // Walks a list of numbers taken beforehand, not the records themselves. A read that throws ends
  // the loop, with the earlier demodulators already updated.
  for (const std::uint64_t demod : followedOf(device)) read(device, demod);
}

std::optional<DemodulatorSettingChange> DemodulatorFilterWatcher::onEvent(const std::string& path,
                                                                          const EventPayload& event) {
  // The groups are iterators into `path`, so `path` must stay unchanged until group 3 has been
  // read below.
  boost::smatch match;
  const std::optional<DemodulatorAddress> address = matchDemodulator(path, filterSettingPattern(), match);
  if (!address) return std::nullopt;
  const std::uint64_t demod = address->demod;
  DemodulatorSettingChange change{*address};
  const std::string leaf = lowerCase(match[3].str());
  // One row always fits, because the pattern admits just the three leaves of the table.
  for (const SettingNode& node : kSettingNodes)
    if (leaf == node.leaf) change.setting = node.setting;
  switch (change.setting) {
  case DemodulatorSetting::order: {
    // The value is taken before record() is called, so an event without one throws without
    // creating or changing a record.
    const std::int64_t order = newestValue<CoreInteger>(event);
    record(change.address.device, demod).order = order;
    change.value = static_cast<double>(order);
    break;
  }
  case DemodulatorSetting::timeConstant:
    change.value = newestValue<CoreDouble>(event);
    record(change.address.device, demod).timeConstant = change.value;
    break;
  // A rate is passed on to the caller but not stored, as the record has no field for it.
  case DemodulatorSetting::rate: change.value = newestValue<CoreDouble>(event); break;
  }
  return change;
}

}  // namespace vexal
