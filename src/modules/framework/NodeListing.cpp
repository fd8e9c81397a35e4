// The nodes a subscription brings to a module's session, listed by the data server.
#include "modules/framework/NodeListing.h"

#include <utility>

#include "foundation/utilities/TextUtil.h"
#include "qvAPI.h"
#include "session/ClientSession.h"

namespace vexal::detail {

NodeListing::NodeListing(ClientSession& session, std::string listedPath)
    : session_(session),
      listedPath_(std::move(listedPath)) {}

const std::vector<std::string>& NodeListing::all() {
  if (!all_) {
    all_.emplace();
    for (const std::string& node :
         session_.listNodes(listedPath_, QV_LIST_NODES_ABSOLUTE | QV_LIST_NODES_SUBSCRIBEDONLY))
      all_->push_back(lowerCase(node));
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
  for (const std::string& node :
       session_.listNodes(listedPath_, QV_LIST_NODES_ABSOLUTE | QV_LIST_NODES_SUBSCRIBEDONLY | flags))
    nodes.insert(lowerCase(node));
  return nodes;
}

}  // namespace vexal::detail
