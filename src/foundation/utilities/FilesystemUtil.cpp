// XML file reading and the UTF-8 path rule.
#include "foundation/utilities/FilesystemUtil.h"

#include "foundation/Exceptions.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fstream>

namespace vexal {

boost::property_tree::ptree readXml(const std::filesystem::path& file, int flags) {
  std::ifstream stream(file);
  if (!stream) {
    VEXAL_THROW(QVException("Failed to open file '" + file.generic_string() + "' for reading."));
  }
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(stream, tree, flags);
  return tree;
}

void initUtf8PathLocale() {}

}  // namespace vexal
