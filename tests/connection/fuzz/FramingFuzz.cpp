// Fuzz entry: arbitrary server bytes through the framing state engine and the event decoder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "connection/ApiDeserializer.h"
#include "connection/StateEngine.h"
#include "foundation/Exceptions.h"

namespace {

// The first byte chooses where the input is cut into receives, so that split headers, paths and
// payloads are exercised as well as whole blocks.
void runFraming(const uint8_t* data, size_t size) {
  if (size == 0)
    return;
  const size_t step = 1 + data[0] % 64;
  vexal::session_protocol::StateEngine engine(0x8000);
  vexal::SessionRawQueue queue;
  std::vector<std::unique_ptr<vexal::ReadBuffer>> buffers;
  for (size_t at = 1; at < size; at += step) {
    const size_t length = std::min(step, size - at);
    buffers.push_back(std::make_unique<vexal::ReadBuffer>());
    buffers.back()->assign(data + at, length);
    engine.process(*buffers.back(), queue, static_cast<uint16_t>(buffers.size() - 1));
  }
  // Touch every payload byte so that a dangling pointer shows up under AddressSanitizer, and
  // decode every node-data message as the poll would.
  static auto event = std::make_unique<QVEvent>();
  volatile unsigned sum = 0;
  for (const auto& message : queue) {
    for (uint32_t i = 0; i < message.length; ++i)
      sum = sum + message.data[i];
    try {
      vexal::ApiDeserializer::fillEvent(message, *event);
    } catch (const vexal::QVException&) {
      // Malformed payloads are reported as exceptions; that is the expected outcome.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runFraming(data, size);
  return 0;
}
