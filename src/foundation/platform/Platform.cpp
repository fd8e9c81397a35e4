// Linux implementation of the operating-system layer.
#include "foundation/platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexal::platform {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

int64_t readClock(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
}

bool isAbsolute(const char* text) { return text != nullptr && text[0] == '/'; }

// Makes the folder (and its parents) when missing; true when it exists as a folder afterwards.
bool ensureFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

std::string configHome(const std::string& home) {
  // Relative values are invalid by the XDG base directory rules and are ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); isAbsolute(xdg)) {
    return xdg;
  }
  return home.empty() ? std::string() : home + "/.config";
}

// Reads the shell-quoted value of XDG_DOCUMENTS_DIR from a user-dirs file. Only "$HOME/..." and
// absolute values count, as the user-dirs format allows nothing else.
std::optional<std::string> documentsFromUserDirs(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  if (!in) {
    return std::nullopt;
  }
  static constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
  std::optional<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#' || line.compare(start, key.size(), key) != 0) {
      continue;
    }
    std::string_view rest(line);
    rest.remove_prefix(start + key.size());
    if (rest.empty() || rest.front() != '"') {
      continue;
    }
    std::string value;
    bool closed = false;
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size()) {
        value += rest[++i];
      } else if (rest[i] == '"') {
        closed = true;
        break;
      } else {
        value += rest[i];
      }
    }
    if (!closed) {
      continue;
    }
    static constexpr std::string_view homeVar = "$HOME";
    if (value.compare(0, homeVar.size(), homeVar) == 0 &&
        (value.size() == homeVar.size() || value[homeVar.size()] == '/')) {
      if (home.empty()) {
        continue;
      }
      value = home + value.substr(homeVar.size());
    } else if (value.empty() || value.front() != '/') {
      continue;
    }
    found = value;  // the last assignment in the file wins, as when the shell reads it
  }
  return found;
}

}  // namespace

void sleepMilliseconds(int64_t milliseconds) {
  if (milliseconds <= 0) {
    return;
  }
  timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1'000'000)};
  timespec remaining{};
  while (::nanosleep(&request, &remaining) == -1 && errno == EINTR) {
    request = remaining;
  }
}

uint32_t minimumTimerResolution() {
  // Linux timers are not coarsened to a process-wide period; the finest whole millisecond is always
  // available.
  static const uint32_t resolution = 1;
  return resolution;
}

TimerResolutionGuard::TimerResolutionGuard() = default;
TimerResolutionGuard::~TimerResolutionGuard() = default;

int64_t performanceCounter() { return readClock(CLOCK_MONOTONIC); }

int64_t performanceFrequency() { return kNanosecondsPerSecond; }

int64_t monotonicNanoseconds() {
  const int64_t counter = performanceCounter();
  const int64_t frequency = performanceFrequency();
  return (counter / frequency) * kNanosecondsPerSecond + ((counter % frequency) * kNanosecondsPerSecond) / frequency;
}

int64_t realtimeNanoseconds() { return readClock(CLOCK_REALTIME); }

uint32_t currentThreadId() { return static_cast<uint32_t>(::gettid()); }

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }

// The first thread's kernel id is the process id.
bool onMainThread() { return ::gettid() == ::getpid(); }

void nameCurrentThread(const std::string& name) {
  // The system takes 15 bytes and the terminating NUL; a longer name would be refused whole.
  constexpr std::size_t kLongest = 15;
  ::pthread_setname_np(::pthread_self(), name.substr(0, kLongest).c_str());
}

uint32_t processorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<uint32_t>(std::max(1, CPU_COUNT(&set)));
}

std::error_code setCurrentThreadPriority(ThreadPriority priority) {
  // Nice values of the calling thread; on Linux setpriority with a thread id acts on that thread only.
  int nice = 0;
  switch (priority) {
  case ThreadPriority::lowest: nice = 10; break;
  case ThreadPriority::normal: nice = 0; break;
  case ThreadPriority::timeCritical: nice = -20; break;
  default: return {};
  }
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

std::string temporaryFolder() {
  if (const char* tmp = std::getenv("TMPDIR"); isAbsolute(tmp)) {
    return tmp;
  }
  return "/tmp";
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); isAbsolute(home)) {
    return home;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      isAbsolute(result->pw_dir)) {
    return result->pw_dir;
  }
  return {};
}

std::optional<std::string> documentsFolder() {
  const std::string home = homeFolder();
  std::optional<std::string> folder;
  if (const std::string config = configHome(home); !config.empty()) {
    folder = documentsFromUserDirs(config + "/user-dirs.dirs", home);
  }
  if (!folder) {
    if (home.empty()) {
      return std::nullopt;
    }
    folder = home + "/Documents";
  }
  if (!ensureFolder(*folder)) {
    return std::nullopt;
  }
  return folder;
}

std::optional<std::string> roamingAppDataFolder() {
  const std::string folder = configHome(homeFolder());
  if (folder.empty() || !ensureFolder(folder)) {
    return std::nullopt;
  }
  return folder;
}

std::string executablePath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      throw std::system_error(errno, std::system_category(), "readlink /proc/self/exe");
    }
    if (static_cast<size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vexal::platform
