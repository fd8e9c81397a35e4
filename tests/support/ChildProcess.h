// Test helper: a child process (a simulated peer) with pipes on its stdin and stdout.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vexal::test {

/// Runs a program with a pipe as its stdin (kept open, so that peers which end with their stdin
/// live as long as this object) and a pipe from its stdout. Stopping sends SIGTERM and waits.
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
    if (::pipe(toChild) != 0)
      throw std::runtime_error("cannot make a pipe");
    if (::pipe(fromChild) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      throw std::runtime_error("cannot make a pipe");
    }
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(a.data());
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
    if (spawned != 0) {
      pid_ = 0;
      stop();
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }

  /// The next line the child printed (without its line feed), or nothing at the end of its output.
  std::optional<std::string> readLine() {
    if (output_ == nullptr)
      return std::nullopt;
    std::string line;
    for (int c; (c = std::fgetc(output_)) != EOF;) {
      if (c == '\n')
        return line;
      line.push_back(static_cast<char>(c));
    }
    if (line.empty())
      return std::nullopt;
    return line;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    if (stdin_ >= 0)
      ::close(stdin_);
    stdin_ = -1;
    if (output_)
      std::fclose(output_);
    output_ = nullptr;
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  FILE* output_ = nullptr;
};

}  // namespace vexal::test
