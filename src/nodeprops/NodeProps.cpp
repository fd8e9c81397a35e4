/*
 * Turns a node path into the properties, options and keyword values that a rule document gives for
 * it. The constructor reads the rules once; after that a lookup maps the path to a key, tries the
 * cache, walks the rules in document order and falls back to the default rule. Device-specific
 * properties, module paths, options and keywords are all built on that one item lookup. The cache
 * is filled by reads too, so public operations take the mutex and the helpers ending in Locked
 * expect it to be held already.
 */
#include "nodeprops/NodeProps.h"

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/TextUtil.h"
#include "nodeprops/PropertyExpressions.h"
#include "nodeprops/ValuePreprocessor.h"
#include "nodeprops/devicetypes/DeviceFamily.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <charconv>

namespace vexal {
namespace {

// The pattern has to cover the whole path. On a mismatch the result still has one empty entry per
// group plus one for the whole match, so a pattern with two groups gives three entries either way
// and group numbers stay in range.
NodePathMatch fullMatch(const std::string& path, const boost::regex& pattern) {
  boost::smatch match;
  if (!boost::regex_match(path, match, pattern)) {
    return NodePathMatch(pattern.mark_count() + 1);
  }
  NodePathMatch groups;
  for (const auto& group : match) {
    groups.push_back(group.matched ? std::optional<std::string>(group.str()) : std::nullopt);
  }
  return groups;
}

// Goes through the family value and back to text, which gives the spelling used as a property
// suffix and as a key in option tables. Callers allow for an empty result.
std::string familyText(const std::string& deviceType) {
  return deviceFamilyToString(deviceFamilyFromString(deviceType));
}

}  // namespace

NodeProps::NodeProps(std::shared_ptr<NodePropsContextBase> context) : context_(std::move(context)) {
  boost::property_tree::ptree tree;
  // Stands outside the try block so that a document that cannot be read reaches the caller, while
  // faults in the rules below are only logged.
  context_->load(tree);
  try {
    const auto createExtras = [this] { return context_->createRuleExtras(); };
    // Document order is kept in rules_ and decides which rule wins later. Elements with other
    // names are skipped, and of several default rules the last one read stays.
    for (const auto& [name, element] : tree.get_child(context_->name())) {
      if (name == "defaultNodeRule") {
        defaultRule_ = NodeRule(element, 0, createExtras);
      } else if (name == "branchRule" || name == "leafRule") {
        rules_.emplace_back(element, 0, createExtras);
      }
    }
  } catch (const std::exception&) {
    VEXAL_LOG(warning) << "Can't parse node properties data - node properties will not be available.";
  }
}

// The members are assigned in the body, not in an initializer list, because the other object's
// lock must be held before they are read. The copy gets its own mutex and shares the context and
// the cached items; preprocessors added later to one object are not seen by the other.
NodeProps::NodeProps(const NodeProps& other) {
  const std::lock_guard<std::mutex> lock(other.mutex_);
  context_ = other.context_;
  rules_ = other.rules_;
  defaultRule_ = other.defaultRule_;
  preprocessors_ = other.preprocessors_;
  cache_ = other.cache_;
}

std::shared_ptr<const NodePropsItem> NodeProps::makeItem(const NodeRule& rule, const std::string& key) const {
  auto item = std::make_shared<NodePropsItem>();
  item->path = key;
  item->match = fullMatch(key, *rule.fullPattern);
  if (!rule.simpleProperties.empty()) {
    item->properties = expandPropertyExpressions(rule.simpleProperties, item->match);
  }
  item->extras = context_->createItemExtras(rule, key, item->match);
  // An expanded simple property wins over a property of the same name.
  item->properties.insert(rule.properties.begin(), rule.properties.end());
  return item;
}

// The caller must hold mutex_. Paths that map to the same key share one item.
std::shared_ptr<const NodePropsItem> NodeProps::itemLocked(const std::string& path, bool reportMissing) {
  const std::string key = context_->mapPath(path);
  // A hit returns before any reporting. A path first probed with reportMissing false is therefore
  // cached silently, and a later getItem on it gives no warning.
  if (const auto cached = cache_.find(key); cached != cache_.end()) {
    return cached->second;
  }
  const std::vector<std::string> pieces = splitNodePath(key);
  const NodeRule* found = nullptr;
  for (const NodeRule& rule : rules_) {
    // The matching rule is handed back through found, and the first success ends the walk, so a
    // general rule placed early hides a more specific one after it.
    if (rule.matches(pieces, found)) {
      break;
    }
  }
  if (found == nullptr) {
    if (reportMissing) {
      context_->reportMissingEntry(key);
    }
    found = &defaultRule_;
  }
  auto item = makeItem(*found, key);
  // Items from the default rule are cached as well, so an unknown path costs the full walk over
  // the rules just once.
  cache_.emplace(key, item);
  return item;
}

std::shared_ptr<const NodePropsItem> NodeProps::getItem(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return itemLocked(path, true);
}

bool NodeProps::existingLocked(const std::string& path) {
  // Probing for a path that may not exist is normal here, so a miss is not reported. An item
  // without any "desc" counts as existing.
  const auto item = itemLocked(path, false);
  const auto desc = item->properties.find("desc");
  return desc == item->properties.end() || desc->second != "[empty]";
}

bool NodeProps::existingNode(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return existingLocked(path);
}

std::string NodeProps::resolveModulePathLocked(const std::string& path, const std::string& modulePrefix) {
  const std::string rooted = path.starts_with("/") ? path : "/" + path;
  // For "a/b" and the prefix "mod" the candidates are "/a/b", "mod/a/b" and "common/a/b", in this
  // order. A hit returns the candidate, with its added slash or prefix; a miss returns the path as
  // it was given.
  for (const std::string& candidate : {rooted, modulePrefix + rooted, "common" + rooted}) {
    if (existingLocked(candidate)) {
      return candidate;
    }
  }
  return path;
}

std::string NodeProps::resolveModulePath(const std::string& path, const std::string& modulePrefix) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return resolveModulePathLocked(path, modulePrefix);
}

std::string NodeProps::propertyLocked(const std::string& path, const std::string& name) {
  const auto item = itemLocked(path, true);
  const auto found = item->properties.find(name);
  // An absent property and one with an empty value look the same to the caller.
  return found == item->properties.end() ? std::string() : found->second;
}

std::string NodeProps::getProperty(const std::string& path, const std::string& name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return propertyLocked(path, name);
}

bool NodeProps::hasProperty(const std::string& path, const std::string& name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto item = itemLocked(lowerCase(path), true);
  for (const auto& property : item->properties) {
    // Compares beginnings, not whole names, so a property written only for one device type or
    // family, as name plus suffix, also counts.
    if (property.first.starts_with(name)) {
      return true;
    }
  }
  return false;
}

// Tries the most specific name first. For the name "min", type "X1" and family "X" the order is
// "minX1", "minX", "min". An empty value counts as not found, so an empty specific property cannot
// override a general one.
std::string NodeProps::resolveDevicePropertyLocked(const std::string& path, const std::string& name,
                                                   const std::string& deviceType) {
  const std::string totalPath = resolveModulePathLocked(path, "");
  const std::string family = familyText(deviceType);
  std::vector<std::string> candidates;
  if (!deviceType.empty()) {
    candidates.push_back(name + deviceType);
  }
  if (!family.empty()) {
    candidates.push_back(name + family);
  }
  if (!name.empty()) {
    candidates.push_back(name);
  }
  std::string result;
  for (const std::string& candidate : candidates) {
    result = propertyLocked(totalPath, candidate);
    if (!result.empty()) {
      break;
    }
  }
  VEXAL_LOG(debug) << "prop = " << name << ", value = " << result << ", totalPath = " << totalPath
                   << (deviceType.empty() ? std::string() : ", deviceType = " + deviceType);
  return result;
}

std::string NodeProps::resolveDeviceProperty(const std::string& path, const std::string& name,
                                             const std::string& deviceType) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return resolveDevicePropertyLocked(path, name, deviceType);
}

// The pointer must not be null, since getValuePreprocessor calls name() on the entries it walks.
void NodeProps::addValuePreprocessor(const ValuePreprocessor* preprocessor) {
  const std::lock_guard<std::mutex> lock(mutex_);
  preprocessors_.push_back(preprocessor);
}

const ValuePreprocessor* NodeProps::getValuePreprocessor(const std::string& path, const std::string& deviceType) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::string name = resolveDevicePropertyLocked(lowerCase(path), "preprocessor", deviceType);
  if (name.empty()) {
    return &defaultValuePreprocessor();
  }
  // If two preprocessors bear the same name, the one registered first is used.
  for (const ValuePreprocessor* preprocessor : preprocessors_) {
    if (preprocessor->name() == name) {
      return preprocessor;
    }
  }
  return nullptr;
}

std::vector<std::string> NodeProps::filterKeywords(const std::string& path, const std::string& deviceType,
                                                   const std::vector<std::string>& keywords,
                                                   const std::string& valueText) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> applying;
  for (const std::string& keyword : keywords) {
    // A keyword is itself the name of a property whose value is the option number. The comparison
    // is textual: "4" matches an option value of 4, "04" does not.
    if (resolveDevicePropertyLocked(path, keyword, deviceType) == valueText) {
      applying.push_back(keyword);
    }
  }
  return applying;
}

std::vector<NodeProps::VisitedOption> NodeProps::optionsLocked(const std::string& path, const std::string& deviceType,
                                                               const std::string& modulePrefix) {
  std::vector<VisitedOption> visited;
  const std::string resolved = resolveModulePathLocked(path, modulePrefix);
  const auto item = itemLocked(resolved, true);
  const NodeOptionTable table = item->extras ? item->extras->options() : NodeOptionTable{};
  const std::string family = familyText(deviceType);
  for (const auto& [value, texts] : table) {
    // The text for the exact device type wins over the family's, and that over "all". An option
    // with none of the three does not exist for this device and is left out.
    auto text = texts.find(deviceType);
    if (text == texts.end()) {
      text = texts.find(family);
    }
    if (text == texts.end()) {
      text = texts.find("all");
    }
    if (text == texts.end()) {
      continue;
    }
    const KeywordText parsed = parseKeywordText(text->second);
    const std::string valueText = std::to_string(value);
    std::vector<std::string> applying;
    // The annotation may list keywords that stand for another value on this device type, so each
    // is checked against its property. filterKeywords makes the same test but locks the mutex,
    // which is already held here.
    for (const std::string& keyword : parsed.keywords) {
      if (resolveDevicePropertyLocked(resolved, keyword, deviceType) == valueText) {
        applying.push_back(keyword);
      }
    }
    visited.push_back({valueText, std::move(applying), parsed.text});
  }
  return visited;
}

void NodeProps::forEachOption(const std::string& path, const std::string& deviceType, const OptionCallback& callback,
                              const std::string& modulePrefix) {
  std::vector<VisitedOption> visited;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    visited = optionsLocked(path, deviceType, modulePrefix);
  }
  // Called back without the lock: a callback may look up this same document.
  for (const VisitedOption& option : visited) {
    if (!callback(option.valueText, option.keywords, option.text)) {
      return;
    }
  }
}

boost::property_tree::ptree NodeProps::getOptionsPTree(const std::string& path, const std::string& deviceType) {
  boost::property_tree::ptree tree;
  forEachOption(
      path, deviceType,
      [&tree](const std::string& valueText, const std::vector<std::string>& keywords, const std::string& text) {
        // Only the keywords that apply to this device type are put back in front of the text.
        // Appending keeps the options in value order.
        tree.push_back({valueText, boost::property_tree::ptree(formatKeywordText(text, keywords))});
        return true;
      },
      "");
  return tree;
}

std::optional<std::int32_t> NodeProps::resolveKeywordValue(const std::string& path, const std::string& deviceType,
                                                           const std::string& keyword,
                                                           const std::string& modulePrefix) {
  std::optional<std::string> found;
  forEachOption(
      path, deviceType,
      [&](const std::string& valueText, const std::vector<std::string>& keywords, const std::string&) {
        if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end()) {
          return true;
        }
        // Options come in value order, so if several carry the keyword the lowest value is taken
        // and the walk stops.
        found = valueText;
        return false;
      },
      modulePrefix);
  if (!found) {
    return std::nullopt;
  }
  // Option values are written as an optional sign and decimal digits only.
  const std::string& text = *found;
  // std::from_chars does not accept a leading plus sign, so it is stepped over by hand.
  const bool plus = !text.empty() && text[0] == '+';
  const char* first = text.data() + (plus ? 1 : 0);
  const char* last = text.data() + text.size();
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Parsing stops at the first character that is not a digit, hence the check that the end was
  // reached. A number beyond 32 bits, such as 3000000000, sets the error and also throws instead
  // of being cut off.
  if (first == last || error != std::errc() || end != last) {
    VEXAL_THROW(QVInternalException("Keyword value could not be cast to int."));
  }
  return value;
}

}  // namespace vexal
