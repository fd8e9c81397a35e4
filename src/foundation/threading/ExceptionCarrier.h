// Bounded, closable queue that brings exceptions of runner threads to the callers' threads.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/exception_ptr.hpp>

namespace vexal::exception {

/// Thread-safe first-in-first-out queue of exceptions raised on threads that have nobody to
/// report to; the session empties it on its callers' threads. A carrier owned by a shared pointer is
/// also owned by every runnable made with it, so that it lives as long as any thread that may push.
class ExceptionCarrier : public std::enable_shared_from_this<ExceptionCarrier> {
 public:
  explicit ExceptionCarrier(std::size_t capacity);
  ExceptionCarrier(const ExceptionCarrier&) = delete;
  ExceptionCarrier& operator=(const ExceptionCarrier&) = delete;

  /// Queues the exception while open and not full; otherwise drops it, keeping the older ones.
  /// An empty pointer is ignored.
  void push(const boost::exception_ptr& exception);
  /// Takes the oldest exception; empty when none is queued.
  boost::exception_ptr pop();
  /// Whether an exception is queued.
  bool holdsAny();
  /// Takes the oldest exception and rethrows it outside the lock; returns when none is queued.
  void rethrowFirst();
  /// Empties the queue and opens it again.
  void reset();
  /// Stops taking exceptions; those already queued can still be taken.
  void close();

 private:
  const std::size_t capacity_;
  std::deque<boost::exception_ptr> queue_;
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace vexal::exception
