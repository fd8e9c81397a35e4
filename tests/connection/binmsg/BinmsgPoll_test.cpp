// Subscriptions, polling, synchronisation and faults of the binary message connection against the simulated server.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "connection/support/BlockBuilder.h"
#include "connection/support/ConnectedFixture.h"

namespace vexal {
namespace {

using test::thrownText;
using Clock = std::chrono::steady_clock;

const char* const demodPath = "/dev1234/demods/0/sample";
const std::string closedText = "Connection lost. The data server closed the connection.";
/// 60 MHz clock, 1 kSa/s: one sample every 60,000 ticks, ten per clock step.
constexpr uint64_t demodTicks = 60000;

class BinmsgPollTest : public test::ConnectedFixture {
 protected:
  void advance(int steps) { control({{"cmd", "advance"}, {"steps", steps}}); }

  /// Polls until `samples` demodulator records have arrived (bounded), checking each against the
  /// server's deterministic signal: x = 1e-3 cos(2 pi (n mod 1000) / 1000) at time stamp n * 60000.
  uint64_t pollDemodSamples(uint64_t samples, uint64_t firstIndex) {
    uint64_t received = 0;
    for (int round = 0; round < 200 && received < samples; ++round) {
      connection_.poll(*event_, 50);
      if (event_->valueType == 0) continue;
      EXPECT_EQ(event_->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
      EXPECT_STREQ(event_->path, demodPath);
      const auto* records = reinterpret_cast<const QVDemodSample*>(event_->data);
      for (uint32_t i = 0; i < event_->count; ++i, ++received) {
        const uint64_t n = firstIndex + received;
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(n % 1000) / 1000.0;
        EXPECT_EQ(records[i].timeStamp, n * demodTicks);
        EXPECT_DOUBLE_EQ(records[i].x, 1e-3 * std::cos(angle));
        EXPECT_DOUBLE_EQ(records[i].y, 1e-3 * std::sin(angle));
        EXPECT_DOUBLE_EQ(records[i].auxIn0, 0.5);
      }
    }
    return received;
  }

  std::unique_ptr<QVEvent> event_ = std::make_unique<QVEvent>();
};

TEST_F(BinmsgPollTest, PollWithoutDataReturnsNothingAfterItsTimeout) {
  event_->valueType = 99;
  event_->count = 99;
  const auto start = Clock::now();
  connection_.poll(*event_, 100);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(event_->valueType, 0u);
  EXPECT_EQ(event_->count, 0u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(95));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
}

TEST_F(BinmsgPollTest, DataArrivingDuringALongWaitEndsItAtOnce) {
  // The wait sleeps on the socket: data that comes in the middle of it must end it, not the time-out.
  connection_.subscribe(demodPath, true);
  std::thread server([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    advance(1);
  });
  const auto start = Clock::now();
  connection_.poll(*event_, 60000);
  const auto elapsed = Clock::now() - start;
  server.join();
  EXPECT_EQ(event_->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
  EXPECT_EQ(event_->count, 10u);
  EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST_F(BinmsgPollTest, RecordsLeftInPlaceStayValidAcrossRequestsUntilTheNextPoll) {
  connection_.subscribe(demodPath, true);
  uint64_t next = 1;
  for (int message = 0; message < 3; ++message) {
    advance(1);  // one message of ten samples
    uint64_t bytes = 0;
    for (int round = 0; round < 100 && event_->count == 0; ++round) bytes = connection_.pollInPlace(*event_, 50);
    ASSERT_EQ(event_->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE) << message;
    ASSERT_EQ(event_->count, 10u);
    ASSERT_EQ(bytes, 10 * sizeof(QVDemodSample));
    EXPECT_NE(event_->value, static_cast<void*>(event_->data)) << "the records were copied";
    // Requests and a sync in between receive and release buffers; the event's must not be among them.
    for (int request = 0; request < 20; ++request)
      EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev1234/demods/0/rate"), 1000.0);
    connection_.sync();
    // Records left in place keep the alignment they had in the received stream: read them as bytes.
    const auto* received = static_cast<const unsigned char*>(event_->value);
    for (uint32_t i = 0; i < event_->count; ++i, ++next) {
      QVDemodSample record;
      std::memcpy(&record, received + i * sizeof record, sizeof record);
      EXPECT_EQ(record.timeStamp, next * demodTicks) << message << " " << i;
    }
    event_->count = 0;
  }
  connection_.pollInPlace(*event_, 50);
  EXPECT_EQ(event_->count, 0u) << "a message was delivered twice";
}

TEST_F(BinmsgPollTest, SubscribedDemodulatorSamplesArriveWithTheServersValues) {
  connection_.subscribe(demodPath, true);
  advance(30);
  EXPECT_EQ(pollDemodSamples(300, 1), 300u);
  connection_.subscribe(demodPath, false);
  advance(5);
  connection_.poll(*event_, 50);
  EXPECT_EQ(event_->valueType, 0u);
}

TEST_F(BinmsgPollTest, AsyncSubscribeReturnsAtOnceAndDataFollows) {
  EXPECT_TRUE(connection_.asyncSubscribe(demodPath, true, 5));
  ASSERT_TRUE(control({{"cmd", "wait_requests"}, {"count", 1}, {"name", "asyncSubscribe"}})["matched"].as_bool());
  const auto logged = requestsNamed("asyncSubscribe");
  EXPECT_EQ(logged[0].as_object().at("ref").as_int64(), 0);
  EXPECT_EQ(logged[0].as_object().at("tag").as_int64(), 5);
  // The server answers the tagged request with an asynchronous reply carrying the tag.
  connection_.poll(*event_, 2000);
  ASSERT_EQ(event_->valueType, QV_VALUE_TYPE_ASYNC_REPLY);
  EXPECT_STREQ(event_->path, demodPath);
  QVAsyncReply reply{};
  std::memcpy(&reply, event_->data, sizeof reply);
  EXPECT_EQ(reply.tag, 5u);
  EXPECT_EQ(reply.resultCode, 0u);
  advance(2);
  EXPECT_EQ(pollDemodSamples(20, 1), 20u);
  EXPECT_TRUE(connection_.asyncSubscribe(demodPath, false, 6));
}

TEST_F(BinmsgPollTest, RepliesNobodyWaitsForAreDiscardedByPoll) {
  // A type-10 reply with reference 9, then a value delivered as poll data.
  control({{"cmd", "inject"}, {"action", "raw"}, {"hex", "0a000000100000000900000001000000"}});
  connection_.getValueAsPollData("/dev1234/demods/0/rate");
  connection_.poll(*event_, 500);
  EXPECT_EQ(event_->valueType, QV_VALUE_TYPE_DOUBLE_DATA_TS);
  EXPECT_STREQ(event_->path, "/dev1234/demods/0/rate");
  double value = 0;
  std::memcpy(&value, event_->data + 8, sizeof value);
  EXPECT_EQ(value, connection_.getDoubleData("/dev1234/demods/0/rate"));
  connection_.poll(*event_, 20);
  EXPECT_EQ(event_->valueType, 0u);
}

TEST_F(BinmsgPollTest, OverlongPathIsALengthErrorAndPollGoesOn) {
  // As if subscribed: the data of a path never asked for is dropped as it arrives.
  connection_.requestEngine().askedPaths().add("/" + std::string(255, 'a'));
  control({{"cmd", "inject"}, {"action", "malformed"}, {"kind", "long_path"}, {"ref", 0}});
  EXPECT_THROW(
      {
        for (int i = 0; i < 50; ++i) connection_.poll(*event_, 20);
      },
      ApiLengthException);
  connection_.getValueAsPollData("/dev1234/demods/0/rate");
  connection_.poll(*event_, 500);
  EXPECT_EQ(event_->valueType, QV_VALUE_TYPE_DOUBLE_DATA_TS);
}

TEST_F(BinmsgPollTest, EachEventCarriesExactlyItsOwnPath) {
  // Paths of falling length into the same event: a shorter one must not keep the tail of the one
  // before it. The longest is the longest an event holds.
  const std::vector<std::string> paths = {"/" + std::string(254, 'p'), "/dev1234/demods/0/sample/extra",
                                          "/dev1234/demods/0/rate", "/dev1234/x", "/"};
  std::string hex;
  for (const std::string& path : paths) {
    test::Bytes value;
    test::putU64(value, 7);
    for (const unsigned char byte :
         test::plainBlock(15, 0, test::nodeDataPayload(QV_VALUE_TYPE_INTEGER_DATA, 1, path, value))) {
      static const char* const digits = "0123456789abcdef";
      hex += digits[byte >> 4];
      hex += digits[byte & 15];
    }
  }
  // As if subscribed: the data of a path never asked for is dropped as it arrives.
  for (const std::string& path : paths) connection_.requestEngine().askedPaths().add(path);
  control({{"cmd", "inject"}, {"action", "raw"}, {"hex", hex}});
  for (const std::string& path : paths) {
    SCOPED_TRACE(path.size());
    connection_.poll(*event_, 2000);
    ASSERT_EQ(event_->valueType, QV_VALUE_TYPE_INTEGER_DATA);
    EXPECT_EQ(std::string(event_->path), path);
  }
}

TEST_F(BinmsgPollTest, SyncDiscardsDataThatArrivedBeforeItAndWasNotPolled) {
  connection_.subscribe(demodPath, true);
  advance(5);
  // The data must have left the server before the sync request reaches it.
  bool sent = false;
  for (int i = 0; i < 2000 && !sent; ++i) {
    const auto sessions = control({{"cmd", "sessions"}})["sessions"].as_array();
    sent = !sessions.empty() && sessions[0].as_object().at("streamMessages").as_int64() > 0;
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(sent);
  connection_.sync();
  EXPECT_EQ(requestsNamed("sync").size(), 1u);
  connection_.poll(*event_, 50);
  EXPECT_EQ(event_->valueType, 0u);
  advance(1);
  EXPECT_EQ(pollDemodSamples(10, 51), 10u);
}

TEST_F(BinmsgPollTest, DeviceCommandsSendTheirFields) {
  connection_.updateDevices();
  connection_.connectDevice("dev5678", "1GbE", "");
  connection_.disconnectDevice("dev5678");
  const auto connects = requestsNamed("connectDevice");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].as_object().at("device").as_string(), "dev5678");
  EXPECT_EQ(connects[0].as_object().at("interface").as_string(), "1GbE");
  EXPECT_EQ(requestsNamed("disconnectDevice").size(), 1u);
  EXPECT_EQ(requestsNamed("updateDevices").size(), 1u);
  connection_.echoDevice("DEV1234");
  EXPECT_EQ(requestsNamed("sync").size(), 1u);
}

TEST_F(BinmsgPollTest, ResetInTheMiddleOfPollingGivesTheClosedConnectionTextUntilReconnected) {
  connection_.subscribe(demodPath, true);
  advance(1);
  EXPECT_EQ(pollDemodSamples(10, 1), 10u);
  control({{"cmd", "inject"}, {"action", "reset"}});
  EXPECT_EQ(thrownText<QVIOConnectionResetException>([&] {
              for (int i = 0; i < 100; ++i) connection_.poll(*event_, 20);
            }),
            closedText);
  EXPECT_EQ(thrownText<QVIOConnectionResetException>([&] { connection_.poll(*event_, 20); }), closedText);
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  EXPECT_GT(connection_.getDoubleData("/dev1234/demods/0/rate"), 0.0);
}

TEST_F(BinmsgPollTest, StalledServerTimesOutAndTheLateReplyIsDiscarded) {
  BinmsgTimeouts timeouts = test::quickTimeouts();
  timeouts.replyMilliseconds = 200;
  BinmsgConnection quick(timeouts);
  quick.connect("127.0.0.1", port_, QV_API_VERSION_6);
  fault({{"type", 4}, {"action", "stall"}, {"ms", 400}});
  EXPECT_THROW(quick.getDoubleData("/dev1234/demods/0/rate"), ApiTimeoutException);
  EXPECT_TRUE(quick.isConnected());
  // The stalled reply arrives late; the next request must not take it for its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_GT(quick.getDoubleData("/dev1234/oscs/0/freq"), 0.0);
  quick.poll(*event_, 20);
  EXPECT_EQ(event_->valueType, 0u);
}

class BinmsgLegacyPollTest : public test::ConnectedFixture {
 protected:
  void SetUp() override {
    start({"--knob", "stream_interval_ms=0", "--devices", "dev1,dev2", "--api-banner", "legacy"});
    connection_.connect("127.0.0.1", port_, QV_API_VERSION_1);
  }
};

TEST_F(BinmsgLegacyPollTest, SyncEchoesATokenThroughEveryDevice) {
  ASSERT_TRUE(connection_.isArvelServer());
  const auto start = Clock::now();
  connection_.sync();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
  const auto logged = control({{"cmd", "requests"}})["requests"].as_array();
  std::vector<std::string> sequence;
  int64_t token = -1;
  for (const auto& entry : logged) {
    const auto& e = entry.as_object();
    const std::string name(e.at("name").as_string());
    sequence.push_back(name + " " + (e.contains("path") ? std::string(e.at("path").as_string()) : ""));
    if (name == "setInt") {
      if (token < 0) token = e.at("value").as_int64();
      EXPECT_EQ(e.at("value").as_int64(), token);
    }
  }
  const std::vector<std::string> expected = {"listNodes ",
                                             "subscribe /dev1/status/echoread",
                                             "setInt /dev1/status/echowrite",
                                             "subscribe /dev2/status/echoread",
                                             "setInt /dev2/status/echowrite",
                                             "unsubscribe /dev1/status/echoread",
                                             "unsubscribe /dev2/status/echoread"};
  EXPECT_EQ(sequence, expected);
  EXPECT_GE(token, 0);
  EXPECT_LE(token, 0xFFFFFFFFll);

  // The legacy end of a transaction is the same echo.
  connection_.beginTransaction();
  connection_.endTransaction();
  EXPECT_EQ(requestsNamed("setInt").size(), 4u);
  EXPECT_TRUE(requestsNamed("transaction").empty());
}

TEST_F(BinmsgLegacyPollTest, MissingEchoTimesOut) {
  BinmsgTimeouts timeouts = test::quickTimeouts();
  timeouts.echoMilliseconds = 200;
  BinmsgConnection quick(timeouts);
  quick.connect("127.0.0.1", port_, QV_API_VERSION_1);
  fault({{"type", 7}, {"action", "drop"}, {"count", -1}});
  EXPECT_THROW(quick.echoDevice("DEV1"), ApiTimeoutException);
  EXPECT_TRUE(quick.isConnected());
}

}  // namespace
}  // namespace vexal
