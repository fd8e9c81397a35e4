/*
 * Renders logged commands as statements of three script languages. For each style, commandText
 * gives the opening of a call, which ends in an open parenthesis or, for MATLAB, after the quoted
 * command name; statementEnd from the header later closes it. Command names come from one shared
 * table with a column per language, and a code the table lacks becomes a comment in that language.
 * Text values pass through the style's own literal function, which connectLine uses for the host
 * as well.
 */
#include "session/LogFormatterScripts.h"

#include <array>
#include <sstream>

#include "session/CommandCodes.h"
#include "session/ScriptCommandNames.h"
#include "session/ScriptLiteral.h"

namespace vexal {

namespace {

std::string unknownCommand(uint32_t code) { return "# Unknown command code " + std::to_string(code); }

}  // namespace

// MATLAB

std::string LogFormatterMatlab::header() const { return "% Log sequence recorded on " + timeText(); }

std::string LogFormatterMatlab::connectLine(const std::string& host, uint16_t port, uint32_t apiLevel) const {
  std::ostringstream text;
  text << "qvDAQ('connect', " << quote(host) << ", " << port << ", " << apiLevel << ");";
  return text.str();
}

std::string LogFormatterMatlab::quote(const std::string& text) const { return matlabLiteral(text); }

// The text stops after the command name because MATLAB takes the command as the first argument;
// afterCommand supplies the comma before the next one.
std::string LogFormatterMatlab::commandText(uint32_t code) const {
  if (const auto* name = findScriptCommandName(code)) return std::string("qvDAQ('") + name->matlab + "'";
  return "% Unknown command code for qvDAQ('nnn'";
}

std::string LogFormatterMatlab::complexValue(std::complex<double> value) const {
  return streamComplex(value, " + ", "i");
}

// Python

std::string LogFormatterPython::header() const {
  // The imports bind the names that later lines rely on: qv in connectLine and np in vectorValue.
  return "# Log sequence recorded on " + timeText() +
         "\nimport time\nimport numpy as np\nimport vexal.qvPython as qv\n";
}

std::string LogFormatterPython::connectLine(const std::string& host, uint16_t port, uint32_t apiLevel) const {
  std::ostringstream text;
  text << "daq = qv.qvDAQServer(" << quote(host) << ", " << port << ", " << apiLevel << ")";
  return text.str();
}

std::string LogFormatterPython::quote(const std::string& text) const { return pythonLiteral(text); }

std::string LogFormatterPython::commandText(uint32_t code) const {
  // Transaction codes are handled before the table lookup because they build one call from several
  // log entries: "daq.set([" opens the list, each set inside it adds no command text of its own,
  // and "]" closes the list, leaving the parenthesis to statementEnd.
  switch (code) {
  case LOG_TRANSACTION: return "daq.set([";
  case LOG_TRANSACTION_END: return "]";
  case LOG_TRANSACTION_SET: return {};
  default: break;
  }
  if (const auto* name = findScriptCommandName(code)) return std::string("daq.") + name->python + "(";
  return unknownCommand(code);
}

std::string LogFormatterPython::complexValue(std::complex<double> value) const {
  return streamComplex(value, " + ", "j");
}

std::string LogFormatterPython::flagsArgument(uint32_t code, uint32_t flags) const {
  // get takes the flags after its flat argument, which a log of the tree read does not know.
  const std::string number = std::to_string(flags);
  // For flags 3, a get yields "False, 3" and other commands yield "3".
  return code == LOG_GET ? "False, " + number : number;
}

// The table is indexed by the numeric value of the element type, so its order must follow that
// enumeration. Index 5 with 8 elements gives "np.zeros(8, np.float64)".
std::string LogFormatterPython::vectorValue(const VectorParams& vector) const {
  // The elements are not logged: the script sets zeros of the logged element type and length.
  static constexpr std::array<const char*, 9> kNumpyTypes{"uint8",   "uint16", "uint32",    "uint64",    "float32",
                                                          "float64", nullptr,  "complex64", "complex128"};
  const std::string count = std::to_string(vector.count);
  // Text has no NumPy type here, so it becomes a string of blanks of the logged length, for
  // example "' ' * 12".
  if (vector.elementType == QV_VECTOR_ELEMENT_TYPE_ASCIIZ) return "' ' * " + count;
  const auto type = static_cast<std::size_t>(vector.elementType);
  // The size check comes first, so an unlisted type never reads past the table; such a type, or
  // the null entry, falls back to the placeholder name.
  if (type < kNumpyTypes.size() && kNumpyTypes[type] != nullptr)
    return std::string("np.zeros(") + count + ", np." + kNumpyTypes[type] + ")";
  return LogFormatter::vectorValue(vector);
}

// .NET

std::string LogFormatterNet::header() const {
  return "// Log sequence recorded on " + timeText() + "\nqvDotNET daq = new qvDotNET();";
}

std::string LogFormatterNet::connectLine(const std::string& host, uint16_t port, uint32_t apiLevel) const {
  std::ostringstream text;
  // The port and level are streamed as plain numbers, so the script converts them to the parameter
  // types of init itself.
  text << "daq.init(" << quote(host) << ", Convert.ToUInt16(" << port << "), (QVAPIVersion_enum)" << apiLevel << ");";
  return text.str();
}

std::string LogFormatterNet::quote(const std::string& text) const { return netLiteral(text); }

std::string LogFormatterNet::commandText(uint32_t code) const {
  if (const auto* name = findScriptCommandName(code)) return std::string("daq.") + name->net + "(";
  return unknownCommand(code);
}

std::string LogFormatterNet::complexValue(std::complex<double> value) const {
  // The closing parenthesis is passed as the trailing text, so 1+2i gives "new Complex(1, 2)".
  return "new Complex(" + streamComplex(value, ", ", ")");
}

}  // namespace vexal
