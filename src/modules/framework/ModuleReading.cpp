// Reading a module: its results and changed parameters, into the caller's tree or a snapshot walked node by node.
#include "foundation/Exceptions.h"
#include "modules/framework/CoreModuleImpl.h"
#include "modules/framework/CoreNodeTypeVisitor.h"

namespace vexal::detail {

void CoreModuleImpl::appendChangedParameters(CoreNodeTree& tree) {
  const std::lock_guard<std::mutex> lock(parameters_.mutex());
  for (const auto& entry : parameters_.all()) entry.second->appendIfChanged(tree);
}

void CoreModuleImpl::read(const std::string& path) {
  if (!path.empty()) {
    resultTree_ = get(path);
  } else {
    rethrowPendingException();
    const CallerWait call = callerWait("read");
    flushSets(call);
    readDeadline_ = call.deadline;
    // A snapshot of this read only: what an earlier read left must not be walked again.
    readState_ = ReadState::nothingRead;
    resultTree_.clear();
    readSpecifics(resultTree_);
    appendChangedParameters(resultTree_);
  }
  readState_ = ReadState::read;
}

void CoreModuleImpl::readInto(CoreNodeTree& tree) {
  rethrowPendingException();
  const CallerWait call = callerWait("read");
  flushSets(call);
  readDeadline_ = call.deadline;
  readSpecifics(tree);
  appendChangedParameters(tree);
}

void CoreModuleImpl::selectNextNode(std::string& path, QVValueType_enum& type, uint64_t& chunkCount) {
  if (readState_ == ReadState::read) {
    readState_ = ReadState::walking;
    readCursor_ = resultTree_.begin();
  } else if (readState_ == ReadState::walking && readCursor_ != resultTree_.end()) {
    ++readCursor_;
  } else {
    VEXAL_THROW(ApiNotFoundException(path));
  }
  if (readCursor_ == resultTree_.end()) VEXAL_THROW(ApiNotFoundException(path));
  path = readCursor_->first;
  type = CoreNodeTypeVisitor::of(*readCursor_->second);
  chunkCount = readCursor_->second->chunkCount();
}

std::pair<std::string, std::shared_ptr<qvNode>> CoreModuleImpl::currentNode() {
  if (readState_ == ReadState::walking && readCursor_ != resultTree_.end()) return *readCursor_;
  VEXAL_THROW(ApiNotFoundException(""));
}

}  // namespace vexal::detail
