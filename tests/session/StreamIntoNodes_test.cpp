// A demodulator stream polled into node trees over a real socket: the records of its larger blocks are
// received straight into their node, and every poll gives what the ordinary way would.
#include <gtest/gtest.h>

#include <cstddef>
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

/// Blocks of the stream with `counts` samples each, 60 ticks apart throughout.
std::vector<Bytes> streamOf(const std::vector<uint32_t>& counts) {
  std::vector<Bytes> blocks;
  uint64_t stamp = 60;
  for (const uint32_t count : counts) {
    blocks.push_back(test::demodBlock(path, stamp, count));
    stamp += uint64_t{60} * count;
  }
  return blocks;
}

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
      lastPollCounts_.push_back(demod.lastPollSamples());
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
  // What each poll's node knew of the samples its stream brought into the poll before.
  std::vector<uint64_t> lastPollCounts_;
};

TEST_F(StreamIntoNodes, EveryRecordOfTheStreamArrivesAsSent) {
  // Blocks of 1,000 and of 20,000 samples (more than one receive takes), 60 ticks apart throughout.
  const std::vector<uint32_t> counts = {1000, 1000, 20000, 1000, 20000, 20000, 10};
  const std::vector<Bytes> blocks = streamOf(counts);
  start(blocks);
  for (size_t i = 0; i < counts.size(); ++i) next();
  uint64_t total = 0;
  for (const uint32_t count : counts) total += count;
  ASSERT_EQ(samples_.size(), total);
  Bytes sent;
  for (size_t i = 0; i < blocks.size(); ++i)
    test::putBytes(sent, Bytes(blocks[i].end() - counts[i] * 64, blocks[i].end()));
  EXPECT_EQ(std::memcmp(samples_.data(), sent.data(), sent.size()), 0);
  session_->disconnect();
}

TEST_F(StreamIntoNodes, EachPollsNodeKnowsWhatItsStreamBroughtIntoThePollBefore) {
  // A stream that drains a backlog sizes its storage from that count: it must be the last poll's. Each
  // block fits one receive, so that no poll can end in it.
  const std::vector<uint32_t> counts = {1000, 800, 500, 300};
  const std::vector<Bytes> blocks = streamOf(counts);
  start(blocks);
  for (size_t i = 0; i < counts.size(); ++i) next();
  EXPECT_EQ(lastPollCounts_, (std::vector<uint64_t>{0, 1000, 800, 500}));
  session_->disconnect();
}

TEST_F(StreamIntoNodes, MessageOutlivingItsPollsArrivesWholeAndInOrderWhereverAPollEndsInIt) {
  // Each block comes in two pieces, the second only once the polls have taken what the first brought:
  // those polls end while the block's records are arriving, at every record boundary of the block and
  // in the middle of every record. The records a poll received into its node stay there, up to the
  // last whole one but two; the rest of the block goes to the next polls' nodes.
  constexpr uint32_t count = 100;
  constexpr size_t record = 64;
  const size_t recordsAt = 12 + 8 + path.size();
  std::vector<Bytes> pieces = {test::demodBlock(path, 60, 1000)};
  std::vector<size_t> cuts;
  uint64_t stamp = 60 + 60 * 1000;
  for (size_t cut = 0; cut <= count * record; cut += record / 2) {
    const Bytes block = test::demodBlock(path, stamp, count);
    pieces.emplace_back(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(recordsAt + cut));
    pieces.emplace_back(block.begin() + static_cast<std::ptrdiff_t>(recordsAt + cut), block.end());
    cuts.push_back(cut);
    stamp += uint64_t{60} * count;
  }
  start(pieces);
  next();
  const auto pollUntil = [this](size_t samples, int polls) {
    for (int i = 0; i < polls && samples_.size() < samples; ++i) {
      const CoreNodeTree tree = session_->poll(0.002, 2, POLL_DETECT);
      if (const auto found = tree.find(path); found != tree.end())
        for (const auto& chunk : dynamic_cast<const qvData<CoreDemodSample>&>(*found->second).chunks()) {
          EXPECT_FALSE(chunk->dataLoss());
          samples_.insert(samples_.end(), chunk->samples.begin(), chunk->samples.end());
        }
    }
  };
  for (const size_t cut : cuts) {
    SCOPED_TRACE(cut);
    const size_t before = samples_.size();
    paced_->allow();
    // The stream's heads are received alone, so the records of every block go to rooms: the first
    // polls have all whole records but two, or the whole block.
    const size_t whole = cut / record;
    const size_t early = whole == count ? count : whole > 2 ? whole - 2 : 0;
    // Where nothing can come before the rest, a few polls end while the first piece is there.
    if (early > 0)
      pollUntil(before + early, 200);
    else
      pollUntil(before + 1, 3);
    ASSERT_EQ(samples_.size(), before + early);
    paced_->allow();
    pollUntil(before + count, 200);
    ASSERT_EQ(samples_.size(), before + count);
  }
  ASSERT_EQ(samples_.size(), (stamp - 60) / 60);
  Bytes sent(pieces[0].end() - 1000 * record, pieces[0].end());
  for (size_t i = 1; i < pieces.size(); ++i)
    test::putBytes(sent,
                   Bytes(pieces[i].begin() + static_cast<std::ptrdiff_t>(i % 2 == 1 ? recordsAt : 0), pieces[i].end()));
  ASSERT_EQ(sent.size(), samples_.size() * record);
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
