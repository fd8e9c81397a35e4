/* The impedance module created by name through the C interface and run against the simulated data
 * server: the device's family sets the sweep range, a user compensation is saved inside the settings
 * folder whatever the file name says, and a transfer of an incomplete compensation uploads nothing. */
#define _POSIX_C_SOURCE 200809L /* nanosleep, mkdtemp */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "Fixture.h"

#define DEVICE "dev8"

static void pause20ms(void) {
  const struct timespec delay = {0, 20000000};
  nanosleep(&delay, NULL);
}

/* Waits until an integer parameter has the value; 1 when it did within about 30 s. */
static int awaitInteger(uint64_t module, const char* path, int64_t wanted) {
  for (int i = 0; i < 1500; ++i) {
    int64_t value = -1;
    CHECK_CODE(qvAPIModGetInteger(conn, module, path, &value), QV_SUCCESS);
    if (value == wanted) return 1;
    pause20ms();
  }
  return 0;
}

static const char* message(uint64_t module) {
  static char text[1024];
  uint32_t length = 0;
  if (qvAPIModGetString(conn, module, "message", text, &length, sizeof text) != QV_SUCCESS) text[0] = '\0';
  return text;
}

static void impedanceCreatedByName(void) {
  char folder[] = "/tmp/vexal_impedance_c_XXXXXX";
  CHECK(mkdtemp(folder) != NULL);
  /* The user compensation the instrument holds: the bytes of "{}". */
  control("{\"cmd\": \"set\", \"path\": \"/" DEVICE "/system/impedance/calib/user/data\", "
          "\"value\": {\"elementType\": 0, \"vector\": [123, 125]}}");
  control("{\"cmd\": \"set\", \"path\": \"/" DEVICE "/system/impedance/calib/user/valid\", \"value\": 1}");

  uint64_t module = 0;
  CHECK_CODE(qvAPIModCreate(conn, &module, "impedanceModule"), QV_SUCCESS);
  int64_t count = 0;
  CHECK_CODE(qvAPIModGetInteger(conn, module, "freq/samplecount", &count), QV_SUCCESS);
  CHECK(count == 201);
  CHECK_CODE(qvAPIModSetString(conn, module, "device", DEVICE), QV_SUCCESS);
  double start = 0;
  CHECK_CODE(qvAPIModGetDouble(conn, module, "freq/start", &start), QV_SUCCESS);
  CHECK(start == 80.0); /* a CIMRA instrument */
  CHECK_CODE(qvAPIModSetString(conn, module, "path", folder), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "filename", "../c"), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);

  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "save", 1), QV_SUCCESS);
  CHECK(awaitInteger(module, "save", 0));
  CHECK(strcmp(message(module), "Successfully saved user compensation as 'c.cal'.") == 0);
  char file[128];
  snprintf(file, sizeof file, "%s/c.cal", folder);
  FILE* saved = fopen(file, "rb");
  CHECK(saved != NULL);
  if (saved != NULL) {
    char bytes[8] = {0};
    CHECK(fread(bytes, 1, sizeof bytes, saved) == 2 && memcmp(bytes, "{}", 2) == 0);
    fclose(saved);
    unlink(file);
  }
  rmdir(folder);

  /* No step measured: the transfer is refused and uploads nothing. */
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "mode", 1), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "todevice", 1), QV_SUCCESS);
  CHECK(awaitInteger(module, "todevice", 0));
  CHECK(strcmp(serverValue("/" DEVICE "/raw/impedance/calib/user/binarydata"),
               "{\"elementType\": 0, \"vector\": []}") == 0);
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

static const CTestCase cases[] = {{"impedanceCreatedByName", impedanceCreatedByName}};

int main(int argc, char** argv) {
  static const char* const server[] = {"--devices", DEVICE, "--device-type", DEVICE "=CIMRALI", NULL};
  return runWithServerArguments(argc, argv, server, cases, sizeof cases / sizeof cases[0]);
}
