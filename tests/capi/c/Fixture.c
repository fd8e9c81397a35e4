/* One simulated data server per test program and a connected handle per case. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include "Fixture.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Starts one simulated server per program, gives each case a fresh handle connected to it, and
   wraps the server's control commands for the cases. The port is stored before runCases starts,
   because connectHandle reads it ahead of each case. Cases and helpers share the one handle in
   conn. */
uint16_t serverPort;
QVConnection conn;

const char* lastError(QVConnection connection) {
  static char text[4096];
  if (qvAPIGetLastError(connection, text, sizeof text) != QV_SUCCESS) text[0] = '\0';
  return text;
}

void control(const char* command) {
  static char answer[1 << 16];
  if (!simCommand(command, answer, sizeof answer)) {
    fprintf(stderr, "control command failed: %s -> %s\n", command, answer);
    /* The negated literal is always false, so this records a failure with readable text. */
    CHECK(!"control command");
  }
}

const char* serverValue(const char* path) {
  static char command[512];
  static char answer[1 << 20];
  static char value[1 << 20];
  snprintf(command, sizeof command, "{\"cmd\": \"get\", \"path\": \"%s\"}", path);
  if (!simCommand(command, answer, sizeof answer) || simValue(answer, value, sizeof value) == NULL) return "";
  return value;
}

int serverSaw(int count, const char* filterMembers) {
  char command[512];
  char answer[4096];
  /* The filter is pasted in after a comma, so it must hold at least one complete JSON member. */
  snprintf(command, sizeof command, "{\"cmd\": \"wait_requests\", \"count\": %d, \"timeout_ms\": 2000, %s}", count,
           filterMembers);
  return simCommand(command, answer, sizeof answer) && strstr(answer, "\"matched\": true") != NULL;
}

const char* serverRequests(const char* filterMembers) {
  static char command[512];
  static char answer[1 << 20];
  snprintf(command, sizeof command, "{\"cmd\": \"requests\", %s}", filterMembers);
  if (!simCommand(command, answer, sizeof answer)) return "";
  return answer;
}

long newestLiveSession(void) {
  static char answer[65536];
  CHECK(simCommand("{\"cmd\": \"sessions\"}", answer, sizeof answer) == 1);
  long newest = 0;
  /* The answer is searched as text, not parsed: ids 3, 12 and 7 give 12, and no id gives 0. */
  for (const char* at = strstr(answer, "\"id\": "); at != NULL; at = strstr(at + 1, "\"id\": ")) {
    const long id = strtol(at + strlen("\"id\": "), NULL, 10);
    if (id > newest) newest = id;
  }
  return newest;
}

int waitForModuleFinished(uint64_t module) {
  const struct timespec pause = {0, 20000000};
  int64_t finished = 0;
  /* 1500 rounds with pauses of 20 ms make the limit of 30 s; the loop ends early once the flag is
     set. */
  for (int i = 0; i < 1500 && !finished; ++i) {
    CHECK_CODE(qvAPIModFinished(conn, module, &finished), QV_SUCCESS);
    if (!finished) nanosleep(&pause, NULL);
  }
  return finished == 1;
}

int selectModuleNode(uint64_t module, const char* wanted, QVValueType_enum* type, uint64_t* chunks) {
  char path[256];
  /* The search only moves forward, so a miss uses up the remaining nodes. */
  while (qvAPIModNextNode(conn, module, path, sizeof path, type, chunks) == QV_SUCCESS) {
    if (strcmp(path, wanted) == 0) return 1;
  }
  return 0;
}

static void connectHandle(void) {
  conn = NULL;
  CHECK_CODE(qvAPIInit(&conn), QV_SUCCESS);
  CHECK_CODE(qvAPIConnectEx(conn, "127.0.0.1", serverPort, QV_API_VERSION_6, "qvAPI_Core"), QV_SUCCESS);
  /* Drops the requests logged while connecting, so a case counts only its own. */
  control("{\"cmd\": \"clear_requests\"}");
}

static void destroyHandle(void) {
  /* A case may destroy the handle itself if it then sets conn to NULL. */
  if (conn != NULL) CHECK_CODE(qvAPIDestroy(conn), QV_SUCCESS);
  conn = NULL;
}

int runWithServer(int argc, char** argv, const CTestCase* cases, size_t count) {
  return runWithServerArguments(argc, argv, NULL, cases, count);
}

int runWithServerArguments(int argc, char** argv, const char* const* serverArguments, const CTestCase* cases,
                           size_t count) {
  serverPort = simStart(serverArguments);
  if (serverPort == 0) {
    fprintf(stderr, "cannot start the simulated data server\n");
    return 1;
  }
  int result = runCases(argc, argv, cases, count, connectHandle, destroyHandle);
  simStop();
  return result;
}

double getD(const char* path) {
  double value = NAN;
  CHECK_CODE(qvAPIGetValueD(conn, path, &value), QV_SUCCESS);
  return value;
}

int64_t getI(const char* path) {
  int64_t value = -1;
  CHECK_CODE(qvAPIGetValueI(conn, path, &value), QV_SUCCESS);
  return value;
}
