// One discovery socket: bound to one local address, sends the request and collects answers (private: Asio).
#pragma once

#include <array>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "discovery/DiscoveryDatagrams.h"
#include "discovery/DiscoveryRecords.h"
#include "foundation/threading/SharedMaker.h"

namespace vexal::detail {

/// The targets a discovery socket sends to, by the kind of its local address.
struct DiscoveryTargets {
  boost::asio::ip::address multicastGroup;
  boost::asio::ip::address loopbackTarget;
};

/// What is left of a search's allowance for received datagrams, shared by its sockets.
struct AnswerBudget {
  std::size_t datagrams = 0;
  std::size_t bytes = 0;
  /// Whether the search already said that it dropped answers.
  bool exhausted = false;

  /// Takes one datagram of `size` bytes; false (and one log line per search) when it does not fit.
  bool take(std::size_t size);
};

/// One UDP socket of a search. Always owned through shared references: the search holds one and
/// the pending receive holds one, so the socket outlives its last completion.
class MulticastDiscoveryInterface : public SharedMaker<MulticastDiscoveryInterface>,
                                    public std::enable_shared_from_this<MulticastDiscoveryInterface> {
 public:
  /// Opens nothing; `request` and `budget` must outlive every completion of this interface.
  MulticastDiscoveryInterface(boost::asio::io_context& loop, const boost::asio::ip::address& localAddress,
                              std::uint64_t hopLimit, const DiscoveryRequest& request, const DiscoveryTargets& targets,
                              AnswerBudget& budget);
  ~MulticastDiscoveryInterface() override;

  /// Socket set-up, bind to port 0 and the first receive; failures are only logged.
  void open();
  bool isOpen() const { return socket_.is_open(); }
  /// Sends the request to the target address and the port; a failure is logged and the interface
  /// keeps receiving.
  void sendRequest(std::uint16_t port);
  /// Completion of a receive.
  void onReceive(const boost::system::error_code& error, std::size_t count);
  /// Reads the received datagrams (newest first) into `devices` and `servers`; devices whose serial
  /// is no plain id are left out.
  void processAnswers();
  /// Closes the socket; a pending receive then completes with operation aborted. Throws
  /// boost::system::system_error "close" when the system refuses.
  void close();
  /// Whether the local address is in 127.0.0.0/8 or is ::1.
  bool isLoopback() const;

  const std::vector<DiscoveredDevice>& devices() const { return devices_; }
  const std::vector<DiscoveredServer>& servers() const { return servers_; }

 private:
  /// One received datagram with the text of its sender's IP address.
  struct Datagram {
    std::string sender;
    std::string text;
  };

  void startReceive();

  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint localEndpoint_;
  boost::asio::ip::udp::endpoint sender_;
  boost::asio::ip::address target_;
  std::array<char, kDiscoveryDatagramCapacity> buffer_{};
  std::forward_list<Datagram> received_;  // newest first
  const DiscoveryRequest& request_;
  AnswerBudget& budget_;
  std::vector<DiscoveredDevice> devices_;
  std::vector<DiscoveredServer> servers_;
  std::uint64_t hopLimit_;
};

}  // namespace vexal::detail
