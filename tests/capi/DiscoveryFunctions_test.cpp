// The exported discovery functions against the simulated discovery responder on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "capi/ConnectionHolder.h"
#include "discovery/CoreDefaultDeviceConnectivity.h"
#include "discovery/support/ResponderFixture.h"
#include "qvAPI.h"

namespace vexal::capi {
namespace {

using boost::json::array;
using boost::json::object;
using test::dataServer;
using test::reply;

// The type and the interface are fixed, so the cases differ only in serial and address.
object device(const std::string& serial, const std::string& address) {
  return object{{"serial", serial}, {"type", "CIMRA4"}, {"address", address}, {"interfaces", array{"PCIe"}}};
}

/// Two devices on one data server; discovery reports the first serial in lower case.
const array kTwoDevices = {
    reply({dataServer("srv", {device("dev3001", "192.0.2.1"), device("DEV3002", "192.0.2.2")})}, {{"on", {0}}})};

/// A handle whose discovery searches only the responder's loopback ports.
class DiscoveryFunctionsTest : public test::ResponderFixture {
 protected:
  // The handle starts without a service that searches the responder; a case that needs one calls
  // startResponder itself.
  void SetUp() override {
    test::ResponderFixture::SetUp();
    ASSERT_EQ(qvAPIInit(&conn_), QV_SUCCESS);
  }
  // The handle goes before the fixture that runs the responder, because it owns a service that
  // searches that responder.
  void TearDown() override {
    qvAPIDestroy(conn_);
    test::ResponderFixture::TearDown();
  }

  /// Starts the responder and gives the handle a connectivity service that searches it.
  void startResponder(const array& replies) {
    // The responder is started before the service that will search it is made. The handle takes
    // ownership of the service, so a case reaches it again through
    // validHandle(conn_)->connectivity().
    start(replies);
    validHandle(conn_)->useConnectivity(std::make_unique<CoreDefaultDeviceConnectivity>(settings(300)));
  }

  // A failed read gives a marker instead of an empty text. Many cases expect "" after a success,
  // and an unreadable error must not pass for that.
  std::string lastError() const {
    char text[512] = {};
    return qvAPIGetLastError(conn_, text, sizeof text) == QV_SUCCESS ? text : "<unreadable>";
  }

  // Copies the text out of the handle's store, so the result stays usable after a later find
  // empties the store. A failure becomes "<code N>", which equals none of the expected values and
  // shows the code in the test output.
  std::string valueS(const char* id, const char* name) {
    const char* text = nullptr;
    const QVResult_enum code = qvAPIDiscoveryGetValueS(conn_, id, name, &text);
    return code == QV_SUCCESS ? std::string(text) : "<code " + std::to_string(code) + ">";
  }

  QVConnection conn_ = nullptr;
};

// Each call has exactly one null argument and the others are usable, so the code can come from
// that one alone. No responder is started, as the refusal must not depend on a search. A null
// handle gives the invalid-argument code here, not the connection code that apiExceptionBarrier
// gives.
TEST_F(DiscoveryFunctionsTest, ArgumentAndHandleChecks) {
  const char* text = nullptr;
  int64_t number = 0;
  char buffer[16];
  EXPECT_EQ(qvAPIDiscoveryFind(nullptr, "dev1", &text), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryFind(conn_, nullptr, &text), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryFind(conn_, "dev1", nullptr), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryFindAll(nullptr, buffer, sizeof buffer), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryFindAll(conn_, nullptr, sizeof buffer), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryGet(nullptr, "dev1", &text), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryGet(conn_, nullptr, &text), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryGet(conn_, "dev1", nullptr), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryGetValueI(nullptr, "dev1", "serverport", &number), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryGetValueI(conn_, nullptr, "serverport", &number), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryGetValueI(conn_, "dev1", nullptr, &number), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryGetValueI(conn_, "dev1", "serverport", nullptr), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryGetValueS(nullptr, "dev1", "owner", &text), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryGetValueS(conn_, "dev1", nullptr, &text), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qvAPIDiscoveryGetValueS(conn_, "dev1", "owner", nullptr), QV_ERROR_INVALID_ARGUMENT);
}

TEST_F(DiscoveryFunctionsTest, FindAllFillsTheBufferWhenTheListFitsWithItsNul) {
  startResponder(kTwoDevices);
  // The ids keep the spelling the responder reported, and capitals come before small letters, so
  // DEV3002 leads although it was reported second. A line feed stands between the ids and none
  // after the last: 7 + 1 + 7 = 15 characters, 16 bytes with the NUL.
  const std::string expected = "DEV3002\ndev3001";
  std::string buffer(expected.size() + 1, 'x');
  // The call is told 15 bytes while the buffer has 16. A list written in spite of the refusal
  // would therefore land in memory the test owns and show in the comparison below.
  EXPECT_EQ(qvAPIDiscoveryFindAll(conn_, buffer.data(), static_cast<uint32_t>(expected.size())), QV_ERROR_LENGTH);
  EXPECT_EQ(buffer, std::string(expected.size() + 1, 'x')) << "nothing written";
  ASSERT_EQ(qvAPIDiscoveryFindAll(conn_, buffer.data(), static_cast<uint32_t>(buffer.size())), QV_SUCCESS);
  EXPECT_EQ(std::string(buffer.c_str()), expected);
  EXPECT_EQ(lastError(), "");
}

TEST_F(DiscoveryFunctionsTest, ASerialWithALineFeedDoesNotSplitTheList) {
  // The serial "dev3003\ndev9999" once stood in the list as two ids, one of them never discovered.
  startResponder({reply({dataServer("srv", {device("dev3001", "192.0.2.1"), device("dev3003\ndev9999", "192.0.2.3")})},
                        {{"on", {0}}})});
  char ids[64] = {};
  ASSERT_EQ(qvAPIDiscoveryFindAll(conn_, ids, sizeof ids), QV_SUCCESS);
  // The line feed is the separator of the list, so a serial that contains one is left out whole.
  // Neither of its halves appears, and the get below does not know the second half either.
  EXPECT_STREQ(ids, "dev3001");
  const char* json = nullptr;
  EXPECT_EQ(qvAPIDiscoveryGet(conn_, "dev9999", &json), QV_ERROR_DEVICE_NOT_FOUND);
}

TEST_F(DiscoveryFunctionsTest, FindGetAndTheGettersOfOneDevice) {
  startResponder(kTwoDevices);
  const char* id = nullptr;
  // No search of all devices came before: a find by id asks the responder itself. The id it hands
  // back is in upper case, whatever the spelling asked for or reported.
  ASSERT_EQ(qvAPIDiscoveryFind(conn_, "dev3001", &id), QV_SUCCESS);
  EXPECT_STREQ(id, "DEV3001");
  const char* json = nullptr;
  // The id passed in is the pointer the find handed out, so that text has to outlive the call that
  // gave it.
  ASSERT_EQ(qvAPIDiscoveryGet(conn_, id, &json), QV_SUCCESS);
  // Comparing with the service's own JSON shows that the C function passes the text on unchanged.
  EXPECT_EQ(std::string(json), validHandle(conn_)->connectivity().getAsJson("DEV3001"));
  // A device found by its id is reached through the address of the server that answered.
  EXPECT_NE(std::string(json).find("\"serveraddress\": \"127.0.0.1\""), std::string::npos) << json;
  int64_t port = 0;
  ASSERT_EQ(qvAPIDiscoveryGetValueI(conn_, "dev3001", "serverport", &port), QV_SUCCESS);
  EXPECT_EQ(port, 8004);
  EXPECT_EQ(valueS("DEV3001", "interfaces"), "PCIe");
  EXPECT_EQ(lastError(), "");
}

TEST_F(DiscoveryFunctionsTest, FailuresGiveTheServiceCodesAndTexts) {
  // With no replies, nothing can be discovered. What succeeds below does so from the text of the
  // request alone.
  startResponder({});
  const char* text = nullptr;
  int64_t number = 0;
  // The code is the same as for an unknown device; only the text tells the caller that a port is
  // missing.
  EXPECT_EQ(qvAPIDiscoveryFind(conn_, "192.168.0.7", &text), QV_ERROR_DEVICE_NOT_FOUND);
  EXPECT_EQ(lastError(), "Plain IP should be provided with explicit port number.");
  // A host name with a port is accepted although no server answers. It is recorded under the host
  // name, and the port is kept as its serverport.
  ASSERT_EQ(qvAPIDiscoveryFind(conn_, "myhost:8010", &text), QV_SUCCESS);
  EXPECT_EQ(lastError(), "");
  // A property is looked up by name and type together: serverport is refused as a string below,
  // yet read as an integer at the end. A known device without such a property gives the command
  // code, an unknown device the not-found code.
  EXPECT_EQ(qvAPIDiscoveryGetValueI(conn_, "MYHOST", "owner", &number), QV_ERROR_COMMAND);
  EXPECT_EQ(lastError(), "Property 'owner' of type Integer not found.");
  EXPECT_EQ(qvAPIDiscoveryGetValueS(conn_, "MYHOST", "serverport", &text), QV_ERROR_COMMAND);
  EXPECT_EQ(lastError(), "Property 'serverport' of type String not found.");
  EXPECT_EQ(qvAPIDiscoveryGet(conn_, "dev1", &text), QV_ERROR_DEVICE_NOT_FOUND);
  EXPECT_EQ(lastError(), "Device not found.");
  ASSERT_EQ(qvAPIDiscoveryGetValueI(conn_, "myhost", "serverport", &number), QV_SUCCESS);
  EXPECT_EQ(number, 8010);
  EXPECT_EQ(lastError(), "");
}

TEST_F(DiscoveryFunctionsTest, KeptTextsBelongToTheirDevice) {
  // Texts are kept per device and property: asking for a second device never gives the first
  // device's text.
  startResponder(kTwoDevices);
  char ids[64];
  ASSERT_EQ(qvAPIDiscoveryFindAll(conn_, ids, sizeof ids), QV_SUCCESS);
  EXPECT_EQ(valueS("dev3001", "serveraddress"), "192.0.2.1");
  EXPECT_EQ(valueS("dev3002", "serveraddress"), "192.0.2.2");
  const char* first = nullptr;
  const char* second = nullptr;
  ASSERT_EQ(qvAPIDiscoveryGet(conn_, "dev3001", &first), QV_SUCCESS);
  ASSERT_EQ(qvAPIDiscoveryGet(conn_, "dev3002", &second), QV_SUCCESS);
  EXPECT_NE(std::string(first), std::string(second));
  EXPECT_NE(std::string(second).find("\"deviceid\": \"DEV3002\""), std::string::npos);
  // Any spelling of an id names the same kept text.
  const char* again = nullptr;
  ASSERT_EQ(qvAPIDiscoveryGet(conn_, "DEV3001", &again), QV_SUCCESS);
  // This compares pointers, not contents. The text handed out first must still stand at its place
  // after the get for the other device, as a C caller may still hold it.
  EXPECT_EQ(again, first);
}

TEST_F(DiscoveryFunctionsTest, AFailedLookupKeepsNothingAndTheNextCallAsksAgain) {
  startResponder(kTwoDevices);
  const char* text = nullptr;
  // The responder would answer for dev3002, but the get does not search: it knows only what an
  // earlier find recorded. The failure must leave no entry in the store, or the get after the
  // search would return that entry instead of the JSON.
  EXPECT_EQ(qvAPIDiscoveryGet(conn_, "dev3002", &text), QV_ERROR_DEVICE_NOT_FOUND);
  EXPECT_EQ(qvAPIDiscoveryGetValueS(conn_, "dev3002", "devicetype", &text), QV_ERROR_DEVICE_NOT_FOUND);
  char ids[64];
  ASSERT_EQ(qvAPIDiscoveryFindAll(conn_, ids, sizeof ids), QV_SUCCESS);
  ASSERT_EQ(qvAPIDiscoveryGet(conn_, "dev3002", &text), QV_SUCCESS);
  EXPECT_NE(std::string(text).find("\"devicetype\": \"CIMRA4\""), std::string::npos) << text;
  EXPECT_EQ(valueS("dev3002", "devicetype"), "CIMRA4");
}

TEST_F(DiscoveryFunctionsTest, KeptTextsStayUntilTheNextFind) {
  startResponder(kTwoDevices);
  char ids[64];
  ASSERT_EQ(qvAPIDiscoveryFindAll(conn_, ids, sizeof ids), QV_SUCCESS);
  EXPECT_EQ(valueS("dev3001", "serveraddress"), "192.0.2.1");
  // The device moves; a search updates the service's record, but the kept text stands until the
  // next qvAPIDiscoveryFind empties the store.
  start({reply({dataServer("srv", {device("dev3001", "192.0.2.9")})}, {{"on", {0}}})});
  auto moved = std::make_unique<CoreDefaultDeviceConnectivity>(settings(300));
  // The new service searches before the handle gets it, so it already knows 192.0.2.9. The old
  // address read below can then come only from the handle's store, which a change of service does
  // not empty.
  moved->findAll();
  validHandle(conn_)->useConnectivity(std::move(moved));
  EXPECT_EQ(valueS("dev3001", "serveraddress"), "192.0.2.1");
  const char* id = nullptr;
  // A host name that contains the serial finds the same device and becomes its server address. The
  // value read next is therefore neither the kept text nor the address of the last search, which
  // proves the store was emptied.
  ASSERT_EQ(qvAPIDiscoveryFind(conn_, "cimra-dev3001.lab", &id), QV_SUCCESS);
  EXPECT_EQ(valueS("dev3001", "serveraddress"), "cimra-dev3001.lab");
}

}  // namespace
}  // namespace vexal::capi
