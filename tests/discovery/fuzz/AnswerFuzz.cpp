// Fuzz entry: arbitrary datagram bytes through the reading of discovery answers, as a socket receives them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/DiscoveryDatagrams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Datagrams arrive cut to the receive buffer, and only those that begin with "{" are read.
  const std::string_view text(reinterpret_cast<const char*>(data), std::min(size, vexal::kDiscoveryDatagramCapacity));
  if (text.empty() || text.front() != '{') {
    return 0;
  }
  // The id of the corpus answers, so that kept answers are read to the end as well.
  const auto received = vexal::readDiscoveryDatagram(text, "127.0.0.1", "fuzz-id");
  if (received) {
    volatile std::size_t touched = received->address.size();
    for (const auto& server : received->answer.servers) {
      touched = touched + server.addresses.size() + server.devices.size();
      for (const auto& device : server.devices)
        touched = touched + device.serial.size() + device.interfaces.size() + (device.hasPlainSerial() ? 1 : 0);
    }
    (void)touched;
  }
  return 0;
}
