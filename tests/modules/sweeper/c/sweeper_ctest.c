/* The sweeper module created by name through the C interface and run against the simulated data
 * server, whose demodulator x follows the oscillator frequency (x = 1e-6 f). */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "Fixture.h"

#define DEMOD "/dev1234/demods/0/sample"

/* Walks through the whole life of a module in C: create, set, subscribe, execute, wait, read, take
   the chunk and clear. Each call's return code is checked. */
static void sweepCreatedByName(void) {
  uint64_t module = 0;
  control("{\"cmd\": \"knob\", \"name\": \"response\", \"value\": \"linear\"}");
  CHECK_CODE(qvAPIModCreate(conn, &module, "sweep"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "start", 1000.0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "stop", 4000.0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "samplecount", 4), QV_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(conn, module, DEMOD), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
  CHECK(waitForModuleFinished(module));
  double progress = 0;
  CHECK_CODE(qvAPIModProgress(conn, module, &progress), QV_SUCCESS);
  CHECK(progress == 1.0);

  /* The read has to come first: the node and its chunk are then picked from what it fetched. */
  CHECK_CODE(qvAPIModRead(conn, module, ""), QV_SUCCESS);
  QVValueType_enum type = QV_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  CHECK(selectModuleNode(module, DEMOD, &type, &chunks));
  CHECK(type == QV_VALUE_TYPE_SWEEPER_WAVE && chunks == 1);
  QVModuleEvent* event = NULL;
  CHECK_CODE(qvAPIModGetChunk(conn, module, 0, &event), QV_SUCCESS);
  /* Keeps the checks below from following a null pointer when no chunk was delivered. */
  if (event != NULL) {
    CHECK(event->valueType == QV_VALUE_TYPE_SWEEPER_WAVE && event->count == 1);
    CHECK((event->header->flags & 1) != 0);
    const QVSweeperWave* wave = (const QVSweeperWave*)event->value;
    CHECK(wave->sampleCount == 4 && wave->sampleFormat == 1);
    /* The data is taken as demodulator samples only after the format and the number of points have
       been checked. */
    const QVSweeperDemodSample* points = (const QVSweeperDemodSample*)(const void*)wave->data;
    for (int p = 0; p < 4; ++p) {
      const double f = 1000.0 * (p + 1);
      /* The grid must match exactly, 1000 to 4000 in steps of 1000, while x may differ by 1e-18
         for rounding. */
      CHECK(points[p].grid == f);
      CHECK(fabs(points[p].x - 1e-6 * f) <= 1e-18);
      CHECK(points[p].count >= 1);
    }
    /* The event is handed back while its module still exists, before the clear. */
    CHECK_CODE(qvAPIModEventDeallocate(conn, module, event), QV_SUCCESS);
  }
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

static const CTestCase cases[] = {{"sweepCreatedByName", sweepCreatedByName}};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
