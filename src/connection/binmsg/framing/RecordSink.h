// Destinations for the records of large node-data messages, received straight into them.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexal::session_protocol {

/// The head of a node-data message whose records are still arriving.
struct RecordsHead {
  uint16_t valueType = 0;
  uint32_t count = 0;
  std::string_view path;
  /// Bytes of all its records.
  uint64_t recordBytes = 0;
  /// The records received so far (fewer bytes than `recordBytes`); for the head of a block expected before
  /// its bytes arrive, the first records of the stream's last block, which show the rate they come at.
  const unsigned char* first = nullptr;
  uint64_t firstBytes = 0;
};

/// Offers room for the records of a node-data message, where they are to end up anyway: the rest of
/// them is then received there instead of into the payload's store and copied over later.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  /// Room for `head.recordBytes` bytes that stays valid and untouched by anyone else until the
  /// message has been polled or the sink is detached; null to leave the records with the payload.
  virtual unsigned char* recordRoom(const RecordsHead& head) = 0;
  /// Whether the `bytes` right behind `end`, the end of the room it gave last, are room under the same
  /// terms, for the records of the messages that follow that one with the same head: one receive then
  /// brings several of them, each into its place.
  virtual bool roomBehind(const unsigned char* end, uint64_t bytes) {
    (void)end, (void)bytes;
    return false;
  }
};

}  // namespace vexal::session_protocol
