/* Public C interface of the Quorvel client library: result codes, enumerations, event structures and functions. */
#ifndef QVAPI_H
#define QVAPI_H

#include <stdint.h>

#include "qvAPIEvents.h"
#include "qvAPIResult.h"
#include "qvAPITypes.h"

/* Functions of the shared library stay visible even when it is built with hidden visibility. */
#define QVAPI_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

QV_STATIC_ASSERT(sizeof(QVResult_enum) == 4, "result codes are 32-bit");
QV_STATIC_ASSERT(sizeof(QVValueType_enum) == 4, "value types are 32-bit");

/*
 * Gives the text and the class of a result code. *buffer receives the address of a text
 * that stays valid for the life of the process ("Unknown error code" for a code without
 * text of its own); when base is not null, *base receives the class: 0 success, 0x4000
 * warning (0x4000 to 0x4005), 0x8000 error. Needs no connection.
 * Returns QV_ERROR_INVALID_ARGUMENT when buffer is null, otherwise QV_SUCCESS.
 */
QVAPI_EXPORT QVResult_enum qvAPIGetError(QVResult_enum result, const char **buffer, int32_t *base);

#ifdef __cplusplus
}
#endif

#endif /* QVAPI_H */
