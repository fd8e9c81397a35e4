#include "nodeprops/NodePropsContext.h"

#include "foundation/logging/Logging.h"
#include "foundation/utilities/FilesystemUtil.h"
#include "foundation/utilities/QVFolder.h"
#include "foundation/utilities/XmlNesting.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <filesystem>
#include <sstream>

namespace vexal {
namespace {

constexpr int xmlReadFlags =
    boost::property_tree::xml_parser::trim_whitespace | boost::property_tree::xml_parser::no_comments;

std::string quotedFileName(const std::string& fileName) {
  return quotedPath(std::filesystem::path(fileName).filename());
}

// The real documents nest 13 elements deep; the reader and the rule tree recurse once per level.
constexpr std::size_t kMaxElementDepth = 256;
// The embedded documents have a few hundred kilobytes; a file in their place is read whole and its tree
// kept.
constexpr std::uintmax_t kMaxDocumentBytes = std::uintmax_t{64} << 20;

}  // namespace

GenericNodePropsContext::GenericNodePropsContext(std::string fileName, const char* data, std::size_t size,
                                                 PathMapper pathMapper, SimplePropertyPredicate simplePropertyPredicate)
    : fileName_(std::move(fileName)),
      data_(data),
      size_(size),
      pathMapper_(std::move(pathMapper)),
      simplePropertyPredicate_(std::move(simplePropertyPredicate)) {}

std::shared_ptr<NodeRuleExtrasBase> GenericNodePropsContext::createRuleExtras() const {
  return std::make_shared<GenericNodeRuleExtras>(simplePropertyPredicate_);
}

std::shared_ptr<NodePropsItemExtrasBase>
GenericNodePropsContext::createItemExtras(const NodeRule& rule, const std::string& /*path*/,
                                          const NodePathMatch& /*match*/) const {
  return std::make_shared<GenericNodePropsItemExtras>(rule.extras);
}

std::string GenericNodePropsContext::mapPath(const std::string& path) const {
  return pathMapper_ ? pathMapper_(path) : path;
}

void GenericNodePropsContext::reportMissingEntry(const std::string& path) const {
  VEXAL_LOG(warning) << "No entry for " << path << " in " << quotedFileName(fileName_);
}

void GenericNodePropsContext::load(boost::property_tree::ptree& tree) const {
  std::error_code ignored;
  VEXAL_LOG(debug) << "Try to load node properties from file "
                   << quotedPath(std::filesystem::absolute(fileName_, ignored));
  // Read without waiting and within a bound: a named pipe of that name would hold every session
  // that needs the documents until someone writes into it.
  std::string text;
  const BoundedRead outcome = readFileBounded(fileName_, kMaxDocumentBytes, text);
  if (outcome == BoundedRead::cannotOpen) {
    VEXAL_LOG(status) << "Using node properties from array (size: " << size_ << ")";
    std::istringstream document(std::string(data_, size_));
    boost::property_tree::read_xml(document, tree, xmlReadFlags);
    return;
  }
  VEXAL_LOG(status) << "Using node properties from file " << quotedFileName(fileName_);
  if (outcome == BoundedRead::notRegularFile)
    throw boost::property_tree::xml_parser_error("the file is not a regular file", fileName_, 0);
  if (outcome == BoundedRead::tooLarge)
    throw boost::property_tree::xml_parser_error(
        "the file is larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB", fileName_, 0);
  // Errors name the file: the reader cannot know it when it reads from a stream.
  checkXmlDepth(text, kMaxElementDepth, fileName_);
  std::istringstream document(text);
  try {
    boost::property_tree::read_xml(document, tree, xmlReadFlags);
  } catch (const boost::property_tree::xml_parser_error& error) {
    throw boost::property_tree::xml_parser_error(error.message(), fileName_, error.line());
  }
}

}  // namespace vexal
