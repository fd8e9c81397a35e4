/* Compiles the public header as C11 and reports its layout and a call as a C caller sees them. */
#include <string.h>

#include "capi/LayoutProbe.h"
#include "qvAPI.h"

#define QV_SIZE(type, size) {"sizeof " #type, sizeof(type), (size)},
#define QV_OFFSET(type, field, offset) {#type "." #field, offsetof(type, field), (offset)},
#define QV_VALUE(name, value) {#name, (uint64_t)(name), (value)},

static const LayoutProbe probes[] = {
#include "capi/LayoutTable.inc"
};

const LayoutProbe* cLayoutProbes(size_t* count) {
  *count = sizeof probes / sizeof probes[0];
  return probes;
}

int32_t cGetError(int32_t code, char* text, size_t capacity, int32_t* base) {
  const char* message = NULL;
  QVResult_enum result = qvAPIGetError((QVResult_enum)code, &message, base);
  if (result == QV_SUCCESS) {
    if (message == NULL || strlen(message) >= capacity) {
      return -1;
    }
    strcpy(text, message);
  }
  return (int32_t)result;
}
