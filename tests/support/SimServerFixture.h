// Test fixture that runs the simulated data server as a child process and talks to its control channel.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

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
    std::vector<std::string> argv = {VEXAL_SIMSERVER_PYTHON, VEXAL_SIMSERVER_SCRIPT, "--port", "0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_NO_THROW(process_.start(argv)) << "cannot start the simulated data server";
    for (int lines = 0; lines < 2; ++lines) {
      const std::optional<std::string> line = process_.readLine();
      ASSERT_TRUE(line.has_value()) << "the simulated data server printed no ports";
      int value = 0;
      if (std::sscanf(line->c_str(), "PORT %d", &value) == 1)
        port_ = static_cast<uint16_t>(value);
      else if (std::sscanf(line->c_str(), "CONTROL %d", &value) == 1)
        controlPort_ = static_cast<uint16_t>(value);
    }
    ASSERT_NE(port_, 0);
    ASSERT_NE(controlPort_, 0);
    controlSocket_ = connectLoopback(controlPort_);
    ASSERT_GE(controlSocket_, 0);
  }

  void stop() {
    if (controlSocket_ >= 0) ::close(controlSocket_);
    controlSocket_ = -1;
    process_.stop();
    port_ = 0;
    controlPort_ = 0;
  }

  /// Holds the server process where it is, so that a client's request stays unanswered until
  /// `resumeServer`.
  void holdServer() { process_.signal(SIGSTOP); }
  void resumeServer() { process_.signal(SIGCONT); }

  /// One control command; fails the test when the server answers "ok": false.
  boost::json::object control(const boost::json::object& command) {
    const std::string line = boost::json::serialize(command) + "\n";
    if (::send(controlSocket_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("control channel write failed");
    std::string answer;
    char c = 0;
    while (::recv(controlSocket_, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
    if (c != '\n') throw std::runtime_error("the simulated data server did not answer the control command " + line);
    auto result = boost::json::parse(answer).as_object();
    EXPECT_TRUE(result["ok"].as_bool()) << answer;
    return result;
  }

  void setKnob(const std::string& name, const boost::json::value& value) {
    control({{"cmd", "knob"}, {"name", name}, {"value", value}});
  }

  /// Whether the server has handed every sample due by its clock to the sockets of its clients: nothing
  /// owed, nothing queued (on loopback, what the server sent is in the client's socket).
  bool sentEverything() {
    const boost::json::object answer = control({{"cmd", "sessions"}});
    for (const auto& session : answer.at("sessions").as_array()) {
      const auto& state = session.as_object();
      if (state.at("backlogBytes").to_number<int64_t>() != 0 || state.at("owedSamples").to_number<int64_t>() != 0)
        return false;
    }
    return true;
  }

  /// The server's id of the session that `path` streams to, once it does.
  std::optional<int64_t> sessionStreaming(const std::string& path) {
    const boost::json::object answer = control({{"cmd", "sessions"}});
    for (const auto& entry : answer.at("sessions").as_array()) {
      const auto& session = entry.as_object();
      for (const auto& stream : session.at("streams").as_array())
        if (stream.as_string() == path) return session.at("id").to_number<int64_t>();
    }
    return std::nullopt;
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
    // A server that stops answering fails the test at the next command instead of hanging it.
    const timeval patience{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
  }

  uint16_t port_ = 0;

 private:
  ChildProcess process_;
  uint16_t controlPort_ = 0;
  int controlSocket_ = -1;
};

}  // namespace vexal::test
