/*
 * Loads an included message table into two maps, one of texts and one of placeholder counts, and
 * answers lookups by id from them. It also shortens program text for quoting in messages.
 */
#include "awg/messages/ErrorMessages.h"

#include <map>
#include <stdexcept>

namespace vexal::awg {
namespace {

struct CatalogueRow {
  int id;
  const char* text;
  std::size_t placeholders;
};

constexpr CatalogueRow catalogueRows[] = {
#include "awggen/MessageTable.inc"
};

struct Catalogue {
  std::map<int, std::string> texts;
  std::map<int, std::size_t> placeholders;
  Catalogue() {
    for (const auto& row : catalogueRows) {
      texts.emplace(row.id, row.text);
      placeholders.emplace(row.id, row.placeholders);
    }
  }
};

const Catalogue& catalogue() {
  // Built on first use; C++ runs this initialization once even when threads meet here, and the
  // maps are only read afterwards.
  static const Catalogue instance;
  return instance;
}

// The text the catalogue's users have always seen for an unknown id.
[[noreturn]] void throwUnknownId() { throw std::out_of_range("invalid map<K, T> key"); }

}  // namespace

const std::string& ErrorMessages::get(int id) {
  const auto& texts = catalogue().texts;
  auto it = texts.find(id);
  if (it == texts.end()) throwUnknownId();
  return it->second;
}

std::size_t ErrorMessages::placeholderCount(int id) {
  const auto& counts = catalogue().placeholders;
  auto it = counts.find(id);
  if (it == counts.end()) throwUnknownId();
  return it->second;
}

std::size_t ErrorMessages::count() { return catalogue().texts.size(); }

std::string quotedProgramText(std::string_view text) {
  if (text.size() <= quotedTextCharacters) return std::string(text);
  // Steps back from a continuation byte to the start of its character: with a two-byte character
  // at bytes 99 and 100, end goes from 100 to 99 and the character is left out whole.
  std::size_t end = quotedTextCharacters;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " characters)";
}

}  // namespace vexal::awg
