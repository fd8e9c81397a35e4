// XML file reading, bounded file reading and the UTF-8 path rule.
#include "foundation/utilities/FilesystemUtil.h"

#include "foundation/Exceptions.h"
#include "foundation/utilities/XmlNesting.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fstream>
#include <sstream>
#include <system_error>

namespace vexal {

namespace {

[[noreturn]] void throwCannotOpen(const std::filesystem::path& file) {
  VEXAL_THROW(QVException("Failed to open file '" + file.generic_string() + "' for reading."));
}

template <class Bytes>
BoundedRead readBounded(const std::filesystem::path& file, std::uintmax_t maxBytes, Bytes& bytes) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return BoundedRead::cannotOpen;
  std::error_code unknown;
  const std::uintmax_t size = std::filesystem::file_size(file, unknown);
  if (!unknown && size > maxBytes) return BoundedRead::tooLarge;
  bytes.clear();
  // Read in pieces up to one byte past the bound: a file may grow, and a device or pipe has no size.
  constexpr std::size_t kPiece = 1 << 16;
  while (stream) {
    const std::size_t at = bytes.size();
    if (at > maxBytes) return BoundedRead::tooLarge;
    bytes.resize(at + kPiece);
    stream.read(reinterpret_cast<char*>(bytes.data() + at), static_cast<std::streamsize>(kPiece));
    bytes.resize(at + static_cast<std::size_t>(stream.gcount()));
  }
  if (bytes.size() > maxBytes) return BoundedRead::tooLarge;
  return stream.bad() ? BoundedRead::cannotOpen : BoundedRead::read;
}

}  // namespace

boost::property_tree::ptree readXml(const std::filesystem::path& file, int flags) {
  std::ifstream stream(file);
  if (!stream) throwCannotOpen(file);
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(stream, tree, flags);
  return tree;
}

boost::property_tree::ptree readXml(const std::filesystem::path& file, int flags, const XmlFileLimits& limits) {
  std::string text;
  switch (readFileBounded(file, limits.maxBytes, text)) {
  case BoundedRead::read: break;
  case BoundedRead::cannotOpen: throwCannotOpen(file);
  case BoundedRead::tooLarge:
    throw boost::property_tree::xml_parser_error(
        "the file is larger than " + std::to_string(limits.maxBytes) + " bytes", file.string(), 0);
  }
  checkXmlDepth(text, limits.maxDepth, file.string());
  std::istringstream stream(text);
  boost::property_tree::ptree tree;
  try {
    boost::property_tree::read_xml(stream, tree, flags);
  } catch (const boost::property_tree::xml_parser_error& error) {
    // The reader cannot know the file when it reads from a stream.
    throw boost::property_tree::xml_parser_error(error.message(), file.string(), error.line());
  }
  return tree;
}

BoundedRead readFileBounded(const std::filesystem::path& file, std::uintmax_t maxBytes, std::string& bytes) {
  return readBounded(file, maxBytes, bytes);
}

BoundedRead readFileBounded(const std::filesystem::path& file, std::uintmax_t maxBytes, std::vector<uint8_t>& bytes) {
  return readBounded(file, maxBytes, bytes);
}

void initUtf8PathLocale() {}

}  // namespace vexal
