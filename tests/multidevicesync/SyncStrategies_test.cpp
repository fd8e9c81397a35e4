// The strategies of the four families against simulated devices: their sequences, what they write,
// their waits and time-outs, the monitoring checks and the choice of the strategy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeSyncDevices.h"
#include "multidevicesync/MultiDeviceSyncStrategies.h"
#include "multidevicesync/SyncArithmetic.h"

namespace vexal::detail {
namespace {

using test::FakeSyncDevices;

// Ticks per second of the simulated devices in the time tests. The timebase the strategies see has
// to match it: 12.5 s is written as 750,000,000 ticks and has to come back as 12.5 s.
constexpr double kClock = 60e6;

// Rounds to the nearest tick instead of cutting off, so a product that lands just below a whole
// number, as a sum like 5.0 + 0.3 can give, does not lose a tick.
int64_t ticks(double seconds) { return static_cast<int64_t>(std::llround(seconds * kClock)); }

// Choice of the strategy

TEST(StrategySelectionTest, FailuresLeaveTheirMessage) {
  const struct {
    const char* name;
    std::vector<std::string> devices;
    std::vector<DeviceFamily> families;
    // Makes the second device unreadable although both families are valid, so the missing
    // connection is the sole reason for the failure.
    bool unreadableSecond;
    std::string message;
  } cases[] = {
      {"one device", {"dev1"}, {DeviceFamily::BRALO}, false, "Error: Too few devices detected!"},
      {"two families",
       {"dev1", "dev2"},
       {DeviceFamily::BRALO, DeviceFamily::CIMRA},
       false,
       "Error: Devices are of incompatible types!"},
      {"family without strategy",
       {"dev1", "dev2"},
       {DeviceFamily::FENWY, DeviceFamily::FENWY},
       false,
       "Error: Unkown device family FENWY"},
      {"device not connected",
       {"dev1", "dev2"},
       {DeviceFamily::ARVEL, DeviceFamily::ARVEL},
       true,
       "Error: Could not connect all devices."},
  };
  for (const auto& c : cases) {
    FakeSyncDevices devices(c.devices);
    // The two lists run in parallel: entry i of the families belongs to device i. Each case needs
    // as many families as devices.
    for (size_t i = 0; i < c.devices.size(); ++i) devices.families[c.devices[i]] = static_cast<int32_t>(c.families[i]);
    if (c.unreadableSecond) devices.unreadable.insert(c.devices[1]);
    // A failed choice shows in two places, the null pointer for the caller and the message left in
    // the module. Both are compared, so an error with the wrong reason is noticed.
    EXPECT_EQ(selectSyncStrategy(devices), nullptr) << c.name;
    EXPECT_EQ(devices.message, c.message) << c.name;
  }
}

TEST(StrategySelectionTest, TheCommonFamilyChoosesAndTheFirstDeviceGivesTheTimebase) {
  const struct {
    DeviceFamily family;
    // The selection returns a pointer to the base class, so the concrete type has to be asked for
    // with dynamic_cast. The lambdas capture nothing and therefore convert to this plain function
    // pointer.
    bool (*isIt)(MultiDeviceSyncStrategyBase*);
  } cases[] = {
      {DeviceFamily::ARVEL,
       [](MultiDeviceSyncStrategyBase* s) { return dynamic_cast<MultiDeviceSyncStrategyARVEL*>(s) != nullptr; }},
      {DeviceFamily::BRALO,
       [](MultiDeviceSyncStrategyBase* s) { return dynamic_cast<MultiDeviceSyncStrategyBRALO*>(s) != nullptr; }},
      {DeviceFamily::CIMRA,
       [](MultiDeviceSyncStrategyBase* s) { return dynamic_cast<MultiDeviceSyncStrategyCIMRA*>(s) != nullptr; }},
      {DeviceFamily::DORVIK,
       [](MultiDeviceSyncStrategyBase* s) { return dynamic_cast<MultiDeviceSyncStrategyDORVIK*>(s) != nullptr; }},
  };
  for (const auto& c : cases) {
    FakeSyncDevices devices({"dev1", "dev2"}, c.family);
    // Just the first device gets a timebase here, one that differs from kClock. Finding it in
    // devices.timebase at the end shows that it was read from dev1.
    devices.doubles["/dev1/system/properties/timebase"] = 1.0 / 1.8e9;
    // A leftover from an earlier selection. The check below expects exactly two entries, so the
    // selection has to replace this list; appending would leave 99 in front.
    devices.deviceFamilies = {99};
    const auto strategy = selectSyncStrategy(devices);
    ASSERT_NE(strategy, nullptr);
    EXPECT_TRUE(c.isIt(strategy.get())) << deviceFamilyToString(c.family);
    EXPECT_EQ(devices.family, static_cast<int32_t>(c.family));
    EXPECT_EQ(devices.deviceFamilies, (std::vector<int32_t>(2, static_cast<int32_t>(c.family))));
    EXPECT_DOUBLE_EQ(devices.timebase, 1.0 / 1.8e9);
  }
}

// ARVEL and CIMRA

TEST(ArvelStrategyTest, TheSynchronisationTimeIsOneSecondAfterTheLatestDevice) {
  // The latest time sits on the middle device, so taking the first or the last device's time would
  // fail: max(10.0, 12.5, 11.0) + 1 = 13.5 s, and that one value goes to all three.
  FakeSyncDevices devices({"dev1", "dev2", "dev3"}, DeviceFamily::ARVEL);
  devices.ints["/dev1/status/time"] = ticks(10.0);
  devices.ints["/dev2/status/time"] = ticks(12.5);
  devices.ints["/dev3/status/time"] = ticks(11.0);
  MultiDeviceSyncStrategyARVEL strategy(&devices);
  // The whole ARVEL sequence fits into a single call, unlike the other families, whose tests step
  // through many.
  EXPECT_EQ(strategy.runSync(), kStateMonitoring);
  for (const char* device : {"/dev1", "/dev2", "/dev3"})
    EXPECT_EQ(devices.writesTo(std::string(device) + "/system/synctime"), std::vector<double>{13.5}) << device;
  // The reset is a pulse: raised, then released. The order in the list is the order of the writes,
  // so a swapped pair fails.
  EXPECT_EQ(devices.writesTo("/dev1/system/syncreset"), (std::vector<double>{1, 0}));
  // The first device stays on its own clock (0) and dev2 takes the external one (1).
  EXPECT_EQ(devices.writesTo("/dev1/system/extclk"), std::vector<double>{0});
  EXPECT_EQ(devices.writesTo("/dev2/system/extclk"), std::vector<double>{1});
  EXPECT_EQ(devices.writesTo("/dev3/system/syncenable"), std::vector<double>{1});
  EXPECT_EQ(devices.syncs, 4);
  EXPECT_EQ(devices.message, "Sync Done. Monitoring...");
  EXPECT_EQ(devices.monitorCounter, 100);
  // ARVEL has no oscillator synchronisation; the call does no more than replace the module's
  // message.
  strategy.syncOscillators();
  EXPECT_EQ(devices.message, "Osc sync not supported on ARVEL.");
}

// The pairs bracket the tolerances in seconds: ARVEL accepts 0.05 and refuses 0.3, CIMRA still
// accepts 0.3, and BRALO refuses 0.6. Changing a tolerance across one of these values breaks a
// case.
TEST(TimestampCheckTest, ToleranceByFamily) {
  const struct {
    DeviceFamily family;
    double apart;
    bool holds;
  } cases[] = {
      {DeviceFamily::CIMRA, 0.3, true},
      {DeviceFamily::ARVEL, 0.3, false},
      {DeviceFamily::ARVEL, 0.05, true},
      {DeviceFamily::BRALO, 0.6, false},
  };
  for (const auto& c : cases) {
    FakeSyncDevices devices({"dev1", "dev2", "dev3"}, c.family);
    for (const char* device : {"dev1", "dev2", "dev3"}) {
      // Clock and armed state are set to good values on every device, so that the result of
      // checkSync depends on the times alone, whichever of these nodes a family looks at.
      devices.ints["/" + std::string(device) + "/system/extclk"] = 1;
      devices.ints["/" + std::string(device) + "/raw/mds/armed"] = 1;
    }
    devices.ints["/dev1/status/time"] = ticks(5.0);
    devices.ints["/dev2/status/time"] = ticks(5.0);
    // The deviation is on the last of three devices. A check that compared just the first two
    // would miss it.
    devices.ints["/dev3/status/time"] = ticks(5.0 + c.apart);
    // Builds the strategy straight from the family number, without the detection that
    // selectSyncStrategy does first.
    const auto strategy = makeSyncStrategy(static_cast<int32_t>(c.family), &devices);
    EXPECT_EQ(strategy->checkSync(), c.holds) << deviceFamilyToString(c.family) << " " << c.apart;
    if (!c.holds) {
      EXPECT_EQ(devices.message, "Timestamp mismatch detected (" + fixedSixDigits(c.apart) + "). ");
    }
  }
  // The check itself is called here with an explicit tolerance of 0.1 s. A time that cannot be
  // read counts as a failure and has its own message, so it is not mistaken for a mismatch.
  FakeSyncDevices devices({"dev1", "dev2"}, DeviceFamily::ARVEL);
  devices.unreadable.insert("/dev2/status/time");
  EXPECT_FALSE(devices.checkTimestampsConsistent(0.1));
  EXPECT_EQ(devices.message, "Unable to get timestamp from all devices.");
}

// Two CIMRA devices in a state where synchronisation succeeds: pulse seen, armed, and a board
// revision that gives no warning. Each test then spoils the one value it is about.
class CimraStrategyTest : public ::testing::Test {
 protected:
  CimraStrategyTest() {
    for (const char* id : {"dev1", "dev2"}) {
      devices.ints["/" + std::string(id) + "/raw/mds/syncvalid"] = 1;
      devices.ints["/" + std::string(id) + "/raw/mds/armed"] = 1;
      devices.strings["/" + std::string(id) + "/system/boardrevisions/0"] = "1.4";
    }
    // The timestamps differ so that the maximum, 9000, can be told from the value of the first
    // device.
    devices.ints["/dev1/raw/mds/timestamp"] = 7000;
    devices.ints["/dev2/raw/mds/timestamp"] = 9000;
  }
  // The devices must be declared before the strategy, which gets their address: members are built
  // in this order and destroyed in reverse. The constructor body above runs after both, so the
  // strategy has to read the nodes when it is called and not when it is made.
  FakeSyncDevices devices{{"dev1", "dev2"}, DeviceFamily::CIMRA};
  MultiDeviceSyncStrategyCIMRA strategy{&devices};
};

// Both devices get the same timestamp, the larger of the two plus two seconds: 2 × 60,000,000
// ticks + 9000 = 120,009,000. After that the last step counts its calls and reports success on the
// 52nd, which makes 55 steps in all.
TEST_F(CimraStrategyTest, SetsTheTimestampsTwoSecondsAheadAndFinishesAfterFiftyOneMoreSteps) {
  // One of the two boards is now below 1.4. This does not stop the synchronisation but adds the
  // warning with the count "1 out of 2" to the final message.
  devices.strings["/dev2/system/boardrevisions/0"] = "1.3";
  const auto [state, steps] = devices.runToEnd(strategy);
  EXPECT_EQ(state, kStateMonitoring);
  EXPECT_EQ(steps, 3 + 52);  // three steps to the timestamps, then the 52nd call of the last step
  EXPECT_EQ(devices.maxTimestamp, 9000);
  for (const char* id : {"/dev1", "/dev2"}) {
    EXPECT_EQ(devices.writesTo(std::string(id) + "/raw/mds/timestamp"), std::vector<double>{9000 + 120000000.0});
    // The unit is switched off before it is configured and on again afterwards. A single write of
    // 1 would not be enough for this check.
    EXPECT_EQ(devices.writesTo(std::string(id) + "/raw/mds/enable"), (std::vector<double>{0, 1}));
    EXPECT_EQ(devices.writesTo(std::string(id) + "/raw/mds/dspreset"), std::vector<double>{1});
    EXPECT_EQ(devices.writesTo(std::string(id) + "/raw/mds/epsilonlow"), std::vector<double>{15});
  }
  EXPECT_EQ(devices.writesTo("/dev1/raw/mds/drive"), std::vector<double>{1});
  // CIMRA does not touch the clock selection during the run, in contrast to ARVEL.
  EXPECT_TRUE(devices.writesTo("/dev1/system/extclk").empty());
  // The subscription made while waiting for an event has to be given back by the time the run
  // ends.
  EXPECT_TRUE(devices.subscribed.empty());
  EXPECT_EQ(devices.message, "Sync Done. Monitoring...\nWarning: found 1 out of 2 devices with hardware revision < "
                             "1.4. Degraded precision is expected.");
}

// Both waits are driven for 300 steps, far more than the 52 after which the BRALO waits give up,
// and have to stay in the synchronising state. They depend on a pulse from outside, so they have
// no time-out.
TEST_F(CimraStrategyTest, WaitsForThePulseAndForAnEventWithoutLimit) {
  devices.ints["/dev2/raw/mds/syncvalid"] = 0;
  devices.eventsArrive = false;
  for (int i = 0; i < 300; ++i) ASSERT_EQ(strategy.runSync(), kStateSynchronising);
  EXPECT_EQ(devices.message, "Waiting for sync pulse on all devices.");
  devices.ints["/dev2/raw/mds/syncvalid"] = 1;
  // With the pulse present on both devices the strategy moves on to the next wait, for a timestamp
  // event, which is still being withheld.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(strategy.runSync(), kStateSynchronising);
  EXPECT_EQ(devices.message, "Waiting for pulse to start sync.");
  EXPECT_TRUE(devices.subscribed.count("/dev1/raw/mds/timestamp"));
  devices.eventsArrive = true;
  // One step with an event is enough to leave the wait.
  strategy.runSync();
  EXPECT_EQ(devices.message, "Waiting for synchronization to complete.");
}

TEST_F(CimraStrategyTest, MonitoringAndStop) {
  devices.ints["/dev2/raw/mds/armed"] = 0;
  EXPECT_FALSE(strategy.checkSync());
  EXPECT_EQ(devices.message, "Device dev2 not able to synchronize.");
  // dev2 is still not armed, yet the message changes: a state that cannot be read is reported in
  // preference to one that is read and bad.
  devices.unreadable.insert("/dev1/raw/mds/armed");
  EXPECT_FALSE(strategy.checkSync());
  EXPECT_EQ(devices.message, "Unable to get armed state from all devices.");
  // No step has run in this test, so the zeros written by the stop are the sole writes to these
  // nodes and the lists hold exactly one entry.
  strategy.stopSync();
  for (const char* node : {"/dev2/raw/mds/enable", "/dev2/raw/mds/source", "/dev2/raw/mds/drive"})
    EXPECT_EQ(devices.writesTo(node), std::vector<double>{0}) << node;
  strategy.syncOscillators();
  // 4294967295 is 2^32 - 1, a mask with all 32 bits set. Writes are recorded as double, which
  // holds this number exactly.
  EXPECT_EQ(devices.writesTo("/dev1/raw/mds/oscresetmask"), std::vector<double>{4294967295.0});
  EXPECT_EQ(devices.writesTo("/dev2/raw/mds/oscreset"), std::vector<double>{1});
  EXPECT_EQ(devices.sleptMs, 1000);
}

// BRALO

class BraloStrategyTest : public ::testing::Test {
 protected:
  // The delays are all different, so each expected sum below can be made from one set of devices
  // alone. The latest time is on dev2, neither first nor last, for the same reason as in the ARVEL
  // test.
  BraloStrategyTest() {
    devices.measured = {{"dev1", 100}, {"dev2", 120}, {"dev3", 140}};
    devices.ints["/dev1/status/time"] = 1000;
    devices.ints["/dev2/status/time"] = 3000;
    devices.ints["/dev3/status/time"] = 2000;
  }
  FakeSyncDevices devices{{"dev1", "dev2", "dev3"}, DeviceFamily::BRALO};
  MultiDeviceSyncStrategyBRALO strategy{&devices};
};

TEST_F(BraloStrategyTest, RunsThroughEveryPhase) {
  strategy.prepareSync();
  EXPECT_EQ(devices.writesTo("/dev3/raw/mds/index"), std::vector<double>{2});
  const auto [state, steps] = devices.runToEnd(strategy);
  EXPECT_EQ(state, kStateMonitoring);
  EXPECT_EQ(devices.message, "Synchronization done. Monitoring...");
  EXPECT_EQ(devices.monitorCounter, 1000);
  // The measurement writes the running sums, the preparation the sums from the far end.
  EXPECT_EQ(devices.writesTo("/dev1/raw/mds/trigdelay"), std::vector<double>{0});
  // The first value is the running sum along the cables: 120 for dev2, then 120 + 140 = 260 for
  // dev3. The second counts from the far end: dev3 has the 100 measured for dev1 still ahead, and
  // dev2 has 100 + 140 = 240.
  EXPECT_EQ(devices.writesTo("/dev2/raw/mds/trigdelay"), (std::vector<double>{120, 240}));
  EXPECT_EQ(devices.writesTo("/dev3/raw/mds/trigdelay"), (std::vector<double>{260, 100}));
  EXPECT_NE(std::find(devices.messages.begin(), devices.messages.end(), "Got delay of 140 for device 2"),
            devices.messages.end());
  // The base is the latest device time, 3000, plus the fixed lead, so that the common moment lies
  // in the future for every device.
  const double lead = 3000.0 + static_cast<double>(kTimestampLead);
  // The devices do not get equal timestamps. Going on from dev2 in list order and wrapping round
  // to dev1, each adds 8 ticks: dev2 0, dev3 8, dev1 16.
  EXPECT_EQ(devices.writesTo("/dev1/raw/mds/timestamp"), std::vector<double>{lead + 16});
  EXPECT_EQ(devices.writesTo("/dev2/raw/mds/timestamp"), std::vector<double>{lead});
  EXPECT_EQ(devices.writesTo("/dev3/raw/mds/timestamp"), std::vector<double>{lead + 8});
  // The start node carries the phases. The first device gets other codes than the rest in three of
  // them: 5, 11 and 7 where dev2 gets 6, 12 and 8. The remaining codes are common to all, and the
  // order has to be kept.
  EXPECT_EQ(devices.writesTo("/dev1/raw/mds/start"), (std::vector<double>{0, 2, 3, 5, 10, 11, 7, 9}));
  EXPECT_EQ(devices.writesTo("/dev2/raw/mds/start"), (std::vector<double>{0, 2, 3, 6, 10, 12, 8, 9}));
  // Phase codes have to be written synchronously on each device. The 0 is left out of the check,
  // so resetting a device may use either kind of write.
  for (const FakeSyncDevices::Write& w : devices.writes)
    if (w.path.ends_with("/raw/mds/start") && w.value != 0) {
      EXPECT_TRUE(w.synchronous) << w.path;
    }
  strategy.stopSync();
  // Just the last write counts here, because the run before has already filled the list.
  EXPECT_EQ(devices.writesTo("/dev3/raw/mds/start").back(), 0);
}

// Makes dev2 leave one code unanswered per case and follows the strategy until it fails. dev2 is
// not the first device, so the table uses its codes 6, 12 and 8 and not 5, 11 and 7.
TEST_F(BraloStrategyTest, EachWaitGivesUpWithItsMessage) {
  const struct {
    int64_t code;
    std::string message;
    // The value of the wait counter in the step that gives up. Phase synchronisation is allowed
    // 122 polls, the other phases 52.
    int polls;
  } cases[] = {
      {2, "Timeout during trigger cable delay calibration. Please check the trigger cables.", 52},
      {3, "Timeout during delay measurement.", 52},
      {6, "Timeout during phase synchronization.", 122},
      {10, "Timeout during prepare timestamp sync.", 52},
      {12, "Timeout during arming of timestamp synchronization.", 52},
      {8, "Timeout during timestamp synchronization.", 52},
      {9, "Timeout during finalization.", 52},
  };
  for (const auto& c : cases) {
    // A fresh set per case, which hides the fixture's members of the same name. Without it, writes
    // and counters of the case before would carry over.
    FakeSyncDevices devices({"dev1", "dev2", "dev3"}, DeviceFamily::BRALO);
    devices.silent.insert({"dev2", c.code});
    MultiDeviceSyncStrategyBRALO strategy(&devices);
    int waits = 0;
    int32_t result = kStateSynchronising;
    // The bound makes a strategy that does not give up fail at the check of the result instead of
    // hanging the test.
    for (int i = 0; i < 2000 && result == kStateSynchronising; ++i) {
      const uint64_t before = devices.waitCounter;
      result = strategy.runSync();
      // Picks out the step that both counted one more poll and set the time-out message. The
      // message stays in place for later steps, so the message alone would not identify the step.
      if (devices.waitCounter == before + 1 && devices.message == c.message)
        waits = static_cast<int>(devices.waitCounter);
    }
    EXPECT_EQ(result, kStateError) << c.code;
    EXPECT_EQ(devices.message, c.message) << c.code;
    EXPECT_EQ(waits, c.polls) << c.code;
  }
}

TEST_F(BraloStrategyTest, ADeviceErrorPutsTheModuleIntoItsErrorState) {
  // dev3 answers code 3, the delay measurement, with an error. In contrast to a silent device this
  // ends the run without waiting for a time-out.
  devices.failing.insert({"dev3", 3});
  const auto [state, steps] = devices.runToEnd(strategy);
  EXPECT_EQ(state, kStateError);
  // The error has to reach the module's own state as well as the return value.
  EXPECT_EQ(devices.state, kStateError);
  EXPECT_EQ(devices.message, "Measuring trigger line delay...");  // the phase in which it happened
}

TEST_F(BraloStrategyTest, AnExternalClockThatDoesNotLockIsNamed) {
  strategy.runSync();  // writes extclk 1 everywhere; dev2 falls back
  // Has to come after the first step, whose write of 1 would otherwise replace this 0.
  devices.ints["/dev2/system/extclk"] = 0;
  int steps = 0;
  // Steps until the waiting message gives way. The limit of 100 ends the loop should the wait not
  // time out.
  while (devices.message.starts_with("Wait") && steps < 100) {
    strategy.runSync();
    ++steps;
  }
  EXPECT_EQ(steps, 52);
  EXPECT_EQ(devices.message,
            "Timeout during external lock wait. The following device(s) did not lock in time:\nDevice dev2");
  // The step that times out sets the message; the error state is returned by the call after it.
  EXPECT_EQ(strategy.runSync(), kStateError);
}

// The good state is checked first, with external clocks and equal times everywhere, so that the
// failure afterwards can come from nothing but the clock of dev3.
TEST_F(BraloStrategyTest, MonitoringNamesTheDeviceThatLostItsClock) {
  for (const char* id : {"/dev1", "/dev2", "/dev3"}) {
    devices.ints[std::string(id) + "/system/extclk"] = 1;
    devices.ints[std::string(id) + "/status/time"] = 0;
  }
  EXPECT_TRUE(strategy.checkSync());
  devices.ints["/dev3/system/extclk"] = 0;
  EXPECT_FALSE(strategy.checkSync());
  EXPECT_EQ(devices.message, "Lost external clock with dev3.");
  strategy.syncOscillators();
  EXPECT_EQ(devices.message, "Osc sync not supported on BRALO.");
}

// DORVIK

class DorvikStrategyTest : public ::testing::Test {
 protected:
  FakeSyncDevices devices{{"dev1", "dev2", "dev3"}, DeviceFamily::DORVIK};
  MultiDeviceSyncStrategyDORVIK strategy{&devices};
};

TEST(DorvikDiscoveryTest, DiscoversTheCableOrder) {
  const std::string kOpen = "Error: Check if devices are correctly connected! (loop not closed)";
  const struct {
    const char* name;
    // The order in which the module is given the devices. It may differ from the cabling in
    // "loop", and "order" is what the module must hold after discovery.
    std::vector<std::string> listed;
    std::vector<std::string> loop;
    std::vector<std::string> order;
    // Empty when discovery is expected to succeed.
    std::string error;
  } cases[] = {
      {"cabled as listed", {"dev1", "dev2", "dev3"}, {"dev1", "dev2", "dev3"}, {"dev1", "dev2", "dev3"}, ""},
      // The closing trigger goes out from the last device found, so a list in another order is mended.
      {"listed in another order", {"dev1", "dev3", "dev2"}, {"dev1", "dev2", "dev3"}, {"dev1", "dev2", "dev3"}, ""},
      {"nobody connected",
       {"dev1", "dev2", "dev3"},
       {},
       {"dev1", "dev2", "dev3"},
       "Error: Check if devices are correctly connected! (no activity found)"},
      {"a device outside the loop",
       {"dev1", "dev2", "dev3"},
       {"dev1", "dev2"},
       {"dev1", "dev2", "dev3"},
       "Error: Check if devices are correctly connected! (loop closed before all devices were found)"},
  };
  for (const auto& c : cases) {
    FakeSyncDevices devices(c.listed, DeviceFamily::DORVIK);
    // The cable ring of the simulation: a trigger from one entry is seen by the next, and the last
    // leads back to the first. With two entries for three devices it closes too early; with none,
    // no device sees anything.
    devices.loop = c.loop;
    MultiDeviceSyncStrategyDORVIK strategy(&devices);
    while (devices.messages.empty() || devices.message.starts_with("Wait")) strategy.runSync();
    EXPECT_EQ(devices.order(), c.order) << c.name;
    // On success the device list is rewritten in cable order; in the error cases it has to be left
    // as listed, which is why their "order" equals "listed".
    if (c.error.empty()) {
      EXPECT_EQ(devices.message, "Trigger line delay calibration...") << c.name;
      // The index written to a device is its place in the discovered order, not in the list: dev2,
      // listed third in the second case, gets 1.
      for (size_t k = 0; k < c.order.size(); ++k)
        EXPECT_EQ(devices.writesTo("/" + c.order[k] + "/raw/mds/index"), std::vector<double>{double(k)}) << c.name;
      // Closing pass: a synchronous trigger from the last device found.
      EXPECT_EQ(devices.writesTo("/" + c.order.back() + "/raw/mds/trigger").back(), 1) << c.name;
    } else {
      EXPECT_EQ(devices.message, c.error) << c.name;
      EXPECT_EQ(strategy.runSync(), kStateError) << c.name;
    }
  }
}

TEST(DorvikDiscoveryTest, TwoDevicesSeeingOnePassIsAnError) {
  // dev3 reports a trigger in every pass, besides the device that the loop leads to.
  struct StrayTrigger : FakeSyncDevices {
    using FakeSyncDevices::FakeSyncDevices;
    // Replaces one node and passes all other reads on to the simulation, so the ring itself keeps
    // working. In the pass started by dev1, both dev2 and dev3 then report a trigger.
    int64_t readInt(const std::string& path) override {
      return path == "/dev3/raw/mds/trigger" ? 1 : FakeSyncDevices::readInt(path);
    }
  } devices({"dev1", "dev2", "dev3"}, DeviceFamily::DORVIK);
  MultiDeviceSyncStrategyDORVIK strategy(&devices);
  for (int i = 0; i < 3; ++i) strategy.runSync();  // clock, lock, discovery
  EXPECT_EQ(devices.message, "Error: Check if devices are correctly connected! (activity found at more than 1 device)");
  // A refused discovery must not leave a half-sorted device list behind.
  EXPECT_EQ(devices.order(), (std::vector<std::string>{"dev1", "dev2", "dev3"}));
  EXPECT_EQ(strategy.runSync(), kStateError);
}

TEST(DorvikDiscoveryTest, RunsThroughEveryPhaseWithDelaysInCableOrder) {
  // Listed in another order than cabled, so delays applied in list order instead of cable order
  // would give other numbers below.
  FakeSyncDevices devices({"dev1", "dev3", "dev2"}, DeviceFamily::DORVIK);
  devices.loop = {"dev1", "dev2", "dev3"};
  devices.measured = {{"dev1", 10}, {"dev2", 20}, {"dev3", 30}};
  devices.ints["/dev1/status/time"] = 500;
  devices.ints["/dev2/status/time"] = 900;
  devices.ints["/dev3/status/time"] = 700;
  MultiDeviceSyncStrategyDORVIK strategy(&devices);
  const auto [state, steps] = devices.runToEnd(strategy);
  EXPECT_EQ(state, kStateMonitoring);
  EXPECT_EQ(devices.message, "Synchronization done. Monitoring...");
  EXPECT_EQ(devices.order(), (std::vector<std::string>{"dev1", "dev2", "dev3"}));
  EXPECT_EQ(devices.writesTo("/dev1/raw/mds/trigdelay"), std::vector<double>{0});
  // Sums from the far end, as for BRALO, with 3333 more for each section: 10 + 3333 = 3343 for
  // dev3, and 10 + 30 + 2 × 3333 = 6706 for dev2.
  EXPECT_EQ(devices.writesTo("/dev2/raw/mds/trigdelay"), std::vector<double>{6706});
  EXPECT_EQ(devices.writesTo("/dev3/raw/mds/trigdelay"), std::vector<double>{3343});
  // The latest time, 900 of dev2, plus the lead. Here all devices get the same value, without the
  // steps of 8 that BRALO uses.
  const double seeded = 900.0 + static_cast<double>(kTimestampLead);
  for (const char* id : {"/dev1", "/dev2", "/dev3"}) {
    EXPECT_EQ(devices.writesTo(std::string(id) + "/RAW/SYSTEM/MDS/TIMESTAMP"), std::vector<double>{seeded}) << id;
    EXPECT_EQ(devices.writesTo(std::string(id) + "/system/clocks/referenceclock/source"), std::vector<double>{1});
    EXPECT_EQ(devices.writesTo(std::string(id) + "/raw/system/mds/mode"), std::vector<double>{1});
  }
  // Start codes 10 go from the last device of the cable order to the first.
  std::vector<std::string> prepared;
  // Goes through the writes of all devices together, because writesTo looks at one node and cannot
  // show the order between devices.
  for (const FakeSyncDevices::Write& w : devices.writes)
    if (w.path.ends_with("/raw/mds/start") && w.value == 10) prepared.push_back(w.path);
  EXPECT_EQ(prepared, (std::vector<std::string>{"/dev3/raw/mds/start", "/dev2/raw/mds/start", "/dev1/raw/mds/start"}));
  strategy.stopSync();
  EXPECT_EQ(devices.writesTo("/dev2/raw/system/mds/mode").back(), 0);
  EXPECT_EQ(devices.writesTo("/dev2/raw/mds/start").back(), 0);
}

// This wait runs inside a single call of runSync: 102 reads with 100 ms of sleep each, 10.2 s in
// total. The call still returns the synchronising state, and the error follows with the next one.
TEST_F(DorvikStrategyTest, ReferenceClockThatNeverSettles) {
  devices.ints["/dev2/system/clocks/referenceclock/status"] = 1;
  EXPECT_EQ(strategy.runSync(), kStateSynchronising);
  EXPECT_EQ(devices.message, "Timeout while waiting for extclock to be ready.");
  EXPECT_EQ(devices.reads["/dev2/system/clocks/referenceclock/status"], 102);
  EXPECT_EQ(devices.sleptMs, 102 * 100);
  EXPECT_EQ(strategy.runSync(), kStateError);
}

TEST_F(DorvikStrategyTest, ExternalLockWaitsTwoHundredPolls) {
  strategy.runSync();
  // Set after the first step, which selects the external source; dev3 then looks as if it had
  // fallen back to its own clock.
  devices.ints["/dev3/system/clocks/referenceclock/source"] = 0;
  int steps = 0;
  while (!devices.message.starts_with("Timeout") && steps < 300) {
    strategy.runSync();
    ++steps;
  }
  // The lock wait of DORVIK is four times as long as that of BRALO, 202 steps against 52. Unlike
  // the reference clock wait, each poll is a step of its own.
  EXPECT_EQ(steps, 202);
  EXPECT_EQ(devices.message,
            "Timeout during external lock wait. The following device(s) did not lock in time:\nDevice dev3");
  EXPECT_FALSE(strategy.checkSync());
  EXPECT_EQ(devices.message, "Lost external clock with dev3.");
}

TEST(DorvikOscillatorTest, OscillatorLinking) {
  const struct {
    const char* name;
    // The start code each device reports beforehand. Linking goes ahead when all of them are at 9,
    // the code that ends a synchronisation run.
    std::vector<int64_t> codes;
    std::set<std::string> withoutPulse;
    std::string message;
  } cases[] = {
      {"all reached", {9, 9, 9}, {}, "Osc phase sync done.\nMonitoring..."},
      {"one missed the pulse",
       {9, 9, 9},
       {"dev2"},
       "Not all devices received sync. pulse, review cabling and retry!\nMonitoring..."},
      {"one not monitoring", {9, 2, 9}, {}, "Not all devices were ready for oscillator linking, stopped\n"},
  };
  for (const auto& c : cases) {
    FakeSyncDevices devices({"dev1", "dev2", "dev3"}, DeviceFamily::DORVIK);
    for (size_t i = 0; i < 3; ++i) devices.ints[devices.devicePath(i, "/$device$/raw/mds/start")] = c.codes[i];
    devices.withoutPulse = c.withoutPulse;
    MultiDeviceSyncStrategyDORVIK strategy(&devices);
    strategy.syncOscillators();
    EXPECT_EQ(devices.message, c.message) << c.name;
    // With one device not ready, nothing may be written to any of them, so a running
    // synchronisation is not disturbed. The checks on written codes do not apply to this case.
    if (c.codes[1] != 9) {
      EXPECT_TRUE(devices.writes.empty()) << c.name;
      continue;
    }
    // The first device has a role of its own and starts with 13, while the others start with 14.
    EXPECT_EQ(devices.writesTo("/dev1/raw/mds/start").front(), 13) << c.name;
    EXPECT_EQ(devices.writesTo("/dev2/raw/mds/start").front(), 14) << c.name;
    // Whether or not the pulse arrived everywhere, the devices are brought back to 9, so
    // monitoring can go on.
    EXPECT_EQ(devices.writesTo("/dev3/raw/mds/start").back(), 9) << c.name;
    const bool failed = !c.withoutPulse.empty();
    const std::vector<double> codes = devices.writesTo("/dev3/raw/mds/start");
    // dev3 did receive the pulse, yet it gets code 18 once when dev2 missed it: a failure at one
    // device is handled on the others too. After a success the code must not appear.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 18.0), failed ? 1 : 0) << c.name;
  }
}

}  // namespace
}  // namespace vexal::detail
