// The command log of a client session: its commands recorded as a replayable script in one of four styles.
#pragma once

#include <complex>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "session/CommandCodes.h"
#include "session/LogFormatter.h"
#include "session/VectorLogName.h"

namespace vexal {

/// Decides which session commands reach the log file (one mask bit per command code), assembles each
/// entry from the current style's texts and the values, and owns the log file. Used by the one thread
/// that runs the session's operations.
class CommandLog {
 public:
  explicit CommandLog(LocalTimeSource clock = systemLocalTime());
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  /// Opens the file when none is open (a new name is ignored while one is), then sets the mask.
  /// Throws QVException "Cannot open log file." and keeps the mask when the file cannot be opened.
  void enable(uint32_t flags, const std::string& fileName);
  /// Closes the file and lets every code through the mask; the next entry then fails on the closed
  /// file, and later ones are skipped until `enable` opens a file again.
  void disable();
  bool fileOpen() const { return fileOpen_; }
  uint32_t mask() const { return mask_; }

  /// Chooses the style: 0 telnet, 1 MATLAB, 2 Python, 3 .NET; any other number logs an error and
  /// chooses telnet. The header state is kept, so a header is never repeated in another style.
  void setFormat(int32_t style);

  /// The session's latest successful connection, written as the connect line of the header.
  void setConnection(int32_t apiLevel, uint16_t port, std::string host);

  /// Keeps the log silent while it lives (the session's own internal writes); nests.
  class Suppression {
   public:
    explicit Suppression(CommandLog& log) : log_(log) { ++log_.suppressDepth_; }
    ~Suppression() { --log_.suppressDepth_; }
    Suppression(const Suppression&) = delete;
    Suppression& operator=(const Suppression&) = delete;

   private:
    CommandLog& log_;
  };

  /// The last assembled entry.
  const std::string& lastEntry() const { return lastEntry_; }

  void logCommand(uint32_t code);
  void logPath(uint32_t code, const std::string& path);
  void logPathFlags(uint32_t code, const std::string& path, uint32_t flags);
  void logDouble(uint32_t code, const std::string& path, double value);
  void logInteger(uint32_t code, const std::string& path, int64_t value);
  void logComplex(uint32_t code, const std::string& path, std::complex<double> value);
  void logVector(uint32_t code, const std::string& path, const VectorParams& vector);
  void logText(uint32_t code, const std::string& path, const std::string& text);
  void logPollEvent(uint32_t code, int64_t timeoutMs);
  void logPoll(uint32_t code, double durationS, int64_t timeoutMs);

  /// Transactions stay on open lines until the entry of `LOG_TRANSACTION_END` ends them.
  void logBeginTransaction(uint32_t code);
  void logTransactionDouble(uint32_t code, const std::string& path, double value);
  void logTransactionInteger(uint32_t code, const std::string& path, int64_t value);
  void logTransactionComplex(uint32_t code, const std::string& path, std::complex<double> value);
  void logTransactionVector(uint32_t code, const std::string& path, const VectorParams& vector);

 private:
  struct Connection {
    int32_t apiLevel;
    uint16_t port;
    std::string host;
  };

  bool gate(uint32_t code) const;
  void writeHeaderIfPending();
  void writeLine(const std::string& text);
  /// One path-and-value entry: command, after-command text, quoted path, separator, value, end.
  void logPathValue(uint32_t code, const std::string& path, const std::string& valueText);
  void logTransactionItem(uint32_t code, const std::string& path, const std::string& valueText);
  void write(const std::string& entry, bool lineEnd);

  std::ofstream stream_;
  std::string lastEntry_;
  uint32_t mask_ = LOG_NONE;
  LocalTimeSource clock_;
  std::unique_ptr<LogFormatter> formatter_;
  bool headerPending_ = true;
  int32_t suppressDepth_ = 0;
  bool firstTransactionItem_ = true;
  std::optional<Connection> connection_;
  bool fileOpen_ = false;
};

}  // namespace vexal
