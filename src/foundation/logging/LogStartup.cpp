/*
 * Owns the life cycle of the console, file and statistics sinks in the Boost.Log core. A start
 * registers the common attributes if the core has none, adds the statistics and console sinks,
 * switches logging on, and only then tries the file sink, so a file problem leaves the console
 * working. A stop flushes and removes the sinks but keeps the directory text and tag, from which a
 * change of directory restarts. All of this state sits in one object behind one mutex, and the
 * file sink relies on the directory having been prepared first.
 */
#include "foundation/logging/LogStartup.h"

#include "foundation/logging/LogDirectory.h"
#include "foundation/logging/LogLimits.h"
#include "foundation/logging/LogRecord.h"
#include "foundation/logging/LoggingCore.h"
#include "foundation/logging/StatisticsLoggerBackend.h"

#include <boost/core/null_deleter.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>

namespace vexal::logging {
namespace fs = std::filesystem;
namespace sinks = boost::log::sinks;
namespace {

using ConsoleSink = sinks::synchronous_sink<sinks::text_ostream_backend>;
using FileSink = sinks::synchronous_sink<sinks::text_file_backend>;

constexpr uintmax_t rotationSize = 102'400;
// A record larger than the rotation size would rotate again on every fresh file and never be written.
static_assert(maxLogMessageBytes + logMessageCutMark.size() + 256 < rotationSize);
// At 102,400 bytes a file, 16 MiB is reached after about 163 full files, so the limit of 512 files
// matters only when many files are small.
constexpr uintmax_t maxTotalSize = 16 * 1024 * 1024;
constexpr uintmax_t minFreeSpace = 100 * 1024 * 1024;

/// What the starts and stops of logging keep between calls.
struct LoggingState {
  // Recursive because setLogDirectory holds it while calling stopLogging and startLogging, which
  // lock it again.
  std::recursive_mutex mutex;
  std::string logDirectoryText;
  std::string tag;
  // Kept until exit, also after a stop.
  boost::shared_ptr<StatisticsSink> statistics;
  // The sinks this code has in the core; empty while logging is stopped.
  bool statisticsInCore = false;
  boost::shared_ptr<ConsoleSink> console;
  boost::shared_ptr<FileSink> file;
  fs::path fileDirectory;
  std::string fileTag;
};

LoggingState& state() {
  static LoggingState instance;
  return instance;
}

void addStatisticsSink(LoggingState& s) {
  // The flag decides, not the pointer: the pointer stays set after a stop, when the core no longer
  // has the sink. A restart therefore makes a fresh sink with new statistics.
  if (s.statisticsInCore) {
    return;
  }
  s.statistics = boost::make_shared<StatisticsSink>();
  boost::log::core::get()->add_sink(s.statistics);
  s.statisticsInCore = true;
}

void addConsoleSink(LoggingState& s) {
  if (s.console) {
    return;
  }
  auto sink = boost::make_shared<ConsoleSink>();
  // The stream belongs to the C++ runtime, so the shared pointer must not delete it.
  sink->locked_backend()->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
  configureSinkFormat(*sink, consoleLogLevel, "%H:%M.%S.%f");
  boost::log::core::get()->add_sink(sink);
  s.console = std::move(sink);
}

void removeFileSink(LoggingState& s) {
  if (!s.file) {
    return;
  }
  // Leaves the core first so that no new record reaches the sink while it is flushed and closed.
  boost::log::core::get()->remove_sink(s.file);
  s.file->flush();
  s.file.reset();  // closes the file and hands it to the collector
  s.fileDirectory.clear();
  s.fileTag.clear();
}

void startFileLogging(LoggingState& s, const std::string& tag, const std::string& logPath) {
  // The stored directory text changes even if this fails; a file sink from an earlier start then
  // goes on writing where it was.
  const fs::path directory = prepareLogDirectory(tag, logPath, s.logDirectoryText);
  if (directory.empty()) {
    return;
  }
  if (s.file && s.fileDirectory == directory && s.fileTag == tag) {
    // Already writing there: a second sink would only write every line twice.
    s.tag = tag;
    return;
  }
  // From here on a failure leaves no file sink at all, since the old one is closed before the new
  // one is built.
  removeFileSink(s);

  // The name pattern must stay in step with isLogFileName, or old files would no longer be found.
  // Tag "app" gives names like "app_20240131_00000.log", where %5N is the file counter padded to
  // five digits.
  auto backend = boost::make_shared<sinks::text_file_backend>(
      boost::log::keywords::file_name = (directory / (tag + "_%Y%m%d_%5N.log")).string(),
      boost::log::keywords::open_mode = std::ios_base::out, boost::log::keywords::rotation_size = rotationSize,
      boost::log::keywords::auto_flush = true,
      boost::log::keywords::auto_newline_mode = sinks::auto_newline_mode::insert_if_missing,
      boost::log::keywords::enable_final_rotation = true);
  auto sink = boost::make_shared<FileSink>(backend);
  sink->locked_backend()->set_file_collector(sinks::file::make_collector(
      boost::log::keywords::target = directory.string(), boost::log::keywords::max_size = maxTotalSize,
      boost::log::keywords::min_free_space = minFreeSpace,
      boost::log::keywords::max_files = static_cast<uintmax_t>(maxKeptLogFiles)));

  // Runs before the scan, so the collector takes in no more files of this tag than it may keep.
  removeOldLogFiles(tag, directory);

  // Makes files of earlier runs count towards the collector's limits; the true argument lets the
  // file counter continue after them.
  sink->locked_backend()->scan_for_files(sinks::file::scan_matching, true);
  configureSinkFormat(*sink, fileLogLevel, "%Y-%m-%d %H:%M.%S.%f");
  boost::log::core::get()->add_sink(sink);
  std::cout << "Will log to directory '" << directory.string() << "'\n";

  // Recorded only once the core has accepted the sink, so an exception above never leaves state
  // that claims an open file.
  s.file = std::move(sink);
  s.fileDirectory = directory;
  s.fileTag = tag;
  s.tag = tag;
}

void registerStopAtExit() {
  static std::once_flag once;
  // Registered once however often logging starts. The state object was constructed earlier, so the
  // exit handler runs before that object is destroyed.
  std::call_once(once, [] { std::atexit(&stopLogging); });
}

}  // namespace

// Null until the first start; after a stop it still returns the last sink, so its statistics
// remain readable.
boost::shared_ptr<StatisticsSink> statisticsSink() {
  std::lock_guard lock(state().mutex);
  return state().statistics;
}

bool startLogging(const std::string& tag, const std::string& directory, bool withFile) {
  LoggingState& s = state();
  std::lock_guard lock(s.mutex);
  try {
    const auto core = boost::log::core::get();
    // Attributes survive a stop, which removes only sinks, so a restart does not add them again
    // and the line counter runs on.
    if (core->get_global_attributes().empty()) {
      addCommonAttributes();
    }
    addStatisticsSink(s);
    addConsoleSink(s);
    setLoggingEnabled(true);
  } catch (const std::exception& e) {
    std::cerr << "Error: Caught exception '" << e.what() << "' during console logging start." << std::endl;
    return false;
  }

  if (withFile) {
    try {
      startFileLogging(s, tag, directory);
    } catch (const std::exception& e) {
      std::cerr << "Warning: Caught exception '" << e.what() << "' during file logging start. Will not log to file."
                << std::endl;
    }
    registerStopAtExit();
  }
  return true;
}

bool startLogging(const std::string& tag) {
  std::string directory;
  {
    std::lock_guard lock(state().mutex);
    directory = state().logDirectoryText;
  }
  return startLogging(tag, directory, true);
}

void stopLogging() {
  LoggingState& s = state();
  std::lock_guard lock(s.mutex);
  try {
    const auto core = boost::log::core::get();
    core->flush();
    // Clears every sink in the core, including any that other code added. The pointers below must
    // be reset as well, or the next start would take the sinks for present and add none.
    core->remove_all_sinks();
    s.file.reset();
    s.fileDirectory.clear();
    s.fileTag.clear();
    s.console.reset();
    s.statisticsInCore = false;
    setLoggingEnabled(false);
  } catch (const std::exception& e) {
    std::cerr << "Error: Caught exception '" << e.what() << "' while stopping logging." << std::endl;
  }
}

void setLogDirectory(const std::string& directory) {
  LoggingState& s = state();
  std::lock_guard lock(s.mutex);
  s.logDirectoryText = directory;
  if (isLoggingEnabled()) {
    // The lock is held across stop and start, so no other thread's start can slip in between. The
    // copy keeps the tag independent of the state that the restart rewrites.
    const std::string tag = s.tag;
    stopLogging();
    startLogging(tag, directory, true);
  }
}

std::string logDirectory() {
  std::lock_guard lock(state().mutex);
  return state().logDirectoryText;
}

}  // namespace vexal::logging
