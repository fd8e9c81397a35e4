#include "discovery/detail/MulticastDiscoveryInterface.h"

#include <algorithm>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/system/system_error.hpp>

#include "foundation/logging/Logging.h"

namespace vexal::detail {

namespace {

/// Size of the system receive buffer of each socket: answers wait there between two polls.
constexpr int kReceiveBufferBytes = 204800;

/// Drops the devices whose serial cannot be a device id, with one log line per answer.
void keepPlainSerials(std::vector<DiscoveredDevice>& devices) {
  const auto before = devices.size();
  devices.erase(std::remove_if(devices.begin(), devices.end(),
                               [](const DiscoveredDevice& device) { return !device.hasPlainSerial(); }),
                devices.end());
  if (devices.size() != before) {
    VEXAL_LOG(warning) << "Discovery answer names " << before - devices.size()
                       << " device(s) whose serial is no device id (empty, longer than "
                       << DiscoveredDevice::kMaxSerialLength
                       << " characters, or with characters other than letters, digits, '_' and '-'); they are "
                          "left out.";
  }
}

}  // namespace

bool AnswerBudget::take(std::size_t size) {
  if (datagrams > 0 && size <= bytes) {
    --datagrams;
    bytes -= size;
    return true;
  }
  if (!exhausted) {
    exhausted = true;
    VEXAL_LOG(warning) << "Discovery received more answers than one search keeps; further answers of this "
                          "search are dropped.";
  }
  return false;
}

MulticastDiscoveryInterface::MulticastDiscoveryInterface(boost::asio::io_context& loop,
                                                         const boost::asio::ip::address& localAddress,
                                                         std::uint64_t hopLimit, const DiscoveryRequest& request,
                                                         const DiscoveryTargets& targets, AnswerBudget& budget)
    : socket_(loop),
      localEndpoint_(localAddress, 0),
      request_(request),
      budget_(budget),
      hopLimit_(hopLimit) {
  target_ = isLoopback() ? targets.loopbackTarget : targets.multicastGroup;
}

MulticastDiscoveryInterface::~MulticastDiscoveryInterface() {
  boost::system::error_code ignored;  // nothing can be reported from a destructor
  socket_.close(ignored);
}

void MulticastDiscoveryInterface::open() {
  try {
    socket_.open(localEndpoint_.protocol());
    // The system default applies unless a larger hop limit is configured; the product uses 1.
    if (hopLimit_ > 1) {
      socket_.set_option(boost::asio::ip::multicast::hops(static_cast<int>(hopLimit_)));
    }
    socket_.set_option(boost::asio::socket_base::reuse_address(true));
    socket_.set_option(boost::asio::socket_base::receive_buffer_size(kReceiveBufferBytes));
    socket_.bind(localEndpoint_);
    startReceive();
  } catch (const boost::system::system_error& e) {
    VEXAL_LOG(error) << "Failed to bind socket for discovery on interface " << localEndpoint_ << ": "
                     << e.code().message();
    boost::system::error_code ignored;  // the failure above is what is reported
    socket_.close(ignored);
  } catch (const std::exception& e) {
    VEXAL_LOG(error) << "Failed to bind socket for discovery: " << boost::diagnostic_information(e);
    boost::system::error_code ignored;  // the failure above is what is reported
    socket_.close(ignored);
  }
}

void MulticastDiscoveryInterface::startReceive() {
  socket_.async_receive_from(boost::asio::buffer(buffer_), sender_,
                             [self = shared_from_this()](const boost::system::error_code& error, std::size_t count) {
                               self->onReceive(error, count);
                             });
}

void MulticastDiscoveryInterface::sendRequest(std::uint16_t port) {
  received_.clear();
  const std::string text = request_.toJson();
  boost::system::error_code error;
  socket_.send_to(boost::asio::buffer(text), boost::asio::ip::udp::endpoint(target_, port), 0, error);
  if (error) {
    VEXAL_LOG(warning) << "Failed to send discovery request: " << error.message();
  }
}

void MulticastDiscoveryInterface::onReceive(const boost::system::error_code& error, std::size_t count) {
  // Any error ends this socket's chain of receives; closing at the deadline ends it this way.
  if (error) {
    return;
  }
  // A datagram that is not a JSON object is dropped, and reception goes on: one stray datagram
  // (from any host of the network) must not hide the answers that follow it.
  if (count > 0 && buffer_[0] == '{' && budget_.take(count)) {
    received_.push_front(Datagram{sender_.address().to_string(), std::string(buffer_.data(), count)});
  }
  startReceive();
}

void MulticastDiscoveryInterface::processAnswers() {
  std::vector<DiscoveredDevice> devices;
  std::vector<DiscoveredServer> servers;
  for (const Datagram& datagram : received_) {
    std::optional<ReceivedAnswer> received = readDiscoveryDatagram(datagram.text, datagram.sender, request_.id);
    if (!received) {
      continue;
    }
    keepPlainSerials(received->answer.devices);
    for (DiscoveredServer& server : received->answer.servers) keepPlainSerials(server.devices);
    if ((request_.content & DiscoveryContent::devices) != 0) {
      for (DiscoveredDevice& device : received->answer.devices) {
        device.address = received->address;
        devices.push_back(std::move(device));
      }
    }
    if ((request_.content & DiscoveryContent::servers) != 0) {
      for (DiscoveredServer& server : received->answer.servers) {
        server.addresses = {received->address};
        servers.push_back(std::move(server));
      }
    }
  }
  received_.clear();
  devices_ = std::move(devices);
  servers_ = std::move(servers);
}

void MulticastDiscoveryInterface::close() {
  boost::system::error_code error;
  socket_.close(error);
  if (error) {
    throw boost::system::system_error(error, "close");
  }
}

bool MulticastDiscoveryInterface::isLoopback() const { return localEndpoint_.address().is_loopback(); }

}  // namespace vexal::detail
