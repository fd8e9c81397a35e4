// Test helper: a client socket whose server is a script of bytes, for fuzz targets and replays.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection/ConnectionFailure.h"
#include "connection/binmsg/ServerBlockBounds.h"
#include "connection/binmsg/framing/StateEngine.h"
#include "connection/binmsg/socket/ClientSocket.h"
#include "connection/transport/ReadBuffer.h"
#include "foundation/Exceptions.h"

namespace vexal::test {

/// A `ClientSocket` that plays a recorded server: the greeting line, then the byte stream handed out
/// `step` bytes per receive through the library's framing state engine. Buffers are freed, not kept
/// for reuse, as soon as every message in them is consumed, so a payload read after its message was
/// given up shows under AddressSanitizer. An optional responder answers requests as a server would;
/// its answer is received before the next piece of the script once the framing is between blocks.
class ScriptedSocket : public ClientSocket {
 public:
  /// Called for every framed request; appends the answer's bytes to `answer`.
  using Responder = std::function<void(MessageType type, uint16_t reference, const std::vector<unsigned char>& payload,
                                       std::vector<unsigned char>& answer)>;

  ScriptedSocket(std::string banner, std::vector<unsigned char> script, size_t step, Responder responder = {})
      : banner_(std::move(banner)),
        script_(std::move(script)),
        step_(std::max<size_t>(step, 1)),
        responder_(std::move(responder)) {
    // As the library's socket: only the data server's own messages are taken.
    engine_.boundBlocks(&binmsg::longestServerBlock, binmsg::longestForeignBlock);
  }

  void receive(SessionRawQueue& queue) override {
    // As the library's socket: a stream the framing found corrupted stays so.
    if (engine_.corrupted()) reportCorruptedData();
    release(queue);
    if (!answers_.empty() && engine_.state() == session_protocol::StateEngine::State::Header) {
      std::vector<unsigned char> answer;
      answer.swap(answers_);
      deliver(answer.data(), answer.size(), queue);
    } else if (at_ < script_.size()) {
      // Buffer ids stay below the framing's temporary ids; when they run out, the rest comes at once.
      const size_t length =
          nextId() + 1 >= firstTemporaryId ? script_.size() - at_ : std::min(step_, script_.size() - at_);
      deliver(script_.data() + at_, length, queue);
      at_ += length;
    }
  }

  std::string& readLine(std::string& line) override {
    line = banner_;
    return line;
  }
  uint64_t transfer(const char*, uint32_t) override { return 1; }
  void transfer(MessageType type, uint16_t reference) override {
    if (responder_) responder_(type, reference, payload_, answers_);
    payload_.clear();
  }
  void flush() override {}
  std::vector<unsigned char>& payloadBuffer() override { return payload_; }
  bool writeWouldBlock() override { return false; }
  /// The script has no time: the connection's clock moves on instead.
  void waitForData(uint32_t) override {}
  void setMessageFilter(session_protocol::MessageFilter* filter) override { engine_.setFilter(filter); }
  void limitBlockLength(uint32_t bytes) override { engine_.limitBlockLength(bytes); }
  uint64_t blockInProgress() const override { return engine_.blockInProgress(); }
  uint64_t framedBytes() const override { return engine_.framedBytes(); }
  /// Whether the socket says it is full: a test plays a program whose full socket held the server back.
  bool full() override { return full_; }
  void setFull(bool full) { full_ = full; }
  /// As the library's socket: a block given up loses the stream's framing for good.
  void abandonBlock() override {
    if (!engine_.withinBlock()) return;
    engine_.abandonBlock();
    reportLostFraming();
  }
  bool lost() const override { return engine_.corrupted(); }

 private:
  static constexpr uint16_t firstTemporaryId = 0x8000;

  uint16_t nextId() const {
    uint16_t id = 0;
    while (buffers_.count(id) != 0) ++id;
    return id;
  }

  void deliver(const unsigned char* bytes, size_t length, SessionRawQueue& queue) {
    const uint16_t id = nextId();
    auto buffer = std::make_unique<ReadBuffer>();
    buffer->assign(bytes, length);
    engine_.process(*buffer, queue, id);
    // A buffer that no message points into was reset by the framing and is not needed any more.
    if (buffer->dataLength() != 0) buffers_.emplace(id, std::move(buffer));
  }

  /// Frees each buffer whose messages are all consumed and drops the released messages at the front.
  void release(SessionRawQueue& queue) {
    for (size_t start = 0; start < queue.size();) {
      const uint16_t id = queue[start].bufferId;
      size_t end = start;
      bool consumed = true;
      while (end < queue.size() && queue[end].bufferId == id) {
        consumed = consumed && queue[end].isConsumed() && !queue[end].isReleased();
        ++end;
      }
      if (consumed) {
        if (id >= firstTemporaryId)
          engine_.releaseTemporary(id);
        else
          buffers_.erase(id);
        for (size_t i = start; i < end; ++i) queue[i].flags |= SessionRawSequence::released;
      }
      start = end;
    }
    while (!queue.empty() && queue.front().isReleased()) {
      engine_.dequeued(queue.front());
      queue.pop_front();
    }
  }

  std::string banner_;
  std::vector<unsigned char> script_;
  size_t step_;
  size_t at_ = 0;
  bool full_ = false;
  Responder responder_;
  std::vector<unsigned char> answers_;
  std::vector<unsigned char> payload_;
  session_protocol::StateEngine engine_{firstTemporaryId};
  std::map<uint16_t, std::unique_ptr<ReadBuffer>> buffers_;
};

}  // namespace vexal::test
