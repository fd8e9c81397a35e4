// The settings text reader: an XML parser that adds each element, attribute, text and comment to the
// document's property tree as it reads them.
#include "settingsfile/SettingsXmlReader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <boost/property_tree/detail/xml_parser_error.hpp>

#include "foundation/utilities/XmlNesting.h"
#include "settingsfile/SettingsValueText.h"

namespace vexal {

namespace {

constexpr const char* kAttributes = "<xmlattr>";
constexpr const char* kComment = "<xmlcomment>";
constexpr const char* kVectorTypeAttribute = "vectortype";

/// Settings files nest about a dozen elements deep.
constexpr std::size_t kMaxDepth = 256;

/// What one entry of the property tree takes besides its texts: its node in the parent's list and the
/// list of its own children, which every entry has (304 bytes with Boost 1.81 and glibc, measured).
constexpr std::size_t kEntryBytes = 320;

/// The heap block of a text of `capacity` characters; short texts live inside the string.
std::size_t heapBytes(std::size_t capacity) { return capacity > 15 ? (capacity + 1 + 8 + 15) / 16 * 16 : 0; }

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

/// Characters of an element name: all but white space, "/", ">", "?" and the end of the text.
bool isNameChar(char c) { return c != '\0' && !isSpace(c) && c != '/' && c != '>' && c != '?'; }

/// Characters of an attribute name: all but white space, "/", "<", ">", "=", "?", "!" and the end.
bool isAttributeNameChar(char c) {
  return c != '\0' && !isSpace(c) && c != '/' && c != '<' && c != '>' && c != '=' && c != '?' && c != '!';
}

/// The value of a digit of a numeric character reference, -1 for anything else. The letters a to f
/// count in decimal references too ("&#1a;" is 20), as the property tree's XML reader counts them.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Trims a text and condenses its inner runs of white space to one space.
std::string condensed(const std::string& text) {
  std::string result;
  bool space = false;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !result.empty();
      continue;
    }
    if (space) result += ' ';
    space = false;
    result += c;
  }
  return result;
}

/// Whether the text differs from its condensed form: white space at an end, or other than one space
/// inside.
bool needsCondensing(const std::string& text) {
  bool space = true;  // white space at the start counts as a run after nothing
  for (const char c : text) {
    const bool white = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (white && (space || c != ' ')) return true;
    space = white;
  }
  return space && !text.empty();
}

/// A predefined entity: its name with the ";" that ends it, and its character.
struct Entity {
  std::string_view name;
  char character;
};

constexpr Entity kEntities[] = {{"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}, {"gt;", '>'}, {"lt;", '<'}};

/// The entity whose name begins at `text` (after its "&"), null when none does.
const Entity* entityAt(const char* text) {
  for (const Entity& entity : kEntities)
    if (std::strncmp(text, entity.name.data(), entity.name.size()) == 0) return &entity;
  return nullptr;
}

/// Where the text is not XML, or not what a settings file holds.
struct SyntaxError {
  std::string message;
  const char* where;
};

/// Characters that begin the name of an entity, and those that continue it (bytes of UTF-8 sequences
/// count as letters).
bool isEntityNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}
bool isEntityNameChar(char c) { return isEntityNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

/// One past the last character a reference may name.
constexpr unsigned long kPastLastCharacter = 0x110000;

/// Longest entity name quoted whole in a message.
constexpr std::size_t kQuotedNameBytes = 64;

/// The name of the entity that a reference at `text` (after its "&") names: a name and ";". Empty when
/// the "&" begins no reference (and stands for itself, as the property tree's reader takes it).
std::string_view referencedEntity(const char* text) {
  if (!isEntityNameStart(*text)) return {};
  const char* end = text + 1;
  while (isEntityNameChar(*end)) ++end;
  if (*end != ';') return {};
  return std::string_view(text, static_cast<std::size_t>(end - text));
}

/// The tree would pass its bound.
struct TreeTooLarge {};

/// The text ends inside an element: its name and the line of its start tag.
struct UnclosedElement {
  const char* name;
  const char* nameEnd;
  std::size_t line;
};

/// A name of the text as a message quotes it: at most its first bytes.
std::string quotedName(std::string_view name) {
  return name.size() <= kQuotedNameBytes ? std::string(name) : std::string(name.substr(0, kQuotedNameBytes)) + "...";
}

/// Parses one text in place. The parser writes into the text where the property tree's XML reader
/// writes (decoded references, a zero byte after names and values), so that the line of an error,
/// counted in the text as it stands then, is the line that reader gives. For the lines of the elements
/// (when asked for) and of an element left open, it counts the lines of the text as it was, each byte
/// before it is written over.
class Parser {
 public:
  Parser(char* text, std::size_t treeBound, std::vector<uint32_t>* elementLines)
      : text_(text),
        at_(text),
        counted_(text),
        bound_(treeBound),
        elementLines_(elementLines) {}

  void parse(SettingsTree& root) {
    if (static_cast<unsigned char>(at_[0]) == 0xEF && static_cast<unsigned char>(at_[1]) == 0xBB &&
        static_cast<unsigned char>(at_[2]) == 0xBF)
      at_ += 3;
    for (;;) {
      skipSpaces();
      if (*at_ == '\0') break;
      if (*at_ != '<') throw SyntaxError{"expected <", at_};
      ++at_;
      node(root);
      contents();
    }
    close(root, false);
  }

  std::size_t line(const char* where) const {
    return static_cast<std::size_t>(std::count(static_cast<const char*>(text_), where, '\n')) + 1;
  }

 private:
  /// An element whose content is being read.
  struct Open {
    SettingsTree* element;
    const char* name;
    char* nameEnd;
    bool keepsText;
    /// The line of the start tag in the text as it was.
    std::size_t line;
  };

  void skipSpaces() {
    while (isSpace(*at_)) ++at_;
  }

  /// Passes over everything up to and including `end` (two characters).
  void skipPast(const char (&end)[3]) {
    while (at_[0] != end[0] || at_[1] != end[1]) {
      if (at_[0] == '\0') throw SyntaxError{"unexpected end of data", at_};
      ++at_;
    }
    at_ += 2;
  }

  /// Counts the line ends of the text up to `end`, which is still the text as it was from the last count on.
  void countLinesTo(const char* end) {
    if (counted_ < end) lineEnds_ += static_cast<std::size_t>(std::count(counted_, end, '\n'));
    counted_ = std::max(counted_, end);
  }

  void charge(std::size_t bytes) {
    used_ += bytes;
    if (used_ > bound_) throw TreeTooLarge{};
  }

  SettingsTree& addEntry(SettingsTree& parent, std::string_view key) {
    charge(kEntryBytes + heapBytes(key.size()));
    return parent.push_back(SettingsTree::value_type(std::string(key), SettingsTree()))->second;
  }

  void setText(SettingsTree& entry, const char* begin, const char* end) {
    entry.data().assign(begin, end);
    charge(heapBytes(entry.data().capacity()));
  }

  void appendText(SettingsTree& element, const char* begin, const char* end) {
    std::string& data = element.data();
    const std::size_t before = heapBytes(data.capacity());
    data.append(begin, end);
    charge(heapBytes(data.capacity()) - before);
  }

  /// The texts of an element that is complete are trimmed and condensed, unless it is a text setting.
  static void close(SettingsTree& element, bool keepsText) {
    if (!keepsText && needsCondensing(element.data())) element.data() = condensed(element.data());
  }

  /// One node after its "<", a child of `parent`: an element (which stays open for its content when it
  /// has one), a comment, a CDATA section, or a declaration, instruction or document type, which are
  /// passed over.
  void node(SettingsTree& parent) {
    if (*at_ == '?') {
      ++at_;
      // "<?xml " opens the declaration; both it and any other instruction end at "?>".
      if ((at_[0] == 'x' || at_[0] == 'X') && (at_[1] == 'm' || at_[1] == 'M') && (at_[2] == 'l' || at_[2] == 'L') &&
          isSpace(at_[3]))
        at_ += 4;
      skipPast("?>");
      return;
    }
    if (*at_ != '!') {
      element(parent);
      return;
    }
    if (at_[1] == '-' && at_[2] == '-') {
      at_ += 3;
      comment(parent);
    } else if (at_[1] == '[' && std::strncmp(at_ + 2, "CDATA[", 6) == 0) {
      at_ += 8;
      char* value = at_;
      while (at_[0] != ']' || at_[1] != ']' || at_[2] != '>') {
        if (at_[0] == '\0') throw SyntaxError{"unexpected end of data", at_};
        ++at_;
      }
      appendText(parent, value, at_);
      *at_ = '\0';
      at_ += 3;
    } else if (std::strncmp(at_ + 1, "DOCTYPE", 7) == 0 && isSpace(at_[8])) {
      at_ += 9;
      documentType();
    } else {
      ++at_;
      while (*at_ != '>') {
        if (*at_ == '\0') throw SyntaxError{"unexpected end of data", at_};
        ++at_;
      }
      ++at_;
    }
  }

  void comment(SettingsTree& parent) {
    char* value = at_;
    while (at_[0] != '-' || at_[1] != '-' || at_[2] != '>') {
      if (at_[0] == '\0') throw SyntaxError{"unexpected end of data", at_};
      ++at_;
    }
    SettingsTree& entry = addEntry(parent, kComment);
    setText(entry, value, at_);
    close(entry, false);
    *at_ = '\0';
    at_ += 3;
  }

  /// A document type declaration up to its ">"; an internal subset in brackets may hold ">" of its own.
  void documentType() {
    while (*at_ != '>') {
      if (*at_ == '\0') throw SyntaxError{"unexpected end of data", at_};
      if (*at_ != '[') {
        ++at_;
        continue;
      }
      ++at_;
      for (int depth = 1; depth > 0; ++at_) {
        if (*at_ == '[') {
          ++depth;
        } else if (*at_ == ']') {
          --depth;
        } else if (*at_ == '\0') {
          throw SyntaxError{"unexpected end of data", at_};
        }
      }
    }
    ++at_;
  }

  void element(SettingsTree& parent) {
    char* name = at_;
    while (isNameChar(*at_)) ++at_;
    if (at_ == name) throw SyntaxError{"expected element name", at_};
    char* nameEnd = at_;
    countLinesTo(name);
    const std::size_t line = lineEnds_ + 1;
    if (elementLines_ != nullptr) {
      charge(2 * sizeof(uint32_t));  // with the room a growing list keeps
      elementLines_->push_back(static_cast<uint32_t>(line));
    }
    SettingsTree& entry = addEntry(parent, std::string_view(name, static_cast<std::size_t>(nameEnd - name)));
    skipSpaces();
    const bool keepsText = attributes(entry);
    if (*at_ == '>') {
      ++at_;
      open_.push_back({&entry, name, nameEnd, keepsText, line});
      return;
    }
    if (*at_ != '/') throw SyntaxError{"expected >", at_};
    ++at_;
    if (*at_ != '>') throw SyntaxError{"expected >", at_};
    ++at_;
    countLinesTo(at_);
    *nameEnd = '\0';
  }

  /// The attributes of an element; whether they make it a text setting or a text vector, whose text is kept
  /// as written. An attribute given twice makes no XML: which of its values counts would be a guess.
  bool attributes(SettingsTree& element) {
    SettingsTree* list = nullptr;
    bool keepsText = false;
    while (isAttributeNameChar(*at_)) {
      char* name = at_;
      while (isAttributeNameChar(*at_)) ++at_;
      char* nameEnd = at_;
      const std::string_view key(name, static_cast<std::size_t>(nameEnd - name));
      if (list == nullptr) list = &addEntry(element, kAttributes);
      if (list->find(std::string(key)) != list->not_found())
        throw SyntaxError{"the attribute '" + quotedName(key) + "' is given twice", name};
      SettingsTree& attribute = addEntry(*list, key);
      skipSpaces();
      if (*at_ != '=') throw SyntaxError{"expected =", at_};
      ++at_;
      countLinesTo(at_);
      *nameEnd = '\0';
      skipSpaces();
      const char quote = *at_;
      if (quote != '\'' && quote != '"') throw SyntaxError{"expected ' or \"", at_};
      ++at_;
      char* value = at_;
      char* valueEnd = decodeUntil(quote);
      setText(attribute, value, valueEnd);
      keepsText |= key == kStringTypeAttribute || (key == kVectorTypeAttribute && namesTextVector(attribute.data()));
      if (*at_ != quote) throw SyntaxError{"expected ' or \"", at_};
      ++at_;
      *valueEnd = '\0';
      skipSpaces();
    }
    return keepsText;
  }

  /// The content of the open elements, to the end of the outermost.
  void contents() {
    while (!open_.empty()) {
      const Open current = open_.back();
      char next = *at_;
      if (next != '<' && next != '\0') {
        // A text, kept whole up to the next markup; it is condensed when its element is complete.
        char* start = at_;
        char* end = decodeUntil('<');
        next = *at_;
        appendText(*current.element, start, end);
        *end = '\0';
      }
      if (next == '\0') throw UnclosedElement{current.name, current.nameEnd, current.line};
      if (at_[1] != '/') {
        ++at_;
        node(*current.element);
        continue;
      }
      // Any closing tag closes the innermost element: its name is not compared.
      at_ += 2;
      while (isNameChar(*at_)) ++at_;
      skipSpaces();
      if (*at_ != '>') throw SyntaxError{"expected >", at_};
      ++at_;
      *current.nameEnd = '\0';
      close(*current.element, current.keepsText);
      open_.pop_back();
    }
  }

  /// Decodes the references of a value from here to `stop` or the end of the text, moving what follows
  /// each reference towards the start; returns the end of the decoded value and stops at `stop`.
  char* decodeUntil(char stop) {
    while (*at_ != stop && *at_ != '\0' && *at_ != '&') ++at_;
    countLinesTo(at_);
    char* from = at_;
    char* to = at_;
    while (*from != stop && *from != '\0') {
      if (from[0] == '&') {
        if (const Entity* entity = entityAt(from + 1)) {
          *to++ = entity->character;
          from += 1 + entity->name.size();
          continue;
        }
        // Only the predefined entities are known: a document type may declare others, but its values
        // are not read (an external one would have to be fetched), and passing the reference on as
        // text would leave the setting unread without a word.
        if (const std::string_view name = referencedEntity(from + 1); !name.empty()) {
          const bool whole = name.size() <= kQuotedNameBytes;
          throw SyntaxError{"the entity &" + std::string(name.substr(0, kQuotedNameBytes)) + (whole ? ";" : "...") +
                                " is not read: a settings file uses only &amp;, &lt;, &gt;, &quot;, &apos; and "
                                "character references",
                            from};
        }
        if (from[1] == '#') {
          const bool hexadecimal = from[2] == 'x';
          from += hexadecimal ? 3 : 2;
          // A code past the last character stays past it however many digits follow, instead of coming
          // round to a character again.
          unsigned long code = 0;
          for (int digit; (digit = digitValue(*from)) >= 0; ++from)
            code = std::min(code * (hexadecimal ? 16 : 10) + static_cast<unsigned long>(digit), kPastLastCharacter);
          to = appendUtf8(to, code);
          if (*from != ';') throw SyntaxError{"expected ;", from};
          ++from;
          continue;
        }
      }
      if (*from == '\n') ++lineEnds_;
      *to++ = *from++;
    }
    at_ = from;
    if (counted_ < from) counted_ = from;
    return to;
  }

  /// Writes a character as UTF-8.
  static char* appendUtf8(char* to, unsigned long code) {
    auto byte = [](unsigned long value) { return static_cast<char>(static_cast<unsigned char>(value)); };
    if (code < 0x80) {
      *to++ = byte(code);
    } else if (code < 0x800) {
      *to++ = byte(0xC0 | (code >> 6));
      *to++ = byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *to++ = byte(0xE0 | (code >> 12));
      *to++ = byte(0x80 | ((code >> 6) & 0x3F));
      *to++ = byte(0x80 | (code & 0x3F));
    } else if (code < 0x110000) {
      *to++ = byte(0xF0 | (code >> 18));
      *to++ = byte(0x80 | ((code >> 12) & 0x3F));
      *to++ = byte(0x80 | ((code >> 6) & 0x3F));
      *to++ = byte(0x80 | (code & 0x3F));
    } else {
      throw SyntaxError{"invalid numeric character entity", to};
    }
    return to;
  }

  char* const text_;
  char* at_;
  /// How far the lines are counted, and the line ends up to there.
  const char* counted_;
  std::size_t lineEnds_ = 0;
  const std::size_t bound_;
  std::size_t used_ = 0;
  std::vector<Open> open_;
  std::vector<uint32_t>* const elementLines_;
};

}  // namespace

std::size_t settingsTreeBound(std::size_t textBytes) { return 4 * textBytes + (std::size_t{48} << 20); }

SettingsTree parseSettingsText(std::string& text, const std::string& fileName, std::size_t treeBound,
                               std::vector<uint32_t>* elementLines) {
  checkXmlDepth(text, kMaxDepth, fileName);
  SettingsTree document;
  Parser parser(text.data(), treeBound, elementLines);
  try {
    parser.parse(document);
  } catch (const SyntaxError& error) {
    throw boost::property_tree::xml_parser::xml_parser_error(error.message, fileName, parser.line(error.where));
  } catch (const UnclosedElement& open) {
    // At the element's own line: the end of the text says nothing of where a closing tag went missing.
    throw boost::property_tree::xml_parser::xml_parser_error(
        "unexpected end of data: the element '" +
            quotedName(std::string_view(open.name, static_cast<std::size_t>(open.nameEnd - open.name))) +
            "' is not closed",
        fileName, open.line);
  } catch (const TreeTooLarge&) {
    throw boost::property_tree::xml_parser::xml_parser_error(
        "too many elements for a settings file of " + std::to_string(text.size()) + " bytes", fileName, 0);
  }
  return document;
}

}  // namespace vexal
