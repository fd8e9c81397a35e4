/*
 * Renders logged commands as plain text lines in which blanks separate the words and nothing
 * closes the statement. Unlike the script styles, it maps codes in a switch of its own, and many
 * codes share one word. Flags and vector values keep the base class's texts.
 */
#include "session/LogFormatterTelnet.h"

#include "session/CommandCodes.h"
#include "session/ScriptLiteral.h"

namespace vexal {

std::string LogFormatterTelnet::header() const { return "# Log sequence recorded on " + timeText(); }

// The style has no statement for opening a session, so the arguments are ignored and the text is
// empty.
std::string LogFormatterTelnet::connectLine(const std::string&, uint16_t, uint32_t) const { return {}; }

std::string LogFormatterTelnet::quote(const std::string& text) const { return telnetText(text); }

// The value type is dropped: a double, an integer and a string all give "set". Words that start
// with "#" carry the same mark as the header line, and a code without a case gives "# unknown".
std::string LogFormatterTelnet::commandText(uint32_t code) const {
  switch (code) {
  case LOG_SET_DOUBLE:
  case LOG_SET_INT:
  case LOG_SET_BYTE:
  case LOG_SET_STRING:
  case LOG_SET_COMPLEX:
  case LOG_SET_VECTOR: return "set";
  case LOG_SYNC_SET_DOUBLE:
  case LOG_SYNC_SET_INT:
  case LOG_SYNC_SET_BYTE:
  case LOG_SYNC_SET_STRING: return "syncSet";
  case LOG_GET_DOUBLE:
  case LOG_GET_INT:
  case LOG_GET_BYTE:
  case LOG_GET_STRING:
  case LOG_GET_DEMOD:
  case LOG_GET_DIO:
  case LOG_GET_AUXIN:
  case LOG_GET_COMPLEX:
  case LOG_GET: return "?";
  case LOG_LISTNODES: return "ls";
  case LOG_SUBSCRIBE: return "subs";
  case LOG_UNSUBSCRIBE: return "unsubs";
  case LOG_GET_AS_EVENT: return "# getAsEvent";
  case LOG_UPDATE: return "update";
  case LOG_POLL_EVENT: return "# pollEvent";
  case LOG_POLL: return "# poll";
  case LOG_CONNECT_DEVICE: return "# connectDevice";
  case LOG_DISCONNECT_DEVICE: return "# disconnectDevice";
  case LOG_SYNC: return "# sync";
  case LOG_ECHO_DEVICE: return "# echoDevice";
  default: return "# unknown";
  }
}

std::string LogFormatterTelnet::complexValue(std::complex<double> value) const {
  return streamComplex(value, " + ", "i");
}

}  // namespace vexal
