// Following the low-pass filters of the demodulators a module measures with: their filter nodes
// subscribed, their last known order and time constant, and the events that change them.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vexal {

class ClientSession;
class EventPayload;

/// A node of a demodulator that tells about its filter.
enum class DemodulatorSetting { order, timeConstant, rate };

/// A demodulator of a device: the device id in lower case and the demodulator's number.
struct DemodulatorAddress {
  std::string device;
  std::uint64_t demod = 0;
};

/// The demodulator of a sample node path ("/dev1/demods/3/sample", without regard to case); none for
/// any other path and for a number beyond 64 bits.
std::optional<DemodulatorAddress> demodulatorOfSamplePath(const std::string& path);

/// Whether the path is a demodulator's order, time constant or rate node (without regard to case).
bool isDemodulatorFilterPath(const std::string& path);

/// One demodulator's filter as last read from the data server or received in an event.
struct DemodulatorFilterState {
  bool followed = false;  // a module follows it: its filter nodes are subscribed
  std::int64_t order = 1;
  double timeConstant = std::numeric_limits<double>::quiet_NaN();
};

/// What an event of a demodulator's filter node said.
struct DemodulatorSettingChange {
  DemodulatorAddress address;
  DemodulatorSetting setting = DemodulatorSetting::order;
  double value = 0.0;  // the new time constant or rate; for an order, the order
};

/// The demodulator filters one module follows. Following a demodulator subscribes the filter nodes the
/// module asked for (through the module's own subscriptions, once per demodulator); `onEvent` keeps
/// the order and time constant as the data server changes them, and `read` asks the server for both
/// when the module wants them fresh (a reset). Records are kept by lower-case device id and demodulator
/// number; they are never removed, and a device's records grow up to the highest number named, as a
/// follow, a read or an event name it. Runs on the module thread only.
class DemodulatorFilterWatcher {
 public:
  using Subscription = std::function<void(const std::string& path)>;
  using Records = std::map<std::string, std::vector<DemodulatorFilterState>>;

  /// `nodes`: the filter nodes a followed demodulator subscribes, in this order.
  DemodulatorFilterWatcher(ClientSession& session, std::vector<DemodulatorSetting> nodes, Subscription subscribe,
                           Subscription unsubscribe);

  /// Marks the demodulator followed and subscribes its nodes; false (and nothing subscribed) when it was
  /// followed already.
  bool follow(const std::string& device, std::uint64_t demod);
  /// Clears the mark and unsubscribes its nodes; false (and nothing unsubscribed) when it was not followed.
  bool unfollow(const std::string& device, std::uint64_t demod);
  /// After the caller's unsubscription of every node, which took the filter nodes with it: nothing is
  /// followed any more.
  void unfollowAll();
  /// After the same unsubscription, for a module whose selection outlives it: every demodulator stays
  /// followed, and following it again subscribes its nodes anew.
  void nodesUnsubscribed();

  bool followed(const std::string& device, std::uint64_t demod) const;
  /// The demodulator's record, or none when no follow, read or event has named it (or a higher number).
  const DemodulatorFilterState* find(const std::string& device, std::uint64_t demod) const;
  /// The records of the device: how many there are.
  std::size_t count(const std::string& device) const;
  /// The numbers of the device's followed demodulators, ascending.
  std::vector<std::uint64_t> followedOf(const std::string& device) const;
  const Records& records() const { return records_; }

  /// Reads time constant and order from the data server into the record (made when missing).
  const DemodulatorFilterState& read(const std::string& device, std::uint64_t demod);
  /// Reads every followed demodulator of the device.
  void readFollowed(const std::string& device);

  /// For an event of a demodulator's "order", "timeconstant" or "rate" node (a lower-case path as
  /// "/dev1/demods/3/order"), followed or not: its newest value, stored in the record for an order or a
  /// time constant. None for any other path. Throws QVAPIException "Accessing last data chunk on empty
  /// data." for such an event without a value.
  std::optional<DemodulatorSettingChange> onEvent(const std::string& path, const EventPayload& event);

 private:
  DemodulatorFilterState& record(const std::string& device, std::uint64_t demod);
  void request(const Subscription& action, const DemodulatorAddress& address) const;

  ClientSession& session_;
  std::vector<DemodulatorSetting> nodes_;
  Subscription subscribe_;
  Subscription unsubscribe_;
  Records records_;
  /// The demodulators whose nodes are subscribed (those followed, unless `nodesUnsubscribed` took them).
  std::set<std::pair<std::string, std::uint64_t>> subscribed_;
};

}  // namespace vexal
