/*
 * Waits for data by sleeping the whole time given.
 */
#include "connection/ClientSocket.h"

#include "foundation/Platform.h"

namespace vexal {

void ClientSocket::waitForData(uint32_t milliseconds) { sleepMilliseconds(milliseconds); }

}  // namespace vexal
