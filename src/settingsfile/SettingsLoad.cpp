// Applying a device element of a settings document to a device.
#include "settingsfile/SettingsLoad.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <boost/property_tree/detail/xml_parser_error.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/regex.hpp>

#include "foundation/Exceptions.h"
#include "foundation/ResultCodes.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/NumericHelpers.h"
#include "foundation/utilities/TextUtil.h"
#include "foundation/utilities/Utf8Text.h"
#include "foundation/utilities/VectorElementType.h"
#include "nodeprops/devicetypes/DeviceFamily.h"
#include "nodes/NodePath.h"
#include "nodes/qvData.h"
#include "session/ClientSession.h"
#include "session/DeviceFeatures.h"
#include "session/PathList.h"
#include "settingsfile/SettingsValueText.h"

namespace vexal {

namespace {

/// Listing flags of the load: recursive, absolute paths, leaves only, settings only.
constexpr uint32_t kSettingLeaves = 15;

/// The reason of a complex value refused by a node that holds a real one.
constexpr const char* kRealSettingAsComplex = "the settings file gives this real setting as complex";

/// Most skipped settings a message names: a file of an older device lacks many.
constexpr size_t kNamedSkippedSettings = 20;

/// Longest text of a file quoted whole in a message.
constexpr size_t kQuotedTextBytes = 64;

std::string attributeOr(const SettingsTree& element, const std::string& name, const std::string& missing) {
  return element.get<std::string>(elementPath("<xmlattr>." + name), missing);
}

bool hasAttribute(const SettingsTree& element, const char* name) {
  const auto attributes = element.get_child_optional("<xmlattr>");
  return attributes && attributes->count(name) != 0;
}

/// Options a file may name without the device having them.
bool isIgnoredOption(const std::string& name) {
  return name.find("DEMOD") != std::string::npos || name.find("PLL") != std::string::npos || name == "ARVELTA" ||
         name == "ARVELCA";
}

const SettingsTree& requiredChild(const SettingsTree& element, const char* name, const std::string& deviceId,
                                  const ElementLocator& where);

void warnAboutDifferences(const SettingsTree& element, const std::string& deviceId, const std::string& deviceType,
                          const std::set<std::string>& options, const ElementLocator& where) {
  const std::string savedType = attributeOr(element, "deviceType", "<unknown>");
  if (savedType != deviceType) {
    VEXAL_LOG(warning) << "Current device type '" << deviceType
                       << "' does not match the one saved in the settings file: '" << savedType << "'";
  }
  const std::string savedSerial = attributeOr(element, "deviceSerial", "<unknown>");
  if (savedSerial != deviceId) {
    VEXAL_LOG(warning) << "Current device serial '" << deviceId
                       << "' differs from the one saved in the settings file: '" << savedSerial << "'";
  }
  for (const auto& [key, option] : requiredChild(element, "options", deviceId, where)) {
    if (key == "<xmlattr>" || key == "<xmlcomment>") continue;
    const std::string& name = option.data();
    if (options.count(name) == 0 && !isIgnoredOption(name)) {
      VEXAL_LOG(warning) << "Current device does not have the option '" << name
                         << "' which is present in the settings file";
    }
  }
}

/// A text of the file as a message quotes it: at most its first bytes (never part of a character), a
/// control character (a reference to one decodes to it) as the reference that names it, and a byte that
/// is no part of UTF-8 escaped.
std::string quotedText(const std::string& text) {
  std::string head = text;
  truncateUtf8(head, kQuotedTextBytes);
  std::string quoted;
  for (const char c : escapeInvalidUtf8(head)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      quoted += "&#" + std::to_string(byte) + ";";
    else
      quoted += c;
  }
  return head.size() < text.size() ? quoted + "..." : quoted;
}

/// A value that cannot be read stops the load: with the line of its element when the file is known, as the
/// reader's errors name it, else as the property tree's data error.
[[noreturn]] void refuseValue(const ElementLocator& where, const SettingsTree& element, const std::string& message) {
  if (where.knowsFile())
    throw boost::property_tree::xml_parser::xml_parser_error(message, where.fileName(), where.lineOf(element));
  throw boost::property_tree::ptree_bad_data(message, element.data());
}

/// A vector element that cannot be converted, as its conversion failed.
[[noreturn]] void refuseElement(const ElementLocator& where, const SettingsTree& element, const std::string& path,
                                const std::string& token, const std::exception& failure) {
  refuseValue(where, element,
              "The element '" + quotedText(token) + "' of the vector setting '" + path +
                  "' cannot be read: " + failure.what());
}

/// The vector write of an element with "vectortype"; none for a type outside 0 to 8, which is logged and
/// noted in `skipped`. A type name not in the table and an element that cannot be read are refused at
/// the element's line, naming the setting.
std::optional<SettingWrite> readVectorSetting(const std::string& path, const SettingsTree& element,
                                              const ElementLocator& where, std::vector<SkippedSetting>* skipped) {
  const std::string typeText = attributeOr(element, "vectortype", "");
  const std::optional<int64_t> type = parseVectorType(typeText);
  if (!type) {
    refuseValue(where, element,
                "The vector type '" + quotedText(typeText) + "' of the setting '" + path +
                    "' is unknown: " + kVectorTypeSpellings);
  }
  const int64_t code = *type;
  if (code < 0 || code > QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    VEXAL_LOG(error) << "Unsupported CoreVectorData type " << code << " found while loading settings " << path;
    if (skipped != nullptr) skipped->push_back({path, "vector type '" + quotedText(typeText) + "' unknown"});
    return std::nullopt;
  }
  SettingWrite write{.path = path, .kind = SettingWrite::Kind::vector};
  write.elementType = static_cast<QVVectorElementType_enum>(code);
  std::string failedToken;
  try {
    write.bytes = parseVectorText(element.data(), write.elementType, &failedToken);
  } catch (const std::invalid_argument& e) {
    refuseElement(where, element, path, failedToken, e);
  } catch (const std::out_of_range& e) {
    refuseElement(where, element, path, failedToken, e);
  } catch (const boost::bad_lexical_cast& e) {
    refuseElement(where, element, path, failedToken, e);
  }
  return write;
}

/// Whether a text holds a surrogate half as UTF-8 encodes code points (0xED, then 0xA0 to 0xBF): what a
/// reference to one decodes to, and no character.
bool holdsSurrogate(const std::string& text) {
  for (size_t at = text.find('\xED'); at != std::string::npos && at + 1 < text.size(); at = text.find('\xED', at + 1))
    if (static_cast<unsigned char>(text[at + 1]) >= 0xA0 && static_cast<unsigned char>(text[at + 1]) <= 0xBF)
      return true;
  return false;
}

/// The text of a text setting. A reference to character 0 or to a surrogate half names no character a
/// text holds: refused, naming the setting. Other bytes stay as the file gives them.
const std::string& readText(const std::string& path, const SettingsTree& element, const ElementLocator& where) {
  const std::string& text = element.data();
  if (text.find('\0') != std::string::npos)
    refuseValue(where, element, "The text '" + quotedText(text) + "' of the setting '" + path + "' holds character 0");
  if (holdsSurrogate(text))
    refuseValue(where, element,
                "The text '" + quotedText(text) + "' of the setting '" + path + "' holds a surrogate, no character");
  return text;
}

/// Whether an element holds the parts of a complex value: such a value without its "complextype" is
/// no plain value left empty.
bool holdsComplexParts(const SettingsTree& element) { return element.count("real") != 0 || element.count("imag") != 0; }

/// The second child of that name, in the order of the file: a child given twice is refused at it.
const SettingsTree* secondOf(const SettingsTree& element, const std::string& name) {
  const auto [first, end] = element.equal_range(name);
  return first == end || std::next(first) == end ? nullptr : &std::next(first)->second;
}

/// A child a device element must have; its absence is refused at the device element's line, and so is a
/// second one at its own: which of them the file means would be a guess.
const SettingsTree& requiredChild(const SettingsTree& element, const char* name, const std::string& deviceId,
                                  const ElementLocator& where) {
  const auto child = element.get_child_optional(name);
  if (!child) refuseValue(where, element, "The device settings of " + deviceId + " have no element '" + name + "'");
  if (element.count(name) > 1)
    refuseValue(where, *secondOf(element, name),
                "The device settings of " + deviceId + " have more than one element '" + name + "'");
  return *child;
}

/// What a save writes for a value that is no finite number; a load leaves such a setting as it is.
bool isNonFiniteText(const std::string& text) { return text == "nan" || text == "inf" || text == "-inf"; }

/// One part of a complex value; none for a part a save wrote for a value that is no finite number. A
/// missing part, and any other text that is no number (as a plain value reads it), is a refused value,
/// in words that name the setting.
std::optional<double> complexPart(const std::string& path, const SettingsTree& element, const std::string& part,
                                  const ElementLocator& where) {
  const auto found = element.get_child_optional(part);
  if (!found) refuseValue(where, element, "The complex setting '" + path + "' has no " + part + " part");
  if (const SettingsTree* second = secondOf(element, part))
    refuseValue(where, *second, "The complex setting '" + path + "' has more than one " + part + " part");
  const SettingsTree& child = *found;
  if (const std::optional<double> value = parseSettingNumber(child.data())) return value;
  if (isNonFiniteText(child.data())) return std::nullopt;
  refuseValue(where, child,
              "The " + part + " part '" + quotedText(child.data()) + "' of the complex setting '" + path +
                  "' is not a number");
}

/// The write of a complex setting; none when a part is no finite number: the device cannot take it,
/// and the setting keeps its value as a plain one does.
std::optional<SettingWrite> readComplexSetting(const std::string& path, const SettingsTree& element,
                                               const ElementLocator& where) {
  const std::optional<double> imag = complexPart(path, element, "imag", where);
  const std::optional<double> real = complexPart(path, element, "real", where);
  if (!real || !imag) return std::nullopt;
  return SettingWrite{.path = path, .kind = SettingWrite::Kind::complex, .complexValue = {*real, *imag}};
}

/// Whole numbers up to this magnitude are exact as doubles.
constexpr int64_t kExactInDouble = int64_t{1} << 53;

/// The write of a plain value; none for a text that is no number. A whole number beyond 2^53 is written
/// as an integer, so that an integer setting gets every digit of it (a double holds 53 bits; a setting of
/// doubles converts it as it would convert the text); every other number as a double, as always. A whole
/// number beyond the 64-bit integers is a double, noted for its check against integer settings; one
/// beyond the doubles is refused.
std::optional<SettingWrite> readPlainSetting(const std::string& path, const SettingsTree& element,
                                             const ElementLocator& where) {
  const std::optional<double> number = parseSettingNumber(element.data());
  const SettingInteger whole = parseSettingInteger(element.data());
  if (whole.whole && !whole.beyondInteger && (whole.value > kExactInDouble || whole.value < -kExactInDouble))
    return SettingWrite{.path = path, .kind = SettingWrite::Kind::integer, .integer = whole.value};
  if (whole.beyondInteger && !number)
    refuseValue(where, element,
                "The value '" + quotedText(element.data()) + "' of the setting '" + path + "' is out of range");
  if (!number) return std::nullopt;
  return SettingWrite{.path = path,
                      .kind = SettingWrite::Kind::number,
                      .number = *number,
                      .beyondInteger = whole.beyondInteger,
                      .element = &element};
}

/// Looks up element paths below "nodes" as `get_child_optional` does, remembering the elements along
/// the last path: the listed nodes of a branch come one after the other, and a branch can hold
/// thousands of them, so most parts are found again without a search. An element along the path that
/// its parent holds twice is refused at the second one, naming the setting: a look-up takes the first
/// and would pass over the other without a word.
class ElementFinder {
 public:
  ElementFinder(const SettingsTree& nodes, const ElementLocator& where) : nodes_(nodes), where_(where) {}

  const SettingsTree* find(const std::string& path, const std::string& setting) {
    const SettingsTree* element = &nodes_;
    // The parts as the property tree's paths divide them: at each ".", a "." at the end ending the
    // path, the empty path naming "nodes" itself.
    size_t level = 0;
    for (size_t start = 0; start < path.size(); ++level) {
      const size_t dot = path.find('.', start);
      const std::string_view part(path.data() + start, (dot == std::string::npos ? path.size() : dot) - start);
      if (level < along_.size() && along_[level].part == part) {
        element = along_[level].element;
      } else {
        along_.resize(level);
        key_.assign(part);
        const auto found = element->find(key_);
        if (found != element->not_found()) {
          if (const SettingsTree* second = secondOf(*element, key_))
            refuseValue(where_, *second,
                        "The element '" + quotedText(key_) + "' of the setting '" + setting + "' is given twice");
        }
        element = found == element->not_found() ? nullptr : &found->second;
        along_.push_back({key_, element});
      }
      if (element == nullptr || dot == std::string::npos) break;
      start = dot + 1;
    }
    return element;
  }

 private:
  struct Level {
    std::string part;
    const SettingsTree* element;
  };

  const SettingsTree& nodes_;
  const ElementLocator& where_;
  /// The parts of the last path and the elements they reached (null: not found).
  std::vector<Level> along_;
  std::string key_;
};

/// Asynchronous writes sent before the writer waits for their answers (a sync): a refusal names its
/// write by reference, and references repeat after 65,535 requests.
constexpr size_t kMaxUnansweredWrites = 16384;

/// The data server's reason for a refusal: its text, else the meaning of its code.
std::string reasonOf(const ApiRefusedRequestsException::Refusal& refusal) {
  return refusal.text.empty() ? resultCodeMessage(refusal.code) : refusal.text;
}

/// Writes the values of a load and gathers the device's refusals. Plain values go out without waiting for
/// their answers; before every write that waits, and at the end, a sync collects the refusals of those
/// sent before, each matched to its write by the reference of its request.
class SettingWriter {
 public:
  SettingWriter(ClientSession& session, const std::vector<SettingWrite>& writes) : session_(session), writes_(writes) {}

  void write(size_t index, bool last) {
    const SettingWrite& write = writes_[index];
    const NodePath path(write.path);
    const bool plain = write.kind == SettingWrite::Kind::number || write.kind == SettingWrite::Kind::integer;
    if (plain && !last) {
      if (write.kind == SettingWrite::Kind::integer)
        session_.asyncSetInt(path, write.integer);
      else
        session_.asyncSetDouble(path, write.number);
      unanswered_[session_.lastRequestReference()] = index;
      if (unanswered_.size() >= kMaxUnansweredWrites) settle();
      return;
    }
    if (!unanswered_.empty()) settle();
    try {
      switch (write.kind) {
      case SettingWrite::Kind::complex: session_.setComplex(path, write.complexValue); return;
      case SettingWrite::Kind::text: session_.setString(path, write.text); return;
      case SettingWrite::Kind::vector:
        session_.setVector(path, write.bytes.data(), write.elementType,
                           write.bytes.size() / elementTypeSize(write.elementType));
        return;
      case SettingWrite::Kind::number: session_.syncSetDouble(path, write.number); return;
      case SettingWrite::Kind::integer: session_.syncSetInt(path, write.integer); return;
      }
    } catch (const ApiRefusedRequestsException& e) {
      refuse(index, reasonOf(e.refusals().front()));
    } catch (const QVAPIException& e) {
      if (!isRefusal(e)) throw;
      refuse(index, e.what());
    } catch (const QVTypeMismatchException&) {
      // A complex value for a node that holds a real one: the file's fault, refused as the device refuses a
      // value of the wrong type.
      if (write.kind != SettingWrite::Kind::complex || session_.isLost()) throw;
      refuse(index, kRealSettingAsComplex);
    }
  }

  /// Returns once every write sent so far has been answered, its refusal noted.
  void settle() {
    for (;;) {
      try {
        session_.sync();
        unanswered_.clear();
        return;
      } catch (const ApiRefusedRequestsException& e) {
        // Each round takes at least one refusal of a write; any other refusal is no answer to a write.
        bool ofWrites = false;
        for (const auto& refusal : e.refusals()) {
          const auto found = unanswered_.find(refusal.reference);
          if (found == unanswered_.end()) continue;
          ofWrites = true;
          refuse(found->second, reasonOf(refusal));
          unanswered_.erase(found);
        }
        if (!ofWrites) throw;
      }
    }
  }

  std::vector<RefusedSetting> refused() const {
    std::vector<RefusedSetting> out;
    for (const auto& [index, reason] : refused_) out.push_back({lowerCase(writes_[index].path), reason});
    return out;
  }

 private:
  /// The device's refusal of the value (a command status, a node it does not have, a keyword it does not
  /// know), as against a failure of the connection or an answer that makes no sense, which stop the load.
  bool isRefusal(const QVAPIException& e) const {
    return !session_.isLost() && (dynamic_cast<const ApiServerException*>(&e) != nullptr ||
                                  dynamic_cast<const ApiNotFoundException*>(&e) != nullptr ||
                                  dynamic_cast<const ApiInvalidKeywordException*>(&e) != nullptr);
  }

  void refuse(size_t index, const std::string& reason) {
    VEXAL_LOG(warning) << "The device refused the setting '" << writes_[index].path << "': " << reason;
    refused_.emplace(index, reason);
  }

  ClientSession& session_;
  const std::vector<SettingWrite>& writes_;
  /// Reference of each plain write sent and not yet answered, and the write's index.
  std::unordered_map<uint16_t, size_t> unanswered_;
  /// Refused writes by index: in the order of the writes.
  std::map<size_t, std::string> refused_;
};

/// An integer node's newest value as a read of an integer gives it; none for a node without values.
std::optional<int64_t> newestInteger(const qvNode& node) {
  if (node.empty()) return std::nullopt;
  if (const auto* integer = dynamic_cast<const qvData<CoreInteger>*>(&node)) return integer->lastValue().value;
  return doubleToInt64(node.lastValueAsDouble());
}

/// Reads the values of the features before they are switched off, all in one request; a node the
/// reply lacks is read on its own, so that a node that cannot be read fails as a single read does.
void readFeatureValues(ClientSession& session, std::vector<std::pair<std::string, int64_t>>& features) {
  if (features.empty()) return;
  std::string list;
  for (const auto& [path, value] : features) list.append(list.empty() ? "" : ",").append(path);
  std::map<std::string, int64_t> values;
  for (const auto& node : session.get(normalizePathList(list), 0))
    if (const auto value = newestInteger(*node)) values.emplace(lowerCase(node->path()), *value);
  for (auto& [path, value] : features) {
    const auto found = values.find(lowerCase(NodePath(path).str()));
    value = found != values.end() ? found->second : session.getInt(NodePath(path));
  }
}

/// Refuses, before anything is written, a whole number beyond the 64-bit integers for a setting of
/// integers: the device would get another number than the file's. The kinds of those settings, few or
/// none in any file, are asked of the device in one request.
void refuseIntegersBeyondRange(ClientSession& session, const std::vector<SettingWrite>& writes,
                               const ElementLocator& where) {
  std::string list;
  for (const SettingWrite& write : writes)
    if (write.beyondInteger) list.append(list.empty() ? "" : ",").append(write.path);
  if (list.empty()) return;
  std::set<std::string> integers;
  for (const auto& node : session.get(normalizePathList(list), 0))
    if (dynamic_cast<const qvData<CoreInteger>*>(node.get()) != nullptr) integers.insert(lowerCase(node->path()));
  for (const SettingWrite& write : writes) {
    if (!write.beyondInteger || integers.count(lowerCase(NodePath(write.path).str())) == 0) continue;
    refuseValue(where, *write.element,
                "The value '" + quotedText(write.element->data()) + "' of the integer setting '" + write.path +
                    "' is out of range (-9223372036854775808 to 9223372036854775807)");
  }
}

/// Gives the switched-off nodes that the load has not written their previous values back.
void restoreFeatures(ClientSession& session, const std::vector<std::pair<std::string, int64_t>>& disabled,
                     const std::set<std::string>& written) {
  try {
    for (const auto& [path, value] : disabled)
      if (written.count(path) == 0) session.asyncSetInt(NodePath(path), value);
    session.sync();
  } catch (const std::exception& e) {
    VEXAL_LOG(error) << "Switched-off settings could not be restored: " << e.what();
  }
}

}  // namespace

std::vector<SettingWrite> readSettingWrites(const SettingsTree& nodes, const std::vector<std::string>& paths,
                                            const std::string& deviceId, const ElementLocator& where,
                                            std::vector<SkippedSetting>* skipped) {
  std::vector<SettingWrite> writes;
  writes.reserve(paths.size());
  ElementFinder finder(nodes, where);
  const auto skip = [skipped](const std::string& path, const char* reason) {
    if (skipped != nullptr) skipped->push_back({path, reason});
  };
  for (const std::string& path : paths) {
    const std::string element = loadElementPath(path, deviceId);
    const SettingsTree* found = finder.find(element, path);
    if (found == nullptr) {
      VEXAL_LOG(warning) << "Path '" << element << "' not found in settings file.";
      skip(path, "not in the file");
      continue;
    }
    if (hasAttribute(*found, "complextype")) {
      if (auto write = readComplexSetting(path, *found, where)) writes.push_back(std::move(*write));
    } else if (hasAttribute(*found, "vectortype")) {
      if (auto write = readVectorSetting(path, *found, where, skipped)) writes.push_back(std::move(*write));
    } else if (hasAttribute(*found, kStringTypeAttribute)) {
      writes.push_back(
          SettingWrite{.path = path, .kind = SettingWrite::Kind::text, .text = readText(path, *found, where)});
    } else if (auto write = readPlainSetting(path, *found, where)) {
      writes.push_back(std::move(*write));
    } else if (found->data().empty()) {
      // Skipped, a complex value that lost its "complextype" would keep its value while the load reports
      // success.
      if (holdsComplexParts(*found))
        refuseValue(where, *found, "The setting '" + path + "' is given as elements without its type attribute");
      skip(path, "no value");
    } else if (!isNonFiniteText(found->data())) {
      // Skipped, it would leave the setting as it was while the load reports success.
      refuseValue(where, *found,
                  "The value '" + quotedText(found->data()) + "' of the setting '" + path + "' is not a number");
    }
  }
  return writes;
}

void orderExtRefNodes(std::vector<std::string>& paths) {
  auto endsWith = [](const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  size_t position = 0;
  for (int n = 0;; ++n) {
    const std::string enable = "/EXTREFS/" + std::to_string(n) + "/ENABLE";
    while (position < paths.size() && !endsWith(paths[position], enable)) ++position;
    if (position == paths.size()) return;
    const std::string select = "/EXTREFS/" + std::to_string(n) + "/DEMODSELECT";
    for (size_t k = position; k < paths.size(); ++k) {
      if (!endsWith(paths[k], select)) continue;
      if (k > position) std::swap(paths[k], paths[position]);
      break;
    }
  }
}

std::string automaticFeaturesPattern(const std::string& deviceType, const std::set<std::string>& options) {
  std::string pattern = ".*/SIGOUTS/.*/AUTORANGE|.*/EXTREFS/.*/ENABLE";
  const std::string plls = "|.*/PLLS/.*/ENABLE|.*/PLLS/.*/AUTOCOEFF|.*/PLLS/.*/AUTOBW";
  if (beginsWithFamilyName(deviceType, DeviceFamily::ARVEL)) {
    if (options.count("PLL") != 0) pattern += plls;
    if (options.count("PID") != 0) pattern += "|.*/PIDS/.*/ENABLE";
  } else if (options.count("PID") != 0) {
    pattern += "|.*/PIDS/.*/ENABLE" + plls;
  }
  if (options.count("IA") != 0) pattern += "|.*/IMPS/.*/ENABLE";
  if (options.count("BOX") != 0) pattern += "|.*/INPUTPWAS/.*/INPUTINTERLOCK";
  return pattern;
}

AutomaticFeatureMatcher::AutomaticFeatureMatcher(const std::string& pattern)
    : expression_(std::make_unique<const boost::regex>(pattern, boost::regex::perl | boost::regex::icase)) {
  const auto& facet = std::use_facet<std::ctype<char>>(locale_);
  for (size_t start = 0;;) {
    const size_t bar = pattern.find('|', start);
    const std::string alternative = pattern.substr(start, bar - start);
    const size_t wildcard = alternative.rfind(".*");
    std::string ending = alternative.substr(wildcard == std::string::npos ? 0 : wildcard + 2);
    // Only letters, digits, "_" and "/" stand for themselves in every place; any other character
    // (a group, a class, an escape, a "|" inside them) leaves every path to the expression.
    const bool fixed = !ending.empty() && std::all_of(ending.begin(), ending.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/';
    });
    if (!fixed) {
      endings_.clear();
      return;
    }
    facet.tolower(ending.data(), ending.data() + ending.size());
    endings_.push_back(std::move(ending));
    if (bar == std::string::npos) return;
    start = bar + 1;
  }
}

AutomaticFeatureMatcher::~AutomaticFeatureMatcher() = default;

bool AutomaticFeatureMatcher::endsInAnEnding(const std::string& path) const {
  // Letter case as the expression ignores it: both sides lowered by the same locale.
  const auto& facet = std::use_facet<std::ctype<char>>(locale_);
  return std::any_of(endings_.begin(), endings_.end(), [&](const std::string& ending) {
    if (path.size() < ending.size()) return false;
    const size_t offset = path.size() - ending.size();
    for (size_t k = ending.size(); k-- > 0;)
      if (facet.tolower(path[offset + k]) != ending[k]) return false;
    return true;
  });
}

bool AutomaticFeatureMatcher::matches(const std::string& path) const {
  if (!endings_.empty() && !endsInAnEnding(path)) return false;
  return boost::regex_match(path, *expression_);
}

std::vector<std::pair<std::string, int64_t>> disableAutomaticFeatures(const std::vector<std::string>& paths,
                                                                      ClientSession& session,
                                                                      const std::string& deviceType,
                                                                      const std::set<std::string>& options) {
  const AutomaticFeatureMatcher matcher(automaticFeaturesPattern(deviceType, options));
  std::vector<std::pair<std::string, int64_t>> disabled;
  for (const std::string& path : paths)
    if (matcher.matches(path)) disabled.emplace_back(path, 0);
  readFeatureValues(session, disabled);
  try {
    for (const auto& [path, previous] : disabled) session.asyncSetInt(NodePath(path), 0);
    session.sync();
  } catch (...) {
    restoreFeatures(session, disabled, {});
    throw;
  }
  return disabled;
}

std::vector<RefusedSetting> loadDeviceSettings(ClientSession& session, const SettingsTree& element,
                                               const std::string& deviceId, const ElementLocator& where,
                                               std::vector<SkippedSetting>* skipped) {
  const std::string deviceType = getDeviceTypeString(session, deviceId);
  const std::set<std::string> options = getDeviceOptions(session, deviceId);
  warnAboutDifferences(element, deviceId, deviceType, options, where);
  const SettingsTree& nodes = requiredChild(element, "nodes", deviceId, where);
  std::vector<std::string> paths = session.listNodes(normalizePathList("/" + deviceId), kSettingLeaves);
  orderExtRefNodes(paths);
  std::vector<SkippedSetting> skippedHere;
  const std::vector<SettingWrite> writes = readSettingWrites(nodes, paths, deviceId, where, &skippedHere);
  refuseIntegersBeyondRange(session, writes, where);
  const auto disabled = disableAutomaticFeatures(paths, session, deviceType, options);
  SettingWriter writer(session, writes);
  size_t done = 0;
  try {
    for (; done < writes.size(); ++done) {
      const SettingWrite& write = writes[done];
      writer.write(done, !paths.empty() && write.path == paths.back());
    }
    writer.settle();
  } catch (...) {
    std::set<std::string> written;
    for (size_t k = 0; k < done; ++k) written.insert(writes[k].path);
    restoreFeatures(session, disabled, written);
    throw;
  }
  // A switched-off feature whose saved value the device refused gets the value it had before the load.
  std::vector<RefusedSetting> refused = writer.refused();
  std::vector<std::pair<std::string, int64_t>> refusedFeatures;
  for (const auto& feature : disabled) {
    const std::string path = lowerCase(feature.first);
    if (std::any_of(refused.begin(), refused.end(), [&](const RefusedSetting& r) { return r.path == path; }))
      refusedFeatures.push_back(feature);
  }
  if (!refusedFeatures.empty()) restoreFeatures(session, refusedFeatures, {});
  if (skipped != nullptr) {
    for (SkippedSetting& setting : skippedHere)
      skipped->push_back({lowerCase(setting.path), std::move(setting.reason)});
  }
  return refused;
}

const SettingsTree* findOwnDeviceSettings(const SettingsTree& document, const std::string& deviceId,
                                          const ElementLocator& where) {
  const auto settings = document.get_child_optional("settings");
  if (const SettingsTree* second = secondOf(document, "settings"))
    refuseValue(where, *second, "The settings file gives the element 'settings' more than once");
  const SettingsTree* own = nullptr;
  for (const auto& [key, child] : settings ? *settings : document) {
    // A device id is the same in any letter case, and white space around it is no part of it: a serial
    // typed "DEV5" or " dev5" names dev5, whose settings would else be passed over for another device's.
    if (key != "deviceSettings" ||
        !equalsIgnoringCase(boost::algorithm::trim_copy(attributeOr(child, "deviceSerial", "")), deviceId))
      continue;
    if (own != nullptr)
      refuseValue(where, child, "The settings file gives the device settings of " + deviceId + " more than once");
    own = &child;
  }
  return own;
}

std::string refusedSettingsMessage(const std::string& file, const std::vector<RefusedSetting>& refused) {
  std::string message =
      "Settings file " + file + " was loaded except for the settings the device refused, which keep their values: ";
  for (size_t k = 0; k < refused.size(); ++k)
    message += (k == 0 ? "'" : ", '") + refused[k].path + "' (" + refused[k].reason + ")";
  return message;
}

std::string skippedSettingsMessage(const std::string& file, const std::vector<SkippedSetting>& skipped) {
  std::string message =
      "Settings file " + file + " was loaded except for the settings it gives no value for, which keep their values: ";
  const size_t named = std::min(skipped.size(), kNamedSkippedSettings);
  for (size_t k = 0; k < named; ++k)
    message += (k == 0 ? "'" : ", '") + skipped[k].path + "' (" + skipped[k].reason + ")";
  if (named < skipped.size()) message += " and " + std::to_string(skipped.size() - named) + " more";
  return message;
}

}  // namespace vexal
