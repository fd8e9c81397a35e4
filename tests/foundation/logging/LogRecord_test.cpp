/*
 * Checks what becomes of single log records: their layout on the console, the thresholds, the line
 * numbers, the statistics counts and the cut at the size limit. Each test starts logging, writes
 * through VEXAL_LOG or a LogRecord and then reads the text held by console_. A LogRecord object
 * sits in an inner scope or a temporary because its line is complete when the object ends. Line
 * numbers and counts are compared with each other, which shows whether a record that was not
 * printed still passed through the logger.
 */
#include "support/LoggingFixture.h"

#include "foundation/logging/LogLimits.h"

#include "foundation/logging/StatisticsLoggerBackend.h"

#include <unistd.h>

#include <boost/regex.hpp>
#include <cstdio>

namespace vexal::logging::testing {
namespace {

// Builds the expected text from the kernel's thread id, padded to eight hex digits; with "0x" and
// the terminator that takes 11 of the 16 bytes.
std::string threadIdText() {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(::gettid()));
  return text;
}

// Gives 0 when there is no statistics sink, so it may be called in any logging state.
uint64_t statisticsCount(Severity severity) {
  const auto sink = statisticsSink();
  return sink ? sink->locked_backend()->count(severity) : 0;
}

// Line number of a console line "time [thread] [line] [severity] message".
uint32_t lineNumberOf(const std::string& line) {
  // Static, so the expression is compiled once for all calls.
  static const boost::regex pattern(R"(^\S+ \[0x[0-9a-f]{8}\] \[(\d+)\] .*)");
  boost::smatch match;
  EXPECT_TRUE(boost::regex_match(line, match, pattern)) << line;
  // A line that does not match has already been recorded as a failure; returning 0 avoids
  // converting a group that does not exist.
  return match.empty() ? 0 : static_cast<uint32_t>(std::stoul(match[1]));
}

using LogRecordTest = LoggingFixture;

TEST_F(LogRecordTest, ConsoleLineHasTimeThreadLineNumberSeverityAndMessage) {
  ASSERT_TRUE(startLogging("unit", "", false));
  VEXAL_LOG(status) << "hello " << 42;
  VEXAL_LOG(fatal) << "ends with its own line feed\n";

  const auto written = lines(console_->text());
  ASSERT_EQ(written.size(), 2u) << console_->text();
  const boost::regex pattern(R"(^\d{2}:\d{2}\.\d{2}\.\d{6} \[(0x[0-9a-f]{8})\] \[\d+\] \[(\w+)\] (.*)$)");
  boost::smatch match;
  ASSERT_TRUE(boost::regex_match(written[0], match, pattern)) << written[0];
  // Holds because the test logs from the same thread that builds the expected text.
  EXPECT_EQ(match[1], threadIdText());
  EXPECT_EQ(match[2], "status");
  EXPECT_EQ(match[3], "hello 42");
  ASSERT_TRUE(boost::regex_match(written[1], match, pattern)) << written[1];
  EXPECT_EQ(match[2], "fatal");
  EXPECT_EQ(match[3], "ends with its own line feed");
  EXPECT_EQ(console_->text().find("\n\n"), std::string::npos) << "a line feed was doubled";
}

TEST_F(LogRecordTest, StreamWritesBooleansAsWordsAndSixSignificantDigits) {
  ASSERT_TRUE(startLogging("unit", "", false));
  // Six significant digits turn 3.14159265 into 3.14159, and true is written as a word instead of
  // 1.
  VEXAL_LOG(warning) << true << ' ' << 3.14159265 << ' ' << 255;
  const auto written = lines(console_->text());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].ends_with("[warning] true 3.14159 255")) << written[0];
}

TEST_F(LogRecordTest, RecordWhileLoggingIsOffIsClosedAndTakesNoLineNumber) {
  ASSERT_TRUE(startLogging("unit", "", false));
  VEXAL_LOG(status) << "first";
  stopLogging();
  {
    // The record reports itself as closed, but writing to its stream must still be possible, since
    // callers need not test it first.
    LogRecord closed(Severity::fatal);
    EXPECT_FALSE(closed);
    closed.stream() << "dropped";
  }
  VEXAL_LOG(fatal) << "dropped too";
  ASSERT_TRUE(startLogging("unit", "", false));
  // Read after the restart, so the comparison below holds whether or not starting again resets the
  // counters.
  const uint64_t statusCountAfterRestart = statisticsCount(Severity::status);
  const uint64_t fatalCountAfterRestart = statisticsCount(Severity::fatal);
  VEXAL_LOG(status) << "second";

  const auto written = lines(console_->text());
  ASSERT_EQ(written.size(), 2u) << console_->text();
  // Adjacent numbers show two things: the dropped records took none, and the numbering went on
  // across the stop and start.
  EXPECT_EQ(lineNumberOf(written[1]), lineNumberOf(written[0]) + 1);
  EXPECT_EQ(statisticsCount(Severity::status), statusCountAfterRestart + 1);
  EXPECT_EQ(statisticsCount(Severity::fatal), fatalCountAfterRestart);
}

TEST_F(LogRecordTest, RecordBelowConsoleThresholdIsCountedAndTakesALineNumberButIsNotPrinted) {
  ASSERT_TRUE(startLogging("unit", "", false));
  VEXAL_LOG(status) << "before";
  {
    // The inner scope ends this record before "after" is written, so its line number falls between
    // the two printed ones.
    LogRecord debugRecord(Severity::debug);
    EXPECT_TRUE(debugRecord) << "the statistics sink accepts every record";
    debugRecord.stream() << "hidden";
  }
  VEXAL_LOG(status) << "after";

  const auto written = lines(console_->text());
  ASSERT_EQ(written.size(), 2u) << console_->text();
  // If "before" has number n, the hidden record takes n + 1 and "after" gets n + 2.
  EXPECT_EQ(lineNumberOf(written[1]), lineNumberOf(written[0]) + 2);
  EXPECT_EQ(statisticsCount(Severity::debug), 1u);
  EXPECT_EQ(statisticsCount(Severity::status), 2u);
}

TEST_F(LogRecordTest, ChangedThresholdAppliesToTheNextRecord) {
  ASSERT_TRUE(startLogging("unit", "", false));
  VEXAL_LOG(info) << "hidden at status";
  setConsoleLogLevel(Severity::trace);
  EXPECT_EQ(consoleLogLevel(), Severity::trace);
  // Changing the console threshold leaves the file threshold where it was.
  EXPECT_EQ(fileLogLevel(), Severity::status);
  VEXAL_LOG(trace) << "shown at trace";
  const auto written = lines(console_->text());
  ASSERT_EQ(written.size(), 1u) << console_->text();
  EXPECT_TRUE(written[0].ends_with("[trace] shown at trace"));
}

TEST_F(LogRecordTest, UnknownSeverityPrintsAnEmptyNameAndIsCountedNowhere) {
  ASSERT_TRUE(startLogging("unit", "", false));
  { LogRecord(static_cast<Severity>(9)).stream() << "odd"; }
  const auto written = lines(console_->text());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].ends_with("[] odd")) << written[0];
  for (int value = 0; value < 7; ++value) {
    EXPECT_EQ(statisticsCount(static_cast<Severity>(value)), 0u);
  }
}

TEST_F(LogRecordTest, MessagesPastTheSizeLimitAreCutAndMarked) {
  struct Case {
    std::vector<std::size_t> pieces;  // lengths written one after the other into one record
    // An uncut message of exactly the limit is limit - 2 letters plus "xx"; the longer ones keep
    // the same letters and gain the mark. The case with pieces limit, 1, 1 overflows twice and
    // must still be marked once.
    std::string expectedTail;         // after maxLogMessageBytes - 2 letters
  };
  const std::size_t limit = maxLogMessageBytes;
  const std::vector<Case> cases = {
      {{limit}, "xx"},         {{limit + 1}, "xx [cut]"}, {{limit - 1, 2}, "xx [cut]"}, {{limit, 1, 1}, "xx [cut]"},
      {{300'000}, "xx [cut]"},
  };
  ASSERT_TRUE(startLogging("unit", "", false));
  for (const auto& c : cases) {
    // Drops the line of the previous case, so that one line is expected each time.
    console_->clear();
    {
      LogRecord record(Severity::status);
      for (const std::size_t n : c.pieces) {
        record.stream() << std::string(n, 'x');
      }
    }
    const auto written = lines(console_->text());
    ASSERT_EQ(written.size(), 1u);
    // Including the severity in the compared tail fixes where the message begins, so a single
    // letter too many or too few fails.
    EXPECT_TRUE(written[0].ends_with("[status] " + std::string(limit - 2, 'x') + c.expectedTail))
        << c.pieces.size() << " pieces, the first " << c.pieces[0];
  }
}

TEST_F(LogRecordTest, AMessageIsCutAtTheLastCharacterThatFitsWhateverItsBytes) {
  const std::size_t limit = maxLogMessageBytes;
  const std::string e = "\xc3\xa9";             // two bytes
  const std::string euro = "\xe2\x82\xac";      // three bytes
  const std::string face = "\xf0\x9f\x98\x80";  // four bytes
  const auto times = [](const std::string& text, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += text;
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // written one after the other into one record
    std::string kept;                 // the message before " [cut]"
  };
  // Whole characters are kept, so the integer divisions round down: with a limit of 10, one byte
  // plus (10 - 1) / 4 = 2 four-byte characters keeps 9 bytes. In the split case the first byte of
  // a character just fits, but must be removed once its second byte does not. Inputs have to stay
  // longer than the limit; the first has 100 + 2 + 70,000 = 70,102 bytes, so a limit of that size
  // or more would leave it uncut.
  const std::vector<Case> cases = {
      {"one character in ASCII",
       {std::string(100, 'a') + e + std::string(70'000, 'b')},
       std::string(100, 'a') + e + std::string(limit - 102, 'b')},
      {"two-byte characters only", {times(e, 60'000)}, times(e, limit / 2)},
      {"four-byte characters after one byte", {"x" + times(face, 40'000)}, "x" + times(face, (limit - 1) / 4)},
      {"three-byte characters after two bytes", {"ab" + times(euro, 30'000)}, "ab" + times(euro, (limit - 2) / 3)},
      {"a character cut at the limit by the next piece",
       {std::string(limit - 1, 'x'), e + "y"},
       std::string(limit - 1, 'x')},
      {"a character split over two pieces",
       {std::string(limit - 1, 'x') + "\xc3", "\xa9y"},
       std::string(limit - 1, 'x')},
      // Bytes that are no part of UTF-8 are kept as bytes.
      {"bytes that are no UTF-8", {std::string(limit - 1, 'x') + "\xff\xff"}, std::string(limit - 1, 'x') + "\xff"},
  };
  ASSERT_TRUE(startLogging("unit", "", false));
  for (const auto& c : cases) {
    console_->clear();
    {
      LogRecord record(Severity::status);
      for (const std::string& piece : c.pieces) record.stream() << piece;
    }
    const auto written = lines(console_->text());
    ASSERT_EQ(written.size(), 1u) << c.name;
    // A failure prints the last 20 bytes instead of the whole line, which can be as long as the
    // message limit.
    EXPECT_TRUE(written[0].ends_with("[status] " + c.kept + " [cut]"))
        << c.name << ": " << written[0].size() << " bytes, ending in " << written[0].substr(written[0].size() - 20);
  }
}

}  // namespace
}  // namespace vexal::logging::testing
