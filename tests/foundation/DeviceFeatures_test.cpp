/*
 * Checks how device type, family, options and path parts are derived from node texts and paths.
 * Where a node has to be read, a fake reader stands in for the session: a test fills its map under
 * the full path, calls the function, and may then compare the recorded paths with those expected.
 * The path functions take plain strings and need no reader.
 */
#include "foundation/DeviceFeatures.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "foundation/Exceptions.h"
#include "foundation/NodeTextReader.h"

namespace vexal {
namespace {

/// Answers reads from a map of node texts and records the paths asked for.
class FakeNodeTextReader : public NodeTextReader {
public:
  // Records the path before the lookup, so a failed read is recorded too. A path missing from the
  // map throws, whereas one mapped to an empty text returns it.
  std::string getString(const std::string& path) override {
    reads.push_back(path);
    const auto found = nodes.find(path);
    if (found == nodes.end()) {
      VEXAL_THROW(ApiNotFoundException(path));
    }
    return found->second;
  }

  std::map<std::string, std::string> nodes;
  std::vector<std::string> reads;
};

TEST(DeviceFeaturesTest, DeviceTypeAndFamily) {
  FakeNodeTextReader session;
  session.nodes["/dev1234/features/devtype"] = "BRALO42";
  session.nodes["/dev8/features/devtype"] = "WHATEVER";
  session.nodes["/dev9/features/devtype"] = "";
  EXPECT_EQ(getDeviceTypeString(session, "dev1234"), "BRALO42");
  EXPECT_EQ(session.reads, std::vector<std::string>{"/dev1234/features/devtype"});
  EXPECT_EQ(getDeviceFamily(session, "dev1234"), DeviceFamily::BRALO);
  EXPECT_EQ(getDeviceFamilyName(session, "dev1234"), "BRALO");
  EXPECT_EQ(getDeviceFamilyName(session, "dev8"), "unknown");
  EXPECT_EQ(getDeviceFamilyName(session, "dev9"), "");
}

TEST(DeviceFeaturesTest, ReadErrorsPassUnchanged) {
  FakeNodeTextReader session;
  EXPECT_THROW(getDeviceTypeString(session, "dev1"), ApiNotFoundException);
  EXPECT_THROW(getDeviceOptions(session, "dev1"), ApiNotFoundException);
}

TEST(DeviceFeaturesTest, OptionsAreLinesWithoutDuplicates) {
  struct Case {
    std::string text;
    std::set<std::string> options;
  };
  // White space at both ends is dropped. A blank line between options adds nothing, yet a text
  // that is blank throughout gives one empty option.
  const Case cases[] = {
      {"PID\nPLL\n\nPID\n", {"PID", "PLL"}},
      {"", {""}},
      {" \t\r\n", {""}},
      {"  MF\nMOD  \n", {"MF", "MOD"}},
      {"B\nA", {"A", "B"}},
  };
  for (const auto& c : cases) {
    FakeNodeTextReader session;
    session.nodes["/dev2/features/options"] = c.text;
    EXPECT_EQ(getDeviceOptions(session, "dev2"), c.options) << c.text;
    EXPECT_EQ(session.reads, std::vector<std::string>{"/dev2/features/options"});
  }
}

TEST(DeviceFeaturesTest, DeviceFromPath) {
  // The first part that is dev plus a digit wins, whatever its case, and comes back in lower case
  // with its tail: dEv8x gives dev8x.
  const std::pair<const char*, const char*> cases[] = {
      {"/DEV1234/demods/0/sample", "dev1234"},
      {"/dev/x", ""},
      {"/about/version", ""},
      {"//zi/dEv8x/dev9", "dev8x"},
      {"devices/dev12", "dev12"},
      {"", ""},
  };
  for (const auto& [path, device] : cases) {
    EXPECT_EQ(extractDeviceFromPath(path), device) << path;
  }
}

TEST(DeviceFeaturesTest, IndexFromPathLevel) {
  // Levels count from 0 and empty parts are skipped, so in //dev1234//demods//7/sample the 7 is at
  // level 2.
  EXPECT_EQ(extractIndexFromPathLevel("/dev1234/demods/0/sample", 2), 0u);
  EXPECT_EQ(extractIndexFromPathLevel("//dev1234//demods//7/sample", 2), 7u);
  // The largest 64-bit value, 2^64 - 1, still fits. One more fails below with another exception
  // type than -1 or a part that is no number.
  EXPECT_EQ(extractIndexFromPathLevel("/a/18446744073709551615", 1), 18446744073709551615u);

  struct Failure {
    std::uint64_t level;
    const char* message;
  };
  const Failure failures[] = {
      {1, "Invalid index string at level 1 in path /dev1234/demods/0/sample"},
      {4, "Index not found at level 4 in path /dev1234/demods/0/sample"},
  };
  for (const auto& f : failures) {
    try {
      extractIndexFromPathLevel("/dev1234/demods/0/sample", f.level);
      ADD_FAILURE() << f.level;
    } catch (const QVAPIException& e) {
      EXPECT_STREQ(e.what(), f.message);
    }
  }
  EXPECT_THROW(extractIndexFromPathLevel("/a/-1", 1), QVAPIException);
  EXPECT_THROW(extractIndexFromPathLevel("/a/18446744073709551616", 1), boost::bad_lexical_cast);
}

}  // namespace
}  // namespace vexal
