#include "session/LogFormatterScripts.h"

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

std::string LogFormatterMatlab::commandText(uint32_t code) const {
  if (const auto* name = findScriptCommandName(code)) return std::string("qvDAQ('") + name->matlab + "'";
  return "% Unknown command code for qvDAQ('nnn'";
}

std::string LogFormatterMatlab::complexValue(std::complex<double> value) const {
  return streamComplex(value, " + ", "i");
}

// Python

std::string LogFormatterPython::header() const {
  return "# Log sequence recorded on " + timeText() + "\nimport time\nimport vexal.qvPython as qv\n";
}

std::string LogFormatterPython::connectLine(const std::string& host, uint16_t port, uint32_t apiLevel) const {
  std::ostringstream text;
  text << "daq = qv.qvDAQServer(" << quote(host) << ", " << port << ", " << apiLevel << ")";
  return text.str();
}

std::string LogFormatterPython::quote(const std::string& text) const { return pythonLiteral(text); }

std::string LogFormatterPython::commandText(uint32_t code) const {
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

// .NET

std::string LogFormatterNet::header() const {
  return "// Log sequence recorded on " + timeText() + "\nqvDotNET daq = new qvDotNET();";
}

std::string LogFormatterNet::connectLine(const std::string& host, uint16_t port, uint32_t apiLevel) const {
  std::ostringstream text;
  text << "daq.init(" << quote(host) << ", Convert.ToUInt16(" << port << "), (QVAPIVersion_enum)" << apiLevel << ");";
  return text.str();
}

std::string LogFormatterNet::quote(const std::string& text) const { return netLiteral(text); }

std::string LogFormatterNet::commandText(uint32_t code) const {
  if (const auto* name = findScriptCommandName(code)) return std::string("daq.") + name->net + "(";
  return unknownCommand(code);
}

std::string LogFormatterNet::complexValue(std::complex<double> value) const {
  return "new Complex(" + streamComplex(value, ", ", ")");
}

}  // namespace vexal
