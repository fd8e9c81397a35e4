// The node paths whose data a connection has asked the data server for.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vexal {

/// The paths and path patterns named by the subscriptions and the gets-as-poll-data of one connection.
/// Data of a path that none of them covers was never asked for. A pattern covers a path when it names
/// the path or a branch above it, ignoring case; a "*" stands for any characters, "/" included, so that
/// whatever the server takes a pattern to mean, its data is covered. The empty pattern and "/" cover
/// every path.
class AskedPaths {
 public:
  /// `pattern` was named in a request whose data comes as node data of reference 0.
  void add(std::string_view pattern);
  bool covers(std::string_view path);
  void clear();
  /// Whether `pattern` alone covers `path`, by the rule above: what a read of the pattern may answer with.
  static bool patternCovers(std::string_view pattern, std::string_view path);

 private:
  static bool matches(std::string_view pattern, std::string_view path);
  /// Whether a pattern covers the path, asked anew.
  bool decide(std::string_view path) const;

  std::vector<std::string> patterns_;
  /// The same patterns, to tell a pattern named again by key.
  std::unordered_set<std::string> named_;
  bool everything_ = false;
  /// Decisions for the paths met last: a stream names the same few paths in every block.
  std::unordered_map<std::string, bool> decided_;
  std::string lastPath_;
  bool lastCovered_ = false;
  bool lastValid_ = false;
};

}  // namespace vexal
