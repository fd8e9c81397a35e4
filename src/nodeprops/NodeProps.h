// The rule tree of a node-property document and the lookups of descriptions, units, options,
// keywords and value preprocessors for node paths and module parameters.
#pragma once

#include "nodeprops/KeywordText.h"
#include "nodeprops/NodePropsContext.h"
#include "nodeprops/NodePropsItem.h"
#include "nodeprops/NodeRule.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexal {

class ValuePreprocessor;

/// Answers questions about node paths from the rules of one node-property document, read once at
/// construction. Lookups are cached per path. One instance may be shared by many threads: every
/// lookup takes the instance's lock, because lookups fill the cache.
class NodeProps {
 public:
  /// Called per option with the value in decimal, the keywords that apply and the description;
  /// returning false ends the walk.
  using OptionCallback = std::function<bool(const std::string& valueText, const std::vector<std::string>& keywords,
                                            const std::string& text)>;

  /// Reads the context's document. Only the XML reader's errors leave it; a document that is
  /// well formed but unreadable as rules is logged and leaves the rules read before the fault.
  explicit NodeProps(std::shared_ptr<NodePropsContextBase> context);
  NodeProps(const NodeProps& other);
  NodeProps& operator=(const NodeProps&) = delete;

  /// The item of a path, from the first rule in document order that matches every piece of it,
  /// or from the default rule (with a warning, once per path).
  std::shared_ptr<const NodePropsItem> getItem(const std::string& path);

  /// False exactly for paths that only the documents' default rule (description "[empty]") describes.
  bool existingNode(const std::string& path);

  /// The path under which a module parameter has a rule: itself, below the module name, below
  /// "common"; the path unchanged when none has one.
  std::string resolveModulePath(const std::string& path, const std::string& modulePrefix);

  std::string getProperty(const std::string& path, const std::string& name);
  bool hasProperty(const std::string& path, const std::string& name);

  /// The property written for the device type, else for its family, else for all devices.
  std::string resolveDeviceProperty(const std::string& path, const std::string& name, const std::string& deviceType);

  /// Registers a preprocessor by its name; it is not owned and must outlive this object.
  void addValuePreprocessor(const ValuePreprocessor* preprocessor);

  /// The preprocessor for vectors written to the path on the device type: the registered one the
  /// node names, null when none bears that name, the default one when the node names none.
  const ValuePreprocessor* getValuePreprocessor(const std::string& path, const std::string& deviceType);

  /// Calls back once per option of the node, in value order, without holding the lookup lock, so
  /// the callback may ask this object again; the options are those of the moment of the call.
  void forEachOption(const std::string& path, const std::string& deviceType, const OptionCallback& callback,
                     const std::string& modulePrefix);
  std::vector<std::string> filterKeywords(const std::string& path, const std::string& deviceType,
                                          const std::vector<std::string>& keywords, const std::string& valueText);
  /// The options as a property tree (include boost/property_tree/ptree.hpp to use it).
  boost::property_tree::ptree getOptionsPTree(const std::string& path, const std::string& deviceType);
  std::optional<std::int32_t> resolveKeywordValue(const std::string& path, const std::string& deviceType,
                                                  const std::string& keyword, const std::string& modulePrefix);

 private:
  std::shared_ptr<const NodePropsItem> itemLocked(const std::string& path, bool reportMissing);
  std::shared_ptr<const NodePropsItem> makeItem(const NodeRule& rule, const std::string& key) const;
  bool existingLocked(const std::string& path);
  std::string resolveModulePathLocked(const std::string& path, const std::string& modulePrefix);
  std::string propertyLocked(const std::string& path, const std::string& name);
  std::string resolveDevicePropertyLocked(const std::string& path, const std::string& name,
                                          const std::string& deviceType);
  /// What `forEachOption` hands to its callback for one option.
  struct VisitedOption {
    std::string valueText;
    std::vector<std::string> keywords;
    std::string text;
  };
  /// The options `forEachOption` visits, in order, collected under the lock.
  std::vector<VisitedOption> optionsLocked(const std::string& path, const std::string& deviceType,
                                           const std::string& modulePrefix);

  std::shared_ptr<NodePropsContextBase> context_;
  std::vector<NodeRule> rules_;
  NodeRule defaultRule_;
  std::vector<const ValuePreprocessor*> preprocessors_;
  std::map<std::string, std::shared_ptr<const NodePropsItem>> cache_;
  // Lookups call each other (keywords → device properties → module paths → items), so the
  // public operations lock once and work through the *Locked helpers.
  mutable std::mutex mutex_;
};

}  // namespace vexal
