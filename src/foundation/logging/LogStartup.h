// Starting and stopping logging, the log directory and the per-sink severity thresholds.
#pragma once

#include "foundation/logging/Severity.h"

#include <string>

namespace vexal::logging {

/// Starts console and statistics logging and, with withFile, logging to rotating files named
/// after the tag in the given directory (empty: a tag-named folder below the temporary folder).
/// Problems are reported on the standard error stream; returns false only when the console part
/// failed. Starting again replaces the sinks of the earlier start instead of adding more, and
/// keeps the open log file when tag and directory are unchanged.
bool startLogging(const std::string& tag, const std::string& directory, bool withFile);

/// Starts logging to files in the stored log directory; the form the library's entries call.
bool startLogging(const std::string& tag);

/// Flushes and removes every sink and switches logging off.
void stopLogging();

/// Stores the directory for later starts; when logging is on, restarts it there under the last tag.
void setLogDirectory(const std::string& directory);

/// The stored log directory: the last one set or chosen, empty before.
std::string logDirectory();

void setLogLevel(Severity severity);
void setConsoleLogLevel(Severity severity);
void setFileLogLevel(Severity severity);
Severity consoleLogLevel();
Severity fileLogLevel();

}  // namespace vexal::logging
