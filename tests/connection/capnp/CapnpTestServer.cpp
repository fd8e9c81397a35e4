/*
 * Runs a Cap'n Proto RPC server on its own thread and answers reads, writes, vector writes and
 * listings from one block of state. The test's thread fills that block through setters and reads
 * the recorded requests back as copies; RPC handlers use it under the same mutex. The constructor
 * returns only once the port is bound or startup has failed. The destructor ends the event loop
 * from inside that loop, then joins the thread.
 */
#include "connection/capnp/CapnpTestServer.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <capnp/ez-rpc.h>
#include <kj/async.h>

#include "vexal/session/session_protocol.capnp.h"

namespace vexal::test {

// Held by shared pointer from both the test-facing object and the RPC session. The caller takes
// the mutex before touching any field or calling `enter`, which does no locking itself.
struct CapnpTestServer::State {
  mutable std::mutex mutex;
  std::map<std::string, ServerValue> nodes;
  std::map<std::string, ServerError> failures;
  std::map<std::string, std::string> raised;
  std::vector<std::string> listing;
  std::vector<RecordedSet> sets;
  std::vector<RecordedVector> vectors;
  std::vector<RecordedListing> listings;
  size_t requests = 0;

  // Counts the request and gives the error it is to be answered with, if any; throws the server's failure
  // for a path that raises one.
  std::optional<ServerError> enter(const std::string& path) {
    // Counted before either lookup, so a request that ends in an exception is included too.
    ++requests;
    // Checked before `failures`, so a path present in both maps raises. The throw unwinds through
    // the handler's lock guard, which frees the mutex, and RPC turns it into a failed call for the
    // client.
    if (const auto raising = raised.find(path); raising != raised.end()) {
      kj::throwFatalException(
          kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::heapString(raising->second)));
    }
    const auto failure = failures.find(path);
    return failure == failures.end() ? std::nullopt : std::optional<ServerError>(failure->second);
  }
};

namespace {

std::string toString(capnp::Text::Reader text) { return std::string(text.begin(), text.end()); }

std::vector<uint8_t> toBytes(capnp::Data::Reader data) { return std::vector<uint8_t>(data.begin(), data.end()); }

ServerValue fromValue(vexal_capnp::Value::Reader value) {
  switch (value.which()) {
  case vexal_capnp::Value::STRING: return toString(value.getString());
  case vexal_capnp::Value::DOUBLE: return value.getDouble();
  case vexal_capnp::Value::INT64: return value.getInt64();
  case vexal_capnp::Value::DATA: return toBytes(value.getData());
  }
  // Reached when the union holds a member that none of the four cases names; the request is then
  // recorded and stored with this text instead of being dropped.
  return std::string("<unknown member>");
}

void toValue(const ServerValue& value, vexal_capnp::Value::Builder builder) {
  struct Writer {
    vexal_capnp::Value::Builder builder;
    void operator()(int64_t v) { builder.setInt64(v); }
    void operator()(double v) { builder.setDouble(v); }
    // The size is passed explicitly so that NUL characters inside the string survive: "a\0b" is
    // sent as 3 characters, not 1.
    void operator()(const std::string& v) { builder.setString(kj::StringPtr(v.c_str(), v.size())); }
    void operator()(const std::vector<uint8_t>& v) { builder.setData(kj::arrayPtr(v.data(), v.size())); }
  };
  std::visit(Writer{builder}, value);
}

// A template because the value, write, vector and listing results are distinct builder types that
// share only `initErr`. Passing the builder by value is enough, as it refers to the message being
// built.
template <class ResultBuilder>
void setError(ResultBuilder result, const ServerError& error) {
  auto err = result.initErr();
  err.setCode(error.code);
  err.setMessage(error.message);
}

/// The server side of the session protocol over the shared test state.
class SessionServer final : public vexal_capnp::Session::Server {
 public:
  explicit SessionServer(std::shared_ptr<CapnpTestServer::State> state) : state_(std::move(state)) {}

  kj::Promise<void> getValue(GetValueContext context) override {
    const std::string path = toString(context.getParams().getPath());
    std::lock_guard lock(state_->mutex);
    auto result = context.getResults().initResult();
    // A configured failure wins over a stored value, so `setNode` on a failing path does not make
    // it readable.
    if (const auto failure = state_->enter(path)) {
      setError(result, *failure);
    } else if (const auto node = state_->nodes.find(path); node != state_->nodes.end()) {
      toValue(node->second, result.initOk());
    } else {
      // A path never set or written gets this answer; for "/a" the message is "Path /a not found."
      setError(result, ServerError{0x4003, "Path " + path + " not found."});
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> setValue(SetValueContext context) override {
    const auto params = context.getParams();
    const std::string path = toString(params.getPath());
    std::lock_guard lock(state_->mutex);
    auto result = context.getResults().initResult();
    const ServerValue value = fromValue(params.getValue());
    // Recorded before `enter`, so writes that are refused or raise still show up in `sets()`,
    // although they leave `nodes` unchanged.
    state_->sets.push_back(RecordedSet{path, value, static_cast<uint16_t>(params.getMode())});
    if (const auto failure = state_->enter(path)) {
      setError(result, *failure);
    } else {
      state_->nodes[path] = value;
      result.initOk();
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> listNodes(ListNodesContext context) override {
    const auto params = context.getParams();
    const std::string expression = toString(params.getPathExpression());
    std::lock_guard lock(state_->mutex);
    state_->listings.push_back(RecordedListing{expression, params.getFlags()});
    auto nodes = context.getResults().initNodes();
    // The expression is looked up as an exact key and is not expanded. It decides only between
    // error and success; the paths returned are the same for every expression.
    if (const auto failure = state_->enter(expression)) {
      setError(nodes, *failure);
    } else {
      auto list = nodes.initOk(static_cast<unsigned>(state_->listing.size()));
      for (unsigned i = 0; i < state_->listing.size(); ++i) {
        const std::string& entry = state_->listing[i];
        // Allocates by length and copies the bytes, which keeps NUL characters within an entry.
        auto text = list.init(i, static_cast<unsigned>(entry.size()));
        std::copy(entry.begin(), entry.end(), text.begin());
      }
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> setVectorFull(SetVectorFullContext context) override {
    const auto params = context.getParams();
    const std::string path = toString(params.getPath());
    std::lock_guard lock(state_->mutex);
    state_->vectors.push_back(RecordedVector{path, toBytes(params.getData()), params.getVectorElementType()});
    auto result = context.getResults().initResult();
    if (const auto failure = state_->enter(path)) {
      setError(result, *failure);
    } else {
      // The vector is only recorded, not put into `nodes`, so a later `getValue` on this path does
      // not return it.
      result.initOk();
    }
    return kj::READY_NOW;
  }

 private:
  std::shared_ptr<CapnpTestServer::State> state_;
};

}  // namespace

/// The server thread with its event loop, and the means to end that loop from the test's thread.
struct CapnpTestServer::Loop {
  // Guards the handover of the fields below from the server thread to the constructor.
  std::mutex mutex;
  std::condition_variable started;
  // Set on success and on failure alike, since the constructor waits for this flag alone and then
  // looks at `failure`.
  bool ready = false;
  std::exception_ptr failure;
  uint16_t port = 0;
  const kj::Executor* executor = nullptr;
  // Points into the `stopped` local of `run`, so it is valid only while that function is waiting.
  kj::PromiseFulfiller<void>* stop = nullptr;
  std::thread thread;

  void run(std::shared_ptr<State> state) {
    try {
      // Built on this thread because the event loop belongs to the thread that creates it. Port 0
      // lets the system pick a free port, which `getPort` then reports.
      capnp::EzRpcServer server(kj::heap<SessionServer>(std::move(state)), "127.0.0.1", 0);
      auto& waitScope = server.getWaitScope();
      const unsigned boundPort = server.getPort().wait(waitScope);
      auto stopped = kj::newPromiseAndFulfiller<void>();
      {
        std::lock_guard lock(mutex);
        port = static_cast<uint16_t>(boundPort);
        // Needs the event loop of this thread, so it must come after the server is constructed.
        executor = &kj::getCurrentThreadExecutor();
        stop = stopped.fulfiller.get();
        ready = true;
      }
      started.notify_all();
      stopped.promise.wait(waitScope);
    } catch (...) {
      std::lock_guard lock(mutex);
      failure = std::current_exception();
      ready = true;
      started.notify_all();
    }
  }
};

CapnpTestServer::CapnpTestServer() : state_(std::make_shared<State>()), loop_(std::make_unique<Loop>()) {
  // The thread borrows the loop by raw pointer, so it has to be joined before `loop_` is
  // destroyed; the state is shared instead.
  loop_->thread = std::thread([loop = loop_.get(), state = state_] { loop->run(state); });
  std::unique_lock lock(loop_->mutex);
  // The predicate covers a notification sent before this wait begins, as well as spurious wakeups.
  loop_->started.wait(lock, [this] { return loop_->ready; });
  if (loop_->failure) {
    lock.unlock();
    // A throwing constructor skips the destructor, and destroying a joinable thread would
    // terminate the process, so the join happens here.
    loop_->thread.join();
    std::rethrow_exception(loop_->failure);
  }
  port_ = loop_->port;
}

CapnpTestServer::~CapnpTestServer() {
  // A fulfiller may only be used on its own loop's thread, so the call is run there and waited
  // for. `run` then leaves its wait and destroys the server on that thread.
  loop_->executor->executeSync([loop = loop_.get()] { loop->stop->fulfill(); });
  loop_->thread.join();
}

void CapnpTestServer::setNode(const std::string& path, ServerValue value) {
  std::lock_guard lock(state_->mutex);
  state_->nodes[path] = std::move(value);
}

void CapnpTestServer::failPath(const std::string& path, ServerError error) {
  std::lock_guard lock(state_->mutex);
  state_->failures[path] = std::move(error);
}

void CapnpTestServer::raiseOnPath(const std::string& path, std::string description) {
  std::lock_guard lock(state_->mutex);
  state_->raised[path] = std::move(description);
}

void CapnpTestServer::setListing(std::vector<std::string> paths) {
  std::lock_guard lock(state_->mutex);
  state_->listing = std::move(paths);
}

// Returns a copy taken under the lock, so the result stays stable while the server records further
// requests.
std::vector<RecordedSet> CapnpTestServer::sets() const {
  std::lock_guard lock(state_->mutex);
  return state_->sets;
}

std::vector<RecordedVector> CapnpTestServer::vectors() const {
  std::lock_guard lock(state_->mutex);
  return state_->vectors;
}

std::vector<RecordedListing> CapnpTestServer::listings() const {
  std::lock_guard lock(state_->mutex);
  return state_->listings;
}

size_t CapnpTestServer::requestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace vexal::test
