// "$name$" templating of node-path templates such as "/$device$/features/devtype".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexal {

/// Fills "$name$" placeholders of a template with values stored by name.
class PlaceholderMap {
 public:
  PlaceholderMap() = default;
  PlaceholderMap(const std::string& name, std::string value);

  /// Stores value under "$name$", replacing an earlier value of the same name.
  void set(const std::string& name, std::string value);

  /// Replaces every leftmost-shortest "$...$" span that is a stored key by its
  /// value; spans that are not keys stay as they are and are not searched again.
  std::string expand(const std::string& templateText) const;

 private:
  const std::string* find(std::string_view key) const;

  // Few keys per map: a list in insertion order beats a hash map here.
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace vexal
