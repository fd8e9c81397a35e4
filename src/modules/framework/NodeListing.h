// The nodes a subscription brings to a module's session, and what kind of node each is.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vexal {

class ClientSession;

namespace detail {

/// The nodes of the module's session that one subscription path covers, in lower case, and which of them
/// the data server streams or hold vectors, each asked of the data server only when first needed.
class NodeListing {
 public:
  /// The path as the data server lists it (a normalised path list).
  NodeListing(ClientSession& session, std::string listedPath);

  /// Every subscribed node the path covers.
  const std::vector<std::string>& all();
  /// Whether the data server streams the node: it sends its data on its own (samples, waves, results),
  /// where a setting sends only its changes.
  bool streams(const std::string& node);
  /// Whether the node holds a vector.
  bool holdsVector(const std::string& node);

 private:
  std::unordered_set<std::string> listed(uint32_t flags);

  ClientSession& session_;
  const std::string listedPath_;
  std::optional<std::vector<std::string>> all_;
  std::optional<std::unordered_set<std::string>> streamed_;
  std::optional<std::unordered_set<std::string>> withoutVectors_;
};

}  // namespace detail
}  // namespace vexal
