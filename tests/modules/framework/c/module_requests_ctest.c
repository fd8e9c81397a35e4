/* A sweep whose own connection the simulated data server stalls, through the C interface: with a setting
 * not yet applied, qvAPIModSave and qvAPIModRead each fail with their own time-out and say what became of
 * them, and the save refused is never written; once the connection goes on, both work. */
#define _POSIX_C_SOURCE 200809L /* mkdtemp, nanosleep */

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Fixture.h"

#define DEMOD "/dev1234/demods/0/sample"
#define STALLED " Its thread waits for the data server's answer on the module's own connection, which has stalled."

static void pause20ms(void) {
  const struct timespec delay = {0, 20000000};
  nanosleep(&delay, NULL);
}

static void injectInto(const char* action, long session) {
  char command[128];
  snprintf(command, sizeof command, "{\"cmd\": \"inject\", \"action\": \"%s\", \"session\": %ld, \"ms\": 600000}",
           action, session);
  control(command);
}

/* 1 when the call failed with exactly the text. */
static int failsWith(QVResult_enum code, const char* text) {
  if (code != QV_SUCCESS && strcmp(lastError(conn), text) == 0) return 1;
  fprintf(stderr, "code 0x%X, last error '%s', expected '%s'\n", (unsigned)code, lastError(conn), text);
  return 0;
}

/* Whether an entry of the folder begins with the prefix. */
static int holds(const char* folder, const char* prefix) {
  DIR* entries = opendir(folder);
  if (entries == NULL) return 0;
  int found = 0;
  for (const struct dirent* entry = readdir(entries); entry != NULL; entry = readdir(entries))
    if (strncmp(entry->d_name, prefix, strlen(prefix)) == 0) found = 1;
  closedir(entries);
  return found;
}

static void savesAndReadsOfAStalledSweepSayWhatBecameOfThem(void) {
  char folder[] = "/tmp/vexal_module_requests_XXXXXX";
  CHECK(mkdtemp(folder) != NULL);
  uint64_t module = 0;
  CHECK_CODE(qvAPIModCreate(conn, &module, "sweep"), QV_SUCCESS);
  const long own = newestLiveSession();
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "save/directory", folder), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "start", 1000.0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "stop", 4000.0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "samplecount", 1000), QV_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(conn, module, DEMOD), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
  double progress = 0;
  for (int i = 0; i < 1500 && progress == 0; ++i) {
    pause20ms();
    CHECK_CODE(qvAPIModProgress(conn, module, &progress), QV_SUCCESS);
  }
  CHECK(progress > 0);

  injectInto("stall", own);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "samplecount", 4), QV_SUCCESS);
  CHECK(
      failsWith(qvAPIModSave(conn, module, "z"), "Timeout during save in sweep module." STALLED " Nothing was saved."));
  CHECK(failsWith(qvAPIModRead(conn, module, ""), "Timeout during read in sweep module." STALLED));
  injectInto("resume", own);

  /* The setting is applied; the sweep, of its four points now, ends; the refused save never comes. */
  int64_t count = 0;
  CHECK_CODE(qvAPIModGetInteger(conn, module, "samplecount", &count), QV_SUCCESS);
  CHECK(count == 4);
  CHECK(waitForModuleFinished(module));
  CHECK_CODE(qvAPIModSave(conn, module, "after"), QV_SUCCESS);
  CHECK_CODE(qvAPIModRead(conn, module, ""), QV_SUCCESS);
  int64_t saving = 1;
  for (int i = 0; i < 1500 && saving != 0; ++i) {
    pause20ms();
    CHECK_CODE(qvAPIModGetInteger(conn, module, "save/save", &saving), QV_SUCCESS);
  }
  CHECK(saving == 0);
  CHECK(holds(folder, "after"));
  CHECK(!holds(folder, "z"));
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

static const CTestCase cases[] = {
    {"saves_and_reads_of_a_stalled_sweep_say_what_became_of_them", savesAndReadsOfAStalledSweepSayWhatBecameOfThem},
};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
