// The multi-device sync module made by name through an API session on the simulated data server: a
// synchronisation of each family up to monitoring and its stop, the keep-alive cadence with a wait
// that times out, the take-over of a group, a group held by another session and a failed selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/kinds/ModuleKinds.h"

namespace vexal {
namespace {

constexpr const char* kGroup = "/QV/MDS/GROUPS/0/";
/// Parsed from text: clang makes `array{array{...}}` a copy of the inner array, gcc a list holding it.
const boost::json::value kDev20NeverAcknowledgesCode2 = boost::json::parse(R"([["dev20", 2]])");

/// Polls until the condition holds; a synchronisation takes up to a few seconds of 100 ms steps.
bool within(std::chrono::seconds limit, const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

class MultiDeviceSyncTest : public test::ModuleSessionFixture {
 protected:
  /// Restarts the server with three devices of the given type and makes the module on group 0.
  void startDevices(const std::vector<std::string>& types) {
    std::vector<std::string> arguments = {"--devices", "dev10,dev20,dev30"};
    const char* ids[] = {"dev10", "dev20", "dev30"};
    for (size_t i = 0; i < types.size(); ++i) {
      arguments.push_back("--device-type");
      arguments.push_back(std::string(ids[i]) + "=" + types[i]);
    }
    session_.reset();
    start(arguments);
    session_ = openSession();
    sync_ = makeModuleByName(*session_, "multiDeviceSyncModule");
    session_->setModuleInt(sync_, "group", 0);
  }

  int64_t serverInt(const std::string& path) {
    return control({{"cmd", "get"}, {"path", path}})["value"].to_number<int64_t>();
  }
  void serverSet(const std::string& path, const boost::json::value& value) {
    control({{"cmd", "set"}, {"path", path}, {"value", value}});
  }

  /// The values the module wrote into a node (plain and synchronous settings), in order.
  std::vector<int64_t> writesOf(const std::string& path) {
    std::vector<int64_t> values;
    for (const auto& entry : events("request")) {
      const auto& request = entry.as_object();
      const std::string name(request.at("name").as_string());
      if ((name == "setInt" || name == "syncSetInt") &&
          lower(std::string(request.at("path").as_string())) == lower(path))
        values.push_back(request.at("value").to_number<int64_t>());
    }
    return values;
  }
  /// The requests in order as "name path" texts.
  std::vector<std::string> requestLog() {
    std::vector<std::string> lines;
    for (const auto& entry : events("request")) {
      const auto& request = entry.as_object();
      if (request.contains("path"))
        lines.push_back(std::string(request.at("name").as_string()) + " " +
                        lower(std::string(request.at("path").as_string())));
    }
    return lines;
  }

  int64_t status() { return session_->getModuleInt(sync_, "status"); }
  std::string message() { return session_->getModuleString(sync_, "message"); }

  uint64_t sync_ = 0;
};

struct FamilyCase {
  const char* type;
  const char* done;
  /// Cable loop and measured delays of the stepped families.
  std::vector<std::string> loop;
  std::vector<std::pair<std::string, int64_t>> delays;
  /// Trigger delays each device is given, in order of writing.
  std::vector<std::pair<std::string, std::vector<int64_t>>> trigDelays;
  /// Index each device is given.
  std::vector<std::pair<std::string, int64_t>> indices;
  /// A node that the stop resets, and its value after the stop.
  const char* resetNode;
  int64_t resetValue;
};

class MultiDeviceSyncFamilyTest : public MultiDeviceSyncTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(MultiDeviceSyncFamilyTest, StartReachesMonitoringAndStopResetsTheDevices) {
  const FamilyCase& c = GetParam();
  startDevices({c.type, c.type, c.type});
  if (!c.loop.empty()) setKnob("mds_loop", boost::json::value_from(c.loop));
  boost::json::object delays;
  for (const auto& [device, delay] : c.delays) delays[device] = delay;
  setKnob("mds_delays", delays);
  session_->setModuleString(sync_, "devices", "dev10,dev20,dev30");
  session_->executeModule(sync_);
  session_->setModuleInt(sync_, "start", 1);
  ASSERT_TRUE(within(std::chrono::seconds(40), [&] { return status() == 2; })) << message();
  EXPECT_EQ(message(), c.done);
  EXPECT_EQ(serverInt(std::string(kGroup) + "STATUS"), 2);
  EXPECT_EQ(serverInt(std::string(kGroup) + "LOCKED"), 1);
  EXPECT_EQ(writesOf(std::string(kGroup) + "KEEPALIVE").front(), 1);
  for (const auto& [device, values] : c.trigDelays)
    EXPECT_EQ(writesOf("/" + device + "/raw/mds/trigdelay"), values) << device;
  for (const auto& [device, index] : c.indices)
    EXPECT_EQ(writesOf("/" + device + "/raw/mds/index").back(), index) << device;

  session_->setModuleInt(sync_, "start", 0);
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return status() == 0; }));
  EXPECT_EQ(message(), "");
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return serverInt(std::string(kGroup) + "LOCKED") == 0; }));
  EXPECT_EQ(serverInt(std::string(kGroup) + "STATUS"), 0);
  if (c.resetNode != nullptr) {
    EXPECT_EQ(writesOf(c.resetNode).back(), c.resetValue);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, MultiDeviceSyncFamilyTest,
    ::testing::Values(
        FamilyCase{"ARVELLI", "Sync Done. Monitoring...", {}, {}, {}, {}, nullptr, 0},
        FamilyCase{"CIMRALI", "Sync Done. Monitoring...", {}, {}, {}, {}, "/dev20/raw/mds/enable", 0},
        // Delays 100, 120 and 140: the measurement writes running sums, the preparation the sums from the far end.
        FamilyCase{"BRALOLI",
                   "Synchronization done. Monitoring...",
                   {},
                   {{"dev10", 100}, {"dev20", 120}, {"dev30", 140}},
                   {{"dev10", {0}}, {"dev20", {120, 240}}, {"dev30", {260, 100}}},
                   {{"dev10", 0}, {"dev20", 1}, {"dev30", 2}},
                   "/dev30/raw/mds/start",
                   0},
        // Cabled dev10 to dev30 to dev20: the discovery reorders the devices, and the delays 10, 20 and
        // 30 measured in cable order give 0, 10 + 30 + 2 * 3333 and 10 + 3333.
        FamilyCase{"DORVIKLI",
                   "Synchronization done. Monitoring...",
                   {"dev10", "dev30", "dev20"},
                   {{"dev10", 10}, {"dev30", 20}, {"dev20", 30}},
                   {{"dev10", {0}}, {"dev30", {6706}}, {"dev20", {3343}}},
                   {{"dev10", 0}, {"dev30", 1}, {"dev20", 2}},
                   "/dev20/raw/system/mds/mode",
                   0}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.type); });

TEST_F(MultiDeviceSyncTest, KeepAliveEveryElevenStepsAndAWaitThatTimesOut) {
  startDevices({"BRALOLI", "BRALOLI"});
  setKnob("mds_silent", kDev20NeverAcknowledgesCode2);
  session_->setModuleString(sync_, "devices", "dev10,dev20");
  session_->executeModule(sync_);
  session_->setModuleInt(sync_, "start", 1);
  ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return status() == -1; })) << message();
  EXPECT_EQ(message(), "Timeout during trigger cable delay calibration. Please check the trigger cables.");
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return session_->getModuleInt(sync_, "start") == 0; }));
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return serverInt(std::string(kGroup) + "LOCKED") == 0; }));
  EXPECT_EQ(serverInt(std::string(kGroup) + "STATUS"), -1);
  EXPECT_EQ(writesOf("/dev20/raw/mds/start").back(), 0);  // the error step resets the devices

  // Each step of the wait reads dev10's ready flags once: between two keep-alive writes lie 11 steps.
  std::vector<int> stepsBetween;
  int reads = -1;
  for (const std::string& line : requestLog()) {
    if (line == "setInt " + lower(std::string(kGroup) + "KEEPALIVE")) {
      if (reads >= 0) stepsBetween.push_back(reads);
      reads = 0;
    } else if (line == "get /dev10/raw/mds/ready" && reads >= 0) {
      ++reads;
    }
  }
  // The claim, then one write per 11 steps: the first interval holds the steps before the wait.
  ASSERT_EQ(stepsBetween.size(), 5u);
  EXPECT_EQ(stepsBetween[0], 7);
  for (size_t i = 1; i < stepsBetween.size(); ++i) EXPECT_EQ(stepsBetween[i], 11) << i;
}

TEST_F(MultiDeviceSyncTest, RecoverTakesOverAGroup) {
  const struct {
    int64_t groupStatus;
    int64_t status;
    const char* message;
  } cases[] = {
      {2, 2, "Multi-Device Sync done. Monitoring..."},
      {1, -1, "Error during synchronization."},
  };
  for (const auto& c : cases) {
    startDevices({"BRALOLI", "BRALOLI"});
    serverSet(std::string(kGroup) + "STATUS", c.groupStatus);
    serverSet(std::string(kGroup) + "DEVICES", "dev10,dev20");
    for (const char* id : {"/dev10", "/dev20"}) serverSet(std::string(id) + "/system/extclk", 1);
    session_->setModuleInt(sync_, "recover", 1);
    session_->executeModule(sync_);
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return status() == c.status; })) << message();
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(session_->getModuleString(sync_, "devices"), "dev10,dev20");
    if (c.status == 2) {
      EXPECT_EQ(session_->getModuleInt(sync_, "start"), 1);
      EXPECT_EQ(serverInt(std::string(kGroup) + "LOCKED"), 1);
    }
  }
}

TEST_F(MultiDeviceSyncTest, AGroupHeldByAnotherSessionIsOnlyWatched) {
  startDevices({"BRALOLI", "BRALOLI"});
  serverSet(std::string(kGroup) + "LOCKED", 1);
  serverSet(std::string(kGroup) + "STATUS", 2);
  serverSet(std::string(kGroup) + "DEVICES", "dev20,dev10");
  session_->setModuleInt(sync_, "start", 1);
  session_->executeModule(sync_);
  // The module takes the group's status, then its devices.
  ASSERT_TRUE(within(std::chrono::seconds(10),
                     [&] { return status() == 2 && session_->getModuleString(sync_, "devices") == "dev20,dev10"; }));
  EXPECT_EQ(message(), "Devices are synchronized by another session.");
  EXPECT_TRUE(writesOf(std::string(kGroup) + "KEEPALIVE").empty());
}

TEST_F(MultiDeviceSyncTest, DevicesOfDifferentFamiliesEndInTheErrorStep) {
  startDevices({"BRALOLI", "CIMRALI"});
  session_->setModuleString(sync_, "devices", "dev10,dev20");
  session_->executeModule(sync_);
  session_->setModuleInt(sync_, "start", 1);
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return status() == -1; }));
  EXPECT_EQ(message(), "Error: Devices are of incompatible types!");
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return session_->getModuleInt(sync_, "start") == 0; }));
  EXPECT_EQ(serverInt(std::string(kGroup) + "STATUS"), -1);
}

TEST_F(MultiDeviceSyncTest, ADeviceListEmptiedDuringASynchronisationEndsIt) {
  startDevices({"BRALOLI", "BRALOLI"});
  setKnob("mds_silent", kDev20NeverAcknowledgesCode2);
  session_->setModuleString(sync_, "devices", "dev10,dev20");
  session_->executeModule(sync_);
  session_->setModuleInt(sync_, "start", 1);
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return status() == 1; }));
  session_->setModuleString(sync_, "devices", "dev10");
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return status() == -1; })) << message();
  EXPECT_EQ(message(), "Error: Too few devices detected!");
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return serverInt(std::string(kGroup) + "LOCKED") == 0; }));
}

}  // namespace
}  // namespace vexal
