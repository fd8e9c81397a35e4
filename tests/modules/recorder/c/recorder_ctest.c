/* The recorder created by name through the C interface ("trigger": the client name is "C") and run
 * against the simulated data server, whose demodulator streams a 10 Hz tone: x rises through 0 every
 * 100 ms, and each rising crossing becomes one frame. */
#include <stdio.h>
#include <string.h>

#include "Fixture.h"

#define DEMOD "/dev1234/demods/0/sample"

static void recorderCreatedByName(void) {
  uint64_t module = 0;
  control("{\"cmd\": \"knob\", \"name\": \"tone\", \"value\": [10.0, 1.0]}");
  CHECK_CODE(qvAPIModCreate(conn, &module, "record"), QV_WARNING_NOTFOUND);
  CHECK_CODE(qvAPIModCreate(conn, &module, "trigger"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "trigger/device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "trigger/buffersize", 0.3), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "trigger/0/triggernode", DEMOD ".x"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "trigger/0/holdoff/time", 0.05), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "trigger/0/count", 2), QV_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(conn, module, DEMOD), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
  CHECK(waitForModuleFinished(module));
  double progress = 0;
  CHECK_CODE(qvAPIModProgress(conn, module, &progress), QV_SUCCESS);
  CHECK(progress == 1.0);

  CHECK_CODE(qvAPIModRead(conn, module, ""), QV_SUCCESS);
  QVValueType_enum type = QV_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  CHECK(selectModuleNode(module, DEMOD, &type, &chunks));
  CHECK(type == QV_VALUE_TYPE_DEMOD_SAMPLE && chunks == 2);
  QVModuleEvent* event = NULL;
  CHECK_CODE(qvAPIModGetChunk(conn, module, 1, &event), QV_SUCCESS);
  if (event != NULL) {
    /* 10 ms at 1 kSa/s (the server's default rate) and one sample beyond each end. */
    CHECK(event->valueType == QV_VALUE_TYPE_DEMOD_SAMPLE && event->count >= 10 && event->count <= 13);
    CHECK(event->header != NULL && event->header->triggerNumber == 1 && (event->header->flags & 1) == 1);
    CHECK_CODE(qvAPIModEventDeallocate(conn, module, event), QV_SUCCESS);
  }
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

static const CTestCase cases[] = {{"recorderCreatedByName", recorderCreatedByName}};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
