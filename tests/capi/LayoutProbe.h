/* Shared between the C and the C++ side of the header tests: what the C compiler sees. */
#ifndef VEXAL_TESTS_CAPI_LAYOUT_PROBE_H
#define VEXAL_TESTS_CAPI_LAYOUT_PROBE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One size, offset or constant of the public header: its value in this language and the
   value the interface fixes. */
typedef struct LayoutProbe {
  const char* name;
  uint64_t actual;
  uint64_t expected;
} LayoutProbe;

/* The probes as compiled in C; *count receives their number. */
const LayoutProbe* cLayoutProbes(size_t* count);

/* Calls qvAPIGetError from C and copies the text into text (of size capacity); returns the
   function's result code, or -1 when the text does not fit. */
int32_t cGetError(int32_t code, char* text, size_t capacity, int32_t* base);

#ifdef __cplusplus
}
#endif

#endif
