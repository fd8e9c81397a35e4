/* A small check harness for the C tests: checks that count failures, and a runner over named cases. */
#ifndef VEXAL_TEST_C_CHECK_H
#define VEXAL_TEST_C_CHECK_H

#include <stddef.h>

#include "qvAPI.h"

typedef struct CTestCase {
  const char* name;
  void (*run)(void);
} CTestCase;

void checkFailed(const char* file, int line, const char* text);
void checkCodeFailed(const char* file, int line, const char* call, QVResult_enum actual, QVResult_enum expected);

#define CHECK(condition)                                                                                               \
  do {                                                                                                                 \
    if (!(condition)) checkFailed(__FILE__, __LINE__, #condition);                                                     \
  } while (0)

#define CHECK_CODE(call, expected)                                                                                     \
  do {                                                                                                                 \
    QVResult_enum checkActual_ = (call);                                                                               \
    if (checkActual_ != (QVResult_enum)(expected))                                                                     \
      checkCodeFailed(__FILE__, __LINE__, #call, checkActual_, (QVResult_enum)(expected));                             \
  } while (0)

/* Runs every case (or those named on the command line) between setUp and tearDown; returns the
 * process exit code: 0 when no check failed. */
int runCases(int argc, char** argv, const CTestCase* cases, size_t count, void (*setUp)(void), void (*tearDown)(void));

#endif
