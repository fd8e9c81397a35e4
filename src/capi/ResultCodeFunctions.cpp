// Exported C functions that read the result-code table.
#include <new>

#include "foundation/ResultCodes.h"
#include "qvAPI.h"

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetError(QVResult_enum result, const char** buffer, int32_t* base) noexcept {
  if (buffer == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  // Works without a handle, so there is no last-error text to keep; the table is built
  // while the library loads, so the lookups cannot fail in practice.
  try {
    *buffer = vexal::resultCodeMessage(result).c_str();
    if (base != nullptr) {
      *base = vexal::resultCodeClass(result);
    }
  } catch (const std::bad_alloc&) {
    return QV_ERROR_MALLOC;
  } catch (...) {
    return QV_ERROR_GENERAL;
  }
  return QV_SUCCESS;
}
