/* Replies of the simulated data server that lie about what was asked (another node's value for a path or a
 * pattern it does not match, a reply of the wrong kind): each read fails with a text that
 * says what the server did, leaves the caller's value as it was, and the next read of the handle works. */
#include <stdio.h>
#include <string.h>

#include "Fixture.h"

#define RATE "/dev1234/demods/0/rate"

#define RATES "/dev1234/demods/*/rate"

static const struct {
  const char* path;  /* read, and the path of the fault rule on its get */
  const char* fault; /* further members of the rule */
  const char* message;
} lies[] = {
    {RATE, "\"action\": \"other_path\", \"path_of\": \"/dev1234/oscs/0/freq\"",
     "The data server answered the read of '" RATE "' with the value of '/dev1234/oscs/0/freq'."},
    {RATES, "\"action\": \"other_path\", \"path_of\": \"/dev1234/oscs/0/freq\"",
     "The data server answered the read of '" RATES "' with the value of '/dev1234/oscs/0/freq'."},
    {RATE, "\"action\": \"wrong_type\"",
     "QVAPICommandException with status code: 32782. Command failed internally. The data "
     "server answered with the wrong kind of message (type 3)."},
};

static void aLyingReplyIsNoValue(void) {
  char rule[256];
  for (size_t i = 0; i < sizeof lies / sizeof lies[0]; ++i) {
    snprintf(rule, sizeof rule, "{\"cmd\": \"fault\", \"on\": \"request\", \"type\": 4, \"path\": \"%s\", %s}",
             lies[i].path, lies[i].fault);
    control(rule);
    double value = -1.0;
    CHECK(qvAPIGetValueD(conn, lies[i].path, &value) != QV_SUCCESS);
    CHECK(value == -1.0);
    CHECK(strcmp(lastError(conn), lies[i].message) == 0);
    int64_t integer = -1;
    CHECK_CODE(qvAPIGetValueI(conn, "/dev1234/demods/0/order", &integer), QV_SUCCESS);
    CHECK(integer >= 0);
  }
}

#define WAVE "/dev1234/awgs/0/waveform/waves/0"

/* Three chunks (512, 512 and 76 elements) whose answers lie: the faults of the upload's chunks, the result and
 * the last error the upload gives. */
static const struct {
  const char* faults[2];
  QVResult_enum code;
  const char* message;
} uploads[] = {
    {{"\"chunk\": \"first\", \"action\": \"twice\"", "\"chunk\": \"last\", \"action\": \"error\", \"status\": 36878"},
     (QVResult_enum)0x900E,
     "QVAPIServerException with status code: 36878. Vector transfer error: data have different length than expected."},
    {{"\"chunk\": \"last\", \"action\": \"twice\"", NULL},
     QV_ERROR_COMMAND,
     "QVAPICommandException with status code: 32782 - Command failed internally. Extended information: The data "
     "server acknowledged 4 chunks of the upload of '" WAVE "', which sent 3."},
};

static void anUploadSucceedsOnlyWhenEachChunkIsAnsweredOnce(void) {
  static uint16_t elements[1100];
  char rule[256];
  for (size_t i = 0; i < sizeof uploads / sizeof uploads[0]; ++i) {
    for (size_t f = 0; f < 2 && uploads[i].faults[f] != NULL; ++f) {
      snprintf(rule, sizeof rule, "{\"cmd\": \"fault\", \"on\": \"request\", \"type\": 31, %s}", uploads[i].faults[f]);
      control(rule);
    }
    const QVResult_enum code = qvAPISetVector(conn, WAVE, elements, QV_VECTOR_ELEMENT_TYPE_UINT16, 1100);
    if (code != uploads[i].code || strcmp(lastError(conn), uploads[i].message) != 0)
      fprintf(stderr, "upload %zu: code 0x%X, last error \"%s\"\n", i, (unsigned)code, lastError(conn));
    CHECK(code == uploads[i].code);
    CHECK(strcmp(lastError(conn), uploads[i].message) == 0);
    /* None of the upload's answers fails the next call. */
    double value = 0;
    CHECK_CODE(qvAPIGetValueD(conn, RATE, &value), QV_SUCCESS);
  }
}

/* A status of the code of success in place of the reply of each kind of request. */
static QVResult_enum setDouble(void) { return qvAPISetValueD(conn, RATE, 2000.0); }
static QVResult_enum syncSetInteger(void) {
  int64_t order = 3;
  return qvAPISyncSetValueI(conn, "/dev1234/demods/0/order", &order);
}
static QVResult_enum uploadVector(void) {
  const uint16_t elements[4] = {1, 2, 3, 4};
  return qvAPISetVector(conn, WAVE, elements, QV_VECTOR_ELEMENT_TYPE_UINT16, 4);
}
static QVResult_enum subscribe(void) { return qvAPISubscribe(conn, "/dev1234/demods/0/sample"); }
static QVResult_enum listNodes(void) {
  static char text[4096];
  return qvAPIListNodes(conn, "/dev1234", text, sizeof text, 0);
}
static QVResult_enum syncAll(void) { return qvAPISync(conn); }

static const struct {
  int type;
  QVResult_enum (*call)(void);
} statusOfSuccess[] = {{8, setDouble},  {19, syncSetInteger}, {31, uploadVector},
                       {11, subscribe}, {2, listNodes},       {26, syncAll}};

static void aStatusOfSuccessInPlaceOfAReplyFailsSayingSo(void) {
  char rule[160];
  for (size_t i = 0; i < sizeof statusOfSuccess / sizeof statusOfSuccess[0]; ++i) {
    snprintf(rule, sizeof rule,
             "{\"cmd\": \"fault\", \"on\": \"request\", \"type\": %d, \"action\": \"error\", \"status\": 0}",
             statusOfSuccess[i].type);
    control(rule);
    const QVResult_enum code = statusOfSuccess[i].call();
    const char* expected = "QVAPICommandException with status code: 32782 - Command failed internally. Extended "
                           "information: The data server answered with a status (code 0, no error) instead of its "
                           "reply.";
    if (code != QV_ERROR_COMMAND || strcmp(lastError(conn), expected) != 0)
      fprintf(stderr, "request type %d: code 0x%X, last error \"%s\"\n", statusOfSuccess[i].type, (unsigned)code,
              lastError(conn));
    CHECK(code == QV_ERROR_COMMAND);
    CHECK(strcmp(lastError(conn), expected) == 0);
    double value = 0;
    CHECK_CODE(qvAPIGetValueD(conn, RATE, &value), QV_SUCCESS);
  }
}

static const CTestCase cases[] = {
    {"aLyingReplyIsNoValue", aLyingReplyIsNoValue},
    {"anUploadSucceedsOnlyWhenEachChunkIsAnsweredOnce", anUploadSucceedsOnlyWhenEachChunkIsAnsweredOnce},
    {"aStatusOfSuccessInPlaceOfAReplyFailsSayingSo", aStatusOfSuccessInPlaceOfAReplyFailsSayingSo},
};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
