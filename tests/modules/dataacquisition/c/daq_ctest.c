/* The data acquisition module created by name through the C interface and run continuously against
 * the simulated data server's 1 kSa/s demodulator stream: one grid of 2 rows of 20 columns. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "Fixture.h"

/* Runs one continuous acquisition through the C interface: set the server's rate, create and
   configure the module, subscribe, execute, wait, then read the grid back as an event and free it.
   The same path serves to subscribe the signal and to find its node in the result. */
#define SIGNAL "/dev1234/demods/0/sample.r"

static void dataAcquisitionCreatedByName(void) {
  uint64_t module = 0;
  control("{\"cmd\": \"set\", \"path\": \"/dev1234/demods/0/rate\", \"value\": 1000.0}");
  CHECK_CODE(qvAPIModCreate(conn, &module, "dataAcquisitionModule"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "type", 0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "grid/cols", 20), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "grid/rows", 2), QV_SUCCESS);
  /* 0.02 s over 20 columns gives 1 ms each, one sample at 1 kSa/s. */
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "duration", 0.02), QV_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(conn, module, SIGNAL), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
  CHECK(waitForModuleFinished(module));
  double progress = 0;
  CHECK_CODE(qvAPIModProgress(conn, module, &progress), QV_SUCCESS);
  CHECK(progress == 1.0);

  /* Reading comes first: the node selection and the chunk below work on what it fetched. */
  CHECK_CODE(qvAPIModRead(conn, module, ""), QV_SUCCESS);
  QVValueType_enum type = QV_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  CHECK(selectModuleNode(module, SIGNAL, &type, &chunks));
  CHECK(type == QV_VALUE_TYPE_DOUBLE_DATA_TS && chunks == 1);
  /* Stays null if the chunk cannot be had, and the block below is then skipped. */
  QVModuleEvent* event = NULL;
  CHECK_CODE(qvAPIModGetChunk(conn, module, 0, &event), QV_SUCCESS);
  if (event != NULL) {
    /* 2 rows of 20 columns make 40 values. */
    CHECK(event->valueType == QV_VALUE_TYPE_DOUBLE_DATA_TS && event->count == 40);
    CHECK(event->header->gridRows == 2 && event->header->gridCols == 20);
    CHECK((event->header->flags & 1) == 1);
    /* The cast is right only for the value type checked above. */
    const QVDoubleDataTS* points = (const QVDoubleDataTS*)event->value;
    /* One column per sample: 60000 ticks of the 60 MHz clock apart, and every cell filled. */
    for (uint32_t i = 1; i < 20; ++i) CHECK(points[i].timeStamp - points[i - 1].timeStamp == 60000);
    for (uint32_t i = 0; i < 40; ++i) CHECK(!isnan(points[i].value));
    /* The caller has to give the event back, before the module is cleared. */
    CHECK_CODE(qvAPIModEventDeallocate(conn, module, event), QV_SUCCESS);
  }
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

static const CTestCase cases[] = {{"dataAcquisitionCreatedByName", dataAcquisitionCreatedByName}};

/* The count follows the table, so a new case needs only its entry there. */
int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
