// Node listings handed to C callers: lines joined into one text, copied whole or not at all.
#pragma once

#include <string>
#include <vector>

#include "capi/CallerText.h"
#include "capi/ExceptionBarrier.h"

namespace vexal::capi {

/// The lines joined by "\n".
std::string joinLines(const std::vector<std::string>& lines);

/// Runs the listing on the path through the barrier and copies its text with the NUL; a text of
/// bufferSize characters or more gives 0x8010 and writes nothing. A null buffer gives 0x801F.
template <class List>
QVResult_enum listInto(QVConnection conn, const char* path, char* buffer, uint32_t bufferSize, List&& list) {
  if (buffer == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  std::string text;
  const QVResult_enum code = pathBarrier(conn, path, [&](ApiSession& s, const std::string& p) { text = list(s, p); });
  if (code != QV_SUCCESS) return code;
  return copyTextWithNul(text, buffer, bufferSize) ? QV_SUCCESS : QV_ERROR_LENGTH;
}

}  // namespace vexal::capi
