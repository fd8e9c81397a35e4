// Fuzz entry: the server's replies to every request of the binary message connection (listings,
// JSON listings, values, counts, command status, acknowledged writes, vector upload
// acknowledgements, node-tree reads, polled events), after a handshake that succeeds.
//
// Input: settings (level, legacy server, receive size), the number of requests, one byte per
// request choosing it, then the byte stream the server sends after its hello message. Request
// references count from 1, as the connection numbers them.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "connection/ConnectionFailure.h"
#include "connection/binmsg/fuzz/FuzzConnection.h"
#include "connection/support/BlockBuilder.h"
#include "connection/support/ScriptedSocket.h"
#include "foundation/Exceptions.h"
#include "nodes/qvNode.h"

namespace {

using vexal::BinmsgConnection;
using vexal::SetValueMode;

const std::string path = "/dev1234/demods/0/rate";

void request(BinmsgConnection& connection, uint8_t choice, QVEvent& event) {
  static const double vector[300] = {};
  switch (choice % 20) {
  case 0: connection.listNodes("/dev1234", 0); break;
  case 1: connection.listNodesJson("/dev1234", 0); break;
  case 2: connection.getIntegerData(path); break;
  case 3: connection.getDoubleData(path); break;
  case 4: connection.getComplexData(path); break;
  case 5: connection.getBinaryData(path); break;
  case 6: connection.getNodes("/dev1234/demods/0/*", 0); break;
  case 7: {
    QVDemodSample sample;
    connection.getSample("/dev1234/demods/0/sample", &sample, sizeof sample, QV_VALUE_TYPE_DEMOD_SAMPLE);
    break;
  }
  case 8: connection.setDoubleData(path, 1.5, SetValueMode::synchronous); break;
  case 9: connection.setIntegerData(path, 7, SetValueMode::normal); break;
  case 10: connection.setComplexData(path, {1.0, -1.0}, SetValueMode::synchronous); break;
  case 11: connection.setBinaryData(path, {'a', 'b', 'c'}, SetValueMode::synchronous); break;
  case 12: connection.setVector(path, vector, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 300, SetValueMode::normal); break;
  case 13: connection.sync(); break;
  case 14: connection.updateDevices(); break;
  case 15: connection.connectDevice("dev1234", "1GbE", ""); break;
  case 16: connection.disconnectDevice("dev1234"); break;
  case 17: connection.poll(event, 100); break;
  case 18: connection.subscribe("/dev1234/demods/0/sample", true); break;
  case 19:
    // An end needs an open transaction; the begin mark takes no reference of its own.
    connection.beginTransaction();
    connection.endTransaction();
    break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t settings = data[0];
  const size_t requests = 1 + data[1] % 8;
  if (size < 2 + requests) return 0;
  const uint8_t* choices = data + 2;
  const bool legacy = (settings & 0x80) != 0;
  const QVAPIVersion_enum level = legacy ? QV_API_VERSION_1 : vexal::test::fuzzLevel(settings);
  const size_t step = 1 + (settings >> 3 & 0x0F) * 8;

  // A hello that the handshake accepts, then the server's replies.
  std::vector<unsigned char> script = vexal::test::plainBlock(1, 0, {});
  script.insert(script.end(), choices + requests, data + size);
  const std::string banner = legacy ? "qvServer V14.02 revision 43100" : "qvDataServer V22.02 revision 220226577";

  static const auto event = std::make_unique<QVEvent>();
  BinmsgConnection connection(vexal::test::fuzzTimeouts(), vexal::test::steppingClock());
  try {
    connection.connectOver(std::make_unique<vexal::test::ScriptedSocket>(banner, std::move(script), step), level);
  } catch (const vexal::QVException&) {
    return 0;  // the fixed greeting and hello are accepted; nothing to fuzz without them
  }
  for (size_t i = 0; i < requests; ++i) {
    try {
      std::memset(event.get(), 0, sizeof(QVEvent));
      event->value = event->data;
      request(connection, choices[i], *event);
    } catch (const vexal::QVException&) {
      // Refusing a reply with the library's exception is the expected outcome; the next request
      // runs on the same connection, as a caller's would.
    }
    // A stream whose framing was lost (a block announced longer than its type holds, or one that
    // stopped inside while a reply was awaited) makes every later request fail at once with the
    // corruption, never with a time-out or a reply read out of step.
    if (connection.isLost()) {
      // Refusals that came before the corruption may be reported first.
      bool reported = false;
      for (int attempt = 0; attempt < 4 && !reported; ++attempt) {
        try {
          connection.getDoubleData(path);
          __builtin_trap();
        } catch (const vexal::CorruptedDataException&) {
          reported = true;
        } catch (const vexal::ApiTimeoutException&) {
          __builtin_trap();
        } catch (const vexal::QVException&) {
        }
      }
      if (!reported) __builtin_trap();
    }
  }
  return 0;
}
