// XML file reading, bounded file reading and the UTF-8 path rule.
#include "foundation/utilities/FilesystemUtil.h"

#include "foundation/Exceptions.h"
#include "foundation/utilities/RegularFileReader.h"
#include "foundation/utilities/XmlNesting.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vexal {

namespace {

[[noreturn]] void throwCannotOpen(const std::filesystem::path& file) {
  VEXAL_THROW(QVException("Failed to open file '" + file.generic_string() + "' for reading."));
}

// Common body of the `readFileBounded` overloads, for strings and byte vectors alike. The buffer
// never exceeds `maxBytes` + 1 bytes, so filling that last byte proves the file too large without
// reading the rest.
template <class Bytes>
BoundedRead readBounded(RegularFileReader& reader, std::uintmax_t maxBytes, Bytes& bytes) {
  switch (reader.state()) {
  case RegularFileReader::State::open: break;
  case RegularFileReader::State::cannotOpen: return BoundedRead::cannotOpen;
  case RegularFileReader::State::notRegularFile: return BoundedRead::notRegularFile;
  }
  const std::uintmax_t size = reader.size();
  // Refusing by the reported size comes before the buffer is allocated, so an oversized file costs
  // no memory.
  if (size > maxBytes) return BoundedRead::tooLarge;
  // One byte more than the size tells a file that grew since; it is read on to its end or the bound.
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t at = 0;
  for (;;) {
    // A full buffer means the file has outgrown its reported size. With 100 bytes reported the
    // buffer holds 101; an unchanged file leaves one byte free and the next read returns 0.
    if (at == bytes.size()) {
      if (at > maxBytes) return BoundedRead::tooLarge;
      // Grows by half plus 4096, so 101 becomes 4247, but stops at one byte past the bound.
      bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(maxBytes + 1, at + (at >> 1) + 4096)));
    }
    // A read may deliver less than asked, so the loop goes on until 0 marks the end; a negative
    // count is reported as `cannotOpen`.
    const std::ptrdiff_t n = reader.read(bytes.data() + at, bytes.size() - at);
    if (n < 0) return BoundedRead::cannotOpen;
    if (n == 0) break;
    at += static_cast<std::size_t>(n);
  }
  if (at > maxBytes) return BoundedRead::tooLarge;
  // Cuts off the spare byte and any unused growth.
  bytes.resize(at);
  return BoundedRead::read;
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
  case BoundedRead::cannotOpen:
  // Does not fall through to the next case, because `throwCannotOpen` never returns.
  case BoundedRead::notRegularFile: throwCannotOpen(file);
  case BoundedRead::tooLarge:
    throw boost::property_tree::xml_parser_error(
        "the file is larger than " + std::to_string(limits.maxBytes) + " bytes", file.string(), 0);
  }
  // Must come before parsing: the depth limit protects the stack of the XML reader, which would
  // otherwise already be descending into the nested elements.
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
  RegularFileReader reader(file);
  return readBounded(reader, maxBytes, bytes);
}

BoundedRead readFileBounded(const std::filesystem::path& file, std::uintmax_t maxBytes, std::vector<uint8_t>& bytes) {
  RegularFileReader reader(file);
  return readBounded(reader, maxBytes, bytes);
}

BoundedRead readFileBounded(RegularFileReader& reader, std::uintmax_t maxBytes, std::string& bytes) {
  return readBounded(reader, maxBytes, bytes);
}

BoundedRead readFileBounded(RegularFileReader& reader, std::uintmax_t maxBytes, std::vector<uint8_t>& bytes) {
  return readBounded(reader, maxBytes, bytes);
}

void initUtf8PathLocale() {}

}  // namespace vexal
