// Discovery in a network namespace of the test's own: real adapters, the multicast group and the
// product's ports, with every datagram staying inside the namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>

#include "discovery/CoreDefaultDeviceConnectivity.h"
#include "discovery/LocalHostInfo.h"
#include "discovery/MulticastDiscovery.h"
#include "support/ResponderFixture.h"

namespace vexal {
namespace {

bool writeFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

/// The output of `body`, run in a child process inside a new user and network namespace that has
/// lo up, a veth pair v0 (10.9.9.1/24, up) and v1 (up, no IPv4 address), a second pair whose end
/// v2 holds 10.9.8.1/24 but stays down, and a route for the multicast range over v0. A first line
/// "SKIP <reason>" says the namespace could not be made here.
std::string runInNamespace(const std::function<void(std::ostream&)>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "SKIP pipe";
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::ostringstream out;
    const auto finish = [&](const std::string& text) {
      const std::string all = text;
      (void)!::write(pipeFds[1], all.data(), all.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) finish(std::string("SKIP unshare: ") + std::strerror(errno));
    writeFile("/proc/self/setgroups", "deny");
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      finish("SKIP cannot map the user into the namespace");
    const char* setup =
        "ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add 10.9.9.1/24 dev v0 && "
        "ip link set v0 up && ip link set v1 up && ip link add v2 type veth peer name v3 && "
        "ip addr add 10.9.8.1/24 dev v2 && ip route add 224.0.0.0/4 dev v0";
    if (std::system((std::string("PATH=/usr/sbin:/sbin:/usr/bin:/bin; ") + setup + " 2>/dev/null").c_str()) != 0)
      finish("SKIP cannot create veth adapters in the namespace");
    // Wait until v0 reports its carrier, so that it counts as up.
    for (int i = 0; i < 200; ++i) {
      bool up = false;
      for (const AdapterInfo& adapter : readSystemAdapters()) up = up || (adapter.name == "v0" && adapter.up);
      if (up) break;
      ::usleep(10000);
    }
    try {
      body(out);
    } catch (const std::exception& e) {
      out << "ERROR " << e.what() << "\n";
    }
    finish(out.str());
  }
  ::close(pipeFds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return output;
}

TEST(DiscoveryInNamespace, SendsToTheGroupFromAdaptersAndToLoopbackFromLoopbackLocalAnswersFirst) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexal-netns-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string record = pattern + "/received.jsonl";

  const std::string output = runInNamespace([&](std::ostream& out) {
    boost::json::array replies;
    for (int i = 0; i < 3; ++i)
      replies.push_back(test::reply(
          {test::dataServer("p" + std::to_string(i), {boost::json::object{{"serial", "dev3001"}, {"type", "CIMRA4"}}})},
          {{"on", {i}}}));
    test::ResponderProcess responder;
    responder.start({"--ports", "8019,8017,8018", "--join", "239.253.1.1", "--join-interface", "10.9.9.1", "--record",
                     record, "--scenario-json", boost::json::serialize(boost::json::object{{"replies", replies}})});
    for (const LocalAddress& address : getLocalAddresses(15, 0x11))
      out << "address " << static_cast<int>(address.kind) << " " << address.address << "\n";
    // The product's settings: all address kinds, ports 8019, 8017, 8018, the multicast group.
    DiscoverySettings product;
    product.searchTimeoutMs = 1000;
    MulticastDiscovery discovery(product);
    discovery.findAll();
    for (const DiscoveredServer& server : discovery.servers())
      out << "server " << server.uid << " " << server.addresses.at(0) << "\n";
    CoreDefaultDeviceConnectivity connectivity(product);
    out << "found " << connectivity.find("dev3001") << " " << connectivity.getPropString("DEV3001", "serveraddress")
        << "\n";
    responder.stop();
    for (const boost::json::object& entry : test::readRecord(record)) {
      const std::string source(entry.at("source").as_string());
      out << "received " << entry.at("port").as_int64() << " " << entry.at("destination").as_string().c_str() << " "
          << source.substr(0, source.find(':')) << "\n";
    }
  });
  std::filesystem::remove_all(pattern);
  if (output.rfind("SKIP ", 0) == 0) GTEST_SKIP() << output.substr(5);

  std::istringstream lines(output);
  std::vector<std::string> addresses, servers;
  std::multiset<std::string> receivedLines;
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("address ", 0) == 0)
      addresses.push_back(line.substr(8));
    else if (line.rfind("server ", 0) == 0)
      servers.push_back(line.substr(7));
    else if (line.rfind("found ", 0) == 0)
      found = line.substr(6);
    else if (line.rfind("received ", 0) == 0)
      receivedLines.insert(line.substr(9));
    else
      ADD_FAILURE() << line;
  }
  // The down adapter and the one without an IPv4 address contribute nothing.
  EXPECT_EQ(addresses, (std::vector<std::string>{"1 127.0.0.1", "8 10.9.9.1"}));
  // Loopback sockets put their answers in front (in reverse socket order); the adapter's follow.
  EXPECT_EQ(servers, (std::vector<std::string>{"p2 127.0.0.1", "p1 127.0.0.1", "p0 127.0.0.1", "p0 10.9.9.1",
                                               "p1 10.9.9.1", "p2 10.9.9.1"}));
  EXPECT_EQ(found, "DEV3001 127.0.0.1");
  // Two searches, each one request per port from each address: to 127.0.0.1 from loopback, to the
  // group from the adapter.
  std::multiset<std::string> expected;
  for (int search = 0; search < 2; ++search)
    for (const char* port : {"8019", "8017", "8018"}) {
      expected.insert(std::string(port) + " 127.0.0.1 127.0.0.1");
      expected.insert(std::string(port) + " 239.253.1.1 10.9.9.1");
    }
  EXPECT_EQ(receivedLines, expected);
}

}  // namespace
}  // namespace vexal
