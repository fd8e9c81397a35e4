/* The quantum analyzer module created by name through the C interface: the history of a streamed
 * result path read as vector data. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <string.h>
#include <time.h>

#include "Fixture.h"

/* Has the server stream a result node, records it through a module created by name, and checks
   that the module hands it back as vector data; the node is added first, so that the subscription
   finds it. */
static void recordResults(void) {
  control("{\"cmd\": \"add\", \"path\": \"/dev1234/qas/0/result/data/0/wave\", \"kind\": \"stream\", "
          "\"stream\": \"qaresult\"}");
  uint64_t module = 0;
  CHECK_CODE(qvAPIModCreate(conn, &module, "quantumAnalyzerModule"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(conn, module, "/dev1234/qas/0/result/data/0/wave"), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
  /* 300 ms of real time for data to arrive before the recording is finished. */
  const struct timespec pause = {0, 300000000};
  nanosleep(&pause, NULL);
  CHECK_CODE(qvAPIModFinish(conn, module), QV_SUCCESS);
  CHECK_CODE(qvAPIModRead(conn, module, ""), QV_SUCCESS);
  QVValueType_enum type = QV_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  CHECK(selectModuleNode(module, "/dev1234/qas/0/result/data/0/wave", &type, &chunks));
  /* At least two chunks show that the read returns a history and not just the latest value. */
  CHECK(type == QV_VALUE_TYPE_VECTOR_DATA && chunks >= 2);
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

static const CTestCase cases[] = {{"recordResults", recordResults}};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
