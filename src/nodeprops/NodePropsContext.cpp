#include "nodeprops/NodePropsContext.h"

#include "foundation/logging/Logging.h"
#include "foundation/utilities/QVFolder.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace vexal {
namespace {

constexpr int xmlReadFlags =
    boost::property_tree::xml_parser::trim_whitespace | boost::property_tree::xml_parser::no_comments;

std::string quotedFileName(const std::string& fileName) {
  return quotedPath(std::filesystem::path(fileName).filename());
}

// The real documents nest 13 elements deep; the reader and the rule tree recurse once per level.
constexpr std::size_t kMaxElementDepth = 256;

/// The line of the first element nested deeper than `limit` in an XML text, or 0 when there is none.
/// A light scan (comments, CDATA, declarations and quoted attribute values skipped), so that an
/// override file cannot drive the recursive reader off the stack; other faults are the reader's.
std::size_t lineBeyondDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t line = 1;
  const auto skipPast = [&](std::size_t from, std::string_view end) {
    const std::size_t found = text.find(end, from);
    const std::size_t stop = found == std::string_view::npos ? text.size() : found + end.size();
    line += static_cast<std::size_t>(std::count(text.begin() + from, text.begin() + stop, '\n'));
    return stop;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '<') {
      line += text[i] == '\n' ? 1 : 0;
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = skipPast(i, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skipPast(i, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skipPast(i, "?>");
    } else if (rest.starts_with("<!")) {
      // A document type declaration; an internal subset in brackets may hold '>' of its own.
      int brackets = 0;
      for (++i; i < text.size() && (text[i] != '>' || brackets > 0); ++i) {
        brackets += text[i] == '[' ? 1 : text[i] == ']' ? -1 : 0;
        line += text[i] == '\n' ? 1 : 0;
      }
      ++i;
    } else if (rest.starts_with("</")) {
      depth -= depth > 0 ? 1 : 0;
      i = skipPast(i, ">");
    } else {
      const std::size_t start = line;
      char quote = 0;
      for (++i; i < text.size() && (quote != 0 || text[i] != '>'); ++i) {
        if (quote == 0 && (text[i] == '"' || text[i] == '\''))
          quote = text[i];
        else if (quote == text[i])
          quote = 0;
        line += text[i] == '\n' ? 1 : 0;
      }
      const bool closed = i < text.size() && text[i - 1] == '/';
      ++i;
      if (!closed && ++depth > limit) return start;
    }
  }
  return 0;
}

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
  std::ifstream file(fileName_, std::ios::binary);
  if (!file) {
    VEXAL_LOG(status) << "Using node properties from array (size: " << size_ << ")";
    std::istringstream document(std::string(data_, size_));
    boost::property_tree::read_xml(document, tree, xmlReadFlags);
    return;
  }
  VEXAL_LOG(status) << "Using node properties from file " << quotedFileName(fileName_);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Errors name the file: the reader cannot know it when it reads from a stream.
  if (const std::size_t line = lineBeyondDepth(text, kMaxElementDepth); line != 0) {
    throw boost::property_tree::xml_parser_error(
        "elements nested deeper than " + std::to_string(kMaxElementDepth) + " levels", fileName_, line);
  }
  std::istringstream document(text);
  try {
    boost::property_tree::read_xml(document, tree, xmlReadFlags);
  } catch (const boost::property_tree::xml_parser_error& error) {
    throw boost::property_tree::xml_parser_error(error.message(), fileName_, error.line());
  }
}

}  // namespace vexal
