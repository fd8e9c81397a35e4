/*
 * Queues exceptions first in, first out under one mutex, up to a fixed capacity, for callers to
 * pop or rethrow later.
 */
#include "foundation/threading/ExceptionCarrier.h"

#include <utility>

namespace vexal::exception {

ExceptionCarrier::ExceptionCarrier(std::size_t capacity) : capacity_(capacity) {}

void ExceptionCarrier::push(const boost::exception_ptr& exception) {
  // An empty pointer would read as "nothing queued" to a caller draining with pop.
  if (!exception) {
    return;
  }
  std::lock_guard lock(mutex_);
  // When full, the newest is dropped and the earliest stay: with capacity 2, a third push is lost.
  if (!closed_ && queue_.size() < capacity_) {
    queue_.push_back(exception);
  }
}

boost::exception_ptr ExceptionCarrier::pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    return {};
  }
  boost::exception_ptr first = std::move(queue_.front());
  queue_.pop_front();
  return first;
}

bool ExceptionCarrier::holdsAny() {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

void ExceptionCarrier::rethrowFirst() {
  // pop removes the exception and releases the mutex before the throw, so the next call throws the
  // following one.
  boost::exception_ptr first = pop();
  if (first) {
    boost::rethrow_exception(first);
  }
}

void ExceptionCarrier::reset() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  closed_ = false;
}

void ExceptionCarrier::close() {
  std::lock_guard lock(mutex_);
  // Stops further pushes only; what is queued can still be popped, until reset empties and reopens
  // the queue.
  closed_ = true;
}

}  // namespace vexal::exception
