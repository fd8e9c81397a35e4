// Forwarding of API calls to a module implementation under the module object's mutex.
#include "modules/framework/CoreModule.h"

#include <exception>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "modules/framework/CoreModuleImpl.h"

namespace vexal {

CoreModule::CoreModule(std::shared_ptr<detail::CoreModuleImpl> impl) : impl_(std::move(impl)) {
  try {
    impl_->start();
  } catch (...) {
    // Nothing of a module that could not start may stay behind; the caller learns why.
    impl_.reset();
    throw;
  }
}

CoreModule::~CoreModule() {
  if (ended_) return;
  try {
    impl_->requestStop();
  } catch (const std::exception& e) {
    VEXAL_LOG(debug) << "Stopping the " << impl_->moduleName() << " module: " << e.what();
  }
  try {
    impl_->stop();
  } catch (const std::exception& e) {
    VEXAL_LOG(error) << e.what();
  }
}

void CoreModule::end() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::exception_ptr failure;
  try {
    impl_->requestStop();
  } catch (...) {
    // The stop was asked for all the same (only flushing settings failed); the caller learns why below.
    failure = std::current_exception();
  }
  try {
    // Waits for the module thread and for its saver, which writes the saves asked for before it ends.
    impl_->stop();
  } catch (const std::exception& e) {
    VEXAL_LOG(error) << e.what();
  }
  ended_ = true;
  // Whatever the saver met is kept by now, whichever thread settled it last: the clear reports it every
  // time, not only when the save failed before the clear began.
  if (!failure) failure = impl_->takePendingException();
  if (failure) std::rethrow_exception(failure);
}

#define VEXAL_LOCKED(...)                                                                                              \
  const std::lock_guard<std::mutex> lock(mutex_);                                                                      \
  return impl_->__VA_ARGS__

void CoreModule::execute() { VEXAL_LOCKED(execute()); }
void CoreModule::finish() { VEXAL_LOCKED(finish()); }
bool CoreModule::finished() { VEXAL_LOCKED(finished()); }
double CoreModule::progress() { VEXAL_LOCKED(progress()); }
void CoreModule::trigger() { VEXAL_LOCKED(trigger()); }
void CoreModule::save(const std::string& fileName) { VEXAL_LOCKED(save(fileName)); }
void CoreModule::requestStop() { VEXAL_LOCKED(requestStop()); }
bool CoreModule::isStopped() { VEXAL_LOCKED(isStopped()); }
void CoreModule::restart() { VEXAL_LOCKED(restart()); }
void CoreModule::awaitFailedThread() { VEXAL_LOCKED(awaitFailedThread()); }

CoreNodeTree CoreModule::get(const std::string& path) { VEXAL_LOCKED(get(path)); }
double CoreModule::getDouble(const std::string& path) { VEXAL_LOCKED(getDouble(path)); }
int64_t CoreModule::getInt(const std::string& path) { VEXAL_LOCKED(getInt(path)); }
std::string CoreModule::getString(const std::string& path) { VEXAL_LOCKED(getString(path)); }
std::shared_ptr<const std::string> CoreModule::getSharedString(const std::string& path) {
  VEXAL_LOCKED(getSharedString(path));
}
CoreVectorData CoreModule::getVector(const std::string& path) { VEXAL_LOCKED(getVector(path)); }
void CoreModule::setDouble(const std::string& path, double value) { VEXAL_LOCKED(set(path, value)); }
void CoreModule::setInt(const std::string& path, int64_t value) { VEXAL_LOCKED(set(path, value)); }
void CoreModule::setString(const std::string& path, std::string value) { VEXAL_LOCKED(set(path, std::move(value))); }
void CoreModule::setComplex(const std::string& path, const std::complex<double>& value) {
  VEXAL_LOCKED(set(path, value));
}
void CoreModule::setVector(const std::string& path, const CoreVectorData& value) { VEXAL_LOCKED(set(path, value)); }
std::vector<std::string> CoreModule::listNodes(const std::string& path, uint32_t flags) {
  VEXAL_LOCKED(listNodes(path, flags));
}
std::string CoreModule::listNodesJSON(const std::string& path, uint32_t flags) {
  VEXAL_LOCKED(listNodesJSON(path, flags));
}

void CoreModule::subscribe(const std::string& path) { VEXAL_LOCKED(subscribe(path)); }
void CoreModule::unsubscribe(const std::string& path) { VEXAL_LOCKED(unsubscribe(path)); }
void CoreModule::read(const std::string& path) { VEXAL_LOCKED(read(path)); }
void CoreModule::readInto(CoreNodeTree& tree) { VEXAL_LOCKED(readInto(tree)); }
void CoreModule::selectNextNode(std::string& path, QVValueType_enum& type, uint64_t& chunkCount) {
  VEXAL_LOCKED(selectNextNode(path, type, chunkCount));
}
std::pair<std::string, std::shared_ptr<qvNode>> CoreModule::currentNode() { VEXAL_LOCKED(currentNode()); }
PointerRepository& CoreModule::pointerRepository() { VEXAL_LOCKED(pointerRepository()); }

#undef VEXAL_LOCKED

}  // namespace vexal
