// Rounds produced on a second thread and consumed on the caller's: order, slot reuse, and failures of either side.
#include "foundation/threading/PipelinedRounds.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "foundation/Exceptions.h"

namespace vexal::threading {
namespace {

constexpr uint64_t kNone = UINT64_MAX;

/// Two slots filled by the producer and checked by the consumer, with what each side has begun.
struct Rounds {
  std::array<uint64_t, 2> slots{kNone, kNone};
  std::atomic<uint64_t> producedBegun{0};
  std::atomic<uint64_t> consumedBegun{0};
  std::atomic<int> producing{0};
  std::atomic<bool> onOtherThread{true};
  const std::thread::id caller = std::this_thread::get_id();

  void produce(uint64_t round) {
    ++producing;
    producedBegun = round + 1;
    if (std::this_thread::get_id() == caller) onOtherThread = false;
    slots[round % 2] = round;
    --producing;
  }

  // Lingers a little, so that a producer that does not wait for its slot would overwrite this one meanwhile.
  void consume(uint64_t round) {
    consumedBegun = round + 1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_EQ(slots[round % 2], round);
    EXPECT_LE(producedBegun.load(), round + 2) << "the producer ran more than one round ahead";
  }
};

TEST(PipelinedRounds, EveryRoundIsConsumedInOrderFromItsSlotWhileTheNextIsProduced) {
  for (const uint64_t rounds : {0u, 1u, 2u, 9u}) {
    SCOPED_TRACE(rounds);
    Rounds r;
    runPipelined(
        "test producer", rounds, [&](uint64_t round) { r.produce(round); },
        [&](uint64_t round) {
          EXPECT_EQ(r.consumedBegun.load(), round) << "rounds out of order";
          r.consume(round);
        });
    EXPECT_EQ(r.producedBegun.load(), rounds);
    EXPECT_EQ(r.consumedBegun.load(), rounds);
    EXPECT_TRUE(r.onOtherThread);
  }
}

// A failure on either side ends the other (also while it waits for a slot or a round), and the caller gets the
// failure as it was thrown once no production runs any more.
TEST(PipelinedRounds, FirstFailureOfEitherSideReachesTheCallerUnchanged) {
  struct Case {
    const char* name;
    bool producerFails;
    uint64_t failingRound;
  };
  const Case cases[] = {
      {"producer, first round", true, 0},  {"producer, later round", true, 5},
      {"producer, last round", true, 19},  {"consumer, first round (producer waits for a slot)", false, 0},
      {"consumer, later round", false, 5}, {"consumer, last round (producer has ended)", false, 19},
  };
  constexpr uint64_t kRounds = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rounds r;
    std::string caught;
    try {
      runPipelined(
          "test producer", kRounds,
          [&](uint64_t round) {
            r.produce(round);
            // An input-output failure, which a runnable's thread otherwise hands on as a device failure.
            if (c.producerFails && round == c.failingRound) VEXAL_THROW(QVIOException("producer failed"));
          },
          [&](uint64_t round) {
            r.consume(round);
            if (!c.producerFails && round == c.failingRound) VEXAL_THROW(QVAPIException("consumer failed"));
          });
      ADD_FAILURE() << "nothing thrown";
    } catch (const QVDeviceException& e) {
      caught = std::string("device: ") + e.what();
    } catch (const QVIOException& e) {
      caught = std::string("io: ") + e.what();
    } catch (const QVAPIException& e) {
      caught = std::string("api: ") + e.what();
    }
    EXPECT_EQ(caught, c.producerFails ? "io: producer failed" : "api: consumer failed");
    EXPECT_EQ(r.producing.load(), 0) << "production still runs after the caller got the failure";
    if (c.producerFails) {
      EXPECT_EQ(r.producedBegun.load(), c.failingRound + 1) << "production went on after its failure";
      EXPECT_LE(r.consumedBegun.load(), c.failingRound) << "a failed round was consumed";
    } else {
      EXPECT_LE(r.producedBegun.load(), c.failingRound + 2) << "production went on after the consumer failed";
      EXPECT_EQ(r.consumedBegun.load(), c.failingRound + 1);
    }
  }
}

}  // namespace
}  // namespace vexal::threading
