// XML file reading and the UTF-8 path locale.
#include "foundation/utilities/FilesystemUtil.h"

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

#include <boost/filesystem/detail/utf8_codecvt_facet.hpp>
#include <boost/locale/generator.hpp>
#include <boost/locale/util.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <atomic>
#include <fstream>
#include <locale>
#include <stdexcept>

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
  // The user's language and region, always with UTF-8 as the narrow encoding. Many systems lack the
  // user's locale (containers often have only C.UTF-8), so fall back to C.UTF-8 and at last to a bare
  // UTF-8 conversion: paths must convert even where no locale is installed.
  const std::string system = boost::locale::util::get_system_locale();
  const std::string languageAndRegion = system.substr(0, system.find_first_of(".@"));
  boost::locale::generator generator;
  std::locale locale;
  try {
    locale = generator(languageAndRegion + ".UTF-8");
  } catch (const std::exception&) {
    try {
      locale = generator("C.UTF-8");
    } catch (const std::exception&) {
      locale = std::locale(std::locale::classic(), new boost::filesystem::detail::utf8_codecvt_facet);
    }
  }
  try {
    boost::filesystem::path::imbue(locale);
  } catch (const std::runtime_error& e) {
    // The file-system library first builds the locale named by the environment; when that names a
    // locale the system does not have, it cannot convert wide paths at all, but narrow paths (the
    // only form used here) still work, so the caller goes on.
    VEXAL_LOG(debug) << "Could not set the UTF-8 path locale: " << e.what();
  }
}

} // namespace vexal
