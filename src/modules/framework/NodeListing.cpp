// The nodes a subscription brings to a module's session, listed by the data server.
#include "modules/framework/NodeListing.h"

#include <utility>

#include "foundation/utilities/TextUtil.h"
#include "qvAPI.h"
#include "session/ClientSession.h"

namespace vexal::detail {

namespace {

/// The subscribed nodes below the path at every depth: a branch named without a wildcard
/// ("/dev1234/demods") lists its own branches otherwise, none of which is a node the module could take.
constexpr uint32_t kEveryLeaf = QV_LIST_NODES_ABSOLUTE | QV_LIST_NODES_SUBSCRIBEDONLY | QV_LIST_NODES_RECURSIVE;

}  // namespace

NodeListing::NodeListing(ClientSession& session, std::string listedPath)
    : session_(session),
      listedPath_(std::move(listedPath)) {}

const std::vector<std::string>& NodeListing::all() {
  if (!all_) {
    all_.emplace();
    for (const std::string& node : session_.listNodes(listedPath_, kEveryLeaf)) all_->push_back(lowerCase(node));
  }
  return *all_;
}

bool NodeListing::streams(const std::string& node) {
  if (!streamed_) streamed_ = listed(QV_LIST_NODES_STREAMINGONLY);
  return streamed_->count(node) != 0;
}

bool NodeListing::holdsVector(const std::string& node) {
  if (!withoutVectors_) withoutVectors_ = listed(QV_LIST_NODES_EXCLUDEVECTORS);
  return withoutVectors_->count(node) == 0;
}

std::unordered_set<std::string> NodeListing::listed(uint32_t flags) {
  std::unordered_set<std::string> nodes;
  for (const std::string& node : session_.listNodes(listedPath_, kEveryLeaf | flags)) nodes.insert(lowerCase(node));
  return nodes;
}

}  // namespace vexal::detail
