/* The scope module created by name through the C interface and run against the simulated data
 * server, which sends one scope shot on request; the module returns it unprocessed (mode 0). */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "Fixture.h"

/* A macro rather than a constant, so that the compiler can join it with the JSON text of the shot
   command. */
#define WAVE "/dev1234/scopes/0/wave"

/* Polls up to 2000 times with pauses of 10 ms, so it gives up after about 20 seconds. A failed
   call counts as not ready yet. Returns 1 on success and 0 on timeout. */
static int waitForRecords(uint64_t module, int64_t wanted) {
  for (int i = 0; i < 2000; ++i) {
    int64_t records = 0;
    if (qvAPIModGetInteger(conn, module, "records", &records) == QV_SUCCESS && records >= wanted) return 1;
    const struct timespec pause = {0, 10000000};
    nanosleep(&pause, NULL);
  }
  return 0;
}

static void scopeModuleCreatedByName(void) {
  uint64_t module = 0;
  CHECK_CODE(qvAPIModCreate(conn, &module, "scopeModule"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "mode", 0), QV_SUCCESS);
  /* Setting a value outside the range reports success but leaves the earlier 0, which the next
     call reads back. */
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "mode", 7), QV_SUCCESS);
  /* Starts at -1 so that a getter that wrote nothing would not pass as mode 0. */
  int64_t mode = -1;
  CHECK_CODE(qvAPIModGetInteger(conn, module, "mode", &mode), QV_SUCCESS);
  CHECK(mode == 0);
  CHECK_CODE(qvAPIModSubscribe(conn, module, WAVE), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
  control("{\"cmd\": \"scope_shot\", \"path\": \"" WAVE "\", \"length\": 256, \"dwords\": 64, \"sequence\": 5}");
  CHECK(waitForRecords(module, 1));

  CHECK_CODE(qvAPIModRead(conn, module, ""), QV_SUCCESS);
  QVValueType_enum type = QV_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  CHECK(selectModuleNode(module, WAVE, &type, &chunks));
  CHECK(type == QV_VALUE_TYPE_SCOPE_WAVE_EX && chunks == 1);
  QVModuleEvent* event = NULL;
  CHECK_CODE(qvAPIModGetChunk(conn, module, 0, &event), QV_SUCCESS);
  if (event != NULL) {
    CHECK(event->valueType == QV_VALUE_TYPE_SCOPE_WAVE_EX && event->count == 1);
    const QVScopeWaveEx* wave = (const QVScopeWaveEx*)event->value;
    CHECK(wave->totalSamples == 256 && wave->sampleCount == 256 && wave->sequenceNumber == 5);
    int16_t first = 0, last = 0;
    /* The data is addressed in bytes, so sample 255 starts at byte 510. Copying avoids reading
       16-bit values through a pointer of another type. */
    memcpy(&first, wave->data, 2);
    memcpy(&last, wave->data + 2 * 255, 2);
    /* The simulated server's samples: (13 i mod 65536) - 32768. */
    CHECK(first == -32768 && last == 13 * 255 - 32768);
    /* The event is handed back through the module it came from, before that module is cleared. */
    CHECK_CODE(qvAPIModEventDeallocate(conn, module, event), QV_SUCCESS);
  }
  CHECK_CODE(qvAPIModFinish(conn, module), QV_SUCCESS);
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

static const CTestCase cases[] = {{"scopeModuleCreatedByName", scopeModuleCreatedByName}};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
