/*
 * Turns session commands into lines of a replayable script. A public log call first asks `gate`
 * whether its code may pass, then lets `writeHeaderIfPending` put the header ahead of the first
 * entry, and then joins the formatter's texts with the value and hands the result to `write`. The
 * formatter supplies the syntax of the chosen style, while this class keeps the order of the
 * parts, the mask and the stream. Transactions span several calls, a begin followed by items, and
 * share `firstTransactionItem_` to place separators between them.
 */
#include "session/CommandLog.h"

#include <bit>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/NumberFormat.h"
#include "session/LogFormatterScripts.h"
#include "session/LogFormatterTelnet.h"

namespace vexal {

// The formatter copies the member `clock_`, since the parameter has been moved from by then. This
// relies on `clock_` being declared before `formatter_` in the class.
CommandLog::CommandLog(LocalTimeSource clock)
    : clock_(std::move(clock)),
      formatter_(std::make_unique<LogFormatterTelnet>(clock_)) {}

void CommandLog::enable(uint32_t flags, const std::string& fileName) {
  if (!stream_.is_open()) {
    // Lines end in a line feed alone: the log is a text file of this platform.
    stream_.open(fileName, std::ios::out | std::ios::trunc);
    // A successful open starts with a clean state, so a bad bit left by an earlier failed write no
    // longer makes `gate` refuse entries. After a failed open the fail bit leads to the throw
    // below, before `fileOpen_` and the mask change.
    if (stream_.is_open())
      stream_.clear();
    else
      stream_.setstate(std::ios::failbit);
    if (stream_.fail() || stream_.bad()) VEXAL_THROW(QVException("Cannot open log file."));
    fileOpen_ = true;
  }
  mask_ = flags;
}

void CommandLog::disable() {
  stream_.close();  // sets the fail state when nothing was open; never throws (no exception mask)
  mask_ = LOG_ALL;
  fileOpen_ = false;
}

// Replaces only the formatter. The mask, the stream and an open transaction's item state carry
// over, so entries logged afterwards continue in the new style.
void CommandLog::setFormat(int32_t style) {
  switch (style) {
  case LOG_STYLE_TELNET: formatter_ = std::make_unique<LogFormatterTelnet>(clock_); break;
  case LOG_STYLE_MATLAB: formatter_ = std::make_unique<LogFormatterMatlab>(clock_); break;
  case LOG_STYLE_PYTHON: formatter_ = std::make_unique<LogFormatterPython>(clock_); break;
  case LOG_STYLE_NET: formatter_ = std::make_unique<LogFormatterNet>(clock_); break;
  default:
    VEXAL_LOG(error) << "Unknown format type for logger. Will fall back to default.";
    formatter_ = std::make_unique<LogFormatterTelnet>(clock_);
    break;
  }
}

void CommandLog::setConnection(int32_t apiLevel, uint16_t port, std::string host) {
  connection_ = Connection{apiLevel, port, std::move(host)};
}

bool CommandLog::gate(uint32_t code) const {
  if (suppressDepth_ > 0) return false;
  if (stream_.bad()) return false;
  // `bit_floor` keeps the highest set bit: `LOG_TRANSACTION_SET` (0x40000002) is tested as
  // 0x40000000, so a mask of `LOG_SET_INT` (0x2) alone does not let it through. Code 0 passes
  // whatever the mask.
  return code == 0 || (mask_ & std::bit_floor(code)) != 0;
}

void CommandLog::writeLine(const std::string& text) {
  stream_ << text << '\n';
  stream_.flush();
}

void CommandLog::writeHeaderIfPending() {
  // With an empty mask the header stays pending, even if an entry with code 0 is written.
  if (mask_ == 0 || !headerPending_) return;
  writeLine(formatter_->header());
  // The connect line appears only if `setConnection` was called before the header is written; a
  // later connection does not add one.
  if (connection_) {
    writeLine(
        formatter_->connectLine(connection_->host, connection_->port, static_cast<uint32_t>(connection_->apiLevel)));
  }
  headerPending_ = false;
}

void CommandLog::write(const std::string& entry, bool lineEnd) {
  // Stored before the output and without the line feed, so it holds the entry even if writing
  // fails. Header lines bypass this method and never show up here.
  lastEntry_ = entry;
  if (lineEnd) {
    writeLine(entry);
  } else {
    // An open entry is not flushed; it may stay in the stream's buffer until the next `writeLine`.
    stream_ << entry;
  }
}

void CommandLog::logCommand(uint32_t code) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  write(formatter_->commandText(code) + formatter_->statementEnd(), true);
}

void CommandLog::logPath(uint32_t code, const std::string& path) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  write(formatter_->commandText(code) + formatter_->afterCommand() + formatter_->quote(path) +
            formatter_->statementEnd(),
        true);
}

// Neither gates nor writes the header: callers must have done both first.
void CommandLog::logPathValue(uint32_t code, const std::string& path, const std::string& valueText) {
  write(formatter_->commandText(code) + formatter_->afterCommand() + formatter_->quote(path) + formatter_->separator() +
            valueText + formatter_->statementEnd(),
        true);
}

void CommandLog::logPathFlags(uint32_t code, const std::string& path, uint32_t flags) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  logPathValue(code, path, formatter_->flagsArgument(code, flags));
}

void CommandLog::logDouble(uint32_t code, const std::string& path, double value) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  logPathValue(code, path, logNumberText(value));
}

void CommandLog::logInteger(uint32_t code, const std::string& path, int64_t value) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  logPathValue(code, path, std::to_string(value));
}

void CommandLog::logComplex(uint32_t code, const std::string& path, std::complex<double> value) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  logPathValue(code, path, formatter_->complexValue(value));
}

void CommandLog::logVector(uint32_t code, const std::string& path, const VectorParams& vector) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  logPathValue(code, path, formatter_->vectorValue(vector));
}

void CommandLog::logText(uint32_t code, const std::string& path, const std::string& text) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  logPathValue(code, path, formatter_->quote(text));
}

void CommandLog::logPollEvent(uint32_t code, int64_t timeoutMs) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  write(formatter_->commandText(code) + formatter_->afterCommand() + std::to_string(timeoutMs) +
            formatter_->statementEnd(),
        true);
}

void CommandLog::logPoll(uint32_t code, double durationS, int64_t timeoutMs) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  write(formatter_->commandText(code) + formatter_->afterCommand() + formatValueColumn(durationS, false, "", 9).text +
            formatter_->separator() + std::to_string(timeoutMs) + formatter_->statementEnd(),
        true);
}

void CommandLog::logBeginTransaction(uint32_t code) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  // Reset for each logged transaction, so that its first item follows the command text without a
  // separator.
  firstTransactionItem_ = true;
  write(formatter_->commandText(code), false);
}

void CommandLog::logTransactionItem(uint32_t code, const std::string& path, const std::string& valueText) {
  (void)code;
  std::string prefix;
  // From the second item on, the separator and a line break come before the item, because an item
  // cannot know whether another will follow. Two items thus give: item, separator, new line,
  // indent, item, with nothing trailing.
  if (!firstTransactionItem_) prefix = formatter_->separator() + "\n" + formatter_->continuationIndent();
  write(prefix + formatter_->listOpen() + formatter_->quote(path) + formatter_->separator() + valueText +
            formatter_->listClose(),
        false);
  firstTransactionItem_ = false;
}

void CommandLog::logTransactionDouble(uint32_t code, const std::string& path, double value) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  logTransactionItem(code, path, logNumberText(value));
}

void CommandLog::logTransactionInteger(uint32_t code, const std::string& path, int64_t value) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  logTransactionItem(code, path, std::to_string(value));
}

void CommandLog::logTransactionComplex(uint32_t code, const std::string& path, std::complex<double> value) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  logTransactionItem(code, path, formatter_->complexValue(value));
}

void CommandLog::logTransactionVector(uint32_t code, const std::string& path, const VectorParams& vector) {
  if (!gate(code)) return;
  writeHeaderIfPending();
  logTransactionItem(code, path, formatter_->vectorValue(vector));
}

}  // namespace vexal
