/* Every module kind created through the C interface, whose own connection the simulated data server
 * closes: a call names the loss, qvAPIModFinished then reports 1, and qvAPIModExecute starts the module
 * again on a new connection, where it works to a right result, twice. A failure stays with its module
 * whatever the handle's session does meanwhile, and a module that works keeps working. */
#define _POSIX_C_SOURCE 200809L /* nanosleep, mkdtemp */

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Fixture.h"

/* The paths are macros and not constants so that a signal can be joined to them at compile time:
   DEMOD ".r" is one literal. */
#define DEMOD "/dev1234/demods/0/sample"
#define SCOPE "/dev1234/scopes/0/wave"
#define QA_RESULT "/dev1234/qas/0/result/data/1/wave"

/* What a run of a module's work comes to. */
enum { FAILED = 0, DONE = 1, WRONG = -1 };

/* Leaves the calling function with FAILED at the first call that does not succeed, so it fits only
   functions that return an outcome. No further call is made on the handle, and its last error
   still tells of the failed call. */
#define TRY(call)                                                                                                      \
  do {                                                                                                                 \
    if ((call) != QV_SUCCESS) return FAILED;                                                                           \
  } while (0)

/* Filled by the test that runs every kind. The setups of deviceSettings, awgModule and
   impedanceModule read it, so they need that test's mkdtemp before them. */
static char folder[64];
/* Counted up by the AWG and precompensation runs, so that each run asks for something no earlier
   run produced. */
static int serial;

/* The step of the polling loops: 1500 rounds of 20 ms make the 30 s they allow, besides the time
   of the calls. */
static void pause20ms(void) {
  const struct timespec delay = {0, 20000000};
  nanosleep(&delay, NULL);
}

/* Waits about 30 s at most for an integer parameter to hold the value. */
static int awaitInteger(uint64_t module, const char* path, int64_t wanted) {
  for (int i = 0; i < 1500; ++i) {
    /* Starts off the wanted value, so only a value that the call wrote can end the wait. */
    int64_t value = wanted + 1;
    TRY(qvAPIModGetInteger(conn, module, path, &value));
    if (value == wanted) return DONE;
    pause20ms();
  }
  /* A wait that runs out is WRONG, not FAILED: every call succeeded, but the module did not get
     there. Callers tell a lost connection from a wrong result by this. */
  return WRONG;
}

/* Polls until the module reports its end. A failure of the module's thread surfaces through the
   polled call and comes back as FAILED. */
static int awaitFinished(uint64_t module) {
  for (int i = 0; i < 1500; ++i) {
    int64_t finished = 0;
    TRY(qvAPIModFinished(conn, module, &finished));
    if (finished) return DONE;
    pause20ms();
  }
  return WRONG;
}

/* Executes, waits for the end of the measurement and reads: DONE when the node of the path is read with
 * the value type. */
static int finishedRunReads(uint64_t module, const char* path, QVValueType_enum wantedType) {
  TRY(qvAPIModExecute(conn, module));
  const int finished = awaitFinished(module);
  /* Hands on FAILED and WRONG alike; reading makes sense only after a finished measurement. */
  if (finished != DONE) return finished;
  TRY(qvAPIModRead(conn, module, ""));
  QVValueType_enum type = QV_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  /* The node must be in the result, have the expected type and hold at least one chunk: an empty
     node counts as WRONG. */
  return selectModuleNode(module, path, &type, &chunks) && type == wantedType && chunks >= 1 ? DONE : WRONG;
}

/* Sets a request parameter to 1 and waits until the module has served it. */
static int request(uint64_t module, const char* name) {
  /* The module puts the parameter back to 0 once it has done the work, so the fall from 1 to 0 is
     the answer. */
  TRY(qvAPIModSetIntegerData(conn, module, name, 1));
  return awaitInteger(module, name, 0);
}

/* Reads until the node of the path comes with a chunk of the value type. */
static int awaitRead(uint64_t module, const char* path, QVValueType_enum wantedType) {
  for (int i = 0; i < 1500; ++i) {
    TRY(qvAPIModRead(conn, module, ""));
    QVValueType_enum type = QV_VALUE_TYPE_NONE;
    uint64_t chunks = 0;
    /* A read without the node, or with an empty one, is no failure: the data may not have arrived
       yet, and the next round reads again. */
    if (selectModuleNode(module, path, &type, &chunks) && type == wantedType && chunks >= 1) return DONE;
    pause20ms();
  }
  return WRONG;
}

/* Setups run once, on a connection still open, so each of their calls must succeed. Runs, in
   contrast, may meet the loss and report it as an outcome. Four points keep the sweep short. */
static void sweepSetup(uint64_t module) {
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "start", 1000.0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "stop", 4000.0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "samplecount", 4), QV_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(conn, module, DEMOD), QV_SUCCESS);
}

static int sweepRun(uint64_t module) { return finishedRunReads(module, DEMOD, QV_VALUE_TYPE_SWEEPER_WAVE); }

static void zoomSetup(uint64_t module) {
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "bit", 6), QV_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(conn, module, DEMOD), QV_SUCCESS);
}

static int zoomRun(uint64_t module) { return finishedRunReads(module, DEMOD, QV_VALUE_TYPE_SPECTRUM_WAVE); }

static void recorderSetup(uint64_t module) {
  CHECK_CODE(qvAPIModSetString(conn, module, "trigger/device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "trigger/buffersize", 0.3), QV_SUCCESS);
  /* The trigger watches one signal of the node, the joined path ending in ".x", while the
     subscription below records the whole sample. */
  CHECK_CODE(qvAPIModSetString(conn, module, "trigger/0/triggernode", DEMOD ".x"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "trigger/0/holdoff/time", 0.05), QV_SUCCESS);
  /* A bounded number of triggers lets the recording finish by itself, which finishedRunReads waits
     for. */
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "trigger/0/count", 2), QV_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(conn, module, DEMOD), QV_SUCCESS);
}

static int recorderRun(uint64_t module) { return finishedRunReads(module, DEMOD, QV_VALUE_TYPE_DEMOD_SAMPLE); }

static void acquisitionSetup(uint64_t module) {
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "type", 0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "grid/cols", 20), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "grid/rows", 2), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetDoubleData(conn, module, "duration", 0.02), QV_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(conn, module, DEMOD ".r"), QV_SUCCESS);
}

/* The result is looked up under the path with its signal, just as it was subscribed. */
static int acquisitionRun(uint64_t module) {
  return finishedRunReads(module, DEMOD ".r", QV_VALUE_TYPE_DOUBLE_DATA_TS);
}

static void pidSetup(uint64_t module) {
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "auto", 0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
}

static int pidRun(uint64_t module) {
  TRY(qvAPIModExecute(conn, module));
  /* A marker that the calculation must replace. It is set anew in each run, so the gain an earlier
     run worked out cannot pass for this one's. */
  TRY(qvAPIModSetDoubleData(conn, module, "pid/p", 1.0));
  const int served = request(module, "calculate");
  if (served != DONE) return served;
  double p = 0;
  TRY(qvAPIModGetDouble(conn, module, "pid/p", &p));
  /* Any positive gain other than the marker counts: the test asks whether a design was made, not
     which. */
  return p > 0 && p != 1.0 ? DONE : WRONG;
}

/* Needs no settings, but the table's setup is called without a check for NULL, so the function has
   to exist. */
static void pllSetup(uint64_t module) { (void)module; }

/* The verdict on the design is read only after calculate has fallen back to 0, when the result
   belongs to this request. */
static int pllRun(uint64_t module) {
  TRY(qvAPIModExecute(conn, module));
  const int served = request(module, "calculate");
  if (served != DONE) return served;
  int64_t stable = 0;
  TRY(qvAPIModGetInteger(conn, module, "stable", &stable));
  return stable == 1 ? DONE : WRONG;
}

static void settingsSetup(uint64_t module) {
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "path", folder), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "filename", "settings"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "command", "save"), QV_SUCCESS);
}

/* The command is carried out by the execute; its end alone does not show success, so the error
   text is looked at too. */
static int settingsRun(uint64_t module) {
  TRY(qvAPIModExecute(conn, module));
  const int finished = awaitFinished(module);
  if (finished != DONE) return finished;
  /* Starts with a text, so that a buffer the call left untouched is not taken for an empty error
     text. */
  char text[256] = "unread";
  uint32_t length = 0;
  TRY(qvAPIModGetString(conn, module, "errortext", text, &length, sizeof text));
  return strcmp(text, "") == 0 ? DONE : WRONG;
}

static void awgSetup(uint64_t module) {
  CHECK_CODE(qvAPIModSetString(conn, module, "directory", folder), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
}

static int awgRun(uint64_t module) {
  TRY(qvAPIModExecute(conn, module));
  char source[128];
  /* The wave grows by 64 samples with each serial (64, 128, ...), so each run compiles a program
     that differs from the last. */
  snprintf(source, sizeof source, "wave w = ones(%d);\nplayWave(1, w);\n", 64 * ++serial);
  TRY(qvAPIModSetString(conn, module, "compiler/sourcestring", source));
  static const char uploaded[] = "File successfully uploaded";
  for (int i = 0; i < 1500; ++i) {
    char text[1024] = "";
    uint32_t length = 0;
    int64_t status = -1;
    TRY(qvAPIModGetString(conn, module, "compiler/statusstring", text, &length, sizeof text));
    TRY(qvAPIModGetInteger(conn, module, "elf/status", &status));
    const size_t size = strlen(text);
    /* The message may follow other text, so only its end is compared. The size is checked first,
       because otherwise the pointer could lie before the start of a shorter text. sizeof counts
       the terminator, hence the minus one. */
    if (status == 0 && size >= sizeof uploaded - 1 && strcmp(text + size - (sizeof uploaded - 1), uploaded) == 0)
      return DONE;
    pause20ms();
  }
  return WRONG;
}

static void precompSetup(uint64_t module) {
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
}

/* Changes the device's clock on the server and waits until the module shows it: this works only if
   the module's connection carries the change. */
static int precompRun(uint64_t module) {
  TRY(qvAPIModExecute(conn, module));
  /* A whole number that a double holds exactly and "%.1f" prints in full, such as 1000000005.0, so
     the comparison by == below is sound. */
  const double clock = 1e9 + ++serial;
  char command[256];
  snprintf(command, sizeof command,
           "{\"cmd\": \"set\", \"path\": \"/dev1234/system/clocks/sampleclock/freq\", \"value\": %.1f}", clock);
  control(command);
  for (int i = 0; i < 1500; ++i) {
    double followed = 0;
    TRY(qvAPIModGetDouble(conn, module, "samplingfreq", &followed));
    if (followed == clock) return DONE;
    pause20ms();
  }
  return WRONG;
}

static void impedanceSetup(uint64_t module) {
  /* The calibration data and its valid flag are put on the server directly, before the module is
     pointed to the device, so that there is a user compensation to save. */
  control("{\"cmd\": \"set\", \"path\": \"/dev8/system/impedance/calib/user/data\", "
          "\"value\": {\"elementType\": 0, \"vector\": [123, 125]}}");
  control("{\"cmd\": \"set\", \"path\": \"/dev8/system/impedance/calib/user/valid\", \"value\": 1}");
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev8"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "path", folder), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "filename", "user"), QV_SUCCESS);
}

static int impedanceRun(uint64_t module) {
  TRY(qvAPIModExecute(conn, module));
  const int served = request(module, "save");
  if (served != DONE) return served;
  char text[1024] = "";
  uint32_t length = 0;
  TRY(qvAPIModGetString(conn, module, "message", text, &length, sizeof text));
  /* The file name in the message comes from the "filename" of the setup. The whole text must
     match, so any other message counts as WRONG. */
  return strcmp(text, "Successfully saved user compensation as 'user.cal'.") == 0 ? DONE : WRONG;
}

static void scopeSetup(uint64_t module) {
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "mode", 0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(conn, module, SCOPE), QV_SUCCESS);
}

static int scopeRun(uint64_t module) {
  TRY(qvAPIModExecute(conn, module));
  TRY(qvAPIModRead(conn, module, "")); /* takes what earlier runs recorded */
  /* The shot is ordered after the module runs and after the read above emptied it, so the wave
     that awaitRead finds is this run's. */
  control("{\"cmd\": \"scope_shot\", \"path\": \"" SCOPE "\", \"length\": 256, \"dwords\": 64}");
  return awaitRead(module, SCOPE, QV_VALUE_TYPE_SCOPE_WAVE_EX);
}

static void syncSetup(uint64_t module) {
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "group", 1), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "devices", "dev1234,dev5678"), QV_SUCCESS);
}

/* Goes through a full cycle: start is set, the status reaches 2, start is withdrawn and the status
   returns to 0. The next run then begins from the same state and cannot mistake an old status for
   its own. */
static int syncRun(uint64_t module) {
  TRY(qvAPIModExecute(conn, module));
  TRY(qvAPIModSetIntegerData(conn, module, "start", 1));
  const int synchronised = awaitInteger(module, "status", 2);
  if (synchronised != DONE) return synchronised;
  TRY(qvAPIModSetIntegerData(conn, module, "start", 0));
  return awaitInteger(module, "status", 0);
}

static void analyzerSetup(uint64_t module) { CHECK_CODE(qvAPIModSubscribe(conn, module, QA_RESULT), QV_SUCCESS); }

/* The run does not wait for a finish but ends the module itself, after a result has been read. */
static int analyzerRun(uint64_t module) {
  TRY(qvAPIModExecute(conn, module));
  const int read = awaitRead(module, QA_RESULT, QV_VALUE_TYPE_VECTOR_DATA);
  if (read != DONE) return read;
  TRY(qvAPIModFinish(conn, module));
  return DONE;
}

/* One row of the table of kinds. The setup is called once after the creation, the run repeatedly
   on the same module, before and after the loss. A run must therefore leave the module in a state
   from which it can run again. */
typedef struct Kind {
  const char* name;
  void (*setup)(uint64_t module);
  int (*run)(uint64_t module);
  /* The module's work uses its connection (the PLL advisor's designs need none). */
  int usesConnection;
} Kind;

/* A kind with 0 in the last column is spared the check that the loss is named, but its connection
   is closed as well and it must run twice like the others. */
static const Kind kinds[] = {
    {"sweep", sweepSetup, sweepRun, 1},
    {"zoomFFT", zoomSetup, zoomRun, 1},
    {"trigger", recorderSetup, recorderRun, 1},
    {"dataAcquisitionModule", acquisitionSetup, acquisitionRun, 1},
    {"pidAdvisor", pidSetup, pidRun, 1},
    {"pllAdvisor", pllSetup, pllRun, 0},
    {"deviceSettings", settingsSetup, settingsRun, 1},
    {"awgModule", awgSetup, awgRun, 1},
    {"precompensationAdvisor", precompSetup, precompRun, 1},
    {"impedanceModule", impedanceSetup, impedanceRun, 1},
    {"scopeModule", scopeSetup, scopeRun, 1},
    {"multiDeviceSyncModule", syncSetup, syncRun, 1},
    {"quantumAnalyzerModule", analyzerSetup, analyzerRun, 1},
};

/* The highest session id the server has logged a connection of (0 when none). */
static long newestSession(void) {
  /* The log of connects also holds sessions that have since closed, so this is the highest id ever
     given and not that of a live session. */
  const char* log = serverRequests("\"kind\": \"connect\"");
  long newest = 0;
  for (const char* at = strstr(log, "\"session\": "); at != NULL; at = strstr(at + 1, "\"session\": ")) {
    /* strtol stops at the first character that is no digit, so the rest of the log does not
       disturb the number. */
    const long id = strtol(at + strlen("\"session\": "), NULL, 10);
    if (id > newest) newest = id;
  }
  return newest;
}

/* The failure of the run, or of the first call after it: a module whose run does not use its
 * connection meets the loss on its own thread. FAILED when a call failed. */
static int failureNamed(const Kind* kind, uint64_t module) {
  /* FAILED is the outcome the caller hopes for. With DONE or WRONG the run got past the loss, and
     the loop below keeps asking until a call raises it. */
  if (kind->run(module) == FAILED) return FAILED;
  for (int i = 0; i < 1500; ++i) {
    double progress = 0;
    TRY(qvAPIModProgress(conn, module, &progress));
    pause20ms();
  }
  /* About 30 s of calls without a failure: the loss was never named. */
  return DONE;
}

static void everyKindRunsAgainAfterItsConnectionWasLost(void) {
  /* mkdtemp replaces the X's in place, so the template has to be in writable memory; strcpy
     returns the buffer it filled. */
  CHECK(mkdtemp(strcpy(folder, "/tmp/vexal_recovery_c_XXXXXX")) != NULL);
  for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
    const Kind* kind = &kinds[k];
    /* Taken before the module exists: whatever session has a higher id afterwards came with the
       module. The handle's own session lies below and is not closed. */
    const long before = newestSession();
    uint64_t module = 0;
    CHECK_CODE(qvAPIModCreate(conn, &module, kind->name), QV_SUCCESS);
    kind->setup(module);
    /* A get waits until the module has applied the settings queued before it, on the sound connection. */
    int64_t ignored = 0;
    (void)qvAPIModGetInteger(conn, module, "nosuchparameter", &ignored);
    /* The impedance module's embedded sweeper has a connection of its own. */
    for (long session = before + 1; session <= newestSession(); ++session) {
      char command[128];
      snprintf(command, sizeof command, "{\"cmd\": \"inject\", \"action\": \"close\", \"session\": %ld}", session);
      control(command);
    }
    int64_t finished = 0;
    if (kind->usesConnection) {
      const int named = failureNamed(kind, module);
      /* Read right after the failure, before the next call on the handle. */
      const char* text = lastError(conn);
      if (named != FAILED || strstr(text, "Connection lost. The data server closed the connection") == NULL)
        fprintf(stderr, "%s: the loss was not named (%d, '%s')\n", kind->name, named, text);
      CHECK(named == FAILED);
      /* The failure was raised once by the call above. From then on the module answers again and
         reports itself finished. */
      CHECK_CODE(qvAPIModFinished(conn, module, &finished), QV_SUCCESS);
      CHECK(finished == 1);
    }
    /* The first run has to bring the module back on a new connection; the second shows that it
       stays usable after that. */
    for (int run = 0; run < 2; ++run) {
      const int outcome = kind->run(module);
      if (outcome != DONE) fprintf(stderr, "%s: run %d came to %d ('%s')\n", kind->name, run, outcome, lastError(conn));
      CHECK(outcome == DONE);
    }
    CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
  }
  char removal[128];
  /* The modules have saved files into the folder, so removing the empty directory would not do. */
  snprintf(removal, sizeof removal, "rm -rf %s", folder);
  CHECK(system(removal) == 0);
}

/* Whether the thread of this process with the id is there and named "sweep", as the library names a sweeper
 * module's thread: a module's thread that ends is seen without asking the module. */
static int isSweepThread(long tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%ld/comm", tid);
  FILE* comm = fopen(path, "r");
  /* A thread that has ended has no entry, which is an answer and not an error. If it ends between
     the opening and the reading, fgets gives NULL and the answer is the same. */
  if (comm == NULL) return 0;
  char name[32] = "";
  const int named = fgets(name, sizeof name, comm) != NULL;
  fclose(comm);
  /* The kernel ends the name with a line break, so it belongs to the comparison. */
  return named && strcmp(name, "sweep\n") == 0;
}

/* The ids of this process's sweeper threads, at most `room` of them; their number. */
static size_t sweepThreadIds(long* ids, size_t room) {
  DIR* tasks = opendir("/proc/self/task");
  CHECK(tasks != NULL);
  size_t count = 0;
  for (struct dirent* entry = readdir(tasks); entry != NULL; entry = readdir(tasks)) {
    const long tid = strtol(entry->d_name, NULL, 10);
    /* The entries "." and ".." turn into 0 and are skipped. Ids beyond the room are dropped. */
    if (tid > 0 && isSweepThread(tid) && count < room) ids[count++] = tid;
  }
  closedir(tasks);
  return count;
}

/* The number of this process's threads. */
static size_t taskCount(void) {
  DIR* tasks = opendir("/proc/self/task");
  CHECK(tasks != NULL);
  size_t count = 0;
  for (struct dirent* entry = readdir(tasks); entry != NULL; entry = readdir(tasks))
    if (strtol(entry->d_name, NULL, 10) > 0) ++count;
  closedir(tasks);
  return count;
}

/* The number of sessions a "sessions" answer of the server lists. */
static size_t sessionCount(const char* answer) {
  size_t count = 0;
  /* Counts the key and not the sessions themselves, so it depends on the spacing of the server's
     JSON and on one "id" for each session. */
  for (const char* at = strstr(answer, "\"id\": "); at != NULL; at = strstr(at + 1, "\"id\": ")) ++count;
  return count;
}

/* The one id of `now` that is not among `before`, 0 when there is none or more than one. */
static long theNewId(const long* before, size_t known, const long* now, size_t count) {
  long added = 0;
  int found = 0;
  for (size_t k = 0; k < count; ++k) {
    int old = 0;
    for (size_t j = 0; j < known; ++j) old |= before[j] == now[k];
    if (!old) {
      added = now[k];
      ++found;
    }
  }
  /* With {11, 12} before, {11, 12, 15} gives 15, but {11, 12, 15, 16} gives 0, because it cannot
     be told which of the two is meant. */
  return found == 1 ? added : 0;
}

/* Creates a sweeper module and returns the id of its thread: the one sweeper thread that came with it. A
 * thread that the module's thread starts carries its name until it names itself: waited for. */
static long createSweep(uint64_t* module) {
  long before[64];
  /* The threads of sweepers made earlier are listed first, so that they are not taken for the new
     one. */
  const size_t known = sweepThreadIds(before, 64);
  CHECK_CODE(qvAPIModCreate(conn, module, "sweep"), QV_SUCCESS);
  for (int i = 0; i < 1500; ++i) {
    long now[64];
    /* The inner call fills `now` and returns its count while the arguments are evaluated; theNewId
       reads the array only after that. */
    const long thread = theNewId(before, known, now, sweepThreadIds(now, 64));
    if (thread != 0) return thread;
    pause20ms();
  }
  /* The negated text is false, so the check fails here and shows the text as its reason. */
  CHECK(!"one sweeper thread came with the module");
  return 0;
}

/* 1 when the module thread with the id has ended within about 30 s. */
static int threadEnded(long tid) {
  for (int i = 0; i < 1500; ++i) {
    /* A thread that takes another name counts as ended too, since only the id together with the
       name is recognised. */
    if (!isSweepThread(tid)) return 1;
    pause20ms();
  }
  return 0;
}

/* Has the server close one session, which the client side learns of only by a later use of it or
   by its own thread. */
static void closeSession(long session) {
  char command[128];
  snprintf(command, sizeof command, "{\"cmd\": \"inject\", \"action\": \"close\", \"session\": %ld}", session);
  control(command);
}

/* The call fails and the handle's last error holds the text. */
static int failsWith(QVResult_enum code, const char* text) {
  /* The tested call is the argument of this function, so it has already been made, and the last
     error is its own as long as nothing else is called in between. */
  const char* error = lastError(conn);
  if (code != QV_SUCCESS && strstr(error, text) != NULL) return 1;
  fprintf(stderr, "expected a failure naming '%s', got %d ('%s')\n", text, (int)code, error);
  return 0;
}

/* Connects the existing handle once more instead of making a new one, so the modules created on it
   are still there to be asked. */
static QVResult_enum connectAgain(void) {
  return qvAPIConnectEx(conn, "127.0.0.1", serverPort, QV_API_VERSION_6, NULL);
}

/* The server's id of the handle's own session. */
static long handleSession;

static void lostSessionConnects(void) {
  closeSession(handleSession);
  int64_t value = 0;
  /* The handle's session has to be seen as lost before the connect; this call meets the loss and
     must name it. */
  CHECK(failsWith(qvAPIGetValueI(conn, "/dev1234/demods/0/enable", &value), "Connection lost"));
  CHECK_CODE(connectAgain(), QV_SUCCESS);
  /* The reconnect has just opened the newest session. The id must be kept up to date, since this
     action runs once for each module state and closes the handle's current session each time. */
  handleSession = newestSession();
}

static void workingSessionConnects(void) { CHECK_CODE(connectAgain(), QV_SUCCESS); }

static void disconnectsAndConnects(void) {
  CHECK_CODE(qvAPIDisconnect(conn), QV_SUCCESS);
  CHECK_CODE(connectAgain(), QV_SUCCESS);
  handleSession = newestSession();
}

/* What is done to the handle's session while a module is in one of the states below. Its name is
   printed with each case. */
typedef struct SessionAction {
  const char* name;
  void (*act)(void);
  /* The action ends every module of the session. */
  int endsModules;
} SessionAction;

static const SessionAction sessionActions[] = {
    {"connect after a loss", lostSessionConnects, 0},
    {"connect on a working session", workingSessionConnects, 0},
    {"disconnect and connect", disconnectsAndConnects, 1},
};

/* How a module stands when the session action happens, and what it must say afterwards. A state
   with a text in `raised` is brought to its failure first; one without is left alone until the
   sweep at the end. */
typedef struct ModuleState {
  const char* name;
  /* A grid node the device does not have (NULL: oscs/0/freq). */
  const char* gridNode;
  /* Its own connection is closed while it sweeps. */
  int losesConnection;
  /* What its next call raises; NULL: it works on. */
  const char* raised;
} ModuleState;

static const ModuleState moduleStates[] = {
    {"running", NULL, 0, NULL},
    {"failed on a grid node, not yet asked", "oscs/0/nosuchnode", 0, "nosuchnode"},
    {"lost its connection, not yet asked", NULL, 1, "Connection lost. The data server closed the connection"},
};

static void aModulesFailureOutlivesWhatTheSessionDoes(void) {
  /* The highest id in the log would not do here: modules of earlier cases may have had later
     sessions, which are closed by now. */
  handleSession = newestLiveSession();
  /* Three actions by three states: nine cases, each with a module of its own, so no failure is
     carried from one to the next. */
  for (size_t a = 0; a < sizeof sessionActions / sizeof sessionActions[0]; ++a) {
    for (size_t m = 0; m < sizeof moduleStates / sizeof moduleStates[0]; ++m) {
      const SessionAction* action = &sessionActions[a];
      const ModuleState* state = &moduleStates[m];
      fprintf(stderr, "case: %s, module %s\n", action->name, state->name);
      uint64_t module = 0;
      const long thread = createSweep(&module);
      /* Asked right after the creation, while the module's session is the newest one. */
      const long moduleSession = newestSession();
      sweepSetup(module);
      if (state->gridNode != NULL) CHECK_CODE(qvAPIModSetString(conn, module, "gridnode", state->gridNode), QV_SUCCESS);
      if (state->losesConnection) {
        /* Many points and a settling time make the sweep last, so that the connection is closed
           while it is still measuring. */
        CHECK_CODE(qvAPIModSetIntegerData(conn, module, "samplecount", 1000), QV_SUCCESS);
        CHECK_CODE(qvAPIModSetDoubleData(conn, module, "settling/time", 0.01), QV_SUCCESS);
      }
      int64_t ignored = 0;
      (void)qvAPIModGetInteger(conn, module, "nosuchparameter", &ignored);
      if (state->raised != NULL) {
        CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
        if (state->losesConnection) closeSession(moduleSession);
        /* The end of the thread is watched from outside. Asking the module would raise the failure
           here and use it up before the action. */
        CHECK(threadEnded(thread));
      }
      action->act();
      int64_t finished = 0;
      if (action->endsModules) {
        /* A disconnect takes the modules with it, so the handle is unknown rather than failed, and
           there is nothing left to clear. */
        CHECK(failsWith(qvAPIModFinished(conn, module, &finished), "No module found for the handle specified."));
        continue;
      }
      if (state->raised != NULL) {
        /* The failure must still be there after the action, and with its own text. It is raised
           once: the second call succeeds and reports the module as finished. */
        CHECK(failsWith(qvAPIModFinished(conn, module, &finished), state->raised));
        CHECK_CODE(qvAPIModFinished(conn, module, &finished), QV_SUCCESS);
        CHECK(finished == 1);
        /* Takes back what made the sweep fail or last, for either state, so that the run below can
           finish. */
        CHECK_CODE(qvAPIModSetString(conn, module, "gridnode", "oscs/0/freq"), QV_SUCCESS);
        CHECK_CODE(qvAPIModSetIntegerData(conn, module, "samplecount", 4), QV_SUCCESS);
      }
      /* All the modules that are left must work in the end, whether they failed before or not. */
      const int outcome = sweepRun(module);
      if (outcome != DONE) fprintf(stderr, "the sweep came to %d ('%s')\n", outcome, lastError(conn));
      CHECK(outcome == DONE);
      CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
    }
  }
}

static void aModuleNeverNamesAnotherModulesFailure(void) {
  uint64_t working = 0;
  uint64_t failing = 0;
  CHECK_CODE(qvAPIModCreate(conn, &working, "sweep"), QV_SUCCESS);
  /* Only the failing module's thread has to be watched, so only this one is made by createSweep. */
  const long thread = createSweep(&failing);
  sweepSetup(working);
  sweepSetup(failing);
  CHECK_CODE(qvAPIModSetString(conn, failing, "gridnode", "oscs/0/nosuchnode"), QV_SUCCESS);
  int64_t ignored = 0;
  (void)qvAPIModGetInteger(conn, failing, "nosuchparameter", &ignored);
  CHECK_CODE(qvAPIModExecute(conn, failing), QV_SUCCESS);
  CHECK(threadEnded(thread));
  /* The other module's failure is waiting unasked on the same handle. This run makes several calls
     there, and one that picked up the foreign failure would end it with FAILED. */
  CHECK(sweepRun(working) == DONE);
  /* The failure was neither lost nor used up by the other module's calls. */
  CHECK(failsWith(qvAPIModRead(conn, failing, ""), "nosuchnode"));
  CHECK_CODE(qvAPIModClear(conn, working), QV_SUCCESS);
  CHECK_CODE(qvAPIModClear(conn, failing), QV_SUCCESS);
}

static void aModuleWhoseThreadEndedTakesSubscriptionsForItsNextExecute(void) {
  uint64_t module = 0;
  CHECK_CODE(qvAPIModCreate(conn, &module, "sweep"), QV_SUCCESS);
  sweepSetup(module);
  CHECK_CODE(qvAPIModSetString(conn, module, "gridnode", "oscs/0/nosuchnode"), QV_SUCCESS);
  int64_t finished = 0;
  /* The loop asks until the failure is raised, whichever call raises it. After that the thread has
     ended and the failure is used up, so the calls below are answered on their own account. */
  QVResult_enum code = qvAPIModExecute(conn, module);
  for (int i = 0; i < 1500 && code == QV_SUCCESS; ++i) {
    pause20ms();
    code = qvAPIModFinished(conn, module, &finished);
  }
  CHECK(failsWith(code, "nosuchnode"));
  /* The subscriptions are changed while no thread runs that could carry them out. They must be
     kept for the next start: the sweep below has to deliver demodulator 1, which the failed run
     never had. */
  CHECK_CODE(qvAPIModUnSubscribe(conn, module, DEMOD), QV_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(conn, module, "/dev1234/demods/1/sample"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "gridnode", "oscs/0/freq"), QV_SUCCESS);
  CHECK(finishedRunReads(module, "/dev1234/demods/1/sample", QV_VALUE_TYPE_SWEEPER_WAVE) == DONE);
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

/* Measurements that leave results to save, without a read (which would take them). */
static int finishedUnread(uint64_t module) {
  TRY(qvAPIModExecute(conn, module));
  return awaitFinished(module);
}

/* Recording goes on until it is stopped, so the number of records shows that the shot was taken,
   without a read. */
static int scopeShotUnread(uint64_t module) {
  TRY(qvAPIModExecute(conn, module));
  control("{\"cmd\": \"scope_shot\", \"path\": \"" SCOPE "\", \"length\": 256, \"dwords\": 64}");
  return awaitInteger(module, "records", 1);
}

/* Leaves the sweep running: the caller closes the connection in the middle of it. Waiting for
   progress above 0 makes sure that it has really begun. */
static int sweepUnderWay(uint64_t module) {
  TRY(qvAPIModSetIntegerData(conn, module, "samplecount", 1000));
  TRY(qvAPIModSetDoubleData(conn, module, "settling/time", 0.01));
  TRY(qvAPIModExecute(conn, module));
  for (int i = 0; i < 1500; ++i) {
    double progress = 0;
    TRY(qvAPIModProgress(conn, module, &progress));
    if (progress > 0) return DONE;
    pause20ms();
  }
  return WRONG;
}

/* Like Kind, but `measure` leaves its results in the module, so that a later save finds them
   there. */
typedef struct SavingKind {
  const char* name;
  void (*setup)(uint64_t);
  int (*measure)(uint64_t);
} SavingKind;

/* Three of the kinds have whole results when the connection goes; the sweep is cut off half way. */
static const SavingKind savingKinds[] = {
    {"dataAcquisitionModule", acquisitionSetup, finishedUnread},
    {"scopeModule", scopeSetup, scopeShotUnread},
    {"trigger", recorderSetup, finishedUnread},
    {"sweep", sweepSetup, sweepUnderWay},
};

/* 1 when the folder holds a file with the suffix (".h5", ".csv") that starts as its format does. */
static int holdsSavedFile(const char* path, const char* suffix) {
  DIR* directory = opendir(path);
  if (directory == NULL) return 0;
  int found = 0;
  for (struct dirent* entry = readdir(directory); entry != NULL && !found; entry = readdir(directory)) {
    const size_t length = strlen(entry->d_name);
    /* The length is compared first, so the pointer below stays within the name. A file called just
       ".h5" does not count. */
    if (length <= strlen(suffix) || strcmp(entry->d_name + length - strlen(suffix), suffix) != 0) continue;
    char file[512];
    snprintf(file, sizeof file, "%s/%s", path, entry->d_name);
    FILE* saved = fopen(file, "rb");
    if (saved == NULL) continue;
    unsigned char head[8] = {0};
    const size_t read = fread(head, 1, sizeof head, saved);
    fclose(saved);
    /* An HDF5 file is known by its eight signature bytes; a CSV file has no such mark, so one that
       is not empty will do. */
    found = strcmp(suffix, ".h5") == 0 ? read == 8 && memcmp(head, "\x89HDF\r\n\x1a\n", 8) == 0 : read > 0;
  }
  closedir(directory);
  return found;
}

static void aSaveAskedForAfterTheLossWasNamedIsWritten(void) {
  /* Each number of a format stands beside the suffix its file must have. */
  static const struct {
    int64_t format;
    const char* suffix;
  } formats[] = {{4, ".h5"}, {1, ".csv"}};
  for (size_t k = 0; k < sizeof savingKinds / sizeof savingKinds[0]; ++k) {
    for (size_t f = 0; f < sizeof formats / sizeof formats[0]; ++f) {
      const SavingKind* kind = &savingKinds[k];
      fprintf(stderr, "case: %s, format %ld\n", kind->name, (long)formats[f].format);
      char directory[64];
      /* A fresh directory for each case, so a file found there can only come from this save. */
      CHECK(mkdtemp(strcpy(directory, "/tmp/vexal_save_after_loss_XXXXXX")) != NULL);
      const long before = newestSession();
      uint64_t module = 0;
      CHECK_CODE(qvAPIModCreate(conn, &module, kind->name), QV_SUCCESS);
      kind->setup(module);
      CHECK_CODE(qvAPIModSetString(conn, module, "save/directory", directory), QV_SUCCESS);
      CHECK_CODE(qvAPIModSetIntegerData(conn, module, "save/fileformat", formats[f].format), QV_SUCCESS);
      CHECK(kind->measure(module) == DONE);
      /* Closes every session that came with the module, as some kinds may open more than one. The
         handle's session, whose id is not above `before`, stays open. */
      for (long session = before + 1; session <= newestSession(); ++session) closeSession(session);
      QVResult_enum code = QV_SUCCESS;
      /* Asks until the loss is raised. The save has to come after that, or its own call would be
         the one to report the loss. */
      for (int i = 0; i < 1500 && code == QV_SUCCESS; ++i) {
        double progress = 0;
        code = qvAPIModProgress(conn, module, &progress);
        if (code == QV_SUCCESS) pause20ms();
      }
      CHECK(failsWith(code, "Connection lost"));
      CHECK_CODE(qvAPIModSave(conn, module, "after"), QV_SUCCESS);
      /* Written without an execute: save/save reads 1 until the file is there. */
      CHECK(awaitInteger(module, "save/save", 0) == DONE);
      /* The first save under a name goes into a folder with the number 000 added to it. */
      char saved[128];
      snprintf(saved, sizeof saved, "%s/after_000", directory);
      CHECK(holdsSavedFile(saved, formats[f].suffix));
      CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
    }
  }
}

/* One clear of a module whose thread failed reports the failure and ends the module: its threads and its
 * session on the server are gone, and its handle is unknown. */
static void oneClearEndsAModuleWhoseThreadFailed(void) {
  /* An enum constant, so that the array below has a fixed size in C. With ten modules a thread or
     session left behind by each adds up. */
  enum { kModules = 10 };
  char sessionsBefore[65536];
  CHECK(simCommand("{\"cmd\": \"sessions\"}", sessionsBefore, sizeof sessionsBefore) == 1);
  /* The threads and sessions are counted before the first module is made; the counts at the end
     must be the same. */
  const size_t threadsBefore = taskCount();
  uint64_t modules[kModules];
  for (int m = 0; m < kModules; ++m) {
    const long thread = createSweep(&modules[m]);
    sweepSetup(modules[m]);
    CHECK_CODE(qvAPIModSetString(conn, modules[m], "gridnode", "oscs/0/nosuchnode"), QV_SUCCESS);
    CHECK_CODE(qvAPIModExecute(conn, modules[m]), QV_SUCCESS);
    CHECK(threadEnded(thread));
  }
  for (int m = 0; m < kModules; ++m) {
    /* The call fails and yet does its work: the failure is raised by the clear itself, as nobody
       asked earlier, and the next call no longer finds the handle. */
    CHECK(failsWith(qvAPIModClear(conn, modules[m]), "nosuchnode"));
    int64_t finished = 0;
    CHECK(failsWith(qvAPIModFinished(conn, modules[m], &finished), "No module found for the handle specified."));
  }
  char sessionsAfter[65536];
  CHECK(simCommand("{\"cmd\": \"sessions\"}", sessionsAfter, sizeof sessionsAfter) == 1);
  CHECK(sessionCount(sessionsAfter) == sessionCount(sessionsBefore));
  CHECK(taskCount() == threadsBefore);
}

static const CTestCase cases[] = {
    {"aSaveAskedForAfterTheLossWasNamedIsWritten", aSaveAskedForAfterTheLossWasNamedIsWritten},
    {"oneClearEndsAModuleWhoseThreadFailed", oneClearEndsAModuleWhoseThreadFailed},
    {"everyKindRunsAgainAfterItsConnectionWasLost", everyKindRunsAgainAfterItsConnectionWasLost},
    {"aModulesFailureOutlivesWhatTheSessionDoes", aModulesFailureOutlivesWhatTheSessionDoes},
    {"aModuleNeverNamesAnotherModulesFailure", aModuleNeverNamesAnotherModulesFailure},
    {"aModuleWhoseThreadEndedTakesSubscriptionsForItsNextExecute",
     aModuleWhoseThreadEndedTakesSubscriptionsForItsNextExecute}};

int main(int argc, char** argv) {
  /* The cases depend on these devices: most use dev1234, the synchronisation also dev5678, and the
     impedance module dev8. NULL ends the list. */
  static const char* const server[] = {"--devices",    "dev1234,dev5678,dev8", "--device-type",
                                       "dev8=CIMRALI", "--qa-results",         "2",
                                       "--knob",       "tone=10.0,1.0",        NULL};
  return runWithServerArguments(argc, argv, server, cases, sizeof cases / sizeof cases[0]);
}
