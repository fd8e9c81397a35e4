// XML file reading and the UTF-8 path locale.
#include "foundation/FilesystemUtil.h"

#include "foundation/Exceptions.h"

#include <boost/locale/generator.hpp>
#include <boost/locale/util.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <atomic>
#include <fstream>

namespace vexal {

boost::property_tree::ptree readXml(const boost::filesystem::path& file, int flags) {
  std::ifstream stream(file.string());
  if (!stream) {
    VEXAL_THROW(QVException("Failed to open file '" + file.generic_string() + "' for reading."));
  }
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(stream, tree, flags);
  return tree;
}

void initUtf8PathLocale() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) {
    return;
  }
  // The user's language and region, always with UTF-8 as the narrow encoding.
  const std::string system = boost::locale::util::get_system_locale();
  const std::string languageAndRegion = system.substr(0, system.find_first_of(".@"));
  boost::locale::generator generator;
  boost::filesystem::path::imbue(generator(languageAndRegion + ".UTF-8"));
}

} // namespace vexal
