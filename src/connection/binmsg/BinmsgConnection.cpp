/*
 * Opens, greets and closes a binary message connection. `connect` resolves the host and opens a
 * socket, then `connectOver` swaps it in for the old one and runs `handshake`, which reads the
 * banner, sends the request line and waits for the hello. The server version found there decides
 * which feature flags are turned on. A handshake that throws ends in `disconnect`, which the
 * destructor uses too, so the engine is detached on both ways out.
 */
#include "connection/binmsg/BinmsgConnection.h"
#include "connection/binmsg/BinmsgMessageTypes.h"

#include <boost/asio/ip/tcp.hpp>

#include "connection/ConnectionFailure.h"
#include "connection/binmsg/ClientHandshake.h"
#include "connection/binmsg/ScopeBlockAssembler.h"
#include "connection/binmsg/ServerBlockBounds.h"
#include "connection/binmsg/framing/PayloadReader.h"
#include "connection/binmsg/socket/IoSessionRaw.h"
#include "connection/transport/TransportErrors.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/VersionInfo.h"

namespace vexal {

namespace {

constexpr uint16_t defaultPort = 8005;
/// The answer to the handshake is a hello of 6 bytes or a command status with a short text; a
/// server that announces more is not one this client can talk to.
constexpr uint32_t handshakeBlockLimit = binmsg::longestShortReply;

// Levels 2 and 3 are not in the list, so a range check could not replace the switch.
bool isSupportedLevel(QVAPIVersion_enum level) {
  switch (level) {
  case QV_API_VERSION_0:
  case QV_API_VERSION_1:
  case QV_API_VERSION_4:
  case QV_API_VERSION_5:
  case QV_API_VERSION_6: return true;
  }
  return false;
}

// The banner kind picks the minimum: a server 0.0.30000 passes behind an ordinary banner (27000)
// but is refused behind a legacy one (34346).
const VersionInfo minimumServerVersion(0, 0, 27000);
const VersionInfo minimumLegacyServerVersion(0, 0, 34346);
const VersionInfo acknowledgedSetVersion(22, 2, 0);
const VersionInfo transactionVersion(0, 0, 63300);

// Looks up IPv4 addresses only and takes the first result. The lookup blocks the caller, so the
// context is needed just for this call and is never run. An error and an empty result both end in
// `QVSocketException`.
boost::asio::ip::tcp::endpoint resolve(const std::string& host, uint16_t port) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::resolver resolver(context);
  boost::system::error_code error;
  const auto results = resolver.resolve(boost::asio::ip::tcp::v4(), host, std::to_string(port),
                                        boost::asio::ip::resolver_base::all_matching, error);
  if (error) {
    VEXAL_LOG(error) << "Resolving '" << host << "': " << error.what();
    VEXAL_THROW(QVSocketException(detail::unresolvedHostText(host, error)));
  }
  if (results.empty()) {
    VEXAL_THROW(QVSocketException(detail::unresolvedHostText(host, boost::asio::error::no_data)));
  }
  return results.begin()->endpoint();
}

}  // namespace

BinmsgConnection::BinmsgConnection(const BinmsgTimeouts& timeouts, TimeTracker::Clock clock)
    : engine_(timeouts, std::move(clock)) {}

BinmsgConnection::~BinmsgConnection() { disconnect(); }

void BinmsgConnection::connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) {
  if (!isSupportedLevel(apiLevel)) VEXAL_THROW(ApiLevelException());

  // This stays outside the `try`, so a host that cannot be resolved keeps its own text instead of
  // becoming an `ApiConnectionException`. An empty host means localhost and port 0 means 8005.
  const auto endpoint = resolve(host.empty() ? "localhost" : host, port == 0 ? defaultPort : port);
  std::unique_ptr<ClientSocket> socket;
  try {
    socket = std::make_unique<IoSessionRaw>(endpoint, engine_.timeouts().transport);
  } catch (const QVSocketException&) {
    VEXAL_THROW(ApiConnectionException());
  }
  connectOver(std::move(socket), apiLevel);
}

void BinmsgConnection::connectOver(std::unique_ptr<ClientSocket> socket, QVAPIVersion_enum apiLevel) {
  // Checked again for callers that bring their own socket, and before the detach, so that a
  // refused level leaves the open connection alone.
  if (!isSupportedLevel(apiLevel)) VEXAL_THROW(ApiLevelException());
  // The new socket exists: only now does it replace the open connection, whose state stays as it
  // was when the reconnect fails before this point. A second connect may reach an older server,
  // so the features of the previous one must not carry over.
  engine_.detach();
  inPlaceMessage_ = nullptr;
  scopeAssemblers_.clear();
  lookUp_.reset();
  acknowledgedSet_ = false;
  transactionSupport_ = false;
  transactionOpen_ = false;
  newGetSupport_ = false;
  engine_.attach(std::move(socket));
  // Set ahead of the handshake; if that throws, `disconnect` puts the level back to
  // `QV_API_VERSION_1`.
  apiLevel_ = apiLevel;
  try {
    handshake(apiLevel);
  } catch (...) {
    // Whatever went wrong, the server has not accepted the protocol: no half-open connection stays.
    disconnect();
    throw;
  }
}

void BinmsgConnection::handshake(QVAPIVersion_enum apiLevel) {
  ClientSocket& socket = engine_.checkConnected();
  std::string banner;
  // The server speaks first: its banner decides both the request line to send and the minimum
  // version.
  socket.readLine(banner);
  arvelServer_ = false;
  VersionInfo minimum = minimumServerVersion;

  const auto parsed = session_protocol::parseServerBanner(banner);
  if (!parsed) {
    VEXAL_LOG(error) << "Data Server hello string is not recognized: '" << banner << "'";
    VEXAL_THROW(ApiConnectionException());
  }
  const std::string* requestLine = nullptr;
  if (parsed->legacy) {
    // Behind a legacy banner only levels 0 and 1 go on; 4, 5 and 6 fail before anything is sent.
    if (apiLevel > QV_API_VERSION_1) VEXAL_THROW(ApiLevelException());
    requestLine = &session_protocol::legacyClientRequestLine(apiLevel);
    arvelServer_ = true;
    minimum = minimumLegacyServerVersion;
  } else {
    requestLine = &session_protocol::clientRequestLine(apiLevel);
  }
  const VersionInfo server = parsed->version;
  if (server < minimum) {
    VEXAL_LOG(error) << "Data Server v" << server << " is below minimum v" << minimum << " required by API "
                     << currentVersionInfo();
    VEXAL_THROW(ApiConnectionException());
  }

  socket.transfer(requestLine->data(), static_cast<uint32_t>(requestLine->size()));
  // The wait below needs the server to have the request line, so nothing of it may stay buffered.
  socket.flush();
  socket.limitBlockLength(handshakeBlockLimit);
  SessionRawSequence reply;
  try {
    reply = engine_.pollAndWaitForMsgRef(0, engine_.timeouts().helloMilliseconds);
  } catch (const CorruptedDataException&) {
    // The connect itself fails: the advice to connect again that a lost stream gives is no help here.
    VEXAL_THROW(CorruptedDataException());
  }
  // The handshake limit ends here, since later replies and node data may be longer. When the wait
  // throws, this line is skipped, but `connectOver` then drops the connection.
  socket.limitBlockLength(0);
  engine_.greeted();
  // A command status is handed on before the type test below, which would report it as a plain
  // connection failure.
  if (reply.type == binmsg::commandStatus) BinmsgRequestEngine::reportCommandError(reply);
  if (reply.type != binmsg::hello) VEXAL_THROW(ApiConnectionException());
  engine_.restartPendingDataTimeout();

  // The flags are only ever turned on here and rely on `connectOver` having cleared them. A legacy
  // server gets acknowledged sets, but neither transactions nor the new get.
  if (arvelServer_) {
    acknowledgedSet_ = true;
  } else if (server < acknowledgedSetVersion) {
    VEXAL_LOG(warning) << "Data Server does not return acknowledged values for syncSet.";
  } else {
    acknowledgedSet_ = true;
  }
  if (!arvelServer_) {
    if (server < transactionVersion) {
      VEXAL_LOG(warning) << "Data Server without support of transactions and high-level get.";
    } else {
      transactionSupport_ = true;
      newGetSupport_ = true;
    }
  }
}

// Also runs on a connection that was never opened, through the destructor. The feature flags keep
// their values until `connectOver` clears them.
void BinmsgConnection::disconnect() {
  engine_.detach();
  inPlaceMessage_ = nullptr;
  scopeAssemblers_.clear();
  lookUp_.reset();
  apiLevel_ = QV_API_VERSION_1;
  arvelServer_ = false;
}

void BinmsgConnection::disconnectAndClear() {
  disconnect();
  engine_.clearQueue();
}

std::unique_ptr<ClientConnection> BinmsgConnectionFactory::create() const {
  return std::make_unique<BinmsgConnection>();
}

const ClientConnectionFactory& binmsgConnectionFactory() {
  // Built on the first call, which C++ makes thread-safe, and shared by later callers until the
  // process ends.
  static const BinmsgConnectionFactory factory;
  return factory;
}

}  // namespace vexal
