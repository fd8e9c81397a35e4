/*
 * Supplies the fallback wait, which sleeps the full time whatever arrives.
 */
#include "connection/binmsg/socket/ClientSocket.h"

#include "foundation/platform/Platform.h"

namespace vexal {

void ClientSocket::waitForData(uint32_t milliseconds) { platform::sleepMilliseconds(milliseconds); }

}  // namespace vexal
