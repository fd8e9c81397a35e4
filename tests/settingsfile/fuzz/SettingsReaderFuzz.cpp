// Fuzz entry: the settings reader. The input is a settings document; it is parsed as a settings file is,
// each device element is found as a load finds it, and the value of every leaf below its "nodes" is
// read as a load reads it before writing. Errors that a load reports are fine; crashes, hangs and
// unbounded allocations are not. The document must be the one the property tree's own XML reader
// makes of the text (with the settings reader's trimming), and an error the same error, but for a
// reference to an entity other than the five predefined ones, which that reader passes on as text and
// the settings reader refuses, and for a character reference past the last character, whose count that
// reader lets come round at 64 bits to a character and the settings reader refuses, for an element left
// open at the end of the text, which the settings reader tells at the element's line, and for an attribute
// given twice, which that reader takes and the settings reader refuses.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/xml_parser.hpp>

#include "foundation/utilities/XmlNesting.h"
#include "settingsfile/SettingsDocument.h"
#include "settingsfile/SettingsLoad.h"
#include "settingsfile/SettingsValueText.h"

namespace {

using vexal::SettingsTree;

/// The node paths a device would list for the leaves below an element ("/dev1/a/ch0/b").
void collectPaths(const SettingsTree& element, const std::string& prefix, std::vector<std::string>& paths) {
  for (const auto& [key, child] : element) {
    if (key == "<xmlattr>" || key == "<xmlcomment>") continue;
    const std::string path = prefix + "/" + key;
    if (child.empty() || child.count("<xmlattr>") != 0)
      paths.push_back(path);
    else
      collectPaths(child, path, paths);
    if (paths.size() > 4096) return;
  }
}

/// The settings reader's trimming, applied to what the property tree's reader made: every text but
/// those of elements with a "stringtype" attribute or a "vectortype" naming the text vector, and the
/// attribute values.
void condense(SettingsTree& element) {
  const auto attributes = element.find("<xmlattr>");
  bool keeps = false;
  if (attributes != element.not_found()) {
    const auto vectorType = attributes->second.find("vectortype");
    keeps = attributes->second.count("stringtype") != 0 ||
            (vectorType != attributes->second.not_found() && vexal::namesTextVector(vectorType->second.data()));
  }
  if (!keeps) {
    std::string result;
    bool space = false;
    for (const char c : element.data()) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        space = !result.empty();
        continue;
      }
      if (space) result += ' ';
      space = false;
      result += c;
    }
    element.data() = result;
  }
  for (auto& [key, child] : element)
    if (key != "<xmlattr>") condense(child);
}

/// The document the property tree's reader makes of the text, or its error.
std::optional<SettingsTree> referenceDocument(const std::string& text, std::string& error) {
  try {
    vexal::checkXmlDepth(text, 256, "");
    std::istringstream in(text);
    SettingsTree document;
    boost::property_tree::read_xml(in, document, 0);
    condense(document);
    return document;
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

/// Whether the text holds "&", a name and ";" that name none of the predefined entities: a reference the
/// settings reader refuses.
bool holdsEntityReference(const std::string& text) {
  const auto nameStart = [](unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; };
  for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
    size_t end = at + 1;
    if (end == text.size() || !nameStart(static_cast<unsigned char>(text[end]))) continue;
    while (end < text.size() &&
           (nameStart(static_cast<unsigned char>(text[end])) || std::isdigit(static_cast<unsigned char>(text[end])) ||
            text[end] == '-' || text[end] == '.'))
      ++end;
    if (end == text.size() || text[end] != ';') continue;
    const std::string name = text.substr(at + 1, end - at - 1);
    if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos") return true;
  }
  return false;
}

/// Whether the text holds "&#" and digits (decimal ones or, after "x", hexadecimal ones; the letters a to f
/// count in both) past the last character, 0x10FFFF: a reference the settings reader refuses.
bool holdsReferencePastTheLastCharacter(const std::string& text) {
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 1)) {
    size_t k = at + 2;
    const bool hexadecimal = k < text.size() && text[k] == 'x';
    if (hexadecimal) ++k;
    unsigned long code = 0;
    for (; k < text.size() && digit(text[k]) >= 0; ++k)
      code = std::min(code * (hexadecimal ? 16 : 10) + static_cast<unsigned long>(digit(text[k])), 0x110000UL);
    if (code > 0x10FFFF) return true;
  }
  return false;
}

/// Whether an element of the document gives an attribute twice, which the settings reader refuses and the
/// property tree's reader takes.
bool holdsAttributeTwice(const SettingsTree& element) {
  for (const auto& [key, child] : element) {
    if (key == "<xmlattr>") {
      for (const auto& attribute : child)
        if (child.count(attribute.first) > 1) return true;
    } else if (holdsAttributeTwice(child)) {
      return true;
    }
  }
  return false;
}

bool sameTree(const SettingsTree& a, const SettingsTree& b) {
  if (a.data() != b.data() || a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
    if (x->first != y->first || !sameTree(x->second, y->second)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string referenceError;
  const std::optional<SettingsTree> reference = referenceDocument(bytes, referenceError);
  std::istringstream text(bytes);
  SettingsTree document;
  try {
    document = vexal::parseSettingsXml(text);
  } catch (const std::exception& e) {
    const bool refusedEntity =
        std::string(e.what()).find(" is not read: a settings file uses only") != std::string::npos;
    if (refusedEntity && holdsEntityReference(bytes)) return 0;
    const bool refusedCharacter = std::string(e.what()).find("invalid numeric character entity") != std::string::npos;
    if (refusedCharacter && holdsReferencePastTheLastCharacter(bytes)) return 0;
    // The same end of the text, told at the line of the element it leaves open.
    const bool unclosed = std::string(e.what()).find("' is not closed") != std::string::npos;
    if (unclosed && !reference && referenceError.find("unexpected end of data") != std::string::npos) return 0;
    const bool attributeTwice = std::string(e.what()).find("' is given twice") != std::string::npos;
    // The reader reads as far as that reader does: one that fails further on fails too.
    if (attributeTwice && (!reference || holdsAttributeTwice(*reference))) return 0;
    if (reference || referenceError != e.what()) std::abort();
    return 0;
  }
  if (!reference || !sameTree(*reference, document)) std::abort();
  (void)vexal::isOldFormatSettings(document);
  for (const char* serial : {"dev1", "unknown"}) {
    const SettingsTree* element = vexal::findDeviceSettings(document, "deviceSettings", "deviceSerial", serial);
    if (element == nullptr) continue;
    try {
      const SettingsTree& nodes = element->get_child("nodes");
      std::vector<std::string> paths;
      collectPaths(nodes, "/dev1", paths);
      (void)vexal::readSettingWrites(nodes, paths, "dev1");
    } catch (const std::exception&) {
    }
  }
  return 0;
}
