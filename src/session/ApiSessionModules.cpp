// ApiSession's module registry: creation by name or factory, lookup by handle, and forwarding.
#include <atomic>
#include <cstring>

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

/// Rethrows the failure that ended the module's thread, once the thread has handed it over, when the
/// thread has ended; nothing when it runs.
void nameFailureOfAnEndedThread(exception::ExceptionCarrier& carrier, SessionModule& module) {
  if (!module.isStopped()) return;
  module.awaitFailedThread();
  carrier.rethrowFirst();
}

/// What the read gives, unless the module's thread failed meanwhile: a thread that failed before it
/// applied the settings or made the results that the read waited for leaves values from before them, and
/// the read names the failure instead.
template <class Read>
auto readUnlessFailed(exception::ExceptionCarrier& carrier, SessionModule& module, Read&& read) {
  auto value = read(module);
  nameFailureOfAnEndedThread(carrier, module);
  return value;
}

}  // namespace

uint64_t ApiSession::makeModuleFromFactory(const ModuleFactory& factory) {
  const Held<ApiSessionImpl> s = state();
  // Never an address, which a later module could take again: a handle kept after its module was
  // cleared must find nothing, in this session and in any other. Taken before the module is made,
  // whose messages name it; a module that fails to be made leaves its number unused.
  static std::atomic<uint64_t> lastHandle{0};
  const uint64_t handle = ++lastHandle;
  auto [module, usage] = factory(ModuleContext{.carrier = carrier_,
                                               .host = s->host,
                                               .port = s->port,
                                               .apiLevel = s->moduleApiLevel,
                                               .directory = std::string(),
                                               .saveBase = s->clientName,
                                               .handle = handle});
  s->modules.emplace(handle, std::move(module));
  reportUsage(usage);
  return handle;
}

std::shared_ptr<SessionModule> ApiSession::findModule(uint64_t handle) {
  carrier_.rethrowFirst();
  const Held<ApiSessionImpl> s = state();
  const auto found = s->modules.find(handle);
  if (found == s->modules.end()) VEXAL_THROW(QVException("No module found for the handle specified."));
  return found->second;
}

void ApiSession::clearModule(uint64_t handle) {
  const auto lock = lockCalls();
  const std::shared_ptr<SessionModule> module = findModule(handle);
  try {
    module->requestStop();
  } catch (...) {
    // The stop was asked for all the same (only flushing settings failed): the handle goes, and the
    // caller learns of the failure.
    state()->modules.erase(handle);
    throw;
  }
  // The module object waits for its thread as it goes.
  state()->modules.erase(handle);
}

void ApiSession::releaseModule(uint64_t handle) {
  const auto lock = lockCalls();
  if (!state_) return;
  const auto found = state_->modules.find(handle);
  if (found == state_->modules.end()) return;
  const std::shared_ptr<SessionModule> module = found->second;
  state_->modules.erase(found);
  module->requestStop();
}

void ApiSession::executeModule(uint64_t handle) {
  const std::shared_ptr<SessionModule> module = findModule(handle);
  if (module->isStopped()) {
    module->restart();
    // The restart waited for the end of a thread that failed just now: its failure is named first, and
    // the module, running again, waits for the next execute.
    carrier_.rethrowFirst();
  }
  try {
    module->execute();
  } catch (const QVException&) {
    // A thread that failed before or while the execute waited for it: its own failure says why.
    nameFailureOfAnEndedThread(carrier_, *module);
    throw;
  }
}

void ApiSession::finishModule(uint64_t handle) { findModule(handle)->finish(); }
bool ApiSession::moduleFinished(uint64_t handle) { return findModule(handle)->finished(); }
void ApiSession::triggerModule(uint64_t handle) { findModule(handle)->trigger(); }
double ApiSession::moduleProgress(uint64_t handle) { return findModule(handle)->progress(); }
void ApiSession::saveModule(uint64_t handle, const std::string& fileName) { findModule(handle)->save(fileName); }
void ApiSession::readModuleInto(uint64_t handle, CoreNodeTree& tree) {
  readUnlessFailed(carrier_, *findModule(handle), [&](SessionModule& module) {
    module.readInto(tree);
    return true;
  });
}
void ApiSession::readModule(uint64_t handle, const std::string& path) {
  readUnlessFailed(carrier_, *findModule(handle), [&](SessionModule& module) {
    module.read(path);
    return true;
  });
}

void ApiSession::selectNextModuleNode(uint64_t handle, std::string& path, QVValueType_enum& type,
                                      uint64_t& chunkCount) {
  findModule(handle)->selectNextNode(path, type, chunkCount);
}

std::pair<std::string, std::shared_ptr<qvNode>> ApiSession::getModuleCurrentNode(uint64_t handle) {
  return findModule(handle)->currentNode();
}

PointerRepository& ApiSession::getModulePointerRepository(uint64_t handle) {
  return findModule(handle)->pointerRepository();
}

CoreNodeTree ApiSession::getModuleTree(uint64_t handle, const std::string& path) {
  return readUnlessFailed(carrier_, *findModule(handle), [&](SessionModule& module) { return module.get(path); });
}
double ApiSession::getModuleDouble(uint64_t handle, const std::string& path) {
  return readUnlessFailed(carrier_, *findModule(handle), [&](SessionModule& module) { return module.getDouble(path); });
}
int64_t ApiSession::getModuleInt(uint64_t handle, const std::string& path) {
  return readUnlessFailed(carrier_, *findModule(handle), [&](SessionModule& module) { return module.getInt(path); });
}
std::string ApiSession::getModuleString(uint64_t handle, const std::string& path) {
  return readUnlessFailed(carrier_, *findModule(handle), [&](SessionModule& module) { return module.getString(path); });
}

void ApiSession::getModuleVector(uint64_t handle, const std::string& path, void* buffer, uint32_t& bufferSize,
                                 QVVectorElementType_enum& elementType, uint32_t& elementCount) {
  const CoreVectorData value =
      readUnlessFailed(carrier_, *findModule(handle), [&](SessionModule& module) { return module.getVector(path); });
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

void ApiSession::subscribeModule(uint64_t handle, const std::string& path) { findModule(handle)->subscribe(path); }
void ApiSession::unsubscribeModule(uint64_t handle, const std::string& path) { findModule(handle)->unsubscribe(path); }

std::vector<std::string> ApiSession::listModuleNodes(uint64_t handle, const std::string& path, uint32_t flags) {
  return findModule(handle)->listNodes(path, flags);
}

std::string ApiSession::listModuleNodesJSON(uint64_t handle, const std::string& path, uint32_t flags) {
  return findModule(handle)->listNodesJSON(path, flags);
}

std::string ApiSession::moduleHelp(uint64_t handle, const std::string& path) {
  return renderNodeHelp(findModule(handle)->listNodesJSON(path, 0));
}

std::shared_ptr<SessionModule> ApiSession::moduleToSet(uint64_t handle, const std::string& path) {
  const auto lock = lockCalls();
  if (state_) {
    const auto found = state_->modules.find(handle);
    if (found != state_->modules.end()) return found->second;
  }
  VEXAL_THROW(QVException("Illegal module handle encountered in attempt to set parameter '" + path + "'."));
}

void ApiSession::setModuleDouble(uint64_t handle, const std::string& path, double value) {
  moduleToSet(handle, path)->setDouble(path, value);
  carrier_.rethrowFirst();
}

void ApiSession::setModuleInt(uint64_t handle, const std::string& path, int64_t value) {
  moduleToSet(handle, path)->setInt(path, value);
  carrier_.rethrowFirst();
}

void ApiSession::setModuleString(uint64_t handle, const std::string& path, const std::string& value) {
  moduleToSet(handle, path)->setString(path, value);
  carrier_.rethrowFirst();
}

void ApiSession::setModuleComplex(uint64_t handle, const std::string& path, const std::complex<double>& value) {
  moduleToSet(handle, path)->setComplex(path, value);
  carrier_.rethrowFirst();
}

void ApiSession::setModuleVector(uint64_t handle, const std::string& path, const void* data,
                                 QVVectorElementType_enum elementType, uint64_t count) {
  CoreVectorData value;
  SetVectorDispatcher(value, data, count)(elementType);
  moduleToSet(handle, path)->setVector(path, value);
  carrier_.rethrowFirst();
}

}  // namespace vexal
