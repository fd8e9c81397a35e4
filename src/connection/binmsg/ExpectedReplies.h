// Which replies the binary message connection still has a use for, decided as each block is parsed.
#pragma once

#include <bitset>
#include <cstdint>

#include "connection/binmsg/AskedPaths.h"
#include "connection/binmsg/framing/MessageFilter.h"

namespace vexal {

/// The references the connection may still hear from. The request in progress takes every message
/// of its reference; a request sent without waiting (an asynchronous or transactional write) takes
/// only its first command status, which a later request reports. Of the command statuses for other
/// references one waits at a time for the next request to report it (the others would go unread).
/// Any other message that carries a reference (a late reply to a request given up on, or one to no
/// request at all, or any message of reference 0 but node data once the handshake is over) is skipped
/// by the framing, so that a server cannot fill the client with replies nobody reads. Node data the server sends on its
/// own is kept only for the paths the connection asked for (`asked`): data of any other path is skipped as it arrives.
class ExpectedReplies : public session_protocol::MessageFilter {
 public:
  enum class Wait {
    /// The caller waits for the replies: the request in progress.
    Reply,
    /// Nobody waits: only a refusal matters, for the next request to report.
    StatusOnly,
    /// A read aside of the request in progress: its replies are kept, whatever requests and polls come
    /// between, until it is given up (`givenUpAside`). One at a time.
    Aside,
    /// A request that fences the one in progress: the caller waits for its replies with those of that
    /// request. Once that request is over, the fence's late replies are dropped, its command status too.
    Fence,
  };

  /// A request went out under `reference`; the one in progress before it is over.
  void issued(uint16_t reference, Wait wait);
  /// No request is in progress any more (the caller polls, or the connection is new).
  void settled();
  /// The replies of the read aside are no more of any use.
  void givenUpAside() { aside_ = 0; }
  /// Whether `reference` is that of the read aside.
  bool aside(uint16_t reference) const { return reference != 0 && reference == aside_; }
  /// Whether a command status of `reference` refuses a request that another one reports: not when it
  /// answers the read aside, whose own walk takes it, nor a fence, which refuses nothing of the request
  /// it fences.
  bool reportable(uint16_t reference) const {
    return !aside(reference) && reference != fence_ && reference != pastFence_;
  }
  /// The command statuses kept for other requests were reported (or dropped): another may come.
  void statusesReported() { strayStatusKept_ = false; }
  /// The server's answer to the handshake came. Until then a message of reference 0 is kept, as that
  /// answer has reference 0; from then on one that is no node data answers no request and is skipped.
  void greeted() { greeting_ = false; }
  /// Forgets the requests and the paths asked for (a new connection has neither, and awaits its greeting).
  void clear();
  /// The subscriptions and gets-as-poll-data made on the connection.
  AskedPaths& asked() { return asked_; }

  bool keep(MessageType type, uint16_t reference) override;
  bool keepData(std::string_view path) override { return asked_.covers(path); }

 private:
  /// 0 when no request is in progress; references are never 0.
  uint16_t awaited_ = 0;
  uint16_t aside_ = 0;
  uint16_t fence_ = 0;
  /// The fence of the last request that had one, once that request is over.
  uint16_t pastFence_ = 0;
  std::bitset<0x10000> statusOnly_;
  bool strayStatusKept_ = false;
  bool greeting_ = true;
  AskedPaths asked_;
};

}  // namespace vexal
