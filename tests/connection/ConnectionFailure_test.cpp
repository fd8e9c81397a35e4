// The user's texts of a failed connection: which transport failures become the lost connection, and what
// the log keeps of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "connection/ConnectionFailure.h"
#include "foundation/Exceptions.h"

namespace vexal {
namespace {

// Checks how rethrowConnectionFailure turns a transport's exception into the one the user gets.
// translated() throws a chosen failure, lets the function rethrow it and keeps the text, the type
// and the log description in an Outcome. A connection reset becomes the lost connection whatever
// peerGone says, and an internal transfer error does so only when peerGone is set. Corrupted data
// and a time-out pass unchanged even with peerGone set.
const std::string transportClosed =
    "Connection lost. Remote error boost::system::errc::no_such_file_or_directory during waitAsync() of Read.";
// Used in two rows that differ only in peerGone, so the flag alone decides what becomes of this
// text.
const std::string transportBrokenPipe = "Connection lost. Write error 32 during waitAsync().";

/// What `rethrowConnectionFailure(owner, peerGone)` makes of the exception `failure` throws.
struct Outcome {
  std::string text;
  bool closed = false;  // a QVIOConnectionResetException
  std::string described;
};

Outcome translated(const std::function<void()>& failure, const std::string& owner, bool peerGone) {
  try {
    try {
      failure();
    } catch (...) {
      // The function is not handed the exception; it works on the one being handled, so it has to
      // be called inside this catch block.
      rethrowConnectionFailure(owner, peerGone);
    }
  } catch (const QVException& e) {
    // The strings are copied out here, as the exception ends with this handler. Anything not
    // derived from QVException passes through and fails the test.
    return {e.what(), dynamic_cast<const QVIOConnectionResetException*>(&e) != nullptr, e.describe()};
  }
  // Reached when no exception came out, for example if the rethrow returned normally; the empty
  // Outcome then fails the comparisons too.
  ADD_FAILURE() << "nothing thrown";
  return {};
}

TEST(ConnectionFailure, ThePeerGoneBecomesTheLostConnectionAndEverythingElsePassesUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> failure;
    std::string owner;
    bool peerGone;
    std::string text;
    bool closed;
  };
  const Case cases[] = {
      {"end of stream", [] { VEXAL_THROW(QVIOConnectionResetException(transportClosed)); }, "", false,
       "Connection lost. The data server closed the connection.", true},
      {"reset by the peer", [] { VEXAL_THROW(QVIOConnectionResetException("Connection reset by peer. Error 104")); },
       "", false, "Connection lost. The data server closed the connection.", true},
      {"a module's connection", [] { VEXAL_THROW(QVIOConnectionResetException(transportClosed)); }, "trigger module",
       false, "Connection lost. The data server closed the connection of the trigger module.", true},
      {"a send that found the peer gone", [] { VEXAL_THROW(QVIOInternalException(transportBrokenPipe)); }, "", true,
       "Connection lost. The data server closed the connection.", true},
      {"another transfer error", [] { VEXAL_THROW(QVIOInternalException(transportBrokenPipe)); }, "", false,
       transportBrokenPipe, false},
      {"corrupted data", [] { VEXAL_THROW(QVException(corruptedDataText)); }, "", true, corruptedDataText, false},
      {"a time-out", [] { VEXAL_THROW(ApiTimeoutException()); }, "", true, ApiTimeoutException().what(), false},
  };
  for (const Case& c : cases) {
    const Outcome outcome = translated(c.failure, c.owner, c.peerGone);
    EXPECT_EQ(outcome.text, c.text) << c.name;
    EXPECT_EQ(outcome.closed, c.closed) << c.name;
  }
}

// The user reads what happened; the log (`describe`) still shows the transport's own text and where it
// was thrown.
TEST(ConnectionFailure, TheLostConnectionCarriesTheTransportsFailure) {
  const Outcome outcome = translated([] { VEXAL_THROW(QVIOConnectionResetException(transportClosed)); }, "", false);
  // rfind with position 0 matches at the start only, so this tests for a prefix.
  EXPECT_EQ(outcome.described.rfind("Exception: " + transportClosed + "\nSource: ", 0), 0u) << outcome.described;
  // The source named is this file, where the failure was first thrown, and not the place that
  // rethrew it.
  EXPECT_NE(outcome.described.find("ConnectionFailure_test.cpp"), std::string::npos) << outcome.described;
}

}  // namespace
}  // namespace vexal
