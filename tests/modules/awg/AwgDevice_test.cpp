// The AWG device classes over a scripted connection: the family of each device type, the records,
// the cores a compilation targets, the synchronisation group check and the accessor's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "modules/awg/AwgDevice.h"
#include "modules/awg/AwgDeviceAccessor.h"
#include "session/ClientSession.h"
#include "session/FakeConnection.h"
#include "support/LogCapture.h"
#include "support/ThrownText.h"

namespace vexal::detail {
namespace {

using test::FakeConnection;
using test::FakeConnectionFactory;
using test::thrownText;

// Copies the characters without a terminating zero, so an empty string gives an empty vector
// rather than one zero byte.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

/// A session over a fake connection that knows the type, options and FIFO play of its devices.
class AwgDeviceTest : public ::testing::Test {
 protected:
  // session_ connects through factory_, and fake_ refers to the connection that factory_ holds, so
  // whatever a test puts into fake_ is what the device code reads through the session.
  AwgDeviceTest() : fake_(*factory_.fake), session_("localhost", 8004, factory_, QV_API_VERSION_6) {}

  // Calling it again for the same id replaces the earlier type and options, which is how the table
  // tests below reuse dev1 for each row.
  void addDevice(const std::string& id, const std::string& type, const std::string& options = "",
                 int64_t fifoPlay = -1) {
    fake_.bytes["/" + id + "/features/devtype"] = bytesOf(type);
    fake_.bytes["/" + id + "/features/options"] = bytesOf(options);
    const std::string fifo = "/" + id + "/raw/system/awg/fifoplay";
    // A negative fifoPlay stores an empty listing, so the node counts as absent. This also undoes
    // the listing of an earlier call for the same id, though the old integer value stays in the
    // map.
    fake_.listings[fifo] = fifoPlay < 0 ? std::vector<std::string>{} : std::vector<std::string>{fifo};
    if (fifoPlay >= 0) fake_.integers[fifo] = fifoPlay;
  }
  // The devices text is a comma-separated list. In the tests below a status of 2 lets the group
  // play, while 1 is refused as not synchronized.
  void setGroup(int group, const std::string& devices, int64_t status) {
    fake_.bytes["/QV/MDS/GROUPS/" + std::to_string(group) + "/DEVICES"] = bytesOf(devices);
    fake_.integers["/QV/MDS/GROUPS/" + std::to_string(group) + "/STATUS"] = status;
  }
  // Follows the two steps of creation: the type lookup gives a type code and a family, and
  // makeAwgDevice builds the device from both. The lookup reports an unsupported type as family 0
  // without throwing; the exception comes from makeAwgDevice.
  std::unique_ptr<AwgDevice> make(const std::string& id, int32_t sequencerType = 0) {
    const auto [code, type] = awgDeviceTypeOf(id, session_, sequencerType);
    return makeAwgDevice(id, code, type, session_);
  }

  // Members are initialised in the order declared, so factory_ has to come before fake_, which
  // refers into it, and before session_, which is constructed with it.
  FakeConnectionFactory factory_;
  FakeConnection& fake_;
  ClientSession session_;
};

// Families are the values 1, 2, 4, 8 and 16, with 0 for a type that has none. The sequencer type
// decides only for FENWYQC: 1 gives 8, 2 gives 16, and 0 or 3 gives no family.
TEST_F(AwgDeviceTest, EachDeviceTypeGetsTheFamilyOfItsCores) {
  struct Case {
    const char* type;
    int32_t sequencerType;
    int32_t family;
  };
  const Case cases[] = {
      {"BRALO", 0, 1},     {"BRALOLI", 0, 1}, {"BRALOAWG", 0, 1}, {"BRALOIA", 0, 1},  {"BRALOQA", 0, 4},
      {"DORVIK4", 0, 2},   {"DORVIK8", 0, 2}, {"FENWYQA2", 0, 8}, {"FENWYQA4", 0, 8}, {"FENWYSG4", 0, 16},
      {"FENWYSG8", 0, 16}, {"FENWYQC", 1, 8}, {"FENWYQC", 2, 16}, {"FENWYQC", 0, 0},  {"FENWYQC", 3, 0},
      {"DORVIK", 0, 0},    {"FENWY", 0, 0},   {"ARVEL", 0, 0},    {"", 0, 0},         {"NOSUCHTYPE", 0, 0},
  };
  for (const Case& c : cases) {
    addDevice("dev1", c.type);
    EXPECT_EQ(awgDeviceTypeOf("dev1", session_, c.sequencerType).second, c.family)
        << c.type << " with sequencer type " << c.sequencerType;
    if (c.family == 0) {
      // The expected text goes from string to type code and back, because the message prints the
      // code's name and not the raw text from the device. This matters for rows such as
      // NOSUCHTYPE.
      EXPECT_EQ(thrownText<QVException>([&] { make("dev1", c.sequencerType); }),
                std::string("Unsupported device type (") + deviceTypeCodeToString(deviceTypeCodeFromString(c.type)) +
                    ").")
          << c.type;
    } else {
      EXPECT_EQ(make("dev1", c.sequencerType)->record().deviceType, c.family) << c.type;
    }
  }
}

// The templates are compared with $device$ and $index$ still in place, since a record belongs to a
// family and is not yet tied to one core.
TEST_F(AwgDeviceTest, RecordsHoldTheTemplatesAndLimitsOfTheirFamily) {
  struct Case {
    const char* type;
    int32_t sequencerType;
    const char* elfData;
    const char* elfProgress;
    const char* enable;
    uint32_t maxElfSize;
    uint32_t memoryBase;
    int32_t sampleFormat;
    bool directMemory;
    const char* revision;
  };
  const Case cases[] = {
      {"BRALOLI", 0, "/$device$/awgs/$index$/elf/data", "/$device$/awgs/$index$/elf/progress",
       "/$device$/awgs/$index$/enable", 0x10000000, 0xD0000000, 0, false, "/$device$/system/fpgarevision"},
      {"DORVIK8", 0, "/$device$/awgs/$index$/elf/data", "/$device$/awgs/$index$/elf/progress",
       "/$device$/awgs/$index$/enable", 0x10000000, 0x80000000, 1, true, "/$device$/system/slaverevision"},
      {"BRALOQA", 0, "/$device$/awgs/$index$/elf/data", "/$device$/awgs/$index$/elf/progress",
       "/$device$/awgs/$index$/enable", 0x10000000, 0xD0000000, 0, false, "/$device$/system/fpgarevision"},
      {"FENWYQC", 1, "/$device$/qachannels/$index$/generator/elf/data",
       "/$device$/qachannels/$index$/generator/elf/progress", "/$device$/qachannels/$index$/generator/enable",
       0x80000000, 0, 2, false, "/$device$/system/fpgarevision"},
      {"FENWYSG8", 0, "/$device$/sgchannels/$index$/awg/elf/data", "/$device$/sgchannels/$index$/awg/elf/progress",
       "/$device$/sgchannels/$index$/awg/enable", 0x80000000, 0, 1, true, "/$device$/system/fpgarevision"},
  };
  for (const Case& c : cases) {
    addDevice("dev1", c.type);
    const auto device = make("dev1", c.sequencerType);
    const AwgDeviceRecord& r = device->record();
    EXPECT_EQ(r.elfDataTemplate, c.elfData) << c.type;
    EXPECT_EQ(r.elfProgressTemplate, c.elfProgress) << c.type;
    EXPECT_EQ(r.enableTemplate, c.enable) << c.type;
    EXPECT_EQ(r.maxElfSize, c.maxElfSize) << c.type;
    EXPECT_EQ(r.memoryBase, c.memoryBase) << c.type;
    EXPECT_EQ(r.sampleFormat, c.sampleFormat) << c.type;
    EXPECT_EQ(r.directMemory, c.directMemory) << c.type;
    EXPECT_EQ(r.revisionTemplate, c.revision) << c.type;
  }
}

// The options text is split into lines and one of them must equal ME exactly, so PCME and MEX do
// not count. On a DORVIK4 the option raises the limit from 0x10000000 to 0x80000000.
TEST_F(AwgDeviceTest, TheMemoryOptionIsAWholeLineWithOrWithoutItsLineFeed) {
  struct Case {
    const char* options;
    uint32_t maxElfSize;
  };
  const Case cases[] = {
      {"PC\nME\n", 0x80000000}, {"PC\nME", 0x80000000}, {"ME", 0x80000000}, {"\n\nME\n\n", 0x80000000},
      {"PCME\n", 0x10000000},   {"MEX\n", 0x10000000},  {"", 0x10000000},   {"PC\n", 0x10000000},
  };
  for (const Case& c : cases) {
    addDevice("dev1", "DORVIK4", c.options);
    EXPECT_EQ(make("dev1")->record().maxElfSize, c.maxElfSize) << "options \"" << c.options << "\"";
  }
  // Empty lines are dropped, so two line feeds in a row do not produce an empty option.
  EXPECT_EQ(splitDeviceOptions("PC\n\nME"), (std::vector<std::string>{"PC", "ME"}));
}

// There is no grouping here: the module index 5 becomes the one core index, and the device list
// and the per-core lists each hold one entry.
TEST_F(AwgDeviceTest, SingleCoreFamiliesTargetTheModuleIndex) {
  addDevice("dev1", "FENWYSG8");
  AwgModuleState state;
  state.device = "dev1";
  state.index = 5;
  const auto device = make("dev1");
  ASSERT_TRUE(device->collectCores(true, state));
  EXPECT_EQ(state.devices, std::vector<std::string>{"dev1"});
  EXPECT_EQ(state.coreCount, 1U);
  EXPECT_EQ(state.devicePerCore, std::vector<std::string>{"dev1"});
  EXPECT_EQ(state.indexPerCore, std::vector<int64_t>{5});
  EXPECT_FALSE(device->fifoPlayMode());
  // NaN compares unequal even to itself, so an equality check could not test this.
  EXPECT_TRUE(std::isnan(device->sampleClock("dev1")));
}

// A grouping g from 0 to 2 combines 2^g cores, starting at index * 2^g. Grouping 1 with index 1
// gives cores 2 and 3; grouping 2 with index 1 gives 4 to 7. Values such as 3 and -2 log a warning
// and fall back to the single core at the index.
TEST_F(AwgDeviceTest, ChannelGroupingCombinesCoresOfOneDevice) {
  struct Case {
    int64_t grouping;
    int64_t index;
    std::vector<int64_t> cores;
    bool warned;
  };
  const Case cases[] = {
      {0, 3, {3}, false},          {1, 1, {2, 3}, false}, {2, 0, {0, 1, 2, 3}, false},
      {2, 1, {4, 5, 6, 7}, false}, {3, 1, {1}, true},     {-2, 1, {1}, true},
  };
  addDevice("dev1", "DORVIK8", "", 1);
  fake_.doubles["/dev1/system/clocks/sampleclock/freq"] = 2.4e9;
  const auto device = make("dev1");
  EXPECT_TRUE(device->fifoPlayMode());
  EXPECT_EQ(device->sampleClock("dev1"), 2.4e9);
  for (const Case& c : cases) {
    // The device is made once before the loop, so each row also relies on collectCores reading the
    // grouping node afresh.
    fake_.integers["/dev1/system/awg/channelgrouping"] = c.grouping;
    AwgModuleState state;
    state.device = "dev1";
    state.index = c.index;
    // A new capture for each row keeps a warning logged by an earlier row from satisfying this
    // one.
    test::LogCapture log;
    ASSERT_TRUE(device->collectCores(false, state)) << c.grouping;
    EXPECT_EQ(state.coreCount, c.cores.size()) << c.grouping;
    EXPECT_EQ(state.indexPerCore, c.cores) << c.grouping;
    EXPECT_EQ(state.devicePerCore, std::vector<std::string>(c.cores.size(), "dev1")) << c.grouping;
    EXPECT_EQ(state.leaderPosition, 0U);
    EXPECT_EQ(log.contains("Invalid channel grouping value: " + std::to_string(c.grouping)), c.warned) << c.grouping;
  }
}

// A channel grouping of -1 makes collectCores ignore the index and use the devices of group
// mdsGroup. Each DORVIK8 adds four cores and each DORVIK4 two, with indices starting again at 0
// for each device. The leader position follows the first device's type: 3 for a DORVIK8, 0 for a
// DORVIK4.
TEST_F(AwgDeviceTest, ASynchronisationGroupTargetsEveryCoreOfItsDevices) {
  struct Case {
    const char* typeA;
    const char* typeB;
    std::vector<int64_t> cores;
    uint64_t leader;
  };
  const Case cases[] = {
      {"DORVIK8", "DORVIK8", {0, 1, 2, 3, 0, 1, 2, 3}, 3},
      {"DORVIK4", "DORVIK8", {0, 1, 0, 1, 2, 3}, 0},
      {"DORVIK8", "DORVIK4", {0, 1, 2, 3, 0, 1}, 3},
  };
  for (const Case& c : cases) {
    addDevice("dev1", c.typeA);
    addDevice("dev2", c.typeB);
    fake_.integers["/dev1/system/awg/channelgrouping"] = -1;
    // The stray commas check that empty pieces are skipped: the list still yields just dev1 and
    // dev2.
    setGroup(4, ",dev1,,dev2,", 2);
    AwgModuleState state;
    state.device = "dev1";
    state.mdsGroup = 4;
    // Clearing the recorded calls here limits the counts below to this row, as the log would
    // otherwise keep the writes of earlier rows.
    fake_.calls.clear();
    ASSERT_TRUE(make("dev1")->collectCores(true, state)) << c.typeA << "+" << c.typeB;
    EXPECT_EQ(state.devices, (std::vector<std::string>{"dev1", "dev2"}));
    EXPECT_EQ(state.coreCount, c.cores.size());
    EXPECT_EQ(state.indexPerCore, c.cores);
    EXPECT_EQ(state.leaderPosition, c.leader);
    // The first and last entries show that cores are listed device by device, in the order of the
    // group's list.
    EXPECT_EQ(state.devicePerCore.front(), "dev1");
    EXPECT_EQ(state.devicePerCore.back(), "dev2");
    // Applying the group sets both devices to follow it.
    EXPECT_EQ(fake_.count("setIntegerData /dev1/system/awg/channelgrouping -1"), 1U);
    EXPECT_EQ(fake_.count("setIntegerData /dev2/system/awg/channelgrouping -1"), 1U);
  }
}

// Without apply, a refused group makes collectCores return false with no cores; with apply, the
// same group throws a message naming the cause. In the last row the types match, but dev2 has FIFO
// play on and dev1 does not, which is enough to make them incompatible.
TEST_F(AwgDeviceTest, AGroupThatCannotPlayTogetherIsRefusedOnlyWhenApplied) {
  struct Case {
    const char* devices;
    int64_t status;
    const char* secondType;
    int64_t secondFifo;
    const char* message;
  };
  const Case cases[] = {
      {"", 2, "DORVIK8", -1, "No synchronized devices found."},
      {",,", 2, "DORVIK8", -1, "No synchronized devices found."},
      {"dev1", 2, "DORVIK8", -1, "Not enough synchronized devices found."},
      {"dev1,dev2", 1, "DORVIK8", -1, "MDS devices not synchronized."},
      {"dev1,dev2", 2, "BRALOLI", -1, "Devices to be synchronized are incompatible."},
      {"dev1,dev2", 2, "DORVIK8", 1, "Devices to be synchronized are incompatible."},
  };
  addDevice("dev1", "DORVIK8");
  fake_.integers["/dev1/system/awg/channelgrouping"] = -1;
  const auto device = make("dev1");
  for (const Case& c : cases) {
    addDevice("dev2", c.secondType, "", c.secondFifo);
    setGroup(0, c.devices, c.status);
    AwgModuleState state;
    state.device = "dev1";
    // Cleared before both runs, so the count at the end covers the one with apply and the one
    // without: a refused group must leave the channel grouping of its devices unwritten.
    fake_.calls.clear();
    EXPECT_FALSE(device->collectCores(false, state)) << c.message;
    EXPECT_EQ(state.coreCount, 0U);
    EXPECT_EQ(thrownText<QVException>([&] {
                // A fresh state keeps the result of the first run out of the second. Neither state
                // sets mdsGroup, so the test relies on its default being group 0, the one filled
                // above.
                AwgModuleState applied;
                applied.device = "dev1";
                device->collectCores(true, applied);
              }),
              c.message);
    EXPECT_EQ(fake_.count("setIntegerData"), 0U) << c.message;
  }
}

// Unlike the refusals above, a malformed id throws even without apply, because ids become part of
// node paths.
TEST_F(AwgDeviceTest, GroupMembersMustBePlainDeviceIds) {
  addDevice("dev1", "DORVIK8");
  fake_.integers["/dev1/system/awg/channelgrouping"] = -1;
  const auto device = make("dev1");
  for (const char* member : {"../elf", "dev2/x", "dev 2"}) {
    setGroup(0, std::string("dev1,") + member, 2);
    for (const bool apply : {false, true}) {
      AwgModuleState state;
      state.device = "dev1";
      fake_.calls.clear();
      EXPECT_EQ(thrownText<QVException>([&] { device->collectCores(apply, state); }),
                std::string("Invalid device id '") + member + "' in synchronized device list.");
      // Nothing was read or written under the id.
      EXPECT_EQ(fake_.calls.size(), 2U) << fake_.calls.back();
    }
  }
}

// These are the numbers behind the group test above: cores per device, and the leader's position
// among them. The bare DORVIK code is refused like the other families, since it does not tell
// which core count applies.
TEST_F(AwgDeviceTest, CombinedCoresAndLeaderAreKnownForDorvikTypesOnly) {
  EXPECT_EQ(getNumCombinedCores(DeviceTypeCode::DORVIK4), 2U);
  EXPECT_EQ(getNumCombinedCores(DeviceTypeCode::DORVIK8), 4U);
  EXPECT_EQ(getMasterIndex(DeviceTypeCode::DORVIK4), 0U);
  EXPECT_EQ(getMasterIndex(DeviceTypeCode::DORVIK8), 3U);
  for (const DeviceTypeCode code : {DeviceTypeCode::DORVIK, DeviceTypeCode::BRALOLI, DeviceTypeCode::FENWYQC}) {
    const std::string expected = "Unsupported device type (" + deviceTypeCodeToString(code) + ").";
    EXPECT_EQ(thrownText<QVException>([&] { getNumCombinedCores(code); }), expected);
    EXPECT_EQ(thrownText<QVException>([&] { getMasterIndex(code); }), expected);
  }
}

TEST_F(AwgDeviceTest, TheAccessorSaysWhyItHasNoDevice) {
  struct Case {
    const char* id;
    const char* type;
    int32_t sequencerType;
    // The text get() throws; null marks a row where a device is expected.
    const char* message;
    /// What the user is told to change.
    const char* reason;
  };
  const Case cases[] = {
      {"", "BRALOLI", 0, "The device node must be set.", "The device node must be set."},
      {"dev1", "DORVIK", 0, "Bad access in AwgDeviceAccessor.",
       "Device dev1 is of type DORVIK, which has no AWG: set device to an instrument with an AWG."},
      {"dev1", "FENWY", 0, "Bad access in AwgDeviceAccessor.",
       "Device dev1 is of type FENWY, which has no AWG: set device to an instrument with an AWG."},
      {"dev1", "ARVELLI", 0, "Bad access in AwgDeviceAccessor.",
       "Device dev1 is of type ARVELLI, which has no AWG: set device to an instrument with an AWG."},
      {"dev1", "NOSUCHTYPE", 0, "Bad access in AwgDeviceAccessor.",
       "Device dev1 is of a type without AWG: set device to an instrument with an AWG."},
      {"dev1", "FENWYQC", 0, "The sequencertype node must be set.", "The sequencertype node must be set."},
      {"dev1", "FENWYQC", 1, nullptr, nullptr},
      {"dev1", "FENWYQC", 2, nullptr, nullptr},
  };
  AwgDeviceAccessor accessor;
  for (const Case& c : cases) {
    addDevice("dev1", c.type);
    // One accessor serves all rows, so each update has to replace the device or the reason left by
    // the row before. For a type without AWG update does not throw; the refusal waits until get()
    // is called.
    accessor.update(session_, c.id, c.sequencerType);
    EXPECT_EQ(accessor.hasDevice(), c.message == nullptr) << c.type;
    if (c.message) {
      EXPECT_EQ(thrownText<QVException>([&] { accessor.get(); }), c.message) << c.type;
      EXPECT_EQ(accessor.missingDeviceReason(), c.reason) << c.type;
    } else {
      // Sequencer types 1 and 2 give families 8 and 16, hence the factor of 8.
      EXPECT_EQ(accessor.get().record().deviceType, 8 * c.sequencerType) << c.type;
    }
  }
  // A lookup that fails leaves no device behind from before.
  fake_.bytes.erase("/dev1/features/devtype");
  // The last row left a device in place, so this shows that update drops it even when it ends in
  // an exception, and still records a reason.
  EXPECT_THROW(accessor.update(session_, "dev1", 1), QVException);
  EXPECT_FALSE(accessor.hasDevice());
  EXPECT_EQ(accessor.missingDeviceReason(),
            "The type of device dev1 could not be read: set device to an instrument with an AWG.");
}

// The accepted ids hold letters, digits, underscores and hyphens. A dot is refused anywhere, even
// in dev.1, which rules out parent directory steps along with slashes, spaces and line feeds.
TEST(AwgDeviceIds, OnlyPlainIdsMayBecomePartOfAFileName) {
  for (const char* id : {"dev1234", "DEV8", "dev_1", "a-b"}) EXPECT_TRUE(isPlainDeviceId(id)) << id;
  for (const char* id : {"", "..", "../dev1", "dev1/x", "dev 1", "dev1\n", "/etc", "dev.1"})
    EXPECT_FALSE(isPlainDeviceId(id)) << id;
  // Length is limited too: 65 characters are refused although each is allowed.
  EXPECT_FALSE(isPlainDeviceId(std::string(65, 'd')));
}

}  // namespace
}  // namespace vexal::detail
