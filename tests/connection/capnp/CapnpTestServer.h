// A Cap'n Proto data server on loopback that the connection tests start, steer and inspect.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vexal::test {

/// A node value as the session protocol carries it: int64, double, string or bytes.
using ServerValue = std::variant<int64_t, double, std::string, std::vector<uint8_t>>;

/// The error a request is answered with instead of its value.
struct ServerError {
  uint32_t code = 0;
  std::string message;
};

/// One `setValue` request as it arrived, with the raw number of its mode.
struct RecordedSet {
  std::string path;
  ServerValue value;
  uint16_t mode = 0;
};

/// One `setVectorFull` request as it arrived.
struct RecordedVector {
  std::string path;
  std::vector<uint8_t> data;
  uint8_t elementType = 0;
};

/// One `listNodes` request as it arrived.
struct RecordedListing {
  std::string pathExpression;
  uint32_t flags = 0;
};

/// Serves the `Session` capability on 127.0.0.1 (a free port) from its own thread and event loop,
/// from construction to destruction. Writes are stored, so a later read returns them; a path
/// marked as failing answers every request with an `err` result.
class CapnpTestServer {
 public:
  CapnpTestServer();
  ~CapnpTestServer();
  CapnpTestServer(const CapnpTestServer&) = delete;
  CapnpTestServer& operator=(const CapnpTestServer&) = delete;

  uint16_t port() const { return port_; }

  void setNode(const std::string& path, ServerValue value);
  /// Requests naming the path (as node path or listing expression) get this error.
  void failPath(const std::string& path, ServerError error);
  /// Requests naming the path fail with an exception of the server's RPC system that has this description,
  /// as a server's own failure does (a refusal in the result is `failPath`).
  void raiseOnPath(const std::string& path, std::string description);
  /// The paths every `listNodes` returns; entries may hold NUL characters.
  void setListing(std::vector<std::string> paths);

  std::vector<RecordedSet> sets() const;
  std::vector<RecordedVector> vectors() const;
  std::vector<RecordedListing> listings() const;
  /// Number of requests of any kind served so far.
  size_t requestCount() const;

  struct State;

 private:
  struct Loop;

  std::shared_ptr<State> state_;
  std::unique_ptr<Loop> loop_;
  uint16_t port_ = 0;
};

}  // namespace vexal::test
