// Vector values that a lying data server begins and never finishes, through a session's polls: what they
// hold counts in the bound of what the connection keeps, and their memory goes back when they end.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "connection/binmsg/BinmsgConnection.h"
#include "nodes/qvData.h"
#include "nodes/tree/CoreNodeTree.h"
#include "session/ClientSession.h"
#include "support/LogCapture.h"
#include "support/SimServerFixture.h"

namespace vexal {
namespace {

/// The bound of what the connections of these tests keep: a lie of several times it stays cheap to send.
constexpr uint64_t kBound = uint64_t{64} << 20;
constexpr uint64_t kMiB = uint64_t{1} << 20;

class BoundedConnections : public ClientConnectionFactory {
 public:
  std::unique_ptr<ClientConnection> create() const override {
    BinmsgTimeouts timeouts;
    timeouts.pendingDataBytes = kBound;
    return std::make_unique<BinmsgConnection>(timeouts);
  }
};

/// A field of /proc/self/status, in bytes.
uint64_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

/// Resets the process's peak of resident memory to what it holds now; false where the system cannot.
bool resetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

class OpenVectorValues : public test::SimServerFixture {
 protected:
  void SetUp() override {
    start({"--knob", "stream_interval_ms=0"});
    control({{"cmd", "add"},
             {"path", "/dev1234/t/x"},
             {"kind", "vector"},
             {"value", {{"elementType", 0}, {"vector", {1}}}}});
    session_ = std::make_unique<ClientSession>("127.0.0.1", port_, factory_, QV_API_VERSION_6);
    session_->connect();
    session_->subscribe(NodePath("/dev1234/t/*"));
  }
  void TearDown() override {
    session_.reset();
    SimServerFixture::TearDown();
  }

  /// Polls until the server has sent everything it was told to, then ends the values still open with the
  /// answer of a get as event of their paths, and polls until `wanted` values have come and a poll brings
  /// nothing more. The flags of every vector value that came of the lying paths, by the number of values
  /// with them.
  std::map<unsigned, uint64_t> pollUntilSent(uint64_t wanted) {
    std::map<unsigned, uint64_t> flags;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool ending = false;
    for (;;) {
      const bool sent = control({{"cmd", "sessions"}})["sessions"].as_array()[0].as_object()["floods"].as_int64() == 0;
      if (sent && !ending) {
        session_->asyncGetAsEvent(NodePath("/dev1234/t/*"), 7);
        ending = true;
      }
      CoreNodeTree tree = session_->poll(0.05, 20, POLL_DETECT);
      uint64_t came = 0;
      for (const auto& [path, node] : tree) {
        if (path.rfind("/dev1234/t/v", 0) != 0) continue;
        const auto* values = dynamic_cast<const qvData<CoreVectorData>*>(node.get());
        EXPECT_NE(values, nullptr) << path;
        if (values != nullptr)
          for (const auto& chunk : values->chunks())
            for (const CoreVectorData& value : chunk->samples) {
              ++flags[value.flags];
              ++came;
            }
      }
      uint64_t total = 0;
      for (const auto& [flag, count] : flags) total += count;
      if ((ending && total >= wanted && came == 0) || std::chrono::steady_clock::now() > limit) return flags;
    }
  }

  BoundedConnections factory_;
  std::unique_ptr<ClientSession> session_;
};

struct Lie {
  const char* name;
  boost::json::object frames;
  uint64_t failedValues;
};

// Half a gigabyte of first frames of vectors of 1 MiB on 8,192 distinct paths, and one vector of 1 GiB whose
// frames stop at half of it: eight times the bound. The values end as failed ones once what they hold and
// what the connection holds reach the bound, which the process's memory never passes by much, and the
// memory they held goes back. A vector larger than the bound is refused at its first frame.
TEST_F(OpenVectorValues, WhatTheyHoldStaysInTheBoundAndGoesBackWhenTheyEnd) {
  const Lie lies[] = {
      {"first frames on many paths", {{"paths", 8192}, {"frames", 1}, {"total", 1 << 20}}, 8192},
      {"a vector that never ends", {{"frames", 8192}, {"total", uint64_t{1} << 30}}, 1},
      {"a vector larger than the bound", {{"frames", 8192}, {"total", 4294967295u}}, 1},
  };
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.name);
    test::LogCapture log;
    const uint64_t before = statusBytes("VmRSS");
    const bool peaks = resetPeakMemory();
    boost::json::object inject = lie.frames;
    inject["cmd"] = "inject";
    inject["action"] = "vector_frames";
    inject["path"] = "/dev1234/t/v";
    control(inject);
    const auto flags = pollUntilSent(lie.failedValues);
    EXPECT_EQ(flags, (std::map<unsigned, uint64_t>{{2, lie.failedValues}}));
    if (peaks) EXPECT_LT(statusBytes("VmHWM"), before + 3 * kBound) << "held at the peak";
    EXPECT_LT(statusBytes("VmRSS"), before + 32 * kMiB) << "held once they ended";
  }
}

}  // namespace
}  // namespace vexal
