// Fuzz entry: polled events appended into nodes. A client session over a binary message connection
// whose server is a script polls, polls single events, polls into a tree and reads nodes; every event
// goes through the connection's decoding, the node factory and the nodes' append rules (loss
// detection, hole filling, alignment, vector assembly). Time-base reads are answered by the socket.
//
// Input: poll flags, the number of operations, one byte per operation choosing it, then the byte
// stream the server sends after its hello message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/binmsg/BinmsgMessageTypes.h"
#include "connection/binmsg/fuzz/FuzzConnection.h"
#include "connection/support/BlockBuilder.h"
#include "connection/support/ScriptedSocket.h"
#include "foundation/Exceptions.h"
#include "nodes/qvNode.h"
#include "session/ClientSession.h"

namespace {

using vexal::test::Bytes;

/// Answers the session's reads of time bases as a server would; everything else is left to the script.
void answerTimeBases(vexal::MessageType type, uint16_t reference, const std::vector<unsigned char>& payload,
                     Bytes& answer) {
  if (type != vexal::binmsg::getRequest || payload.size() < 2) return;
  const size_t length = std::min<size_t>(payload[0] | payload[1] << 8, payload.size() - 2);
  const std::string path(payload.begin() + 2, payload.begin() + 2 + length);
  const bool clockBase = path.find("clockbase") != std::string::npos;
  if (!clockBase && path.find("timebase") == std::string::npos) return;
  const double value = clockBase ? 60e6 : 1.0 / 60e6;
  Bytes count;
  vexal::test::putU32(count, 1);
  vexal::test::putBytes(answer, vexal::test::plainBlock(vexal::binmsg::getAcceptedReply, reference, count));
  Bytes bits(sizeof value);
  std::memcpy(bits.data(), &value, sizeof value);
  vexal::test::putBytes(
      answer, vexal::test::plainBlock(vexal::binmsg::nodeData, reference,
                                      vexal::test::nodeDataPayload(QV_VALUE_TYPE_DOUBLE_DATA, 1, path, bits)));
}

/// A binary message connection whose `connect` plays the script instead of opening a socket.
class ScriptedConnection : public vexal::BinmsgConnection {
 public:
  ScriptedConnection(Bytes script, size_t step)
      : BinmsgConnection(vexal::test::fuzzTimeouts(), vexal::test::steppingClock()),
        script_(std::move(script)),
        step_(step) {}
  void connect(const std::string&, uint16_t, QVAPIVersion_enum level) override {
    connectOver(std::make_unique<vexal::test::ScriptedSocket>("qvDataServer V22.02 revision 220226577",
                                                              std::move(script_), step_, answerTimeBases),
                level);
  }

 private:
  Bytes script_;
  size_t step_;
};

class ScriptedConnectionFactory : public vexal::ClientConnectionFactory {
 public:
  ScriptedConnectionFactory(Bytes script, size_t step) : script_(std::move(script)), step_(step) {}
  std::unique_ptr<vexal::ClientConnection> create() const override {
    return std::make_unique<ScriptedConnection>(script_, step_);
  }

 private:
  Bytes script_;
  size_t step_;
};

void operate(vexal::ClientSession& session, uint8_t choice, uint32_t flags, vexal::CoreNodeTree& tree) {
  switch (choice % 6) {
  case 0: session.poll(0.5, 100, flags); break;
  case 1: session.pollEvent(100); break;
  case 2: session.pollInto(0.5, 100, tree, flags); break;
  case 3: session.get("/dev1234/demods/0/sample,/dev1234/demods/0/rate", 0); break;
  case 4: session.getSample("/dev1234/demods/0/sample"); break;
  case 5: session.getDIO("/dev1234/dios/0/input"); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t flags = data[0] & 0x0F;
  const size_t step = 1 + (data[0] >> 4) * 16;
  const size_t operations = 1 + data[1] % 4;
  if (size < 2 + operations) return 0;
  const uint8_t* choices = data + 2;
  Bytes script = vexal::test::plainBlock(vexal::binmsg::hello, 0, {});
  script.insert(script.end(), choices + operations, data + size);

  vexal::ClientSessionOptions options;
  options.clock = vexal::test::steppingClock();
  const ScriptedConnectionFactory factory(std::move(script), step);
  vexal::ClientSession session("127.0.0.1", 8004, factory, QV_API_VERSION_6, std::move(options));
  vexal::CoreNodeTree tree;
  try {
    session.connect();
  } catch (const vexal::QVException&) {
    return 0;  // the fixed greeting and hello are accepted; nothing to fuzz without them
  }
  for (size_t i = 0; i < operations; ++i) {
    try {
      operate(session, choices[i], flags, tree);
    } catch (const vexal::QVException&) {
      // Refusing malformed data with the library's exception is the expected outcome; the next
      // operation runs on the same session, as a caller's would.
    }
  }
  return 0;
}
