/*
 * Builds a tree of path rules from a parsed XML document and searches it for the rule that
 * describes a whole path. Each rule compiles the piece of its match pattern that lies at its own
 * depth, constructs nested rules one level deeper, and hands its other elements to the simple
 * properties or to the extras, which fill the property map and the option table. A search then
 * tests one path piece per level. Patterns are cut up by splitNodePath, so a path to be searched
 * needs the same splitting for the depths to line up.
 */
#include "nodeprops/NodeRule.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>

namespace vexal {
namespace {

// As an expression this asks for a "-" directly after an end of line, which no text can satisfy.
// It holds no "/", so as the default match attribute it stays a single piece.
const std::string noMatch = "$-NO-MATCH-";

// One compiled expression serves the rules without a usable pattern, so their pattern pointers are
// never null and matches() can dereference them unchecked.
const std::shared_ptr<const boost::regex>& sentinelPattern() {
  static const auto pattern = std::make_shared<const boost::regex>(noMatch);
  return pattern;
}

std::string attribute(const boost::property_tree::ptree& element, const std::string& name) {
  return element.get<std::string>("<xmlattr>." + name, "");
}

}  // namespace

std::vector<std::string> splitNodePath(const std::string& path) {
  std::vector<std::string> pieces;
  // boost::split would turn an empty path into one empty piece; returning none makes matches()
  // fail already at depth 0.
  if (path.empty()) {
    return pieces;
  }
  boost::split(pieces, path, boost::is_any_of("/"));
  // "/a/b" splits into "", "a", "b" and loses the first piece. Just one is dropped: "//a" still
  // gives "", "a", and "a/" gives "a", "".
  if (pieces.front().empty()) {
    pieces.erase(pieces.begin());
  }
  return pieces;
}

std::vector<std::string> readListAttribute(const boost::property_tree::ptree& element, const std::string& name) {
  std::vector<std::string> entries;
  const std::string value = attribute(element, name);
  if (!value.empty()) {
    // Compression merges adjacent separators, so "a||b" gives two entries, but a leading or
    // trailing "|" still yields an empty one.
    boost::split(entries, value, boost::is_any_of("|"), boost::token_compress_on);
  }
  return entries;
}

std::string formatKeywordText(const std::string& text, const std::vector<std::string>& keywords) {
  if (keywords.empty()) {
    return text;
  }
  std::string result;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    // Keywords a and b with the text t give "a", "b": t.
    result += '"' + keywords[i] + '"' + (i + 1 < keywords.size() ? ", " : ": ");
  }
  return result + text;
}

bool GenericNodeRuleExtras::isSimpleProperty(const std::string& key) const {
  // Calling an empty std::function would throw, so without a predicate no key counts as simple.
  return predicate_ ? predicate_(key) : false;
}

// Other keys are ignored without an error. This matters because the rule's loop also passes on the
// "<xmlattr>" node that holds its attributes.
void GenericNodeRuleExtras::parseElement(const std::string& key, const boost::property_tree::ptree& element,
                                         NodePropertyMap& properties) {
  if (key == "desc" || key == "preprocessor") {
    readDeviceText(element, properties, key);
  } else if (key == "unit") {
    readUnit(element, properties);
  } else if (key == "option") {
    readOption(element, properties);
  }
}

void GenericNodeRuleExtras::readDeviceText(const boost::property_tree::ptree& element, NodePropertyMap& properties,
                                           const std::string& key) {
  const std::vector<std::string> devices = readListAttribute(element, "device");
  // With device "X|Y" the key "desc" is stored as "descX" and "descY" and no plain "desc" is
  // written; a later element with the same key overwrites the earlier text.
  if (devices.empty()) {
    properties[key] = element.data();
  }
  for (const std::string& device : devices) {
    properties[key + device] = element.data();
  }
}

void GenericNodeRuleExtras::readUnit(const boost::property_tree::ptree& element, NodePropertyMap& properties) {
  properties["unit"] = element.data();
  properties["unitattr"] = attribute(element, "unit");
}

void GenericNodeRuleExtras::readOption(const boost::property_tree::ptree& element, NodePropertyMap& properties) {
  const std::string valueText = attribute(element, "value");
  const std::int32_t value = std::stoi(valueText);  // a bad value ends the reading of the document
  for (const auto& [name, child] : element) {
    if (name != "desc") {
      continue;
    }
    const std::vector<std::string> devices = readListAttribute(child, "device");
    const std::vector<std::string> keywords = readListAttribute(child, "keyword");
    const std::string text = formatKeywordText(child.data(), keywords);
    // For value "3", device "X", keyword "on" and text "Enabled", the table gets "on": Enabled
    // under 3 and "X", and the property "onX" becomes "3". Without a device the key is "all" and
    // the property plain "on".
    if (devices.empty()) {
      options_[value]["all"] = text;
      for (const std::string& keyword : keywords) {
        properties[keyword] = valueText;
      }
    }
    for (const std::string& device : devices) {
      options_[value][device] = text;
      for (const std::string& keyword : keywords) {
        properties[keyword + device] = valueText;
      }
    }
  }
}

NodeRule::NodeRule() : componentPattern(sentinelPattern()), fullPattern(sentinelPattern()) {}

// createExtras runs once for each rule and must not return null, since the loop below uses the
// extras unchecked.
NodeRule::NodeRule(const boost::property_tree::ptree& element, std::size_t depth,
                   const std::function<std::shared_ptr<NodeRuleExtrasBase>()>& createExtras)
    : depth(depth),
      componentPattern(sentinelPattern()),
      fullPattern(sentinelPattern()),
      extras(createExtras()) {
  const std::string match = element.get<std::string>("<xmlattr>.match", noMatch);
  const std::vector<std::string> pieces = splitNodePath(match);
  // A pattern with too few pieces for this depth leaves the sentinels in place, so the rule and
  // everything below it can never match. Because the split comes before compiling, each piece must
  // be a valid expression by itself: a group may not span a "/".
  if (depth < pieces.size()) {
    componentPattern = std::make_shared<const boost::regex>(pieces[depth]);
    fullPattern = std::make_shared<const boost::regex>(match);
  }
  for (const auto& [name, child] : element) {
    if (name == "branchRule" || name == "leafRule") {
      // The child picks piece depth + 1 of its own match attribute, so that attribute has to spell
      // the pattern from the root, not relative to this rule.
      children.emplace_back(child, depth + 1, createExtras);
    } else if (extras->isSimpleProperty(name)) {
      simpleProperties[name] = child.data();
    } else {
      extras->parseElement(name, child, properties);
    }
  }
}

// The first matching child in document order wins, and a child that fails deeper down lets its
// next sibling try. The result is written only on success and points into this tree, so it is
// valid only as long as the rule stays in place.
bool NodeRule::matches(const std::vector<std::string>& pieces, const NodeRule*& result) const {
  if (depth >= pieces.size() || !boost::regex_match(pieces[depth], *componentPattern)) {
    return false;
  }
  // The last piece ends the search here even when the rule has children, so a branch rule can be
  // the result too.
  if (depth + 1 == pieces.size()) {
    result = this;
    return true;
  }
  for (const NodeRule& child : children) {
    if (child.matches(pieces, result)) {
      return true;
    }
  }
  return false;
}

}  // namespace vexal
