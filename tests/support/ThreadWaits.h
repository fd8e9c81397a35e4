// Test helper: how often threads that started after a point gave up the processor to wait (a rest, a
// wait on a socket, a lock taken by another thread), counted by the kernel for each thread.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace vexal::test {

/// The ids of this process's threads.
inline std::set<std::string> threadIds() {
  std::set<std::string> ids;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return ids;
  while (const dirent* entry = ::readdir(tasks)) {
    const std::string id = entry->d_name;
    if (id != "." && id != "..") ids.insert(id);
  }
  ::closedir(tasks);
  return ids;
}

/// The voluntary context switches of each thread of this process, by thread id.
inline std::map<std::string, uint64_t> voluntarySwitchesByThread() {
  std::map<std::string, uint64_t> switches;
  for (const std::string& id : threadIds()) {
    std::ifstream status("/proc/self/task/" + id + "/status");
    for (std::string line; std::getline(status, line);) {
      constexpr const char* kKey = "voluntary_ctxt_switches:";
      if (line.rfind(kKey, 0) == 0) switches[id] = std::stoull(line.substr(std::string(kKey).size()));
    }
  }
  return switches;
}

/// Whether the thread sits in a wait on a lock or a condition (a futex), not in another call or at work.
inline bool waitsOnLock(const std::string& id) {
  std::ifstream call("/proc/self/task/" + id + "/syscall");
  long number = -1;
  return (call >> number) && number == SYS_futex;
}

/// The voluntary context switches of the calling thread.
inline uint64_t voluntarySwitchesOfThisThread() { return voluntarySwitchesByThread()[std::to_string(::gettid())]; }

/// Counts the waits of the threads that were not there when it was made (those of a module made after
/// it: its own thread and its helpers), as long as they run.
class NewThreadWaits {
 public:
  NewThreadWaits() : before_(threadsAfterAFirstOne()) {}
  uint64_t count() const {
    uint64_t total = 0;
    for (const auto& [id, count] : byThread()) total += count;
    return total;
  }
  /// The waits of each new thread that still runs, by thread id.
  std::map<std::string, uint64_t> byThread() const {
    std::map<std::string, uint64_t> waits;
    for (const auto& [id, count] : voluntarySwitchesByThread())
      if (!before_.contains(id)) waits[id] = count;
    return waits;
  }
  /// Whether every new thread sits in a wait on a lock or a condition (a rest), none in a wait on a
  /// socket or at work.
  bool allOnLocks() const {
    for (const std::string& id : threadIds()) {
      if (!before_.contains(id) && !waitsOnLock(id)) return false;
    }
    return true;
  }

 private:
  /// The threads once the process has made a thread: a runtime may start a thread of its own with the
  /// first one a process makes (ThreadSanitizer's, which sleeps on a timer instead of a lock), and it
  /// must not count as one of the module's.
  static std::set<std::string> threadsAfterAFirstOne() {
    std::thread([] {}).join();
    return threadIds();
  }

  std::set<std::string> before_;
};

}  // namespace vexal::test
