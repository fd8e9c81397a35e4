/* Calls on one handle around a transaction, from its own thread and from another: none waits for an
 * answer that the data server holds back until the transaction ends, and none loses a write queued in it. */
#define _POSIX_C_SOURCE 200809L
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <threads.h>
#include <time.h>

#include "Fixture.h"

#define RATE "/dev1234/demods/0/rate"
#define FREQ "/dev1234/oscs/1/freq"
#define ORDER "/dev1234/demods/1/order"
#define OTHER_ORDER "/dev1234/demods/2/order"
#define WAVE "/dev1234/awgs/0/waveform/waves/0"

/* A write caught inside a transaction waited for the 15 s reply time-out; a call that goes out or is
 * refused at once takes a small part of this. */
#define SLOW_CALL_SECONDS 5.0
/* Both threads go on until each made this many calls. */
#define ROUNDS 200

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static QVEvent* event;

static QVResult_enum plainSet(void) { return qvAPISetValueI(conn, ORDER, 5); }
static QVResult_enum synchronousSet(void) {
  int64_t value = 5;
  return qvAPISyncSetValueI(conn, ORDER, &value);
}
static QVResult_enum vectorSet(void) {
  const double samples[2] = {0.25, -0.5};
  return qvAPISetVector(conn, WAVE, samples, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2);
}
static QVResult_enum get(void) {
  double value = 0;
  return qvAPIGetValueD(conn, RATE, &value);
}
static QVResult_enum poll(void) { return qvAPIPollDataEx(conn, event, 10); }

/* A call of the handle and its result inside an open transaction: the writes that wait for their
 * answer are refused, reads and polls go out as usual. */
typedef struct OtherCall {
  const char* name;
  QVResult_enum (*call)(void);
  QVResult_enum inside;
} OtherCall;

static const OtherCall otherCalls[] = {
    {"plain set", plainSet, QV_ERROR_NOT_SUPPORTED},
    {"synchronous set", synchronousSet, QV_ERROR_NOT_SUPPORTED},
    {"vector set", vectorSet, QV_ERROR_NOT_SUPPORTED},
    {"get", get, QV_SUCCESS},
    {"poll", poll, QV_SUCCESS},
};
#define OTHER_CALL_COUNT (sizeof otherCalls / sizeof otherCalls[0])

static void callsOfTheSameThreadInsideATransaction(void) {
  event = qvAPIAllocateEventEx();
  CHECK(event != NULL);
  for (size_t i = 0; i < OTHER_CALL_COUNT; ++i) {
    const OtherCall* other = &otherCalls[i];
    CHECK_CODE(qvAPISetValueI(conn, ORDER, 2), QV_SUCCESS);
    CHECK_CODE(qvAPIBeginTransaction(conn), QV_SUCCESS);
    CHECK_CODE(qvAPITransactionalSetDouble(conn, FREQ, 1500.0 + (double)i), QV_SUCCESS);
    const double started = now();
    const QVResult_enum code = other->call();
    const double took = now() - started;
    if (code != other->inside || took > SLOW_CALL_SECONDS)
      fprintf(stderr, "%s inside a transaction: code 0x%X after %.1f s (%s)\n", other->name, (unsigned)code, took,
              lastError(conn));
    CHECK(code == other->inside);
    CHECK(took < SLOW_CALL_SECONDS);
    if (code == QV_ERROR_NOT_SUPPORTED) CHECK(strstr(lastError(conn), "while a transaction is open") != NULL);
    CHECK_CODE(qvAPIEndTransaction(conn), QV_SUCCESS);
    CHECK(getD(FREQ) == 1500.0 + (double)i);
    /* A refused write was not made, neither then nor with the end. */
    CHECK(getI(ORDER) == 2);
    /* Once the transaction ended, the same call goes out and is answered. */
    CHECK_CODE(other->call(), QV_SUCCESS);
  }
  qvAPIDeallocateEventEx(event);
}

#define RATE3 "/dev1234/demods/3/rate"
#define RATE2 "/dev1234/demods/2/rate"

static QVResult_enum nestedBegin(void) { return qvAPIBeginTransaction(conn); }
static QVResult_enum syncAll(void) { return qvAPISync(conn); }
static QVResult_enum echoDevice(void) { return qvAPIEchoDevice(conn, "dev1234"); }

/* A call that would lose the writes queued before it, or return before they took effect, and what it
 * says when it is refused inside an open transaction. */
typedef struct RefusedInside {
  const char* name;
  QVResult_enum (*call)(void);
  const char* text;
} RefusedInside;

static const RefusedInside refusedInside[] = {
    {"nested begin", nestedBegin,
     "Cannot begin a transaction while one is open: the data server would drop the writes queued in the open one. "
     "End the open transaction first."},
    {"sync", syncAll,
     "A sync cannot wait for the earlier writes while a transaction is open: the writes inside it take effect only "
     "when it ends. End the transaction first."},
    {"echo", echoDevice,
     "An echo of device 'dev1234' cannot wait for the earlier writes while a transaction is open: the writes inside "
     "it take effect only when it ends. End the transaction first."},
};

static void callsThatCannotKeepTheirWordInsideATransactionAreRefused(void) {
  for (size_t i = 0; i < sizeof refusedInside / sizeof refusedInside[0]; ++i) {
    const RefusedInside* other = &refusedInside[i];
    CHECK_CODE(qvAPISetValueD(conn, RATE3, 100.0), QV_SUCCESS);
    CHECK_CODE(qvAPISetValueD(conn, RATE2, 100.0), QV_SUCCESS);
    CHECK_CODE(qvAPIBeginTransaction(conn), QV_SUCCESS);
    CHECK_CODE(qvAPITransactionalSetDouble(conn, RATE3, 3000.0 + (double)i), QV_SUCCESS);
    const QVResult_enum code = other->call();
    if (code != QV_ERROR_NOT_SUPPORTED || strcmp(lastError(conn), other->text) != 0)
      fprintf(stderr, "%s inside a transaction: code 0x%X (%s)\n", other->name, (unsigned)code, lastError(conn));
    CHECK(code == QV_ERROR_NOT_SUPPORTED);
    CHECK(strcmp(lastError(conn), other->text) == 0);
    CHECK_CODE(qvAPITransactionalSetDouble(conn, RATE2, 2000.0 + (double)i), QV_SUCCESS);
    CHECK_CODE(qvAPIEndTransaction(conn), QV_SUCCESS);
    /* Every transactional write was applied, those before the refused call too. */
    CHECK(getD(RATE3) == 3000.0 + (double)i);
    CHECK(getD(RATE2) == 2000.0 + (double)i);
    /* Outside a transaction the call is made. */
    CHECK_CODE(other->call(), QV_SUCCESS);
    if (other->call == nestedBegin) CHECK_CODE(qvAPIEndTransaction(conn), QV_SUCCESS);
  }
}

/* What one thread did: its number of calls, its slowest call and its first unexpected result. */
typedef struct ThreadRecord {
  atomic_int calls;
  atomic_int failed;
  double slowest;
  QVResult_enum unexpected;
  const char* unexpectedCall;
} ThreadRecord;

static ThreadRecord transactionThread;
static ThreadRecord otherThread;
static const OtherCall* currentOther;

static int bothDone(void) {
  return atomic_load(&transactionThread.calls) >= ROUNDS && atomic_load(&otherThread.calls) >= ROUNDS;
}
static int anyFailed(void) { return atomic_load(&transactionThread.failed) || atomic_load(&otherThread.failed); }

/* Notes how long a call took and whether its result was one of the two allowed. */
static void timedCall(ThreadRecord* record, const char* name, QVResult_enum code, double started,
                      QVResult_enum allowed) {
  const double took = now() - started;
  if (took > record->slowest) record->slowest = took;
  if ((code != QV_SUCCESS && code != allowed) || took > SLOW_CALL_SECONDS) {
    record->unexpected = code;
    record->unexpectedCall = name;
    atomic_store(&record->failed, 1);
  }
}

static int runTransactions(void* unused) {
  (void)unused;
  while (!bothDone() && !anyFailed()) {
    double started = now();
    timedCall(&transactionThread, "begin", qvAPIBeginTransaction(conn), started, QV_SUCCESS);
    started = now();
    timedCall(&transactionThread, "transactional set", qvAPITransactionalSetDouble(conn, FREQ, 1500.0), started,
              QV_SUCCESS);
    started = now();
    timedCall(&transactionThread, "transactional set", qvAPITransactionalSetInt(conn, OTHER_ORDER, 3), started,
              QV_SUCCESS);
    started = now();
    timedCall(&transactionThread, "end", qvAPIEndTransaction(conn), started, QV_SUCCESS);
    atomic_fetch_add(&transactionThread.calls, 1);
  }
  return 0;
}

static int runOtherCalls(void* unused) {
  (void)unused;
  while (!bothDone() && !anyFailed()) {
    const double started = now();
    /* Inside the other thread's transaction a write is refused; between two it is made. */
    timedCall(&otherThread, currentOther->name, currentOther->call(), started, currentOther->inside);
    atomic_fetch_add(&otherThread.calls, 1);
  }
  return 0;
}

static void callsOfAnotherThreadAroundTransactions(void) {
  event = qvAPIAllocateEventEx();
  CHECK(event != NULL);
  for (size_t i = 0; i < OTHER_CALL_COUNT; ++i) {
    currentOther = &otherCalls[i];
    memset(&transactionThread, 0, sizeof transactionThread);
    memset(&otherThread, 0, sizeof otherThread);
    thrd_t threads[2];
    CHECK(thrd_create(&threads[0], runTransactions, NULL) == thrd_success);
    CHECK(thrd_create(&threads[1], runOtherCalls, NULL) == thrd_success);
    thrd_join(threads[0], NULL);
    thrd_join(threads[1], NULL);
    if (anyFailed())
      fprintf(
          stderr, "%s beside transactions: %s gave 0x%X; slowest calls %.1f s and %.1f s\n", currentOther->name,
          transactionThread.unexpectedCall != NULL ? transactionThread.unexpectedCall : otherThread.unexpectedCall,
          (unsigned)(transactionThread.unexpectedCall != NULL ? transactionThread.unexpected : otherThread.unexpected),
          transactionThread.slowest, otherThread.slowest);
    CHECK(!anyFailed());
    CHECK(bothDone());
    CHECK(getD(FREQ) == 1500.0);
    CHECK(getI(OTHER_ORDER) == 3);
  }
  qvAPIDeallocateEventEx(event);
}

static const CTestCase cases[] = {
    {"callsOfTheSameThreadInsideATransaction", callsOfTheSameThreadInsideATransaction},
    {"callsOfAnotherThreadAroundTransactions", callsOfAnotherThreadAroundTransactions},
    {"callsThatCannotKeepTheirWordInsideATransactionAreRefused",
     callsThatCannotKeepTheirWordInsideATransactionAreRefused},
};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
