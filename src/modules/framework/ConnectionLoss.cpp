// Telling the loss of a module's connection to the data server from the other failures of its work.
#include "modules/framework/ConnectionLoss.h"

#include "connection/ConnectionFailure.h"
#include "foundation/Exceptions.h"

namespace vexal::detail {

bool isConnectionLoss(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const QVIOException&) {
    return true;
  } catch (const QVSocketException&) {
    return true;
  } catch (const ApiConnectionException&) {
    return true;
  } catch (const CorruptedDataException&) {
    return true;
  } catch (...) {
    return false;
  }
}

void rethrowConnectionLoss() {
  const std::exception_ptr failure = std::current_exception();
  if (isConnectionLoss(failure)) std::rethrow_exception(failure);
}

void nameTimeOut(const std::string& text) {
  try {
    throw;
  } catch (ApiTimeoutException& e) {
    e.appendToMessage(text);
  } catch (...) {
    // Any other failure names itself, or is not a time-out.
  }
}

}  // namespace vexal::detail
