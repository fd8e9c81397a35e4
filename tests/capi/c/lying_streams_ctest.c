/* A data server that lies about its messages' bounds: bare replies of reference 0 flooded before a reply
 * take no memory, a message announced longer than the stream that follows it ends the polls with corrupted
 * data once under way for the request time-out, and a reply whose bytes come later than that time-out is a
 * time-out, after which the handle goes on. */
#define _POSIX_C_SOURCE 200809L /* clock_gettime */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Fixture.h"

#define DEMOD "/dev1234/demods/0/sample"
#define RATE "/dev1234/demods/0/rate"

/* Resets the process's peak of resident memory to what it holds now; 1 when the system can. */
static int resetPeakMemory(void) {
  FILE* clear = fopen("/proc/self/clear_refs", "w");
  if (clear == NULL) return 0;
  const int written = fputs("5", clear) >= 0;
  return fclose(clear) == 0 && written;
}

/* The process's peak of resident memory since the last reset, in kB (0 when it cannot be read). */
static long peakMemoryKb(void) {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == NULL) return 0;
  char line[256];
  long kb = 0;
  while (fgets(line, sizeof line, status) != NULL)
    if (strncmp(line, "VmHWM:", 6) == 0) kb = strtol(line + 6, NULL, 10);
  fclose(status);
  return kb;
}

static double secondsNow(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static void bareRepliesOfReferenceZeroTakeNoMemory(void) {
  static const int types[] = {27, 18};
  char rule[256];
  for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
    /* 2.5 million bare blocks (30 MB) between the get's request and its reply. */
    snprintf(rule, sizeof rule,
             "{\"cmd\": \"fault\", \"on\": \"request\", \"type\": 4, \"action\": \"flood\", \"bare_type\": %d, "
             "\"bytes\": 30000000}",
             types[i]);
    control(rule);
    CHECK(resetPeakMemory());
    const long before = peakMemoryKb();
    double rate = 0.0;
    CHECK_CODE(qvAPIGetValueD(conn, RATE, &rate), QV_SUCCESS);
    CHECK(rate == 1000.0);
    /* The receive pool and its stores at most, not the flood. */
    CHECK(peakMemoryKb() - before < 48 * 1024);
  }
}

static void aPhantomLongMessageEndsThePollsWithCorruptedData(void) {
  QVEvent* event = qvAPIAllocateEventEx();
  CHECK(event != NULL);
  /* A slow stream: 100 samples per second, which take minutes to fill the message. */
  CHECK_CODE(qvAPISetValueD(conn, RATE, 100.0), QV_SUCCESS);
  CHECK_CODE(qvAPISubscribe(conn, DEMOD), QV_SUCCESS);
  /* A node-data header announcing 4,000,000 bytes after the third message of the stream, which goes on. */
  control("{\"cmd\": \"fault\", \"on\": \"stream\", \"after\": 3, \"action\": \"raw\", "
          "\"hex\": \"0f00000000093d0000000000\"}");
  int rc = QV_SUCCESS;
  const double end = secondsNow() + 90.0;
  while (rc == QV_SUCCESS && secondsNow() < end) {
    control("{\"cmd\": \"advance\", \"steps\": 1}");
    rc = qvAPIPollDataEx(conn, event, 20);
  }
  CHECK(rc != QV_SUCCESS);
  CHECK(strstr(lastError(conn), "Corrupted data detected") != NULL);
  qvAPIDeallocateEventEx(event);
  control("{\"cmd\": \"set\", \"path\": \"" RATE "\", \"value\": 1000.0}");
}

static void aReplyLaterThanItsTimeOutWhoseBytesStillComeIsATimeOut(void) {
  /* The get's two replies a byte every 250 ms: its deadline passes inside a block still arriving. */
  control("{\"cmd\": \"fault\", \"on\": \"request\", \"type\": 4, \"action\": \"trickle\", \"ms\": 250}");
  double rate = -1.0;
  CHECK_CODE(qvAPIGetValueD(conn, RATE, &rate), QV_ERROR_TIMEOUT);
  CHECK(rate == -1.0);
  /* The late pieces that follow, all at once now, are no reply to the next get. */
  control("{\"cmd\": \"inject\", \"action\": \"release\"}");
  CHECK_CODE(qvAPIGetValueD(conn, RATE, &rate), QV_SUCCESS);
  CHECK(rate == 1000.0);
}

static const CTestCase cases[] = {
    {"bareRepliesOfReferenceZeroTakeNoMemory", bareRepliesOfReferenceZeroTakeNoMemory},
    {"aPhantomLongMessageEndsThePollsWithCorruptedData", aPhantomLongMessageEndsThePollsWithCorruptedData},
    {"aReplyLaterThanItsTimeOutWhoseBytesStillComeIsATimeOut", aReplyLaterThanItsTimeOutWhoseBytesStillComeIsATimeOut},
};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
