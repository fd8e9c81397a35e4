/* The AWG module created by name through the C interface: a source string compiled for the
 * simulated instrument's one AWG core and uploaded, with the status text and the checksum. */
#define _POSIX_C_SOURCE 200809L /* nanosleep, mkdtemp */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Fixture.h"

static void pause20ms(void) {
  const struct timespec delay = {0, 20000000};
  nanosleep(&delay, NULL);
}

/* An AWG module of dev1234 working in a fresh folder (directory: a mkdtemp template), executed. */
static uint64_t startModule(char* directory) {
  CHECK(mkdtemp(directory) != NULL);
  uint64_t module = 0;
  CHECK_CODE(qvAPIModCreate(conn, &module, "awgModule"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "directory", directory), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
  return module;
}

/* The value of the status parameter once it is one of the two final values (or the last read after 30 s). */
static int64_t waitForStatus(uint64_t module, const char* path, int64_t final1, int64_t final2) {
  int64_t status = -1;
  for (int i = 0; i < 1500 && status != final1 && status != final2; ++i) {
    pause20ms();
    CHECK_CODE(qvAPIModGetInteger(conn, module, path, &status), QV_SUCCESS);
  }
  return status;
}

static void endModule(uint64_t module, const char* directory) {
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
  char removal[128];
  snprintf(removal, sizeof removal, "rm -rf %s", directory);
  CHECK(system(removal) == 0);
}

static void compileAndUpload(void) {
  char directory[] = "/tmp/vexal_awg_c_XXXXXX";
  const uint64_t module = startModule(directory);
  CHECK_CODE(qvAPIModSetString(conn, module, "compiler/sourcestring", "wave w = ones(64);\nplayWave(1, w);\n"),
             QV_SUCCESS);
  CHECK(waitForStatus(module, "elf/status", 0, 1) == 0);
  char text[1024] = "";
  uint32_t length = 0;
  CHECK_CODE(qvAPIModGetString(conn, module, "compiler/statusstring", text, &length, sizeof text), QV_SUCCESS);
  CHECK(strcmp(text, "Compilation started\nDetected 1 devices with a total of 1 AWG cores.\nCompiling source string\n"
                     "Compilation successful\nUploading ELF file to device dev1234\nFile successfully uploaded") == 0);
  int64_t checksum = 0;
  double progress = 0;
  CHECK_CODE(qvAPIModGetInteger(conn, module, "elf/checksum", &checksum), QV_SUCCESS);
  CHECK_CODE(qvAPIModGetDouble(conn, module, "progress", &progress), QV_SUCCESS);
  CHECK(checksum > 0 && checksum <= 0xFFFF && progress == 1.0);
  /* The image arrived whole: the server's node holds words. */
  CHECK(strstr(serverValue("/dev1234/awgs/0/elf/data"), "\"vector\": []") == NULL);
  endModule(module, directory);
}

/* A source holding a byte that is no UTF-8 (Latin-1 text): the status quotes it escaped. */
static void latin1SourceInTheStatus(void) {
  char directory[] = "/tmp/vexal_awg_c_XXXXXX";
  const uint64_t module = startModule(directory);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "compiler/upload", 0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "compiler/sourcestring", "info(\"caf\xe9\");\n"), QV_SUCCESS);
  CHECK(waitForStatus(module, "compiler/status", 1, 2) == 2);
  char text[1024] = "";
  uint32_t length = 0;
  CHECK_CODE(qvAPIModGetString(conn, module, "compiler/statusstring", text, &length, sizeof text), QV_SUCCESS);
  CHECK(strstr(text, "\nInfo (line: 1): caf\\xe9\n") != NULL);
  endModule(module, directory);
}

static const CTestCase cases[] = {{"compileAndUpload", compileAndUpload},
                                  {"latin1SourceInTheStatus", latin1SourceInTheStatus}};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
