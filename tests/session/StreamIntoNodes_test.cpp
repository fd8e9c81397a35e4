// A demodulator stream polled into node trees over a real socket: the records of its larger blocks are
// received straight into their node, and every poll gives what the ordinary way would.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/binmsg/BinmsgConnection.h"
#include "connection/support/DemodStreamPeer.h"
#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "session/ClientSession.h"
#include "session/StreamOnlyConnection.h"

namespace vexal {
namespace {

using test::Bytes;

const std::string path = "/dev1234/demods/0/sample";

class StreamIntoNodes : public ::testing::Test {
 protected:
  void start(std::vector<Bytes> blocks) {
    paced_ = std::make_unique<test::PacedBlocks>(std::move(blocks));
    peer_ = std::make_unique<test::LoopbackPeer>([this](int socket) { paced_->serve(socket); });
    session_ = std::make_unique<ClientSession>("127.0.0.1", peer_->port(), factory_, QV_API_VERSION_6);
    session_->connect();
    session_->subscribe(path);
  }
  /// Lets the next block go and polls until its samples are there; appends them to `samples_`.
  void next(uint32_t flags = POLL_DETECT) {
    paced_->allow();
    for (int i = 0; i < 200; ++i) {
      const CoreNodeTree tree = session_->poll(0.01, 10, flags);
      const auto found = tree.find(path);
      if (found == tree.end()) continue;
      const auto& demod = dynamic_cast<const qvData<CoreDemodSample>&>(*found->second);
      for (const auto& chunk : demod.chunks()) {
        EXPECT_FALSE(chunk->dataLoss());
        samples_.insert(samples_.end(), chunk->samples.begin(), chunk->samples.end());
      }
      return;
    }
    ADD_FAILURE() << "no samples";
  }

  test::StreamOnlyFactory factory_;
  std::unique_ptr<test::PacedBlocks> paced_;
  std::unique_ptr<test::LoopbackPeer> peer_;
  std::unique_ptr<ClientSession> session_;
  std::vector<CoreDemodSample> samples_;
};

TEST_F(StreamIntoNodes, EveryRecordOfTheStreamArrivesAsSent) {
  // Blocks of 1,000 and of 20,000 samples (more than one receive takes), 60 ticks apart throughout.
  const std::vector<uint32_t> counts = {1000, 1000, 20000, 1000, 20000, 20000, 10};
  std::vector<Bytes> blocks;
  uint64_t stamp = 60;
  for (const uint32_t count : counts) {
    blocks.push_back(test::demodBlock(path, stamp, count));
    stamp += uint64_t{60} * count;
  }
  start(blocks);
  for (size_t i = 0; i < counts.size(); ++i) next();
  ASSERT_EQ(samples_.size(), (stamp - 60) / 60);
  Bytes sent;
  for (size_t i = 0; i < blocks.size(); ++i)
    test::putBytes(sent, Bytes(blocks[i].end() - counts[i] * 64, blocks[i].end()));
  EXPECT_EQ(std::memcmp(samples_.data(), sent.data(), sent.size()), 0);
  session_->disconnect();
}

TEST_F(StreamIntoNodes, BlockWhoseCountClaimsMoreRecordsThanItHoldsFailsAsEver) {
  start({test::demodBlock(path, 60, 1000), test::demodBlock(path, 60060, 20000, 21000),
         test::demodBlock(path, 1260060, 1000)});
  next();
  paced_->allow();
  try {
    for (int i = 0; i < 200; ++i) session_->poll(0.01, 10, 0);
    ADD_FAILURE() << "no error";
  } catch (const QVException& error) {
    EXPECT_STREQ(error.what(), "Event data of 1280000 bytes is too short for the event's value count.");
  }
  // The stream goes on.
  next();
  ASSERT_EQ(samples_.size(), 2000u);
  EXPECT_EQ(samples_.back().timestamp, 1260060u + 999 * 60);
  session_->disconnect();
}

}  // namespace
}  // namespace vexal
