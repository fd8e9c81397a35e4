/* Failure reporting and the case runner of the C tests. */
#include "CCheck.h"

#include <stdio.h>
#include <string.h>

/* Counts failed checks for the whole program and runs the named cases in turn, judging each by
   whether the count rose meanwhile. A failed check only prints and returns, so the case goes on
   and tearDown still runs. */
static int failures;
static const char* currentCase = "";

void checkFailed(const char* file, int line, const char* text) {
  ++failures;
  fprintf(stderr, "%s:%d: [%s] check failed: %s\n", file, line, currentCase, text);
}

void checkCodeFailed(const char* file, int line, const char* call, QVResult_enum actual, QVResult_enum expected) {
  ++failures;
  fprintf(stderr, "%s:%d: [%s] %s gave 0x%04X, expected 0x%04X\n", file, line, currentCase, call, (unsigned)actual,
          (unsigned)expected);
}

static int selected(int argc, char** argv, const char* name) {
  if (argc < 2) return 1;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], name) == 0) return 1;
  return 0;
}

int runCases(int argc, char** argv, const CTestCase* cases, size_t count, void (*setUp)(void), void (*tearDown)(void)) {
  size_t ran = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!selected(argc, argv, cases[i].name)) continue;
    currentCase = cases[i].name;
    /* Taken before setUp, so checks that fail in setUp or tearDown count against this case. */
    int before = failures;
    if (setUp != NULL) setUp();
    cases[i].run();
    if (tearDown != NULL) tearDown();
    printf("%s %s\n", failures == before ? "[  OK  ]" : "[FAILED]", cases[i].name);
    ++ran;
  }
  /* A misspelt name must not look like success: no failures were counted, yet the exit code is 1. */
  if (ran == 0) {
    fprintf(stderr, "no case matched\n");
    return 1;
  }
  printf("%zu cases, %d failed checks\n", ran, failures);
  return failures == 0 ? 0 : 1;
}
