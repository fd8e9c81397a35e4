/* The PID advisor created by name through the C interface: advise against the simulated data
 * server's instrument, its published Bode result read as an advisor wave, and the transfer of the
 * advised gains to the instrument. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "Fixture.h"

static void pause20ms(void) {
  const struct timespec delay = {0, 20000000};
  nanosleep(&delay, NULL);
}

/* Sets a request parameter to 1 and waits until the module has set it back to 0; 1 when it did. */
static int request(uint64_t module, const char* name) {
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, name, 1), QV_SUCCESS);
  int64_t value = 1;
  for (int i = 0; i < 1500 && value != 0; ++i) {
    pause20ms();
    CHECK_CODE(qvAPIModGetInteger(conn, module, name, &value), QV_SUCCESS);
  }
  return value == 0;
}

static void adviseAndTransfer(void) {
  uint64_t module = 0;
  CHECK_CODE(qvAPIModCreate(conn, &module, "pidAdvisor"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "auto", 0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
  CHECK(request(module, "calculate"));
  double p = 0, bw = 0, progress = 0;
  CHECK_CODE(qvAPIModGetDouble(conn, module, "pid/p", &p), QV_SUCCESS);
  CHECK_CODE(qvAPIModGetDouble(conn, module, "bw", &bw), QV_SUCCESS);
  CHECK_CODE(qvAPIModGetDouble(conn, module, "progress", &progress), QV_SUCCESS);
  CHECK(p > 0 && p != 1.0 && bw > 0 && progress == 1.0);

  CHECK_CODE(qvAPIModRead(conn, module, ""), QV_SUCCESS);
  char path[256];
  QVValueType_enum type = QV_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  int found = 0;
  while (!found && qvAPIModNextNode(conn, module, path, sizeof path, &type, &chunks) == QV_SUCCESS) {
    const size_t length = strlen(path);
    found = length >= 5 && strcmp(path + length - 5, "/bode") == 0;
  }
  CHECK(found && type == QV_VALUE_TYPE_ADVISOR_WAVE && chunks == 1);
  QVModuleEvent* event = NULL;
  CHECK_CODE(qvAPIModGetChunk(conn, module, 0, &event), QV_SUCCESS);
  if (event != NULL) {
    const QVAdvisorWave* wave = (const QVAdvisorWave*)event->value;
    CHECK(wave->sampleCount == 500 && wave->sampleFormat == 0);
    /* A closed loop with integral action passes the lowest frequencies unchanged. */
    const QVAdvisorSample* first = &wave->data[0];
    CHECK(fabs(hypot(first->x, first->y) - 1.0) < 1e-3);
    CHECK(wave->data[499].grid > first->grid);
    CHECK_CODE(qvAPIModEventDeallocate(conn, module, event), QV_SUCCESS);
  }

  CHECK(request(module, "todevice"));
  CHECK(serverSaw(1, "\"name\": \"setDouble\""));
  double applied = 0;
  CHECK(sscanf(serverValue("/dev1234/pids/0/p"), "%lf", &applied) == 1 && applied == p);
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

static const CTestCase cases[] = {{"adviseAndTransfer", adviseAndTransfer}};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
