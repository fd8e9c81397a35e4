/* A C program that returns from main (or calls exit) while a sweeper measures, without destroying its
 * handle, and while a thread of its own keeps calling the library: it ends with its own status and its
 * whole output, and the save it asked for last is written. The sweeper's thread measured on while the exit
 * destroyed objects it used, which crashed the program with its buffered output lost; a calling thread's
 * next call failed on a destroyed text, and a thread that polls held off the end of its session for poll
 * after poll. The program is this test itself, run again as a child. */
#define _XOPEN_SOURCE 700 /* mkdtemp, nanosleep, nftw */
#include <dirent.h>
#include <ftw.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "Fixture.h"

#define CHILD "--end-while-measuring"
#define ROWS 1000
#define STATUS 7

extern char** environ;

/* What the program's own thread calls, over and over, as the program ends. */
enum Caller { NO_CALLER, GET_VALUE, MODULE_PROGRESS, POLL };

/* How the program ends, what its thread does meanwhile, and how many times the program runs (a crash
 * came in about half of the runs). */
typedef struct {
  const char* name;
  enum Caller caller;
  int callsExit;
  int runs;
} Ending;

static const Ending endings[] = {
    {"return", NO_CALLER, 0, 5},
    {"getvalue-return", GET_VALUE, 0, 1},
    {"getvalue-exit", GET_VALUE, 1, 1},
    {"progress-return", MODULE_PROGRESS, 0, 1},
    {"progress-exit", MODULE_PROGRESS, 1, 1},
    {"poll-return", POLL, 0, 1},
    {"poll-exit", POLL, 1, 1},
};

typedef struct {
  QVConnection connection;
  uint64_t sweeper;
  enum Caller caller;
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int calling;
} CallingThread;

/* One call; a poll waits 10 s when told to wait, so that the end comes while it waits. */
static void callOnce(CallingThread* thread, QVEvent* event, int wait) {
  double value = 0.0;
  switch (thread->caller) {
  case GET_VALUE: (void)qvAPIGetValueD(thread->connection, "/dev1234/demods/0/rate", &value); break;
  case MODULE_PROGRESS: (void)qvAPIModProgress(thread->connection, thread->sweeper, &value); break;
  case POLL: (void)qvAPIPollDataEx(thread->connection, event, wait ? 10000 : 0); break;
  case NO_CALLER: break;
  }
}

/* Calls for ever, whatever the calls give: the program ends while it calls. */
static void* callForEver(void* argument) {
  CallingThread* thread = argument;
  QVEvent* event = qvAPIAllocateEventEx();
  callOnce(thread, event, 0);
  pthread_mutex_lock(&thread->mutex);
  thread->calling = 1;
  pthread_cond_signal(&thread->changed);
  pthread_mutex_unlock(&thread->mutex);
  for (;;) callOnce(thread, event, 1);
  return NULL;
}

static CallingThread calling = {NULL, 0, NO_CALLER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0};

/* Starts the thread and returns once it has made its first call. */
static int startCalling(QVConnection c, uint64_t sweeper, enum Caller caller) {
  calling.connection = c;
  calling.sweeper = sweeper;
  calling.caller = caller;
  pthread_t thread;
  if (pthread_create(&thread, NULL, callForEver, &calling) != 0) return 0;
  pthread_mutex_lock(&calling.mutex);
  while (!calling.calling) pthread_cond_wait(&calling.changed, &calling.mutex);
  pthread_mutex_unlock(&calling.mutex);
  return 1;
}

static int setText(QVConnection c, uint64_t module, const char* path, const char* text) {
  return qvAPIModSetByteArray(c, module, path, (const uint8_t*)text, (uint32_t)strlen(text)) == QV_SUCCESS;
}

/* The child: a sweeper that has measured its first points, a thread of the program calling the library, a
 * save asked for, ROWS rows written through a buffered stream, and a return from main or an exit with the
 * handle and the module left as they are. */
static int endWhileMeasuring(const char* port, const char* directory, const Ending* ending) {
  QVConnection c = NULL;
  uint64_t sweeper = 0;
  if (qvAPIInit(&c) != QV_SUCCESS) return 10;
  if (qvAPIConnectEx(c, "127.0.0.1", (uint16_t)atoi(port), QV_API_VERSION_6, NULL) != QV_SUCCESS) return 11;
  if (qvAPIModCreate(c, &sweeper, "sweep") != QV_SUCCESS) return 12;
  if (!setText(c, sweeper, "device", "dev1234") || !setText(c, sweeper, "gridnode", "oscs/0/freq") ||
      !setText(c, sweeper, "save/directory", directory) ||
      qvAPIModSetIntegerData(c, sweeper, "samplecount", 500) != QV_SUCCESS ||
      qvAPIModSubscribe(c, sweeper, "/dev1234/demods/0/sample") != QV_SUCCESS || qvAPIModExecute(c, sweeper) != 0)
    return 13;
  double progress = 0.0;
  while (progress == 0.0) {
    const struct timespec pause = {0, 10000000};
    nanosleep(&pause, NULL);
    if (qvAPIModProgress(c, sweeper, &progress) != QV_SUCCESS) return 14;
  }
  if (ending->caller != NO_CALLER && !startCalling(c, sweeper, ending->caller)) return 17;
  if (qvAPIModSave(c, sweeper, "ending") != QV_SUCCESS) return 15;
  char rows[64];
  snprintf(rows, sizeof rows, "%s/rows.txt", directory);
  FILE* out = fopen(rows, "w");
  if (out == NULL) return 16;
  for (int row = 0; row < ROWS; ++row) fprintf(out, "row %d\n", row);
  if (ending->callsExit) exit(STATUS);
  return STATUS;
}

static int countLines(const char* path) {
  FILE* in = fopen(path, "r");
  if (in == NULL) return -1;
  int lines = 0;
  for (int c = fgetc(in); c != EOF; c = fgetc(in)) lines += c == '\n';
  fclose(in);
  return lines;
}

/* 1 when the folder holds a file whose name is not hidden (a save's file under its final name). */
static int holdsFinishedFile(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == NULL) return 0;
  int found = 0;
  for (struct dirent* entry = readdir(dir); entry != NULL; entry = readdir(dir)) found |= entry->d_name[0] != '.';
  closedir(dir);
  return found;
}

static int removeEntry(const char* path, const struct stat* status, int kind, struct FTW* where) {
  (void)status;
  (void)kind;
  (void)where;
  return remove(path);
}

static void removeTree(const char* directory) { CHECK(nftw(directory, removeEntry, 8, FTW_DEPTH | FTW_PHYS) == 0); }

static void endWhileMeasuringAndCalling(void) {
  char port[16];
  snprintf(port, sizeof port, "%u", (unsigned)serverPort);
  for (size_t kind = 0; kind < sizeof endings / sizeof endings[0]; ++kind)
    for (int run = 0; run < endings[kind].runs; ++run) {
      char directory[] = "/tmp/qvProgramEndXXXXXX";
      CHECK(mkdtemp(directory) != NULL);
      char* arguments[] = {"/proc/self/exe", CHILD, port, directory, (char*)endings[kind].name, NULL};
      pid_t child = 0;
      CHECK(posix_spawn(&child, arguments[0], NULL, NULL, arguments, environ) == 0);
      int status = 0;
      CHECK(waitpid(child, &status, 0) == child);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != STATUS)
        fprintf(stderr, "%s, run %d: status 0x%x (signal %d)\n", endings[kind].name, run, (unsigned)status,
                WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      CHECK(WIFEXITED(status) && WEXITSTATUS(status) == STATUS);
      char path[128];
      snprintf(path, sizeof path, "%s/rows.txt", directory);
      CHECK(countLines(path) == ROWS);
      snprintf(path, sizeof path, "%s/ending_000", directory);
      CHECK(holdsFinishedFile(path));
      removeTree(directory);
    }
}

static const CTestCase cases[] = {
    {"endWhileMeasuringAndCalling", endWhileMeasuringAndCalling},
};

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], CHILD) == 0)
    for (size_t kind = 0; kind < sizeof endings / sizeof endings[0]; ++kind)
      if (strcmp(argv[4], endings[kind].name) == 0) return endWhileMeasuring(argv[2], argv[3], &endings[kind]);
  /* The clock runs, so that the sweeper measures. */
  static const char* const clocked[] = {"--knob", "stream_interval_ms=10", NULL};
  return runWithServerArguments(argc, argv, clocked, cases, sizeof cases / sizeof cases[0]);
}
