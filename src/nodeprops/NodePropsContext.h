// Sources of node-property documents: a file that takes precedence over a document compiled in.
#pragma once

#include "nodeprops/NodePropsItem.h"
#include "nodeprops/NodeRule.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vexal {

/// Supplies a node-property document and the context-specific parts of its rules and lookups.
class NodePropsContextBase {
 public:
  virtual ~NodePropsContextBase() = default;
  /// Name of the document's root element.
  virtual std::string name() const = 0;
  virtual std::shared_ptr<NodeRuleExtrasBase> createRuleExtras() const = 0;
  virtual std::shared_ptr<NodePropsItemExtrasBase> createItemExtras(const NodeRule& rule, const std::string& path,
                                                                    const NodePathMatch& match) const = 0;
  /// The key under which a lookup path is matched and cached.
  virtual std::string mapPath(const std::string& path) const = 0;
  virtual void reportMissingEntry(const std::string& path) const = 0;
  /// Fills an empty tree with the parsed document; the XML reader's errors propagate.
  virtual void load(boost::property_tree::ptree& tree) const = 0;
};

/// A document read from a file when that file can be opened, else from a text compiled into the library.
class GenericNodePropsContext : public NodePropsContextBase {
 public:
  using PathMapper = std::function<std::string(const std::string&)>;

  GenericNodePropsContext(std::string fileName, const char* data, std::size_t size, PathMapper pathMapper = {},
                          SimplePropertyPredicate simplePropertyPredicate = {});
  GenericNodePropsContext(const GenericNodePropsContext&) = delete;
  GenericNodePropsContext& operator=(const GenericNodePropsContext&) = delete;

  std::string name() const override { return "nodeProps"; }
  std::shared_ptr<NodeRuleExtrasBase> createRuleExtras() const override;
  std::shared_ptr<NodePropsItemExtrasBase> createItemExtras(const NodeRule& rule, const std::string& path,
                                                            const NodePathMatch& match) const override;
  std::string mapPath(const std::string& path) const override;
  void reportMissingEntry(const std::string& path) const override;
  void load(boost::property_tree::ptree& tree) const override;

 private:
  std::string fileName_;
  const char* data_;
  std::size_t size_;
  PathMapper pathMapper_;
  SimplePropertyPredicate simplePropertyPredicate_;
};

}  // namespace vexal
