// Which failures of a module's work count as the loss of its connection: those of the types that say the
// session can no longer talk to the data server, whatever their text says.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "connection/ConnectionFailure.h"
#include "foundation/Exceptions.h"
#include "modules/framework/ConnectionLoss.h"

namespace vexal::detail {
namespace {

std::exception_ptr failureOf(const std::function<void()>& fail) {
  try {
    fail();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(ConnectionLossTest, TheTypeOfAFailureDecidesNotItsText) {
  const struct {
    const char* name;
    std::function<void()> fail;
    bool loss;
  } cases[] = {
      {"closed by the server", [] { VEXAL_THROW(QVIOConnectionResetException(closedConnectionText())); }, true},
      {"broken in transport", [] { VEXAL_THROW(QVIOInternalException("Broken pipe")); }, true},
      {"a socket failure", [] { VEXAL_THROW(QVSocketException()); }, true},
      {"no connection", [] { VEXAL_THROW(ApiConnectionException()); }, true},
      {"corrupted data", [] { reportCorruptedData(); }, true},
      // A handler on the way may say more about where the bytes came.
      {"corrupted data with more said",
       [] {
         try {
           reportCorruptedData();
         } catch (CorruptedDataException& e) {
           e.appendToMessage(" While reading /dev1234/demods/0/sample.");
           throw;
         }
       },
       true},
      // A module's own failure that only quotes the text leaves the connection as it was.
      {"a failure quoting the text", [] { VEXAL_THROW(QVException(corruptedDataText)); }, false},
      {"a time-out", [] { VEXAL_THROW(ApiTimeoutException()); }, false},
      {"an interruption", [] { VEXAL_THROW(QVInterruptException()); }, false},
      {"a refused value", [] { VEXAL_THROW(QVOutOfRangeException("Value for /dev1234/x is not a finite number.")); },
       false},
      {"not of the library", [] { throw std::runtime_error("Connection lost."); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isConnectionLoss(failureOf(c.fail)), c.loss);
  }
  EXPECT_FALSE(isConnectionLoss(nullptr));
}

}  // namespace
}  // namespace vexal::detail
