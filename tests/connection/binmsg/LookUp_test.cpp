// A read kept aside (`lookUpDouble`): its reply is taken whenever it comes, whatever requests and polls
// come between, and it fails as a get fails. Against the simulated data server.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <string>

#include "connection/support/ConnectedFixture.h"

namespace vexal {
namespace {

using test::thrownText;

const char* const ratePath = "/dev1234/demods/0/rate";

class LookUpTest : public test::ConnectedFixture {
 protected:
  /// Calls `lookUpDouble` until it gives a value (or at most `calls` times).
  std::optional<double> lookUp(const std::string& path, int calls = 100) {
    for (int i = 0; i < calls; ++i)
      if (const std::optional<double> value = connection_.lookUpDouble(path, 50)) return value;
    return std::nullopt;
  }
};

TEST_F(LookUpTest, AReadAsideComesWhateverRequestsAndPollsComeBetween) {
  addNode("/dev1234/t/held", "double", 2.5);
  addNode("/dev1234/t/other", "double", 7.0);
  // The reply to the read aside is held back until released; a get and polls come first.
  fault({{"type", 4}, {"path", "/dev1234/t/held"}, {"action", "delay"}, {"ms", 60000}});
  EXPECT_EQ(connection_.lookUpDouble("/dev1234/t/held", 0), std::nullopt);
  EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev1234/t/other"), 7.0);
  auto event = std::make_unique<QVEvent>();
  connection_.poll(*event, 20);
  EXPECT_EQ(connection_.lookUpDouble("/dev1234/t/held", 20), std::nullopt);
  control({{"cmd", "inject"}, {"action", "release"}});
  EXPECT_EQ(lookUp("/dev1234/t/held"), 2.5);
  // Nothing of it is left to any later request.
  EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev1234/t/other"), 7.0);
}

TEST_F(LookUpTest, AReadAsideFailsAsAGetFails) {
  addNode("/dev1234/t/other", "double", 7.0);
  struct FailCase {
    const char* name;
    boost::json::object fault;
    std::string path;
    std::string text;
  };
  const std::vector<FailCase> cases = {
      {"refused",
       {{"type", 4}, {"action", "error"}, {"status", 0x8000}, {"text", "refused here"}},
       ratePath,
       "refused here"},
      {"not found", {}, "/dev1234/t/none", "/dev1234/t/none"},
      {"answered with another node",
       {{"type", 4}, {"action", "other_path"}, {"path_of", "/dev1234/t/other"}},
       ratePath,
       "The data server answered the read of '/dev1234/demods/0/rate' with the value of '/dev1234/t/other'."},
      {"never answered",
       {{"type", 4}, {"action", "drop"}},
       ratePath,
       "The data server did not answer the read of '/dev1234/demods/0/rate'."},
  };
  for (const FailCase& failCase : cases) {
    SCOPED_TRACE(failCase.name);
    if (!failCase.fault.empty()) fault(failCase.fault);
    const std::string thrown = thrownText<QVException>([&] { lookUp(failCase.path); });
    EXPECT_NE(thrown.find(failCase.text), std::string::npos) << thrown;
    control({{"cmd", "clear_faults"}});
    // The session goes on, and a new read aside of the path is sent.
    EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev1234/t/other"), 7.0);
    EXPECT_FALSE(connection_.isLost());
  }
}

}  // namespace
}  // namespace vexal
