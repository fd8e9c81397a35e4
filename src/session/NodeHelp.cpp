// Help rendering over the property-tree JSON reader.
#include "session/NodeHelp.h"

#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/utilities/TextUtil.h"

namespace vexal {
namespace {

constexpr std::size_t kHelpWidth = 80;
/// Nesting the help text reads at most. A listing nests three deep; the property-tree reader
/// descends once per level on the stack, so a server's text must not choose the depth.
constexpr std::size_t kMaxNesting = 32;

/// Throws the reader's own parse error when objects and arrays nest deeper than `kMaxNesting`,
/// before the reader sees the text.
void refuseDeepNesting(const std::string& json) {
  std::size_t depth = 0;
  std::size_t line = 1;
  bool inString = false;
  bool escaped = false;
  for (const char c : json) {
    if (c == '\n') ++line;
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxNesting)
        throw boost::property_tree::json_parser_error("nesting deeper than " + std::to_string(kMaxNesting) + " levels",
                                                      "", line);
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
}

}  // namespace

std::string renderNodeHelp(const std::string& json) {
  namespace pt = boost::property_tree;
  refuseDeepNesting(json);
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
