/* The multi-device sync module created by name through the C interface: two BRALO devices of the
 * simulated data server synchronised up to monitoring, then released by a stop. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "Fixture.h"

static void pause50ms(void) {
  const struct timespec delay = {0, 50000000};
  nanosleep(&delay, NULL);
}

/* 1 when the module's "status" reads the value within 30 s. */
static int statusBecomes(uint64_t module, int64_t wanted) {
  int64_t status = wanted + 1;
  for (int i = 0; i < 600 && status != wanted; ++i) {
    pause50ms();
    CHECK_CODE(qvAPIModGetInteger(conn, module, "status", &status), QV_SUCCESS);
  }
  return status == wanted;
}

/* 1 when the server's value of the node reads the JSON text within 30 s: the module reports its new
 * status before the writes that follow it reach the server. */
static int serverValueBecomes(const char* path, const char* wanted) {
  for (int i = 0; i < 600; ++i) {
    if (strcmp(serverValue(path), wanted) == 0) return 1;
    pause50ms();
  }
  return 0;
}

static void synchroniseAndStop(void) {
  uint64_t module = 0;
  CHECK_CODE(qvAPIModCreate(conn, &module, "multiDeviceSyncModule"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "group", 1), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "devices", "dev1234,dev5678"), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "start", 1), QV_SUCCESS);
  CHECK(statusBecomes(module, 2));
  char message[256] = "";
  uint32_t length = 0;
  CHECK_CODE(qvAPIModGetString(conn, module, "message", message, &length, sizeof message), QV_SUCCESS);
  CHECK(strcmp(message, "Synchronization done. Monitoring...") == 0);
  CHECK(strcmp(serverValue("/QV/MDS/GROUPS/1/STATUS"), "2") == 0);
  CHECK(strcmp(serverValue("/QV/MDS/GROUPS/1/DEVICES"), "\"dev1234,dev5678\"") == 0);
  CHECK(strcmp(serverValue("/dev5678/raw/mds/start"), "9") == 0);

  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "start", 0), QV_SUCCESS);
  CHECK(statusBecomes(module, 0));
  CHECK(serverValueBecomes("/dev5678/raw/mds/start", "0"));
  CHECK(serverValueBecomes("/QV/MDS/GROUPS/1/LOCKED", "0"));
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

static const CTestCase cases[] = {{"synchroniseAndStop", synchroniseAndStop}};

int main(int argc, char** argv) {
  static const char* const arguments[] = {"--devices", "dev1234,dev5678", NULL};
  return runWithServerArguments(argc, argv, arguments, cases, sizeof cases / sizeof cases[0]);
}
