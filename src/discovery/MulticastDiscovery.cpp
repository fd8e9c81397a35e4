/*
 * Searches the network for servers and devices by sending one request from each local address to
 * each discovery port and collecting the answers for a limited time. A search runs on the calling
 * thread: discover opens the interfaces, polls the event loop until the deadline, closes and
 * drains them, and only then processes what they received. The stored results are replaced as the
 * last step, so a search that throws or finds no local address leaves the earlier results in
 * place.
 */
#include "discovery/MulticastDiscovery.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "discovery/detail/MulticastDiscoveryInterface.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"

namespace vexal {

namespace {

using InterfacePtr = std::shared_ptr<detail::MulticastDiscoveryInterface>;

/// Longest idle sleep of the listening loop: an answer waits at most this long to be read.
constexpr std::int64_t kIdleSleepMs = 100;

/// Runs every ready completion once; sleeps when none was ready, but never past `deadline`
/// (nanoseconds of the monotonic clock; 0 for no deadline).
void pollOnce(boost::asio::io_context& loop, std::int64_t deadline) {
  // poll() stops the context once it runs out of work, and a stopped context runs no further
  // handlers until it is restarted.
  loop.restart();
  if (loop.poll() != 0) {
    return;
  }
  std::int64_t sleepMs = kIdleSleepMs;
  if (deadline != 0) {
    const std::int64_t leftNs = deadline - platform::monotonicNanoseconds();
    // Rounds up to whole milliseconds, so a remainder of 0.25 ms sleeps 1 ms and does not spin
    // with zero sleeps. With 150 ms left the sleep is capped at 100, and a deadline already passed
    // gives 0.
    sleepMs = std::clamp<std::int64_t>((leftNs + 999'999) / 1'000'000, 0, kIdleSleepMs);
  }
  platform::sleepMilliseconds(sleepMs);
}

/// Closes every interface and runs the loop until every pending receive has completed and released
/// its interface, so that no completion outlives the search's request.
void closeAndDrain(boost::asio::io_context& loop, const std::vector<InterfacePtr>& interfaces) {
  std::exception_ptr failure;
  for (const InterfacePtr& interface : interfaces) {
    try {
      interface->close();
    } catch (...) {
      // The first failure leaves the search once every interface is closed and drained.
      if (!failure) {
        failure = std::current_exception();
      }
    }
  }
  const auto referenced = [&] {
    // The vector itself holds one reference to each interface; a count above 1 means a pending
    // receive still holds another.
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [](const InterfacePtr& interface) { return interface.use_count() > 1; });
  };
  while (referenced()) {
    pollOnce(loop, 0);
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace

struct MulticastDiscovery::EventLoop {
  // The concurrency hint 1 tells Asio that a single thread runs this context.
  boost::asio::io_context context{1};
  detail::DiscoveryTargets targets;
};

MulticastDiscovery::MulticastDiscovery(std::uint32_t kindMask, std::vector<std::uint16_t> ports, std::uint64_t hopLimit)
    : MulticastDiscovery([&] {
        // Settings not passed in keep their defaults, such as the 2000 ms listening window.
        DiscoverySettings settings;
        settings.kindMask = kindMask;
        settings.ports = std::move(ports);
        settings.hopLimit = hopLimit;
        return settings;
      }()) {}

MulticastDiscovery::MulticastDiscovery(DiscoverySettings settings)
    : settings_(std::move(settings)),
      loop_(std::make_unique<EventLoop>()),
      hostName_(getHostName()) {
  // Reads settings_, since the parameter has been moved from. make_address throws on text that is
  // not a numeric address, so a bad target fails at construction and not during a search.
  loop_->targets.multicastGroup = boost::asio::ip::make_address(settings_.multicastGroup);
  loop_->targets.loopbackTarget = boost::asio::ip::make_address(settings_.loopbackTarget);
}

// Defaulted here, where EventLoop is a complete type, as destroying a std::unique_ptr to it
// requires.
MulticastDiscovery::~MulticastDiscovery() = default;

// The device id does not narrow the search: every server is asked, as in findAll, and only the
// timeout differs.
void MulticastDiscovery::find(const std::string& /*deviceId*/, std::int64_t timeoutMs) {
  discoverAll(DiscoveryContent::servers, timeoutMs);
}

void MulticastDiscovery::findAll() { discoverAll(DiscoveryContent::servers, settings_.searchTimeoutMs); }

void MulticastDiscovery::discoverAll(std::uint8_t content, std::int64_t timeoutMs) {
  discover(content, {}, {}, timeoutMs);
}

void MulticastDiscovery::discover(std::uint8_t content, const std::vector<std::string>& deviceFilter,
                                  const std::vector<std::string>& serverFilter, std::int64_t timeoutMs) {
  // The default options set neither the IPv6 bit nor the host name bits, so the addresses are
  // numeric IPv4 text that make_address below can parse. A replacement source must also supply
  // numeric text.
  const std::vector<LocalAddress> addresses =
      settings_.localAddresses ? settings_.localAddresses()
                               : getLocalAddresses(settings_.kindMask, LocalAddressOption::loopbackAdapters | 0x01);
  if (addresses.empty()) {
    VEXAL_LOG(debug) << "No local adresses to discover on";
    return;
  }
  DiscoveryRequest request;
  // One id serves all sockets of this search, and a new one is made for each search, so late
  // answers to an earlier search do not match.
  request.id = makeRequestId(hostName_);
  request.content = content;
  request.deviceFilter = deviceFilter;
  request.serverFilter = serverFilter;

  boost::asio::io_context& loop = loop_->context;
  // One budget covers all sockets together: by default 1024 answers and 1048576 bytes for the
  // whole search, not per interface.
  detail::AnswerBudget budget{settings_.maxAnswers, settings_.maxAnswerBytes};
  std::vector<InterfacePtr> interfaces;
  try {
    for (const LocalAddress& local : addresses) {
      // Each pair of address and port gets its own interface, so two addresses and three ports
      // make up to six sockets. One that does not open is logged and skipped, and the others go
      // on.
      for (const std::uint16_t port : settings_.ports) {
        const boost::asio::ip::address address = boost::asio::ip::make_address(local.address);
        InterfacePtr interface = detail::MulticastDiscoveryInterface::make(loop, address, settings_.hopLimit, request,
                                                                           loop_->targets, budget);
        interface->open();
        if (interface->isOpen()) {
          interface->sendRequest(port);
          interfaces.push_back(std::move(interface));
        } else {
          VEXAL_LOG(debug) << "Discovery interface " << local.address << " not connected";
        }
      }
    }
  } catch (...) {
    // Sockets opened so far have receives pending on the request: end them before it goes.
    closeAndDrain(loop, interfaces);
    throw;
  }

  // The window starts after the last request is sent, so the time spent opening sockets does not
  // shorten it. A timeout of 0 or less skips the loop.
  const std::int64_t deadline = platform::monotonicNanoseconds() + timeoutMs * 1'000'000;
  while (platform::monotonicNanoseconds() < deadline) {
    pollOnce(loop, deadline);
  }
  // Must come before the answers are processed: afterwards no receive is pending that could still
  // add to them.
  closeAndDrain(loop, interfaces);

  std::vector<DiscoveredDevice> devices;
  std::vector<DiscoveredServer> servers;
  for (const InterfacePtr& interface : interfaces) {
    interface->processAnswers();
    // Answers of local servers come first: each loopback interface puts its results in front.
    const auto deviceAt = interface->isLoopback() ? devices.begin() : devices.end();
    devices.insert(deviceAt, interface->devices().begin(), interface->devices().end());
    const auto serverAt = interface->isLoopback() ? servers.begin() : servers.end();
    servers.insert(serverAt, interface->servers().begin(), interface->servers().end());
  }
  devices_ = std::move(devices);
  servers_ = std::move(servers);
}

std::string makeRequestId(const std::string& hostName) {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop
    // continues from filled until all 16 are there.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  // Keeps the low four bits and sets the high ones: 0xAB becomes 0x4B. In the next line the top
  // two bits are set, so 0xFF becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 10
  static constexpr char digits[] = "0123456789abcdef";
  std::string id = hostName + "-";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    id += digits[bytes[i] >> 4];
    id += digits[bytes[i] & 0x0F];
    // Dashes after bytes 3, 5, 7 and 9 give hex groups of 8, 4, 4, 4 and 12 digits. With the host
    // name "lab" the id has 3 + 1 + 36 = 40 characters.
    if (i == 3 || i == 5 || i == 7 || i == 9) {
      id += '-';
    }
  }
  return id;
}

}  // namespace vexal
