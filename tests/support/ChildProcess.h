// Test helper: a child process (a simulated peer) with pipes on its stdin and stdout.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vexal::test {

/// Runs a program with a pipe as its stdin (kept open, so that peers which end with their stdin
/// live as long as this object) and a pipe from its stdout. Stopping sends SIGTERM and waits; a child
/// that has not ended after a few seconds is killed, so that a hung peer fails its test instead of
/// hanging it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Starts argv[0] with the arguments; throws std::runtime_error when it cannot be started.
  void start(std::vector<std::string> argv) {
    stop();
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0) throw std::runtime_error("cannot make a pipe");
    if (::pipe(fromChild) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      throw std::runtime_error("cannot make a pipe");
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    stdin_ = toChild[1];
    output_ = ::fdopen(fromChild[0], "r");
    if (output_ != nullptr) std::setvbuf(output_, nullptr, _IONBF, 0);
    if (spawned != 0) {
      pid_ = 0;
      stop();
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }

  /// The next line the child printed (without its line feed), or nothing at the end of its output or
  /// when the child prints nothing for `patience`.
  std::optional<std::string> readLine(std::chrono::seconds patience = std::chrono::seconds(60)) {
    if (output_ == nullptr) return std::nullopt;
    std::string line;
    for (;;) {
      // The stream is unbuffered, so the pipe being readable is the same as a character waiting.
      pollfd ready{::fileno(output_), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(patience.count() * 1000)) <= 0) return std::nullopt;
      const int c = std::fgetc(output_);
      if (c == EOF) break;
      if (c == '\n') return line;
      line.push_back(static_cast<char>(c));
    }
    if (line.empty()) return std::nullopt;
    return line;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      pid_ = 0;
    }
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (output_) std::fclose(output_);
    output_ = nullptr;
  }

  /// Sends a signal to the running child (SIGSTOP holds it where it is, SIGCONT lets it go on).
  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  FILE* output_ = nullptr;
};

}  // namespace vexal::test
