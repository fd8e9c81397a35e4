// Benchmark support: the streaming peer started as a process of its own, and what a reading process
// used meanwhile.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "connection/support/DemodStreamPeer.h"

extern char** environ;

namespace vexal::test {

/// Runs the peer program `binary` for one connection to `stream`; `port()` is 0 when it did not start.
/// The destructor waits for the peer, which ends once its client has closed.
class PeerProcess {
 public:
  PeerProcess(const std::string& binary, const DemodStream& stream) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::vector<std::string> words = {binary, std::to_string(stream.samplesPerMessage()),
                                            std::to_string(static_cast<int>(stream.timing())),
                                            std::to_string(stream.streamBytes())};
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const bool spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (!spawned) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    // The peer writes its port once it listens.
    char line[16] = {};
    size_t got = 0;
    while (got < sizeof line - 1) {
      const ssize_t n = ::read(out[0], line + got, 1);
      if (n <= 0 || line[got] == '\n') break;
      got += static_cast<size_t>(n);
    }
    ::close(out[0]);
    port_ = static_cast<uint16_t>(std::strtoul(line, nullptr, 10));
  }
  ~PeerProcess() {
    if (pid_ <= 0) return;
    // A peer that never got its client would wait for it for ever.
    if (!connected_) ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  uint16_t port() const { return port_; }
  /// The client has connected: the peer ends on its own once the client closes.
  void markConnected() { connected_ = true; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool connected_ = false;
};

/// Processor seconds (user and system) and minor page faults of the whole process so far.
struct ProcessUsage {
  double cpuSeconds = 0;
  uint64_t pageFaults = 0;

  static ProcessUsage now() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return {static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6,
            static_cast<uint64_t>(usage.ru_minflt + usage.ru_majflt)};
  }
  ProcessUsage operator-(const ProcessUsage& before) const {
    return {cpuSeconds - before.cpuSeconds, pageFaults - before.pageFaults};
  }
};

}  // namespace vexal::test
