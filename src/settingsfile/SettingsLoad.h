// Loading device settings: finding the values of a device's setting nodes in a settings document and
// writing them to the device.
#pragma once

#include <complex>
#include <cstdint>
#include <locale>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/regex_fwd.hpp>

#include "qvAPI.h"
#include "settingsfile/SettingsDocument.h"

namespace vexal {

class ClientSession;

/// One write of a load, read from the document before anything is written.
struct SettingWrite {
  enum class Kind { number, integer, complex, vector, text };
  std::string path;  ///< the node path as the data server listed it
  Kind kind = Kind::number;
  double number = 0.0;
  int64_t integer = 0;
  std::complex<double> complexValue{};
  QVVectorElementType_enum elementType = QV_VECTOR_ELEMENT_TYPE_UINT8;
  std::vector<uint8_t> bytes{};  ///< the packed elements of a vector
  std::string text{};
  /// A number written as a whole number beyond the 64-bit integers: an integer setting cannot take it.
  bool beyondInteger = false;
  /// The element the value was read from.
  const SettingsTree* element = nullptr;
};

/// A setting the device refused to take during a load: its node path (lower case) and the data server's
/// reason.
struct RefusedSetting {
  std::string path;
  std::string reason;
};

/// A setting a load left as it was because the file gives no value for it, and how: "not in the file",
/// "no value", "vector type '99' unknown".
struct SkippedSetting {
  std::string path;
  std::string reason;
};

/// Checks the device element against the device (type, serial, options: warnings only) and writes the
/// value the element holds for each setting node the device lists, in the order of the list. Every
/// value is read from the document before the first write, so a document that cannot be read changes
/// nothing. Output auto-ranging, reference locking and the loops are switched off first; when the load
/// stops early, those not yet written get their previous values back. `where` names the line of a
/// value that cannot be read.
///
/// A value the device refuses, of whatever type, does not stop the load: the setting keeps its value,
/// and the refusals are returned in the order of the writes once every other value has been written.
/// A lost connection or a write left unanswered stops the load with its error. The settings the file
/// gives no value for (paths in lower case) are added to `skipped`. A device element without "options"
/// or "nodes", or with two of them, is refused at its line, and so is a whole number beyond the 64-bit
/// integers for an integer setting (the device is asked which of the settings so given hold integers).
std::vector<RefusedSetting> loadDeviceSettings(ClientSession& session, const SettingsTree& element,
                                               const std::string& deviceId, const ElementLocator& where = {},
                                               std::vector<SkippedSetting>* skipped = nullptr);

/// The device element of `deviceId` in a document: the child "deviceSettings" of "settings" (of the root
/// when there is no "settings") whose `deviceSerial` is the id, in any letter case and with white space
/// around it; null when none is. A second such element,
/// and a second "settings", is refused at its line: which of them holds the device's settings would be a
/// guess.
const SettingsTree* findOwnDeviceSettings(const SettingsTree& document, const std::string& deviceId,
                                          const ElementLocator& where = {});

/// "Settings file <file> was loaded except for the settings the device refused, which keep their values:
/// '<path>' (<reason>), ...".
std::string refusedSettingsMessage(const std::string& file, const std::vector<RefusedSetting>& refused);

/// "Settings file <file> was loaded except for the settings it gives no value for, which keep their values:
/// '<path>' (<how>), ...", naming at most 20 of them, then "and <n> more".
std::string skippedSettingsMessage(const std::string& file, const std::vector<SkippedSetting>& skipped);

/// The writes for the listed nodes below "nodes". A plain value that is a whole number beyond 2^53 and
/// within the 64-bit integers is an integer write, any other number a double write. Skipped, each noted in `skipped`: a
/// node without an element (also logged), an element without text or elements, a vector of a type
/// outside 0 to 8 (also logged). Skipped without a word: a plain value or a complex part that a save
/// writes for a value that is no finite number ("nan", "inf", "-inf"). A value that cannot be read
/// throws, naming the setting, at the element's line when `where` knows the file ("<file>(<line>): ...",
/// else the property tree's data error): a plain text or a complex part that is no number ("The value
/// 'abc' of the setting '/DEV1/X' is not a number"), a whole number beyond the doubles, a complex value
/// without a part or with a part twice, a value given as elements without a type attribute, a vector type
/// name not in the table, a vector element that cannot be converted, an element on the way to a setting
/// that its parent holds twice.
std::vector<SettingWrite> readSettingWrites(const SettingsTree& nodes, const std::vector<std::string>& paths,
                                            const std::string& deviceId, const ElementLocator& where = {},
                                            std::vector<SkippedSetting>* skipped = nullptr);

/// Moves the demodulator selection of each external reference before its enable.
void orderExtRefNodes(std::vector<std::string>& paths);

/// The pattern of the nodes that are switched off before a load, by device type and options.
std::string automaticFeaturesPattern(const std::string& deviceType, const std::set<std::string>& options);

/// Matches node paths as a whole against a pattern of `automaticFeaturesPattern`, letter case ignored
/// (Perl syntax). Each alternative of such a pattern ends in a fixed text ("/AUTORANGE"), so a path
/// that ends in none of them is passed over without running the expression: a device lists
/// thousands of nodes and only a handful are features. A pattern whose alternatives do not all end
/// in such a text is run on every path.
class AutomaticFeatureMatcher {
 public:
  explicit AutomaticFeatureMatcher(const std::string& pattern);
  ~AutomaticFeatureMatcher();
  bool matches(const std::string& path) const;

 private:
  bool endsInAnEnding(const std::string& path) const;

  std::unique_ptr<const boost::regex> expression_;
  /// The fixed ends of the alternatives, lower case; empty when every path is run.
  std::vector<std::string> endings_;
  std::locale locale_;
};

/// Writes 0 to every listed node the pattern matches as a whole (letter case ignored), in list order,
/// then syncs. Returns each switched node with the value it had before; when a write fails, the
/// nodes get their values back before the error passes on.
std::vector<std::pair<std::string, int64_t>> disableAutomaticFeatures(const std::vector<std::string>& paths,
                                                                      ClientSession& session,
                                                                      const std::string& deviceType,
                                                                      const std::set<std::string>& options);

}  // namespace vexal
