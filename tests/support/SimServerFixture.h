// Test fixture that runs the simulated data server as a child process and talks to its control channel.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vexal::test {

/// Starts `qvsim.py --port 0` with the arguments of `serverArguments()`, reads its data and
/// control ports, and kills it in TearDown. `control` sends one JSON command and returns the answer.
class SimServerFixture : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override { stop(); }

  /// (Re)starts the server with extra command-line arguments.
  void start(const std::vector<std::string>& arguments) {
    stop();
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    std::vector<std::string> argv = {VEXAL_SIMSERVER_PYTHON, VEXAL_SIMSERVER_SCRIPT, "--port", "0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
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
    ASSERT_EQ(spawned, 0) << "cannot start the simulated data server";
    stdin_ = toChild[1];
    output_ = ::fdopen(fromChild[0], "r");
    for (int lines = 0; lines < 2; ++lines) {
      char line[256];
      ASSERT_NE(std::fgets(line, sizeof line, output_), nullptr) << "the simulated data server printed no ports";
      int value = 0;
      if (std::sscanf(line, "PORT %d", &value) == 1)
        port = static_cast<uint16_t>(value);
      else if (std::sscanf(line, "CONTROL %d", &value) == 1)
        controlPort_ = static_cast<uint16_t>(value);
    }
    ASSERT_NE(port, 0);
    ASSERT_NE(controlPort_, 0);
    controlSocket_ = connectLoopback(controlPort_);
    ASSERT_GE(controlSocket_, 0);
  }

  void stop() {
    if (controlSocket_ >= 0)
      ::close(controlSocket_);
    controlSocket_ = -1;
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
    port = 0;
    controlPort_ = 0;
  }

  /// One control command; fails the test when the server answers "ok": false.
  boost::json::object control(const boost::json::object& command) {
    const std::string line = boost::json::serialize(command) + "\n";
    if (::send(controlSocket_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("control channel write failed");
    std::string answer;
    char c = 0;
    while (::recv(controlSocket_, &c, 1, 0) == 1 && c != '\n')
      answer.push_back(c);
    auto result = boost::json::parse(answer).as_object();
    EXPECT_TRUE(result["ok"].as_bool()) << answer;
    return result;
  }

  void setKnob(const std::string& name, const boost::json::value& value) {
    control({{"cmd", "knob"}, {"name", name}, {"value", value}});
  }

  /// Logged events of one kind ("handshake", "request", ...).
  boost::json::array events(const std::string& kind) {
    return control({{"cmd", "requests"}, {"kind", kind}})["requests"].as_array();
  }

  static int connectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  uint16_t port = 0;

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  FILE* output_ = nullptr;
  uint16_t controlPort_ = 0;
  int controlSocket_ = -1;
};

}  // namespace vexal::test
