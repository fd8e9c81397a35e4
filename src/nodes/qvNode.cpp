/*
 * Supplies the fallback behaviour of the node base class, the step that makes room for a new
 * chunk, and the origin check for appended data. Bare values and events are refused unless a
 * subclass overrides the call. acceptOrigin runs the check, then stores the path, and remembers
 * the spelling that passed.
 */
#include "nodes/qvNode.h"

#include <limits>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/utilities/TextUtil.h"
#include "nodes/HistoryBound.h"

namespace vexal {

namespace {
[[noreturn]] void throwIllegalMixing() { VEXAL_THROW(QVException("Illegal mixing of types.")); }
}  // namespace

void qvNode::push_back(uint64_t) { throwIllegalMixing(); }
void qvNode::push_back(int64_t) { throwIllegalMixing(); }
void qvNode::push_back(double) { throwIllegalMixing(); }
void qvNode::push_back(uint8_t) { throwIllegalMixing(); }

void qvNode::appendData(const EventPayload&) { VEXAL_THROW(QVException("Cannot assign data to qvNode.")); }

double qvNode::lastValueAsDouble() const { return std::numeric_limits<double>::quiet_NaN(); }

void growHistory(qvNode& node, uint64_t historyLength) {
  // With a history length of 3 and 3 chunks, the node is asked to shrink to 2 and then grows by
  // one. Lengths 0 and 1 skip the shrinking.
  if (historyLength > 1 && node.chunkCount() >= historyLength) node.resizeChunks(historyLength - 1);
  node.growBy(1);
}

void qvNode::setPath(const std::string& path) {
  path_ = lowerCase(path);
  // An origin accepted for the former path must not bypass the check against the new one.
  acceptedOrigin_.clear();
}

void qvNode::setPath(const char* path) { setPath(std::string(path ? path : "")); }

void qvNode::checkAppendOrigin(const std::string& origin) const {
  if (path_.empty()) return;
  if (equalsIgnoringCase(origin, path_)) return;
  if (origin.empty())
    VEXAL_THROW(QVException("Attempting to append data to node '" + path_ + "' from unspecified origin."));
  VEXAL_THROW(QVException("Attempting to append data from node `" + origin + "' to node '" + path_ + "'."));
}

void qvNode::checkAppendOrigin(const char* origin) const { checkAppendOrigin(std::string(origin ? origin : "")); }

void qvNode::acceptOrigin(std::string_view origin) {
  // Same bytes as last time give the same check result and the same stored path under the same
  // locale, so only a changed spelling pays for the case conversions.
  if (!acceptedOrigin_.empty() && origin == acceptedOrigin_) return;
  std::string spelled(origin);
  checkAppendOrigin(spelled);
  setPath(spelled);
  // Must follow setPath, which clears this field.
  acceptedOrigin_ = std::move(spelled);
}

}  // namespace vexal
