// Help rendering over the property-tree JSON reader.
#include "session/NodeHelp.h"

#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/utilities/TextUtil.h"

namespace vexal {
namespace {

constexpr std::size_t kHelpWidth = 80;

}  // namespace

std::string renderNodeHelp(const std::string& json) {
  namespace pt = boost::property_tree;
  pt::ptree root;
  std::istringstream stream(json);
  pt::read_json(stream, root);
  if (root.empty()) return "\nNo corresponding node has been found. \n";
  std::string result;
  for (const auto& [path, node] : root) {
    result += "\n" + path + "\n";
    result += formatHelpText(node.get<std::string>("Description"), kHelpWidth, 0, "") + "\n";
    result += "Properties: " + node.get<std::string>("Properties") + "\n";
    result += "Type: " + node.get<std::string>("Type") + "\n";
    result += "Unit: " + node.get<std::string>("Unit") + "\n";
    if (const auto options = node.get_child_optional("Options")) {
      result += "Options:\n";
      for (const auto& [key, option] : *options) result += formatHelpText(option.data() + "\n", kHelpWidth, 2, key);
    }
  }
  return result;
}

}  // namespace vexal
