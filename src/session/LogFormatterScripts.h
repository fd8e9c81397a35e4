// The three script styles of the command log: MATLAB, Python and .NET programs that repeat a session.
#pragma once

#include "session/LogFormatter.h"

namespace vexal {

/// Calls of the MATLAB interface function qvDAQ.
class LogFormatterMatlab final : public LogFormatter {
 public:
  using LogFormatter::LogFormatter;

  std::string header() const override;
  std::string connectLine(const std::string& host, uint16_t port, uint32_t apiLevel) const override;
  std::string separator() const override { return ", "; }
  std::string quote(const std::string& text) const override;
  std::string commandText(uint32_t code) const override;
  std::string afterCommand() const override { return separator(); }
  std::string statementEnd() const override { return ");"; }
  std::string complexValue(std::complex<double> value) const override;
};

/// Calls on a qvDAQServer object named daq of the Python module vexal.qvPython, written so that the
/// script runs: flags as the integers the calls take, vectors as arrays of their logged type and length.
class LogFormatterPython final : public LogFormatter {
 public:
  using LogFormatter::LogFormatter;

  std::string header() const override;
  std::string connectLine(const std::string& host, uint16_t port, uint32_t apiLevel) const override;
  std::string separator() const override { return ", "; }
  std::string quote(const std::string& text) const override;
  std::string commandText(uint32_t code) const override;
  std::string afterCommand() const override { return {}; }
  std::string statementEnd() const override { return ")"; }
  std::string complexValue(std::complex<double> value) const override;
  std::string flagsArgument(uint32_t code, uint32_t flags) const override;
  std::string vectorValue(const VectorParams& vector) const override;
};

/// Calls on a qvDotNET object named daq of the .NET client.
class LogFormatterNet final : public LogFormatter {
 public:
  using LogFormatter::LogFormatter;

  std::string header() const override;
  std::string connectLine(const std::string& host, uint16_t port, uint32_t apiLevel) const override;
  std::string separator() const override { return ", "; }
  std::string quote(const std::string& text) const override;
  std::string commandText(uint32_t code) const override;
  std::string afterCommand() const override { return {}; }
  std::string statementEnd() const override { return ");"; }
  std::string complexValue(std::complex<double> value) const override;
};

}  // namespace vexal
