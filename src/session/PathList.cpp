// Path-list normalisation by splitting, validating each item as a NodePath, and joining.
#include "session/PathList.h"

#include <algorithm>

#include "nodes/NodePath.h"

namespace vexal {

std::string normalizePathList(std::string_view paths) {
  std::string result;
  std::string_view::size_type begin = 0;
  for (bool first = true;; first = false) {
    const auto comma = paths.find(',', begin);
    if (!first) result += ',';
    result += NodePath(std::string(paths.substr(begin, comma - begin))).str();
    if (comma == std::string_view::npos) break;
    // A run of commas separates two items; at the end of the text it leaves one empty last item.
    begin = std::min(paths.find_first_not_of(',', comma), paths.size());
  }
  return result;
}

}  // namespace vexal
