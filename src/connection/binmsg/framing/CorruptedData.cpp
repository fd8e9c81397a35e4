/*
 * Logs before throwing, so the corruption is on record even where a caller catches the exception.
 */
#include "connection/binmsg/framing/CorruptedData.h"

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

void reportCorruptedData() {
  VEXAL_LOG(error) << kCorruptedDataText;
  VEXAL_THROW(QVException(kCorruptedDataText));
}

}  // namespace vexal
