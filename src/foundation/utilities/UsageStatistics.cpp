/*
 * Builds the JSON text of one usage event. The numeric ids of feature and action are looked up in
 * two constant tables, and the names found become the innermost key and the value of a property
 * tree that is then written as JSON. The two lookups fail differently: a missing feature name is
 * logged and replaced, a missing action name ends the call before a tree is built.
 */
#include "foundation/utilities/UsageStatistics.h"

#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {
namespace {

using NameTable = std::vector<std::pair<std::int32_t, std::string_view>>;

const NameTable& featureNames() {
  // The same list expands to enumerators in the header and to rows here, so a feature added there
  // gets its id and name together.
  static const NameTable table{
#define VEXAL_USAGE_FEATURE(id, name) {id, #name},
#include "foundation/utilities/UsageFeatures.def"
#undef VEXAL_USAGE_FEATURE
  };
  return table;
}

const NameTable& actionNames() {
  static const NameTable table{{static_cast<std::int32_t>(UsageAction::open), "open"}};
  return table;
}

// The pointer refers into the table, so it stays valid because both tables are static and
// constant.
const std::string_view* lookUp(const NameTable& table, std::int32_t id) {
  for (const auto& row : table) {
    if (row.first == id) {
      return &row.second;
    }
  }
  return nullptr;
}

}  // namespace

std::string recordUsage(const std::string& device, const std::string& client, UsageObjectType object,
                        UsageAction action) {
  std::string feature = "unknown";
  if (const std::string_view* name = lookUp(featureNames(), static_cast<std::int32_t>(object))) {
    feature = *name;
  } else {
    VEXAL_LOG(error) << "Usage count name for given id not implemented.";
  }
  const std::string_view* actionName = lookUp(actionNames(), static_cast<std::int32_t>(action));
  if (!actionName) {
    VEXAL_THROW(
        QVAPIException("Usage action id " + std::to_string(static_cast<std::int32_t>(action)) + " not implemented."));
  }
  boost::property_tree::ptree tree;
  // The path is split at each dot: device "dev1" and client "a.b" nest the feature under dev1,
  // then a, then b.
  tree.put(boost::property_tree::ptree::path_type(device + "." + client + "." + feature, '.'),
           std::string(*actionName));
  std::ostringstream text;
  boost::property_tree::write_json(text, tree, true);
  return text.str();
}

}  // namespace vexal
