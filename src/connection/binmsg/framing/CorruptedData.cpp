#include "connection/binmsg/framing/CorruptedData.h"

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

void reportCorruptedData() {
  static const char* const text =
      "Corrupted data detected in the communication between an API session and the data server.";
  VEXAL_LOG(error) << text;
  VEXAL_THROW(QVException(text));
}

}  // namespace vexal
