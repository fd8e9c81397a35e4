// A scripted in-process ClientConnection for session tests: records every call, answers from tables.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "connection/ClientConnection.h"
#include "connection/binmsg/framing/RecordSink.h"
#include "foundation/Exceptions.h"
#include "nodes/qvNode.h"

namespace vexal::test {

/// Records calls as texts ("setDoubleData /dev1/a 1 mode=0") and answers from the public tables.
/// Anything it is asked for without an answer throws, so a test sees every unexpected request.
class FakeConnection : public ClientConnection {
 public:
  // What the fake answers.
  bool connected = false;
  bool transactions = true;
  bool legacy = false;
  bool newGet = false;
  bool usageEvent = true;
  QVAPIVersion_enum level = QV_API_VERSION_1;
  std::function<void()> connectAction;  // runs inside connect, e.g. to throw
  std::function<void()> clearAction;    // runs inside disconnectAndClear
  std::map<std::string, double> doubles;
  std::map<std::string, int64_t> integers;
  std::map<std::string, std::complex<double>> complexes;
  std::map<std::string, std::vector<uint8_t>> bytes;
  std::map<std::string, std::vector<std::string>> listings;
  /// The answer of every JSON listing.
  std::string jsonListing = "{}";
  std::optional<double> acknowledgedDouble;
  std::optional<int64_t> acknowledgedInteger;
  std::vector<uint8_t> sampleBytes;
  /// Nodes of the server-side tree read.
  std::function<std::vector<std::unique_ptr<qvNode>>()> serverNodes;
  /// Events handed out by poll, one per call; an empty function means "nothing within the time-out".
  std::deque<std::function<void(QVEvent&)>> events;
  /// Events received already, handed out by `pollReceived`, one per call.
  std::deque<std::function<void(QVEvent&)>> received;
  uint64_t pollReceived(QVEvent& event) override {
    event.valueType = 0;
    event.count = 0;
    event.value = event.data;
    if (!received.empty()) {
      auto next = std::move(received.front());
      received.pop_front();
      if (next) next(event);
    }
    return sizeof event.data;
  }
  /// The stretch each poll was told it may gather in, in nanoseconds, one per `gatherFor`.
  std::vector<int64_t> gathers;
  void gatherFor(int64_t nanoseconds) override { gathers.push_back(nanoseconds); }
  /// Node data bytes the connection says it holds (nothing when empty).
  std::function<uint64_t()> queued;
  uint64_t queuedBytes() override { return queued ? queued() : 0; }
  /// Node data bytes of one path the connection says it holds (`queuedBytes` when empty).
  std::function<uint64_t(std::string_view)> queuedOf;
  uint64_t queuedBytes(std::string_view path) override { return queuedOf ? queuedOf(path) : queuedBytes(); }
  /// Runs at every poll call before the event is taken (tests move their clock here).
  std::function<void(uint32_t)> onPoll;
  /// Where records may be received in place, while the session offers it.
  session_protocol::RecordSink* recordSink = nullptr;
  void setRecordSink(session_protocol::RecordSink* sink) override { recordSink = sink; }

  // What the fake saw.
  std::vector<std::string> calls;
  /// Also receives every call text, so a test can read them after the session destroyed the fake.
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  std::vector<std::vector<uint8_t>> sentBytes;
  const void* lastVectorData = nullptr;

  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) override {
    record("connect", host, port, static_cast<int>(apiLevel));
    if (connectAction) connectAction();
    connected = true;
  }
  void disconnect() override {
    record("disconnect");
    connected = false;
  }
  bool isConnected() const override { return connected; }
  void disconnectAndClear() override {
    record("disconnectAndClear");
    if (clearAction) clearAction();
    connected = false;
  }
  bool isArvelServer() const override { return legacy; }
  void setCancelCallback(std::weak_ptr<CancelCallback>) override { record("setCancelCallback"); }
  void setProgressCallback(std::weak_ptr<ProgressCallback>) override { record("setProgressCallback"); }
  QVAPIVersion_enum apiLevel() const override { return level; }
  void updateDevices() override { record("updateDevices"); }
  void disconnectDevice(const std::string& id) override { record("disconnectDevice", id); }
  void sync() override { record("sync"); }
  void echoDevice(const std::string& id) override { record("echoDevice", id); }
  void connectDevice(const std::string& id, const std::string& interface, const std::string& parameters) override {
    record("connectDevice", id, interface, parameters);
  }
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags) override {
    record("listNodes", path, flags);
    return answer(listings, path);
  }
  std::string listNodesJson(const std::string& path, uint32_t flags) override {
    record("listNodesJson", path, flags);
    return jsonListing;
  }
  bool asyncGetValueAsPollData(const std::string& path, uint32_t tag) override {
    record("asyncGetValueAsPollData", path, tag);
    return !legacy;
  }
  bool hasNewGetSupport() const override { return newGet; }
  std::vector<std::unique_ptr<qvNode>> getNodes(const std::string& path, uint32_t flags) override {
    record("getNodes", path, flags);
    if (!serverNodes) return {};
    return serverNodes();
  }
  void getSample(const std::string& path, void* destination, uint64_t size, uint16_t valueType) override {
    record("getSample", path, size, valueType);
    if (!sampleBytes.empty()) std::memcpy(destination, sampleBytes.data(), std::min<size_t>(size, sampleBytes.size()));
  }
  double getDoubleData(const std::string& path) override {
    record("getDoubleData", path);
    return answer(doubles, path);
  }
  int64_t getIntegerData(const std::string& path) override {
    record("getIntegerData", path);
    return answer(integers, path);
  }
  std::complex<double> getComplexData(const std::string& path) override {
    record("getComplexData", path);
    return answer(complexes, path);
  }
  std::vector<uint8_t> getBinaryData(const std::string& path) override {
    record("getBinaryData", path);
    return answer(bytes, path);
  }
  std::optional<double> setDoubleData(const std::string& path, double value, SetValueMode mode) override {
    record("setDoubleData", path, value, mode);
    return mode == SetValueMode::synchronous ? acknowledgedDouble : std::nullopt;
  }
  std::optional<std::complex<double>> setComplexData(const std::string& path, std::complex<double> value,
                                                     SetValueMode mode) override {
    record("setComplexData", path, value, mode);
    return std::nullopt;
  }
  std::optional<int64_t> setIntegerData(const std::string& path, int64_t value, SetValueMode mode) override {
    record("setIntegerData", path, value, mode);
    return mode == SetValueMode::synchronous ? acknowledgedInteger : std::nullopt;
  }
  void setBinaryData(const std::string& path, const std::vector<uint8_t>& value, SetValueMode mode) override {
    record("setBinaryData", path, value.size(), mode);
    sentBytes.push_back(value);
  }
  bool hasTransactionSupport() const override { return transactions; }
  void beginTransaction() override { record("beginTransaction"); }
  void endTransaction() override { record("endTransaction"); }
  void poll(QVEvent& event, uint32_t timeoutMilliseconds) override {
    record("poll", timeoutMilliseconds);
    if (onPoll) onPoll(timeoutMilliseconds);
    event.valueType = 0;
    event.count = 0;
    event.value = event.data;
    if (events.empty()) return;
    auto next = std::move(events.front());
    events.pop_front();
    if (next) next(event);
  }
  void setVector(const std::string& path, const void* data, QVVectorElementType_enum elementType, uint64_t count,
                 SetValueMode mode) override {
    record("setVector", path, static_cast<int>(elementType), count, mode);
    lastVectorData = data;
  }
  void subscribe(const std::string& path, bool on) override { record("subscribe", path, on); }
  bool asyncSubscribe(const std::string& path, bool on, uint32_t tag) override {
    record("asyncSubscribe", path, on, tag);
    return true;
  }
  void getValueAsPollData(const std::string& path) override { record("getValueAsPollData", path); }
  bool supportsUsageEvent() const override { return usageEvent; }
  bool supportsServerRevisionCheck() const override { return usageEvent; }

  /// Calls whose text begins with `name`.
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const auto& call : calls) n += call.rfind(name, 0) == 0;
    return n;
  }

 private:
  static void put(std::ostream& out, SetValueMode mode) { out << "mode=" << static_cast<int>(mode); }
  static void put(std::ostream& out, bool value) { out << (value ? "true" : "false"); }
  static void put(std::ostream& out, const std::complex<double>& value) { out << value.real() << "," << value.imag(); }
  template <class T>
  static void put(std::ostream& out, const T& value) {
    out << value;
  }

  template <class... Args>
  void record(const std::string& name, const Args&... args) {
    std::ostringstream text;
    text << name;
    ((text << ' ', put(text, args)), ...);
    calls.push_back(text.str());
    journal->push_back(text.str());
  }

  template <class Map>
  static typename Map::mapped_type answer(const Map& table, const std::string& path) {
    const auto found = table.find(path);
    if (found == table.end()) throw QVException("fake connection has no value for " + path);
    return found->second;
  }
};

/// Hands the session a fake made beforehand, so the test keeps a pointer to it.
class FakeConnectionFactory : public ClientConnectionFactory {
 public:
  mutable std::unique_ptr<FakeConnection> next = std::make_unique<FakeConnection>();
  FakeConnection* fake = next.get();

  std::unique_ptr<ClientConnection> create() const override { return std::move(next); }
};

}  // namespace vexal::test
