// The demodulator filter watcher against the simulated data server: what it subscribes, what it reads,
// and what the server's changes of a filter make of its records.
#include "modules/instrument/DemodulatorFilterWatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/utilities/TextUtil.h"
#include "nodes/NodePath.h"
#include "nodes/records/EventPayload.h"
#include "session/ClientSession.h"
#include "support/SimServerFixture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

/// A polled event of bare 64-bit integers of `valueType`, made here.
std::unique_ptr<QVEvent> rawEvent(std::uint32_t valueType, const std::vector<std::int64_t>& values) {
  auto event = std::make_unique<QVEvent>();
  event->valueType = valueType;
  event->count = static_cast<std::uint32_t>(values.size());
  // The pointer refers to the event's own storage. Returning the unique_ptr moves only ownership
  // and leaves the event where it is, so the pointer stays valid; a copy of the event would still
  // point into the original.
  event->value = event->data;
  // An empty vector's data may be null, which memcpy must not be handed even for no bytes.
  if (!values.empty()) std::memcpy(event->data, values.data(), values.size() * sizeof(std::int64_t));
  return event;
}

// Connects a session to a simulated server that has the single device dev1. Watchers made here
// send their subscriptions through that session and log them in requests_, while deliver() carries
// the server's events back to the watcher and demodGets() counts what was read from the server.
class DemodulatorFilterWatcherTest : public test::SimServerFixture {
 protected:
  void SetUp() override { startWith({}); }

  // A test that needs further server arguments calls this again after SetUp(), which replaces both
  // the session and the event buffer. It has to do so before making a watcher, because the watcher
  // refers to the session.
  void startWith(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"--devices", "dev1"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    start(arguments);
    session_ = std::make_unique<ClientSession>("127.0.0.1", port_, QV_API_VERSION_6);
    session_->connect();
    event_ = std::make_unique<QVEvent>();
  }

  /// A watcher of `nodes` whose subscriptions go straight to the session and are written down.
  std::unique_ptr<DemodulatorFilterWatcher> makeWatcher(std::vector<DemodulatorSetting> nodes) {
    // The callbacks capture the fixture and the watcher refers to *session_, so a watcher must not
    // outlive either. Each request is written down before it is carried out, in the order and
    // spelling the watcher used.
    return std::make_unique<DemodulatorFilterWatcher>(
        *session_, std::move(nodes),
        [this](const std::string& path) {
          requests_.push_back("subscribe " + path);
          session_->subscribe(NodePath(path));
        },
        [this](const std::string& path) {
          requests_.push_back("unsubscribe " + path);
          session_->unsubscribe(NodePath(path));
        });
  }

  void setOnServer(const std::string& path, const boost::json::value& value) {
    control({{"cmd", "set"}, {"path", path}, {"value", value}});
  }

  /// Hands every polled event to the watcher until one of `path` with `value` arrives (each poll waits
  /// for the server, a bounded number of them); that one's change.
  std::optional<DemodulatorSettingChange> deliver(DemodulatorFilterWatcher& watcher, const std::string& path,
                                                  double value) {
    for (int polls = 0; polls < 100; ++polls) {
      session_->pollEventRaw(*event_, 500);
      // A poll without data still uses up one of the 100 attempts, which keeps the wait bounded on
      // a silent server.
      if (event_->count == 0) continue;
      const EventPayload event = EventPayload::wholeDataArea(*event_);
      // The path is lowered before the watcher sees it and before the comparison, so callers have
      // to pass `path` in lower case.
      const std::string polled = lowerCase(std::string(event.path()));
      const std::optional<DemodulatorSettingChange> change = watcher.onEvent(polled, event);
      // Events that do not match have already gone through the watcher, so its records follow them
      // too. Comparing the value skips earlier values of the same node, such as one set before the
      // watcher followed it.
      if (polled == path && change && change->value == value) return change;
    }
    // This failure does not end the test; the empty result lets the caller stop with its own
    // assertion.
    ADD_FAILURE() << "no event of " << path << " with " << value;
    return std::nullopt;
  }

  /// The server's get requests of demodulator nodes so far.
  std::size_t demodGets() {
    std::size_t gets = 0;
    for (const auto& entry : events("request")) {
      // The check for "path" comes before the access because at() throws on a missing key. Tests
      // compare this total before and after an action, so earlier requests do not matter.
      const auto& request = entry.as_object();
      if (request.at("name").as_string() == "get" && request.contains("path") &&
          std::string(request.at("path").as_string()).find("/demods/") != std::string::npos)
        ++gets;
    }
    return gets;
  }

  std::unique_ptr<ClientSession> session_;
  std::unique_ptr<QVEvent> event_;
  std::vector<std::string> requests_;
};

TEST_F(DemodulatorFilterWatcherTest, FollowingSubscribesTheChosenNodesOncePerDemodulator) {
  const auto watcher = makeWatcher({DemodulatorSetting::order, DemodulatorSetting::timeConstant});
  EXPECT_TRUE(watcher->follow("DEV1", 3));
  EXPECT_FALSE(watcher->follow("dev1", 3));  // the same demodulator, without regard to case
  EXPECT_TRUE(watcher->followed("dev1", 3));
  EXPECT_FALSE(watcher->followed("dev1", 2));
  // Only demodulator 3 is followed, yet the count is 4: the records run from 0 up to the highest
  // number followed, 3 + 1.
  EXPECT_EQ(watcher->count("dev1"), 4u);
  EXPECT_EQ(watcher->followedOf("dev1"), std::vector<std::uint64_t>{3});
  EXPECT_FALSE(watcher->unfollow("dev1", 2));  // never followed: nothing to unsubscribe
  EXPECT_FALSE(watcher->unfollow("dev7", 0));
  EXPECT_TRUE(watcher->unfollow("dev1", 3));
  EXPECT_FALSE(watcher->unfollow("dev1", 3));
  // The complete list also shows that the repeated follow and the refused unfollows sent nothing.
  // The nodes come in the order given to makeWatcher().
  EXPECT_EQ(requests_,
            (std::vector<std::string>{"subscribe /dev1/demods/3/order", "subscribe /dev1/demods/3/timeconstant",
                                      "unsubscribe /dev1/demods/3/order", "unsubscribe /dev1/demods/3/timeconstant"}));
}

TEST_F(DemodulatorFilterWatcherTest, AfterEverythingWasUnsubscribedFollowingSubscribesAnew) {
  // Both forms: the selection ends with the unsubscription, or outlives it.
  for (const bool selectionOutlivesIt : {false, true}) {
    SCOPED_TRACE(selectionOutlivesIt);
    // Both rounds share the fixture, so the first round's requests must go before the second is
    // compared.
    requests_.clear();
    const auto watcher = makeWatcher({DemodulatorSetting::rate});
    watcher->follow("dev1", 0);
    if (selectionOutlivesIt)
      watcher->nodesUnsubscribed();
    else
      watcher->unfollowAll();
    EXPECT_EQ(watcher->followed("dev1", 0), selectionOutlivesIt);
    // If the selection outlived the unsubscription, following again returns false because the
    // demodulator is not new, but it must still subscribe. The return value therefore does not
    // tell whether a request was sent.
    EXPECT_EQ(watcher->follow("dev1", 0), !selectionOutlivesIt);
    // Nothing is unsubscribed by the watcher itself: the caller's unsubscription took the nodes.
    EXPECT_EQ(requests_, (std::vector<std::string>{"subscribe /dev1/demods/0/rate", "subscribe /dev1/demods/0/rate"}));
  }
}

TEST_F(DemodulatorFilterWatcherTest, AChangeOnTheServerIsSeenWithoutReadingAgain) {
  const auto watcher =
      makeWatcher({DemodulatorSetting::order, DemodulatorSetting::timeConstant, DemodulatorSetting::rate});
  for (const std::uint64_t demod : {0, 1}) {
    // The values are set before following and differ from the order 1 and NaN of an unread record,
    // so the checks below can only pass if read() fetched them.
    setOnServer("/dev1/demods/" + std::to_string(demod) + "/order", 3);
    setOnServer("/dev1/demods/" + std::to_string(demod) + "/timeconstant", 1e-3);
    watcher->follow("dev1", demod);
    const DemodulatorFilterState& read = watcher->read("dev1", demod);
    EXPECT_EQ(read.order, 3);
    EXPECT_EQ(read.timeConstant, 1e-3);
  }
  // Taken after the initial reads; the equality at the end then proves that the records were
  // updated from the events alone.
  const std::size_t getsAfterReading = demodGets();

  struct Case {
    const char* leaf;
    boost::json::value value;
    DemodulatorSetting setting;
    std::int64_t order;  // the record of demodulator 0 afterwards
    double timeConstant;
  };
  // The cases build on one another and their order matters. From order 3 and 1e-3 s, the first
  // changes the time constant to 2.5e-4, the second the order to 6, and the third must leave both
  // alone.
  const Case cases[] = {
      {"timeconstant", 2.5e-4, DemodulatorSetting::timeConstant, 3, 2.5e-4},
      {"order", 6, DemodulatorSetting::order, 6, 2.5e-4},
      {"rate", 837.1, DemodulatorSetting::rate, 6, 2.5e-4},  // a rate is told, not kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    const std::string path = std::string("/dev1/demods/0/") + c.leaf;
    setOnServer(path, c.value);
    // The order 6 is an integer in JSON and becomes 6.0 here, since a change reports its value as
    // a double whatever the setting.
    const std::optional<DemodulatorSettingChange> change = deliver(*watcher, path, c.value.to_number<double>());
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->address.device, "dev1");
    EXPECT_EQ(change->address.demod, 0u);
    EXPECT_EQ(change->setting, c.setting);
    EXPECT_EQ(change->value, c.value.to_number<double>());
    const DemodulatorFilterState* filter = watcher->find("dev1", 0);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->order, c.order);
    EXPECT_EQ(filter->timeConstant, c.timeConstant);
    // The demodulator that did not change keeps what was read.
    EXPECT_EQ(watcher->find("dev1", 1)->order, 3);
    EXPECT_EQ(watcher->find("dev1", 1)->timeConstant, 1e-3);
  }
  EXPECT_EQ(demodGets(), getsAfterReading);
}

TEST_F(DemodulatorFilterWatcherTest, ReadingTakesOnlyTheFollowedDemodulatorsOfTheDevice) {
  // No nodes are chosen for subscription, so following only marks the demodulators. That lets the
  // test follow one of dev2, a device the server was not started with.
  const auto watcher = makeWatcher({});
  watcher->follow("dev1", 2);
  watcher->follow("dev2", 0);
  setOnServer("/dev1/demods/2/timeconstant", 0.01);
  setOnServer("/dev1/demods/0/timeconstant", 0.02);
  const std::size_t before = demodGets();
  // The mixed case checks that the device name is matched without regard to case.
  watcher->readFollowed("Dev1");
  EXPECT_EQ(demodGets(), before + 2);  // time constant and order of demodulator 2
  EXPECT_EQ(watcher->find("dev1", 2)->timeConstant, 0.01);
  // Demodulator 0 has a record only because 2 is followed. It was not read, so it keeps the
  // initial NaN and order 1 although the server holds 0.02.
  EXPECT_TRUE(std::isnan(watcher->find("dev1", 0)->timeConstant));
  EXPECT_EQ(watcher->find("dev1", 0)->order, 1);
  EXPECT_EQ(watcher->find("dev2", 0)->order, 1);
  // Number 3 lies beyond the highest one followed and dev3 was never mentioned, so neither has a
  // record and find() gives null.
  EXPECT_EQ(watcher->find("dev1", 3), nullptr);
  EXPECT_EQ(watcher->find("dev3", 0), nullptr);
}

TEST_F(DemodulatorFilterWatcherTest, AMissingNodeFailsTheReadAndLeavesTheRecord) {
  // Only the order node is missing; the time constant can still be read.
  startWith({"--absent", "/dev*/demods/1/order"});
  const auto watcher = makeWatcher({});
  watcher->follow("dev1", 1);
  EXPECT_THROW(watcher->read("dev1", 1), ApiNotFoundException);
  EXPECT_EQ(watcher->find("dev1", 1)->order, 1);
  // The time constant stays NaN although its node exists: a read that fails halfway must not leave
  // a partly updated record.
  EXPECT_TRUE(std::isnan(watcher->find("dev1", 1)->timeConstant));
}

TEST_F(DemodulatorFilterWatcherTest, EventsOfOtherNodesAreNotFilterChanges) {
  const auto watcher = makeWatcher({});
  const std::unique_ptr<QVEvent> raw = rawEvent(QV_VALUE_TYPE_INTEGER_DATA, {4});
  const EventPayload event = EventPayload::wholeDataArea(*raw);
  // Each path misses a filter node in one respect, such as another leaf, a number that is no
  // number, or a missing device. The last number exceeds the 64-bit maximum of
  // 18446744073709551615 and must be refused, not wrapped.
  for (const char* path :
       {"/dev1/demods/0/sample", "/dev1/demods/x/order", "/dev1/oscs/0/freq", "/dev1/demods/0/orders", "/dev1/demods/0",
        "/demods/0/order", "/dev1/demods/99999999999999999999/order"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(watcher->onEvent(path, event).has_value());
  }
  EXPECT_TRUE(watcher->records().empty());
  // The same payload is accepted under a proper path, so the refusals above were due to the paths.
  // The event creates the record by itself, without a follow() before it.
  const std::optional<DemodulatorSettingChange> change = watcher->onEvent("/dev1/demods/2/order", event);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(watcher->find("dev1", 2)->order, 4);
  EXPECT_FALSE(watcher->followed("dev1", 2));  // known, not followed
}

TEST_F(DemodulatorFilterWatcherTest, AFilterEventWithoutAValueFails) {
  const auto watcher = makeWatcher({});
  // The type promises doubles but the count is 0, so there is no last value to take.
  const std::unique_ptr<QVEvent> raw = rawEvent(QV_VALUE_TYPE_DOUBLE_DATA_TS, {});
  const EventPayload event = EventPayload::wholeDataArea(*raw);
  // The rate is included because its value is reported in the change even though no record keeps
  // it.
  for (const char* path : {"/dev1/demods/0/order", "/dev1/demods/0/timeconstant", "/dev1/demods/0/rate"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(test::thrownText<QVAPIException>([&] { watcher->onEvent(path, event); }),
              "Accessing last data chunk on empty data.");
  }
}

TEST(DemodulatorOfSamplePathTest, NamesTheDemodulatorOfASampleNode) {
  struct Case {
    const char* path;
    std::optional<std::uint64_t> demod;
    const char* device;
  };
  // The whole path has to match: trailing text, another leaf or a missing leading slash gives no
  // address. 2^64 - 1 is the largest number accepted, and one more is refused. Upper case is
  // accepted, and the device comes back in lower case.
  const Case cases[] = {
      {"/dev1/demods/3/sample", 3, "dev1"},
      {"/DEV12/Demods/0/SAMPLE", 0, "dev12"},
      {"/dev1/demods/3/sample.x", std::nullopt, ""},
      {"/dev1/demods/3/order", std::nullopt, ""},
      {"/dev1/imps/0/sample", std::nullopt, ""},
      {"dev1/demods/3/sample", std::nullopt, ""},
      {"/dev1/demods/18446744073709551615/sample", 18446744073709551615u, "dev1"},
      {"/dev1/demods/18446744073709551616/sample", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<DemodulatorAddress> address = demodulatorOfSamplePath(c.path);
    // Fatal, because the lines below dereference both optionals; a case that expects no address
    // ends at the `continue`.
    ASSERT_EQ(address.has_value(), c.demod.has_value());
    if (!address) continue;
    EXPECT_EQ(address->demod, *c.demod);
    EXPECT_EQ(address->device, c.device);
  }
}

}  // namespace
}  // namespace vexal
