// Test fixture that runs the simulated discovery responder on loopback and points discovery at it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "discovery/DiscoverySettings.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"

namespace vexal::test {

/// One run of discovery_responder.py as a child process: its ports, and its end on stop or
/// destruction. Failures to start are std::runtime_error.
class ResponderProcess {
 public:
  /// Starts the responder with these arguments and reads the ports it bound.
  void start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/python3", VEXAL_DISCOVERY_RESPONDER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_.start(argv);
    ports.clear();
    while (const std::optional<std::string> line = process_.readLine()) {
      int value = 0;
      if (std::sscanf(line->c_str(), "PORT %d", &value) == 1)
        ports.push_back(static_cast<std::uint16_t>(value));
      else if (*line == "READY")
        return;
    }
    throw std::runtime_error("the discovery responder did not start");
  }

  void stop() { process_.stop(); }

  std::vector<std::uint16_t> ports;

 private:
  ChildProcess process_;
};

/// Reads the record file of a responder: one JSON object per received datagram, oldest first.
inline std::vector<boost::json::object> readRecord(const std::string& path) {
  std::vector<boost::json::object> entries;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) entries.push_back(boost::json::parse(line).as_object());
  return entries;
}

/// Starts the responder with a scenario, reads the ports it bound, and stops it in TearDown.
/// `settings()` gives discovery settings that send only to those ports on 127.0.0.1.
class ResponderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexal-discovery-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
  }

  void TearDown() override {
    responder_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  /// (Re)starts the responder with the given replies (a JSON array of reply objects) on `portCount`
  /// free loopback ports.
  void start(const boost::json::array& replies, int portCount = 3) {
    const std::string scenario = (scratch_ / "scenario.json").string();
    std::ofstream(scenario) << boost::json::serialize(boost::json::object{{"replies", replies}});
    std::string list;
    for (int i = 0; i < portCount; ++i) list += i == 0 ? "0" : ",0";
    ASSERT_NO_THROW(responder_.start({"--ports", list, "--scenario", scenario, "--record", recordPath()}));
    ports_ = responder_.ports;
  }

  /// Discovery settings that send only from 127.0.0.1 to the responder's ports. The window is wide
  /// enough for the responder process to answer on a loaded machine.
  DiscoverySettings settings(std::int64_t timeoutMs = 1500) const {
    DiscoverySettings result;
    result.ports = ports_;
    result.searchTimeoutMs = timeoutMs;
    result.localAddresses = [] { return std::vector<LocalAddress>{{LocalAddressKind::loopback, "127.0.0.1"}}; };
    return result;
  }

  /// The datagrams the responder received, oldest first.
  std::vector<boost::json::object> received() const { return readRecord(recordPath()); }
  /// The same once the responder has recorded at least `count` of them (or its 10 s limit ran out):
  /// a search may end before a busy responder process has written down the last datagram it sent.
  std::vector<boost::json::object> received(std::size_t count) const {
    std::vector<boost::json::object> datagrams;
    testing::eventually([&] {
      datagrams = received();
      return datagrams.size() >= count;
    });
    return datagrams;
  }

  std::string recordPath() const { return (scratch_ / "received.jsonl").string(); }

  std::vector<std::uint16_t> ports_;

 private:
  std::filesystem::path scratch_;
  ResponderProcess responder_;
};

/// A data server object of an answer.
inline boost::json::object dataServer(const std::string& uid, boost::json::array devices,
                                      boost::json::object extra = {}) {
  boost::json::object server{{"uid", uid},
                             {"type", "dataserver"},
                             {"addresses", boost::json::array{"192.0.2.10"}},
                             {"port", 8004},
                             {"apiVersion", 6},
                             {"serverVersion", "22.02.1"},
                             {"minClientRev", 220100000},
                             {"devices", std::move(devices)}};
  for (const auto& member : extra) server[member.key()] = member.value();
  return server;
}

/// A reply of the responder: an answer carrying the given servers, with extra reply fields.
inline boost::json::object reply(boost::json::array servers, boost::json::object extra = {}) {
  boost::json::object result{{"servers", std::move(servers)}};
  for (const auto& member : extra) result[member.key()] = member.value();
  return result;
}

}  // namespace vexal::test
