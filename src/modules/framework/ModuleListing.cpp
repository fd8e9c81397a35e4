// Listing a module's parameters, as paths or as JSON with their documentation.
#include <sstream>

#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/logging/Logging.h"
#include "modules/framework/CoreModuleImpl.h"
#include "modules/framework/ParameterPattern.h"
#include "nodeprops/NodeProps.h"

namespace vexal::detail {

namespace {

// Accepts ASCII letters, digits, '/', '_' and '*' only. Blanks at either end are tolerated because
// the check runs on a trimmed copy, while a blank inside the text is refused. An empty pattern
// passes, as there is no character to reject.
bool validListPattern(const std::string& pattern) {
  const std::string trimmed = boost::algorithm::trim_copy(pattern);
  for (const char c : trimmed) {
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '/' && c != '_' && c != '*') return false;
  }
  return true;
}

}  // namespace

// Matches the pattern against the bare parameter keys and puts `prefix` in front only afterwards,
// so the pattern must not contain the module's root. Names come out in the iteration order of
// `parameters_`.
std::vector<std::string> CoreModuleImpl::matchingKeys(const std::string& pattern, const std::string& prefix,
                                                      uint32_t flags) const {
  if (!validListPattern(pattern)) {
    VEXAL_LOG(warning) << "Invalid path expression in listNodes(). Returning empty node list.";
    return {};
  }
  const ParameterPattern expression(pattern, (flags & QV_LIST_NODES_RECURSIVE) != 0);
  std::vector<std::string> names;
  for (const auto& entry : parameters_.all())
    if (expression.matches(entry.first)) names.push_back(prefix + entry.first);
  return names;
}

std::vector<std::string> CoreModuleImpl::listNodes(const std::string& path, uint32_t flags) {
  // The added "/" keeps a root such as "/a/b" from claiming the path "/a/bc".
  const bool namesModule = path == parameterRoot() || path.starts_with(parameterRoot() + "/");
  // Results of a pattern search take the form the caller used: with the module root if the path
  // had it, otherwise without.
  const std::string prefix = namesModule ? parameterRoot() : std::string();
  const std::string key = path == parameterRoot() ? std::string() : parameterKey(path);
  if (key.find('*') != std::string::npos) return matchingKeys(key, prefix, flags);
  // An exact parameter name is returned as the caller spelled it, whatever the flags.
  if (findParameter(key)) return {path};
  // A path that is neither a pattern nor a parameter is treated as a branch, which is listed only
  // when the recursive flag is set.
  if ((flags & QV_LIST_NODES_RECURSIVE) != 0) return matchingKeys(key + "/*", prefix, flags);
  return {};
}

std::string CoreModuleImpl::listNodesJSON(const std::string& path, uint32_t flags) {
  namespace pt = boost::property_tree;
  const uint32_t listFlags = flags | QV_LIST_NODES_RECURSIVE | QV_LIST_NODES_ABSOLUTE | QV_LIST_NODES_LEAVESONLY;
  pt::ptree document;
  for (const std::string& entry : listNodes(path, listFlags)) {
    // Entries may carry the module root, while the parameter lookup and the property rules work on
    // the key.
    const std::string key = parameterKey(entry);
    const auto parameter = findParameter(key);
    if (!parameter) continue;
    const std::string rule = nodeProps_.resolveModulePath(key, parameterRoot());
    const pt::ptree options = nodeProps_.getOptionsPTree(rule, "");
    std::string unit = nodeProps_.getProperty(rule, "unit");
    // A unit missing from the properties is still reported: "Dependent" when `unitattr` is
    // "input", "None" in other cases.
    if (unit.empty()) unit = nodeProps_.getProperty(rule, "unitattr") == "input" ? "Dependent" : "None";
    pt::ptree node;
    // Member names may hold dots, which the tree's path syntax would split: members are appended.
    node.push_back({"Node", pt::ptree(entry)});
    node.push_back({"Description", pt::ptree(nodeProps_.getProperty(rule, "desc"))});
    node.push_back({"Properties", pt::ptree(parameter->isReadOnly() ? "Read" : "Read, Write")});
    node.push_back({"Unit", pt::ptree(unit)});
    // Documented options override the parameter's own type name, so a 64-bit integer with options
    // is listed as "Integer (enumerated)".
    node.push_back({"Type", pt::ptree(options.empty() ? parameter->typeName() : "Integer (enumerated)")});
    if (!options.empty()) node.push_back({"Options", options});
    document.push_back({entry, node});
  }
  std::ostringstream text;
  pt::write_json(text, document, true);
  return text.str();
}

}  // namespace vexal::detail
