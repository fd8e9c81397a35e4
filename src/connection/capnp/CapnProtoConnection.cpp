#include "connection/capnp/CapnProtoConnection.h"

#include <algorithm>

#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>
#include <kj/common.h>
#include <kj/exception.h>
#include <kj/refcount.h>

#include "connection/capnp/BoundedMessageStream.h"
#include "connection/capnp/RpcFailure.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/VectorElementType.h"
#include "vexal/session/session_protocol.capnp.h"

namespace vexal {

namespace {

// Servers send node listings and values in single messages, which can be far larger than the
// library's defaults allow. This is the largest message accepted; each message is traversed only
// as far as its own size allows (BoundedMessageStream).
capnp::ReaderOptions readerOptions() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = 125'000'000;
  options.nestingLimit = 64;
  return options;
}

// Paths reserved for a listing before its elements are read; longer listings grow as they are read.
constexpr size_t maxReservedPaths = 4096;

// A Data or Text blob holds fewer than 2^29 bytes; anything longer cannot be sent at all.
constexpr uint64_t maxBlobBytes = (uint64_t{1} << 29) - 1;

[[noreturn]] void notImplemented(const char* operation) {
  VEXAL_THROW(QVException(std::string(operation) + ": Not implemented."));
}

kj::StringPtr textOf(const std::string& text) { return kj::StringPtr(text.c_str(), text.size()); }

// The server reports a refused request in the result rather than as an RPC failure.
template <class ResultReader>
void throwIfServerError(const ResultReader& result) {
  if (result.isErr()) {
    const auto message = result.getErr().getMessage();
    VEXAL_THROW(QVException(std::string(message.begin(), message.end())));
  }
}

/// The thread's event loop with its I/O, shared by the connections made on that thread: a thread
/// runs one event loop at most.
class ThreadEventLoop : public kj::Refcounted {
 public:
  static kj::Own<ThreadEventLoop> get() {
    if (current_ != nullptr) {
      return kj::addRef(*current_);
    }
    return kj::refcounted<ThreadEventLoop>();
  }

  ThreadEventLoop() : io(kj::setupAsyncIo()) { current_ = this; }
  ~ThreadEventLoop() noexcept(false) { current_ = nullptr; }
  ThreadEventLoop(const ThreadEventLoop&) = delete;
  ThreadEventLoop& operator=(const ThreadEventLoop&) = delete;

  kj::AsyncIoContext io;

 private:
  static thread_local ThreadEventLoop* current_;
};

thread_local ThreadEventLoop* ThreadEventLoop::current_ = nullptr;

/// The two-party RPC system over one connected stream, its messages read through a bounded stream.
struct TwoPartyLink {
  explicit TwoPartyLink(kj::Own<kj::AsyncIoStream> connected)
      : stream(kj::mv(connected)),
        messages(*stream),
        network(messages, capnp::rpc::twoparty::Side::CLIENT, readerOptions()),
        system(capnp::makeRpcClient(network)) {}

  capnp::Capability::Client bootstrap() {
    capnp::word scratch[4] = {};
    capnp::MallocMessageBuilder message(scratch);
    auto server = message.getRoot<capnp::rpc::twoparty::VatId>();
    server.setSide(capnp::rpc::twoparty::Side::SERVER);
    return system.bootstrap(server);
  }

  kj::Own<kj::AsyncIoStream> stream;
  BoundedMessageStream messages;
  capnp::TwoPartyVatNetwork network;
  capnp::RpcSystem<capnp::rpc::twoparty::VatId> system;
};

}  // namespace

/// The RPC client with its event loop and the server's session capability taken from it. The
/// session is asked for at once and becomes usable when the connection is made in the background.
struct CapnProtoConnection::Rpc {
  Rpc(const std::string& host, uint16_t port, uint32_t replyMilliseconds)
      : host(host),
        port(port),
        replyTimeout(replyMilliseconds * kj::MILLISECONDS),
        loop(ThreadEventLoop::get()),
        connected(
            loop->io.provider->getNetwork()
                .parseAddress(textOf(host), port)
                .then([](kj::Own<kj::NetworkAddress>&& address) {
                  auto stream = address->connect();
                  return stream.attach(kj::mv(address));
                })
                .then([this](kj::Own<kj::AsyncIoStream>&& stream) { link = kj::heap<TwoPartyLink>(kj::mv(stream)); })
                .fork()),
        session(connected.addBranch().then(
            [this]() { return KJ_ASSERT_NONNULL(link)->bootstrap().castAs<vexal_capnp::Session>(); })) {}

  /// Waits for the reply to a call. A server that answers nothing within the reply time-out (one
  /// that stalls, or a peer that keeps the connection open without speaking) fails the request with
  /// `ApiTimeoutException`; the call is then cancelled and the connection stays.
  template <class Results>
  capnp::Response<Results> await(capnp::RemotePromise<Results>&& call) {
    using Reply = kj::Maybe<capnp::Response<Results>>;
    kj::Promise<Reply> reply = call.then([](capnp::Response<Results>&& response) { return Reply(kj::mv(response)); });
    kj::Promise<Reply> expiry = loop->io.provider->getTimer().afterDelay(replyTimeout).then([] { return Reply(); });
    Reply answered = reply.exclusiveJoin(kj::mv(expiry)).wait(waitScope());
    KJ_IF_MAYBE (response, answered) {
      return kj::mv(*response);
    }
    VEXAL_THROW(ApiTimeoutException());
  }

  /// Runs a request from building it to reading its reply. A failure of the RPC library is thrown as the
  /// library's exception with the text the user is shown (`throwRpcFailure`).
  template <class Request>
  auto run(Request&& request) -> decltype(request()) {
    try {
      return request();
    } catch (const kj::Exception& failure) {
      throwRpcFailure(failure, streamState(), host, port);
    }
  }

  RpcStream streamState() const {
    KJ_IF_MAYBE (made, link) {
      return (*made)->messages.peerGone() ? RpcStream::peerGone : RpcStream::open;
    }
    return RpcStream::neverConnected;
  }

  std::string host;
  uint16_t port;
  kj::Duration replyTimeout;
  // Declared in this order so that the capability is released before the system it came from, and
  // the event loop last.
  kj::Own<ThreadEventLoop> loop;
  kj::ForkedPromise<void> connected;
  kj::Maybe<kj::Own<TwoPartyLink>> link;
  vexal_capnp::Session::Client session;

  kj::WaitScope& waitScope() { return loop->io.waitScope; }
};

CapnProtoConnection::CapnProtoConnection(uint32_t replyMilliseconds) : replyMilliseconds_(replyMilliseconds) {}

CapnProtoConnection::~CapnProtoConnection() = default;

CapnProtoConnection::Rpc& CapnProtoConnection::ensureConnection() {
  if (!isConnected()) {
    VEXAL_THROW(QVAPIException("Not connected to a data server."));
  }
  return *rpc_;
}

// The API level is not part of this protocol. The TCP connection is made in the background, so an
// unreachable server shows as an RPC failure of the first request.
void CapnProtoConnection::connect(const std::string& host, uint16_t port, QVAPIVersion_enum /*apiLevel*/) {
  rpc_.reset();
  rpc_ = std::make_unique<Rpc>(host, port, replyMilliseconds_);
}

void CapnProtoConnection::disconnect() { rpc_.reset(); }

bool CapnProtoConnection::isConnected() const { return rpc_ != nullptr; }

int64_t CapnProtoConnection::getIntegerData(const std::string& path) {
  Rpc& rpc = ensureConnection();
  return rpc.run([&] {
    auto request = rpc.session.getValueRequest();
    request.setPath(textOf(path));
    const auto response = rpc.await(request.send());
    const auto result = response.getResult();
    throwIfServerError(result);
    const auto value = result.getOk();
    if (value.which() != vexal_capnp::Value::INT64) {
      VEXAL_THROW(QVException("Non-integer type returned for getIntegerData."));
    }
    return value.getInt64();
  });
}

void CapnProtoConnection::disconnectAndClear() {}

bool CapnProtoConnection::isArvelServer() const { return false; }

void CapnProtoConnection::setCancelCallback(std::weak_ptr<CancelCallback> /*callback*/) {
  VEXAL_THROW(QVAPIException("setCancelCallback: Not implemented."));
}

void CapnProtoConnection::setProgressCallback(std::weak_ptr<ProgressCallback> /*callback*/) {
  VEXAL_THROW(QVAPIException("setProgressCallback: Not implemented."));
}

QVAPIVersion_enum CapnProtoConnection::apiLevel() const { return QV_API_VERSION_6; }

void CapnProtoConnection::updateDevices() { notImplemented("updateDevices"); }

void CapnProtoConnection::disconnectDevice(const std::string& /*deviceId*/) { notImplemented("disconnectDevice"); }

void CapnProtoConnection::sync() { notImplemented("sync"); }

void CapnProtoConnection::echoDevice(const std::string& /*deviceId*/) { notImplemented("echoDevice"); }

void CapnProtoConnection::connectDevice(const std::string& /*deviceId*/, const std::string& /*interface*/,
                                        const std::string& /*parameters*/) {
  notImplemented("connectDevice");
}

std::vector<std::string> CapnProtoConnection::listNodes(const std::string& path, uint32_t flags) {
  Rpc& rpc = ensureConnection();
  return rpc.run([&] {
    auto request = rpc.session.listNodesRequest();
    request.setPathExpression(textOf(path));
    request.setFlags(flags);
    const auto response = rpc.await(request.send());
    const auto nodes = response.getNodes();
    throwIfServerError(nodes);
    const auto listed = nodes.getOk();
    std::vector<std::string> paths;
    // A list of empty elements takes no bytes, so its count says nothing of what arrived.
    paths.reserve(std::min<size_t>(listed.size(), maxReservedPaths));
    for (const auto node : listed) {
      paths.emplace_back(node.cStr());  // up to the first NUL
    }
    return paths;
  });
}

std::string CapnProtoConnection::listNodesJson(const std::string& /*path*/, uint32_t /*flags*/) {
  notImplemented("listNodesJson");
}

bool CapnProtoConnection::asyncGetValueAsPollData(const std::string& /*path*/, uint32_t /*tag*/) {
  notImplemented("asyncGetValueAsPollData");
}

bool CapnProtoConnection::hasNewGetSupport() const { notImplemented("hasNewGetSupport"); }

std::vector<std::unique_ptr<qvNode>> CapnProtoConnection::getNodes(const std::string& /*path*/, uint32_t /*flags*/) {
  notImplemented("getNodes");
}

void CapnProtoConnection::getSample(const std::string& /*path*/, void* /*destination*/, uint64_t /*size*/,
                                    uint16_t /*valueType*/) {
  VEXAL_THROW(QVException("Not implemented."));
}

double CapnProtoConnection::getDoubleData(const std::string& /*path*/) { notImplemented("getDoubleData"); }

std::complex<double> CapnProtoConnection::getComplexData(const std::string& /*path*/) {
  notImplemented("getComplexData");
}

std::vector<uint8_t> CapnProtoConnection::getBinaryData(const std::string& /*path*/) {
  notImplemented("getBinaryData");
}

std::optional<double> CapnProtoConnection::setDoubleData(const std::string& /*path*/, double /*value*/,
                                                         SetValueMode /*mode*/) {
  notImplemented("setDoubleData");
}

std::optional<std::complex<double>> CapnProtoConnection::setComplexData(const std::string& /*path*/,
                                                                        std::complex<double> /*value*/,
                                                                        SetValueMode /*mode*/) {
  notImplemented("setComplexData");
}

// The write modes are numbered as the protocol's Mode, so the mode is sent as it is.
std::optional<int64_t> CapnProtoConnection::setIntegerData(const std::string& path, int64_t value, SetValueMode mode) {
  Rpc& rpc = ensureConnection();
  rpc.run([&] {
    auto request = rpc.session.setValueRequest();
    request.setPath(textOf(path));
    request.initValue().setInt64(value);
    request.setMode(static_cast<vexal_capnp::Mode>(mode));
    const auto response = rpc.await(request.send());
    throwIfServerError(response.getResult());
  });
  return std::nullopt;
}

void CapnProtoConnection::setBinaryData(const std::string& path, const std::vector<uint8_t>& value,
                                        SetValueMode /*mode*/) {
  Rpc& rpc = ensureConnection();
  if (value.size() > maxBlobBytes) {
    VEXAL_THROW(ApiLengthException());
  }
  rpc.run([&] {
    auto request = rpc.session.setValueRequest();
    request.setPath(textOf(path));
    request.initValue().setData(kj::arrayPtr(value.data(), value.size()));
    const auto response = rpc.await(request.send());
    throwIfServerError(response.getResult());
  });
}

bool CapnProtoConnection::hasTransactionSupport() const { notImplemented("hasTransactionSupport"); }

void CapnProtoConnection::beginTransaction() { notImplemented("beginTransaction"); }

void CapnProtoConnection::endTransaction() { notImplemented("endTransaction"); }

void CapnProtoConnection::poll(QVEvent& /*event*/, uint32_t /*timeoutMilliseconds*/) { notImplemented("poll"); }

// An unknown element type has size 0, so such a request carries no data.
void CapnProtoConnection::setVector(const std::string& path, const void* data, QVVectorElementType_enum elementType,
                                    uint64_t elementCount, SetValueMode /*mode*/) {
  Rpc& rpc = ensureConnection();
  rpc.run([&] {
    auto request = rpc.session.setVectorFullRequest();
    request.setPath(textOf(path));
    VEXAL_LOG(debug) << "ElementType" << static_cast<int>(elementType);
    const uint64_t elementSize = elementTypeSize(elementType);
    // Checked before multiplying, so that a huge count cannot wrap into a short, wrong upload.
    if (elementSize != 0 && elementCount > maxBlobBytes / elementSize) {
      VEXAL_THROW(ApiLengthException());
    }
    const uint64_t byteCount = elementCount * elementSize;
    request.setVectorElementType(static_cast<uint8_t>(elementType));
    request.setData(kj::arrayPtr(static_cast<const kj::byte*>(data), static_cast<size_t>(byteCount)));
    const auto response = rpc.await(request.send());
    throwIfServerError(response.getResult());
  });
}

void CapnProtoConnection::subscribe(const std::string& /*path*/, bool /*subscribe*/) { notImplemented("subscribe"); }

bool CapnProtoConnection::asyncSubscribe(const std::string& /*path*/, bool /*subscribe*/, uint32_t /*tag*/) {
  notImplemented("asyncSubscribe");
}

void CapnProtoConnection::getValueAsPollData(const std::string& /*path*/) { notImplemented("getValueAsPollData"); }

bool CapnProtoConnection::supportsUsageEvent() const { return false; }

bool CapnProtoConnection::supportsServerRevisionCheck() const { return false; }

}  // namespace vexal
