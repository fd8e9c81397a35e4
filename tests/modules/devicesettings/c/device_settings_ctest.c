/* The device settings module created by name through the C interface: a device's settings saved to
 * a file and loaded back into the device. */
#define _POSIX_C_SOURCE 200809L /* mkdtemp */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Fixture.h"

/* Runs one command to its end; the error text is read only after the module has finished, so a
   failure during the run shows up too. */
static void runCommand(uint64_t module, const char* command) {
  CHECK_CODE(qvAPIModSetString(conn, module, "command", command), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
  CHECK(waitForModuleFinished(module));
  /* Starts non-empty so that the comparison with "" passes only if the call really wrote an empty
     text. */
  char text[256] = "unread";
  uint32_t length = 0;
  CHECK_CODE(qvAPIModGetString(conn, module, "errortext", text, &length, sizeof text), QV_SUCCESS);
  CHECK(strcmp(text, "") == 0);
}

static void saveAndLoad(void) {
  /* A writable array, because mkdtemp replaces the X's in place. */
  char folder[] = "/tmp/vexal_settings_XXXXXX";
  CHECK(mkdtemp(folder) != NULL);
  uint64_t module = 0;
  CHECK_CODE(qvAPIModCreate(conn, &module, "deviceSettings"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "path", folder), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "filename", "c_settings"), QV_SUCCESS);
  runCommand(module, "save");
  /* Changes the value after the save, so that reading 0.01 again below can only come from the load
     and not from an untouched node. */
  control("{\"cmd\": \"set\", \"path\": \"/dev1234/demods/1/timeconstant\", \"value\": 0.5}");
  runCommand(module, "load");
  CHECK(strcmp(serverValue("/dev1234/demods/1/timeconstant"), "0.01") == 0);
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
  char file[128];
  snprintf(file, sizeof file, "%s/c_settings.xml", folder);
  /* The file goes first: remove fails on a directory that still has entries. */
  CHECK(remove(file) == 0);
  CHECK(remove(folder) == 0);
}

static const CTestCase cases[] = {{"saveAndLoad", saveAndLoad}};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
