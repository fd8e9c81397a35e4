// Linux layer for the operating-system services of the library: clocks, sleep, threads, user folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace vexal::platform {

/// Suspends the calling thread for the given milliseconds; counts of 0 or less return at once without
/// yielding. This is the one sleep primitive of the library.
void sleepMilliseconds(int64_t milliseconds);

/// Finest timer period in milliseconds that the system honours, or 0 when it cannot be determined.
/// Computed once per process.
uint32_t minimumTimerResolution();

/// Keeps the system timer at its finest resolution while it lives. Linux has no process-wide timer
/// period to raise (sleeps already have sub-millisecond granularity), so it changes nothing here.
class TimerResolutionGuard {
 public:
  TimerResolutionGuard();
  ~TimerResolutionGuard();
  TimerResolutionGuard(const TimerResolutionGuard&) = delete;
  TimerResolutionGuard& operator=(const TimerResolutionGuard&) = delete;
};

/// Ticks of the monotonic clock that serves as the performance counter.
int64_t performanceCounter();

/// Ticks per second of `performanceCounter` (1,000,000,000: the clock counts nanoseconds).
int64_t performanceFrequency();

/// The performance counter in nanoseconds, split into whole seconds and remainder so the
/// conversion cannot overflow.
int64_t monotonicNanoseconds();

/// Wall-clock time in nanoseconds since 1970-01-01 UTC.
int64_t realtimeNanoseconds();

/// Kernel id of the calling thread (the id the system shows in tools and logs).
uint32_t currentThreadId();

/// Id of the calling process: a child made by `fork` has another one than its parent.
uint32_t currentProcessId();

/// Whether the calling thread is the process's first thread, the one that runs `main`.
bool onMainThread();

/// Names the calling thread as tools (top, gdb, /proc/<pid>/task/<tid>/comm) show it: the first 15 bytes
/// of the name. Best effort: a name the system refuses leaves the thread as it was.
void nameCurrentThread(const std::string& name);

/// Processors the calling thread may run on (its affinity), at least 1: a second thread of work only gains time
/// when there is more than one.
uint32_t processorsAvailable();

/// Scheduling priorities a thread of the library asks for.
enum class ThreadPriority { lowest, normal, timeCritical };

/// Sets the priority of the calling thread. Best effort: an unprivileged process cannot raise its
/// priority, so callers get the operating system's error back and decide how loudly to report it.
std::error_code setCurrentThreadPriority(ThreadPriority priority);

/// The user's temporary folder: TMPDIR when it names an absolute folder, otherwise "/tmp".
std::string temporaryFolder();

/// The user's home folder: HOME when absolute, otherwise the password database entry; empty when
/// neither is known.
std::string homeFolder();

/// The user's documents folder (XDG_DOCUMENTS_DIR of the XDG user-dirs file, else ~/Documents),
/// created when missing. Empty when it cannot be identified or created.
std::optional<std::string> documentsFolder();

/// The user's roaming settings folder (XDG_CONFIG_HOME, else ~/.config), created when missing. Empty
/// when it cannot be identified or created.
std::optional<std::string> roamingAppDataFolder();

/// Full path of the process's executable; throws std::system_error when the system cannot tell.
std::string executablePath();

}  // namespace vexal::platform
