#include "foundation/threading/PipelinedRounds.h"

#include <condition_variable>
#include <mutex>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/threading/ExceptionCarrier.h"
#include "foundation/threading/SharedMaker.h"

namespace vexal::threading {

namespace {

/// The carrier of the producer's exception; a base of the producer, so that it exists before the runnable
/// that keeps a reference to it and lives as long as the thread that may still push into it.
struct ProducerCarrier {
  exception::ExceptionCarrier carrier{1};
};

/// The producing side of a pipeline: its thread produces every round once, waiting for a free slot before
/// each, and ends; a stop, asked for by either side, ends every wait of both.
class RoundProducer final : private ProducerCarrier, public Runnable, public SharedMaker<RoundProducer> {
 public:
  /// Waits until round `round` is produced; false when production stopped before it.
  bool awaitProduced(uint64_t round) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return produced_ > round || stopped_; });
    return produced_ > round;
  }

  /// Frees the slot of the round consumed last for the round after next.
  void markConsumed() {
    {
      std::lock_guard lock(mutex_);
      ++consumed_;
    }
    changed_.notify_all();
  }

  void requestStop() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    Runnable::requestStop();
  }

  /// The exception that ended the producer's thread, if any; valid once the thread has ended.
  boost::exception_ptr takeException() { return carrier.pop(); }

  /// The producer's exceptions reach the caller unchanged.
  void translateRethrow(const boost::exception_ptr& exception) override { boost::rethrow_exception(exception); }

 protected:
  void run() override {
    for (uint64_t round = 0; round < rounds_; ++round) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return consumed_ + 2 > round || stopped_; });
        if (stopped_) return;
      }
      produce_(round);
      {
        std::lock_guard lock(mutex_);
        produced_ = round + 1;
      }
      changed_.notify_all();
    }
    requestStop();
  }

 private:
  friend class SharedMaker<RoundProducer>;
  RoundProducer(const std::string& name, uint64_t rounds, const std::function<void(uint64_t)>& produce,
                uint64_t joinTimeoutMs)
      : Runnable(name, carrier, joinTimeoutMs),
        rounds_(rounds),
        produce_(produce) {}

  const uint64_t rounds_;
  const std::function<void(uint64_t)> produce_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t produced_ = 0;
  uint64_t consumed_ = 0;
  bool stopped_ = false;
};

}  // namespace

void runPipelined(const std::string& name, uint64_t rounds, const std::function<void(uint64_t)>& produce,
                  const std::function<void(uint64_t)>& consume, uint64_t joinTimeoutMs) {
  if (rounds == 0) return;
  const auto producer = RoundProducer::make(name, rounds, produce, joinTimeoutMs);
  producer->start();
  try {
    for (uint64_t round = 0; round < rounds && producer->awaitProduced(round); ++round) {
      consume(round);
      producer->markConsumed();
    }
  } catch (...) {
    producer->requestStop();
    try {
      producer->stop();
    } catch (const JoinTimeoutException& e) {
      // The consumer's exception is the one the caller needs; the thread that did not end is only logged.
      VEXAL_LOG(error) << e.what();
    }
    throw;
  }
  producer->stop();
  if (const boost::exception_ptr exception = producer->takeException()) boost::rethrow_exception(exception);
}

}  // namespace vexal::threading
