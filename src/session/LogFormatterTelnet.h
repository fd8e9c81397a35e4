// The telnet style of the command log: commands in the data server's plain text syntax.
#pragma once

#include "session/LogFormatter.h"

namespace vexal {

/// Writes commands as the data server's command line takes them ("set <path> <value>"); the style of
/// every new session.
class LogFormatterTelnet final : public LogFormatter {
 public:
  using LogFormatter::LogFormatter;

  std::string header() const override;
  std::string connectLine(const std::string& host, uint16_t port, uint32_t apiLevel) const override;
  std::string separator() const override { return " "; }
  std::string quote(const std::string& text) const override;
  std::string commandText(uint32_t code) const override;
  std::string afterCommand() const override { return " "; }
  std::string statementEnd() const override { return {}; }
  std::string complexValue(std::complex<double> value) const override;
};

}  // namespace vexal
