/* The PLL advisor created by name through the C interface: a design request, its return to 0 and
 * the designed loop's results, and a rate set read back snapped. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <math.h>
#include <time.h>

#include "Fixture.h"

static void pause20ms(void) {
  const struct timespec delay = {0, 20000000};
  nanosleep(&delay, NULL);
}

/* Waits until the double parameter holds the value; 1 when it did. */
static int awaitDouble(uint64_t module, const char* name, double expected) {
  double value = expected + 1;
  for (int i = 0; i < 1500 && value != expected; ++i) {
    pause20ms();
    CHECK_CODE(qvAPIModGetDouble(conn, module, name, &value), QV_SUCCESS);
  }
  return value == expected;
}

static void designAndSnap(void) {
  uint64_t module = 0;
  CHECK_CODE(qvAPIModCreate(conn, &module, "pllAdvisor"), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "calculate", 1), QV_SUCCESS);
  int64_t calculate = 1;
  for (int i = 0; i < 1500 && calculate != 0; ++i) {
    pause20ms();
    CHECK_CODE(qvAPIModGetInteger(conn, module, "calculate", &calculate), QV_SUCCESS);
  }
  CHECK(calculate == 0);
  double demodbw = 0, rate = 0, pllbw = 0;
  int64_t stable = 0;
  CHECK_CODE(qvAPIModGetDouble(conn, module, "demodbw", &demodbw), QV_SUCCESS);
  CHECK_CODE(qvAPIModGetDouble(conn, module, "rate", &rate), QV_SUCCESS);
  CHECK_CODE(qvAPIModGetDouble(conn, module, "pllbw", &pllbw), QV_SUCCESS);
  CHECK_CODE(qvAPIModGetInteger(conn, module, "stable", &stable), QV_SUCCESS);
  CHECK(fabs(demodbw - 17367.758484) < 1e-6 && rate == 3515625.0 && pllbw > 0 && stable == 1);

  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "rate", 3000000.0), QV_SUCCESS);
  CHECK(awaitDouble(module, "rate", 3515625.0));
  /* The publication that follows writes the rate again; a set before it would be overwritten. */
  for (int i = 0; i < 15; ++i) pause20ms();
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "rate", 100.0), QV_SUCCESS);
  CHECK(awaitDouble(module, "rate", 109863.28125));
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

static const CTestCase cases[] = {{"designAndSnap", designAndSnap}};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
