/* A C program built against the shared library: prints the text and class of result codes through qvAPIGetError. */
#include <stdio.h>

#include "qvAPI.h"

int main(void) {
  const QVResult_enum codes[] = {QV_SUCCESS, QV_WARNING_NOTFOUND, QV_ERROR_GENERAL, QV_ERROR_INVALID_ARGUMENT};
  for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
    const char* text = NULL;
    int32_t base = -1;
    if (qvAPIGetError(codes[i], &text, &base) != QV_SUCCESS || text == NULL) {
      fprintf(stderr, "qvAPIGetError failed for 0x%04X\n", (unsigned)codes[i]);
      return 1;
    }
    printf("0x%04X class 0x%04X: %s\n", (unsigned)codes[i], (unsigned)base, text);
  }
  return qvAPIGetError(QV_SUCCESS, NULL, NULL) == QV_ERROR_INVALID_ARGUMENT ? 0 : 1;
}
