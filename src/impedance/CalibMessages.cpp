/*
 * Appends each message to the caller's list with its entities intact and logs a plain-text copy of
 * it.
 */
#include "impedance/CalibMessages.h"

#include "foundation/logging/Logging.h"
#include "foundation/utilities/CharacterReferences.h"

namespace vexal {

void addStatusMessage(CalibMessages& messages, CalibMessageLevel level, const std::string& text) {
  messages.push_back({level, text});
  VEXAL_LOG(status) << htmlEntitiesToPlainText(text);
}

}  // namespace vexal
