/* A C program that returns from main while a sweeper measures, without destroying its handle: it ends with
 * its own status and its whole output, and the save it asked for last is written. The sweeper's thread
 * measured on while the exit destroyed objects it used, which crashed the program with its buffered output
 * lost. The program is this test itself, run again as a child. */
#define _XOPEN_SOURCE 700 /* mkdtemp, nanosleep, nftw */
#include <dirent.h>
#include <ftw.h>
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
#define RUNS 5

extern char** environ;

static int setText(QVConnection c, uint64_t module, const char* path, const char* text) {
  return qvAPIModSetByteArray(c, module, path, (const uint8_t*)text, (uint32_t)strlen(text)) == QV_SUCCESS;
}

/* The child: a sweeper that has measured its first points, a save asked for, ROWS rows written through a
 * buffered stream, and a return from main with the handle and the module left as they are. */
static int endWhileMeasuring(const char* port, const char* directory) {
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
  if (qvAPIModSave(c, sweeper, "ending") != QV_SUCCESS) return 15;
  char rows[64];
  snprintf(rows, sizeof rows, "%s/rows.txt", directory);
  FILE* out = fopen(rows, "w");
  if (out == NULL) return 16;
  for (int row = 0; row < ROWS; ++row) fprintf(out, "row %d\n", row);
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

static void returnFromMainWhileMeasuring(void) {
  char port[16];
  snprintf(port, sizeof port, "%u", (unsigned)serverPort);
  for (int run = 0; run < RUNS; ++run) {
    char directory[] = "/tmp/qvProgramEndXXXXXX";
    CHECK(mkdtemp(directory) != NULL);
    char* arguments[] = {"/proc/self/exe", CHILD, port, directory, NULL};
    pid_t child = 0;
    CHECK(posix_spawn(&child, arguments[0], NULL, NULL, arguments, environ) == 0);
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != STATUS)
      fprintf(stderr, "run %d: status 0x%x (signal %d)\n", run, (unsigned)status,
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
    {"returnFromMainWhileMeasuring", returnFromMainWhileMeasuring},
};

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], CHILD) == 0) return endWhileMeasuring(argv[2], argv[3]);
  /* The clock runs, so that the sweeper measures. */
  static const char* const clocked[] = {"--knob", "stream_interval_ms=10", NULL};
  return runWithServerArguments(argc, argv, clocked, cases, sizeof cases / sizeof cases[0]);
}
