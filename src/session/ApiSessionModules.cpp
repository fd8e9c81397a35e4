// ApiSession's module registry: creation by name or factory, lookup by handle, and forwarding.
#include <atomic>
#include <cstring>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/utilities/VectorElementType.h"
#include "nodes/records/CoreVectorData.h"
#include "session/ApiSession.h"
#include "session/ApiSessionImpl.h"
#include "session/ClientName.h"
#include "session/ModuleContext.h"
#include "session/NodeHelp.h"

namespace vexal {

namespace {

/// Copies `count` elements of the caller into a vector value of their element type (text bytes become
/// unsigned bytes); an unknown element type is refused.
class SetVectorDispatcher {
 public:
  SetVectorDispatcher(CoreVectorData& target, const void* data, uint64_t count)
      : target_(target),
        data_(data),
        count_(count) {}

  void operator()(QVVectorElementType_enum type) {
    const std::size_t elementSize = elementTypeSizeChecked(type);
    std::vector<uint8_t> bytes(count_ * elementSize);
    if (!bytes.empty()) std::memcpy(bytes.data(), data_, bytes.size());
    CoreVectorData value(bytes);
    value.elementType = type == QV_VECTOR_ELEMENT_TYPE_ASCIIZ ? QV_VECTOR_ELEMENT_TYPE_UINT8 : type;
    target_ = value;
  }

 private:
  CoreVectorData& target_;
  const void* data_;
  uint64_t count_;
};

constexpr std::size_t kFailureCapacity = 1024;

/// Rethrows the failure that ended the module's thread, once the thread has handed it over, when the
/// thread has ended; nothing when it runs.
void nameFailureOfAnEndedThread(RegisteredModule& entry) {
  if (!entry.module->isStopped()) return;
  entry.module->awaitFailedThread();
  entry.failures->rethrowFirst();
}

/// What the read gives, unless the module's thread failed meanwhile: a thread that failed before it
/// applied the settings or made the results that the read waited for leaves values from before them, and
/// the read names the failure instead.
template <class Read>
auto readUnlessFailed(RegisteredModule& entry, Read&& read) {
  auto value = read(*entry.module);
  nameFailureOfAnEndedThread(entry);
  return value;
}

/// Rethrows `first`, with the text of `second` added when both failed (a clear that meets the loss of the
/// module's connection and a save that failed before it names both), else whichever failed.
void rethrowBoth(const std::exception_ptr& first, const std::exception_ptr& second) {
  if (!first || !second) {
    if (first) std::rethrow_exception(first);
    if (second) std::rethrow_exception(second);
    return;
  }
  std::string also;
  try {
    std::rethrow_exception(second);
  } catch (const std::exception& e) {
    also = e.what();
  } catch (...) {
    also = "An unknown failure.";
  }
  try {
    std::rethrow_exception(first);
  } catch (QVException& e) {
    e.appendToMessage(" Also: " + also);
    throw;
  }
}

/// A setter's order: the value is set, then the oldest failure the module carries is rethrown.
template <class Set>
void setThenNameFailure(RegisteredModule& entry, Set&& set) {
  set(*entry.module);
  entry.failures->rethrowFirst();
}

}  // namespace

uint64_t ApiSession::makeModuleFromFactory(const ModuleFactory& factory) {
  const Held<ApiSessionImpl> s = state();
  // A connection whose opening was refused (a data server too old) is no connection: node calls say so,
  // and a module would reach the same data server.
  if (!s->openingDone) VEXAL_THROW(ApiConnectionException());
  // Never an address, which a later module could take again: a handle kept after its module was
  // cleared must find nothing, in this session and in any other. Taken before the module is made,
  // whose messages name it; a module that fails to be made leaves its number unused.
  static std::atomic<uint64_t> lastHandle{0};
  const uint64_t handle = ++lastHandle;
  auto entry = std::make_shared<RegisteredModule>(kFailureCapacity);
  auto [module, usage] = factory(ModuleContext{.carrier = *entry->failures,
                                               .host = s->host,
                                               .port = s->port,
                                               .apiLevel = s->moduleApiLevel,
                                               .directory = std::string(),
                                               .saveBase = s->clientName,
                                               .handle = handle});
  entry->module = std::move(module);
  s->modules.emplace(handle, std::move(entry));
  reportUsage(usage);
  return handle;
}

std::shared_ptr<RegisteredModule> ApiSession::findModule(uint64_t handle) {
  std::shared_ptr<RegisteredModule> entry;
  {
    const Held<ApiSessionImpl> s = state();
    const auto found = s->modules.find(handle);
    if (found == s->modules.end()) VEXAL_THROW(QVException("No module found for the handle specified."));
    entry = found->second;
  }
  entry->failures->rethrowFirst();
  return entry;
}

void ApiSession::clearModule(uint64_t handle) {
  std::shared_ptr<RegisteredModule> entry;
  // The session's turn is held only to take the module out of the registry: ending it waits for its
  // threads and saves, and other callers of the session go on meanwhile.
  {
    const Held<ApiSessionImpl> s = state();
    const auto found = s->modules.find(handle);
    if (found == s->modules.end()) VEXAL_THROW(QVException("No module found for the handle specified."));
    entry = found->second;
    // Forgotten before anything can fail: a clear that reports a failure has ended the module all the same.
    s->modules.erase(found);
  }
  // The failure the module's threads had handed over before the clear is the caller's, named after the
  // module has ended; one a thread hands over while it is made to end goes with the module.
  std::exception_ptr carried;
  try {
    entry->failures->rethrowFirst();
  } catch (...) {
    carried = std::current_exception();
  }
  std::exception_ptr ending;
  try {
    entry->module->end();
  } catch (...) {
    ending = std::current_exception();
  }
  rethrowBoth(carried, ending);
}

void ApiSession::releaseModule(uint64_t handle) {
  std::shared_ptr<RegisteredModule> entry;
  {
    const auto lock = lockCalls();
    if (!state_) return;
    const auto found = state_->modules.find(handle);
    if (found == state_->modules.end()) return;
    entry = std::move(found->second);
    state_->modules.erase(found);
  }
  // Outside the session's turn: the module waits for its threads as it goes, unless a caller still
  // uses it, whose call then lets it go.
  entry->module->requestStop();
}

void ApiSession::executeModule(uint64_t handle) {
  const std::shared_ptr<RegisteredModule> entry = findModule(handle);
  SessionModule& module = *entry->module;
  if (module.isStopped()) {
    module.restart();
    // The restart waited for the end of a thread that failed just now: its failure is named first, and
    // the module, running again, waits for the next execute.
    entry->failures->rethrowFirst();
  }
  try {
    module.execute();
  } catch (const QVException&) {
    // A thread that failed before or while the execute waited for it: its own failure says why.
    nameFailureOfAnEndedThread(*entry);
    throw;
  }
}

void ApiSession::finishModule(uint64_t handle) { findModule(handle)->module->finish(); }
bool ApiSession::moduleFinished(uint64_t handle) { return findModule(handle)->module->finished(); }
void ApiSession::triggerModule(uint64_t handle) { findModule(handle)->module->trigger(); }
double ApiSession::moduleProgress(uint64_t handle) { return findModule(handle)->module->progress(); }
void ApiSession::saveModule(uint64_t handle, const std::string& fileName) {
  findModule(handle)->module->save(fileName);
}
void ApiSession::readModuleInto(uint64_t handle, CoreNodeTree& tree) {
  readUnlessFailed(*findModule(handle), [&](SessionModule& module) {
    module.readInto(tree);
    return true;
  });
}
void ApiSession::readModule(uint64_t handle, const std::string& path) {
  readUnlessFailed(*findModule(handle), [&](SessionModule& module) {
    module.read(path);
    return true;
  });
}

void ApiSession::selectNextModuleNode(uint64_t handle, std::string& path, QVValueType_enum& type,
                                      uint64_t& chunkCount) {
  findModule(handle)->module->selectNextNode(path, type, chunkCount);
}

std::pair<std::string, std::shared_ptr<qvNode>> ApiSession::getModuleCurrentNode(uint64_t handle) {
  return findModule(handle)->module->currentNode();
}

PointerRepository& ApiSession::getModulePointerRepository(uint64_t handle) {
  return findModule(handle)->module->pointerRepository();
}

CoreNodeTree ApiSession::getModuleTree(uint64_t handle, const std::string& path) {
  return readUnlessFailed(*findModule(handle), [&](SessionModule& module) { return module.get(path); });
}
double ApiSession::getModuleDouble(uint64_t handle, const std::string& path) {
  return readUnlessFailed(*findModule(handle), [&](SessionModule& module) { return module.getDouble(path); });
}
int64_t ApiSession::getModuleInt(uint64_t handle, const std::string& path) {
  return readUnlessFailed(*findModule(handle), [&](SessionModule& module) { return module.getInt(path); });
}
std::string ApiSession::getModuleString(uint64_t handle, const std::string& path) {
  return readUnlessFailed(*findModule(handle), [&](SessionModule& module) { return module.getString(path); });
}
std::shared_ptr<const std::string> ApiSession::getModuleSharedString(uint64_t handle, const std::string& path) {
  return readUnlessFailed(*findModule(handle), [&](SessionModule& module) { return module.getSharedString(path); });
}

void ApiSession::getModuleVector(uint64_t handle, const std::string& path, void* buffer, uint32_t& bufferSize,
                                 QVVectorElementType_enum& elementType, uint32_t& elementCount) {
  const CoreVectorData value =
      readUnlessFailed(*findModule(handle), [&](SessionModule& module) { return module.getVector(path); });
  elementType = static_cast<QVVectorElementType_enum>(value.elementType);
  const std::size_t bytes = value.data()->size();
  if (bytes > bufferSize) {
    bufferSize = bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
    elementCount = 0;
    VEXAL_THROW(ApiLengthException());
  }
  const uint64_t count = value.elementCount();
  elementCount = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
  if (bytes != 0) std::memcpy(buffer, value.data()->data(), bytes);
}

void ApiSession::subscribeModule(uint64_t handle, const std::string& path) {
  findModule(handle)->module->subscribe(path);
}
void ApiSession::unsubscribeModule(uint64_t handle, const std::string& path) {
  findModule(handle)->module->unsubscribe(path);
}

std::vector<std::string> ApiSession::listModuleNodes(uint64_t handle, const std::string& path, uint32_t flags) {
  return findModule(handle)->module->listNodes(path, flags);
}

std::string ApiSession::listModuleNodesJSON(uint64_t handle, const std::string& path, uint32_t flags) {
  return findModule(handle)->module->listNodesJSON(path, flags);
}

std::string ApiSession::moduleHelp(uint64_t handle, const std::string& path) {
  return renderNodeHelp(findModule(handle)->module->listNodesJSON(path, 0));
}

std::shared_ptr<RegisteredModule> ApiSession::moduleToSet(uint64_t handle, const std::string& path) {
  const auto lock = lockCalls();
  if (state_) {
    const auto found = state_->modules.find(handle);
    if (found != state_->modules.end()) return found->second;
  }
  VEXAL_THROW(QVException("Illegal module handle encountered in attempt to set parameter '" + path + "'."));
}

void ApiSession::setModuleDouble(uint64_t handle, const std::string& path, double value) {
  setThenNameFailure(*moduleToSet(handle, path), [&](SessionModule& module) { module.setDouble(path, value); });
}

void ApiSession::setModuleInt(uint64_t handle, const std::string& path, int64_t value) {
  setThenNameFailure(*moduleToSet(handle, path), [&](SessionModule& module) { module.setInt(path, value); });
}

void ApiSession::setModuleString(uint64_t handle, const std::string& path, std::string value) {
  setThenNameFailure(*moduleToSet(handle, path),
                     [&](SessionModule& module) { module.setString(path, std::move(value)); });
}

void ApiSession::setModuleComplex(uint64_t handle, const std::string& path, const std::complex<double>& value) {
  setThenNameFailure(*moduleToSet(handle, path), [&](SessionModule& module) { module.setComplex(path, value); });
}

void ApiSession::setModuleVector(uint64_t handle, const std::string& path, const void* data,
                                 QVVectorElementType_enum elementType, uint64_t count) {
  CoreVectorData value;
  SetVectorDispatcher(value, data, count)(elementType);
  setThenNameFailure(*moduleToSet(handle, path), [&](SessionModule& module) { module.setVector(path, value); });
}

}  // namespace vexal
