// Test fixture of a client session over the scripted fake connection, with a hand-moved clock.
#pragma once

#include <memory>

#include "nodeprops/ValuePreprocessor.h"
#include "session/ClientSession.h"
#include "session/CommandLogFixture.h"
#include "session/FakeConnection.h"
#include "session/FakeNode.h"
#include "session/VectorPreprocessorSource.h"

namespace vexal::test {

/// Rules for vector preprocessing that the test sets: which paths have a preprocessor and which one.
class FakePreprocessorSource : public VectorPreprocessorSource {
 public:
  std::string pathWithPreprocessor;
  const ValuePreprocessor* preprocessor = &defaultValuePreprocessor();
  std::string familyAsked;

  bool hasPreprocessor(const std::string& path) override { return path == pathWithPreprocessor; }
  const ValuePreprocessor& preprocessorFor(const std::string&, const std::string& family) override {
    familyAsked = family;
    return *preprocessor;
  }
};

class SessionFixture : public CommandLogFixture {
 protected:
  void SetUp() override {
    CommandLogFixture::SetUp();
    ClientSessionOptions options;
    options.clock = [this] { return nowNs_; };
    options.logClock = fixedLocalTime();
    options.preprocessors = &preprocessors_;
    options.nodeFactory = nodeFactory_;
    // Every poll of the connection takes its full time-out (plus a microsecond).
    fake().onPoll = [this](uint32_t timeoutMs) { nowNs_ += int64_t{timeoutMs} * 1'000'000 + 1'000; };
    session_ = std::make_unique<ClientSession>("localhost", 8004, factory_, QV_API_VERSION_6, options);
  }
  void TearDown() override {
    session_.reset();
    CommandLogFixture::TearDown();
  }

  /// Connects and switches the telnet command log on into "log.txt".
  void connectAndLog(uint32_t mask = LOG_ALL) {
    session_->connect();
    session_->enableLogging(mask, file("log.txt"));
    fake().calls.clear();
  }
  std::string logText() const { return readFile(file("log.txt")); }
  FakeConnection& fake() { return *factory_.fake; }

  /// Makes the nodes of polled events; a fixture that needs the real containers sets it before SetUp.
  EventNodeFactory nodeFactory_ = &FakeNode::forEvent;
  int64_t nowNs_ = 1'000'000'000;
  FakeConnectionFactory factory_;
  FakePreprocessorSource preprocessors_;
  std::unique_ptr<ClientSession> session_;
};

}  // namespace vexal::test
