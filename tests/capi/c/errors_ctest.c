/* Argument checks, handle checks and the failures of the library as result codes with their
 * last-error texts, against the simulated data server. */
#include <stdio.h>
#include <string.h>

#include "Fixture.h"

/* Drives the C functions of the library into refusals and checks the result code, the last-error
   text and, in several cases, that the handle still works afterwards. The cases share conn and
   serverPort, and control changes the simulated server's nodes or arms a fault for a coming
   request. Two cases walk tables of small wrapper functions, so that one loop arms a fault, makes
   the call and compares the outcome. A case that changes the server's revision puts it back before
   it ends, since connects depend on it. main hands the case table to runWithServer. */
#define RATE "/dev1234/demods/0/rate"

/* Makes the handle's last error a known text. */
static const char* knownFailure(void) {
  /* The path does not exist on the server, so the read gives QV_WARNING_NOTFOUND and a last error
     that names /dev1234/none. */
  double value = 0;
  CHECK_CODE(qvAPIGetValueD(conn, "/dev1234/none", &value), QV_WARNING_NOTFOUND);
  return lastError(conn);
}

static int contains(const char* text, const char* part) { return strstr(text, part) != NULL; }

/* Passes a null in place of a required pointer in each call and expects the same code throughout.
   One failure made at the start supplies the last error; since a refused call must leave it alone,
   the same text serves as the witness for the whole list. */
static void nullArgumentsAreRefusedBeforeAnyWork(void) {
  char marker[512];
  /* Copied, because the checks below call lastError again and a text it returned earlier could
     have changed by then. */
  snprintf(marker, sizeof marker, "%s", knownFailure());
  CHECK(contains(marker, "Path '/dev1234/none'."));
  double d = 0;
  uint8_t bytes[4] = {0};
  uint32_t length = 0;
  char text[8];
  wchar_t wide[8];
  QVDemodSample demod;
  const uint16_t vector[1] = {0};
/* Checks the code first and the last error second: a call that did some work would replace or
   empty the marker. The do/while makes each use a single statement. */
#define REFUSED(call)                                                                                                  \
  do {                                                                                                                 \
    CHECK_CODE(call, QV_ERROR_INVALID_ARGUMENT);                                                                       \
    CHECK(strcmp(lastError(conn), marker) == 0);                                                                       \
  } while (0)
  REFUSED(qvAPIConnect(conn, NULL, serverPort));
  /* The null host is what is refused here; the null implementation at the end is allowed, as the
     successful connects below pass it too. */
  REFUSED(qvAPIConnectEx(conn, NULL, serverPort, QV_API_VERSION_6, NULL));
  REFUSED(qvAPIGetConnectionAPILevel(conn, NULL));
  REFUSED(qvAPIConnectDevice(conn, NULL, "1GbE", ""));
  REFUSED(qvAPIConnectDevice(conn, "dev1234", NULL, ""));
  REFUSED(qvAPIEchoDevice(conn, NULL));
  REFUSED(qvAPIGetValueD(conn, NULL, &d));
  REFUSED(qvAPIGetValueD(conn, RATE, NULL));
  REFUSED(qvAPIGetValueI(conn, RATE, NULL));
  REFUSED(qvAPIGetComplexData(conn, RATE, &d, NULL));
  REFUSED(qvAPIGetComplexData(conn, RATE, NULL, &d));
  REFUSED(qvAPIGetDemodSample(conn, NULL, &demod));
  /* RATE holds a plain number, not a sample, so the null output has to be noticed ahead of the
     node's type. */
  REFUSED(qvAPIGetDemodSample(conn, RATE, NULL));
  REFUSED(qvAPIGetDIOSample(conn, RATE, NULL));
  REFUSED(qvAPIGetAuxInSample(conn, RATE, NULL));
  REFUSED(qvAPIGetValueB(conn, RATE, NULL, &length, 4));
  REFUSED(qvAPIGetValueB(conn, RATE, bytes, NULL, 4));
  REFUSED(qvAPIGetValueString(conn, RATE, NULL, &length, 8));
  REFUSED(qvAPIGetValueString(conn, RATE, text, NULL, 8));
  REFUSED(qvAPIGetValueStringUnicode(conn, RATE, NULL, &length, 8));
  REFUSED(qvAPIGetValueStringUnicode(conn, RATE, wide, NULL, 8));
  REFUSED(qvAPISetValueD(conn, NULL, 1.0));
  REFUSED(qvAPISetValueI(conn, NULL, 1));
  REFUSED(qvAPISetComplexData(conn, NULL, 1.0, 2.0));
  REFUSED(qvAPISetValueB(conn, RATE, NULL, 4));
  REFUSED(qvAPISetValueString(conn, RATE, NULL));
  REFUSED(qvAPISetValueStringUnicode(conn, RATE, NULL));
  REFUSED(qvAPISetVector(conn, RATE, NULL, 1, 1));
  REFUSED(qvAPISetVector(conn, NULL, vector, 1, 1));
  REFUSED(qvAPISyncSetValueD(conn, RATE, NULL));
  REFUSED(qvAPISyncSetValueI(conn, RATE, NULL));
  REFUSED(qvAPISyncSetValueB(conn, RATE, NULL, &length, 4));
  REFUSED(qvAPISyncSetValueB(conn, RATE, bytes, NULL, 4));
  REFUSED(qvAPISyncSetValueString(conn, RATE, NULL));
  REFUSED(qvAPISyncSetValueStringUnicode(conn, RATE, NULL));
  REFUSED(qvAPIAsyncSetDoubleData(conn, NULL, 1.0));
  REFUSED(qvAPIAsyncSetIntegerData(conn, NULL, 1));
  REFUSED(qvAPIAsyncSetByteArray(conn, RATE, NULL, 1));
  REFUSED(qvAPIAsyncSetString(conn, RATE, NULL));
  REFUSED(qvAPIAsyncSetStringUnicode(conn, RATE, NULL));
  REFUSED(qvAPITransactionalSetDouble(conn, NULL, 1.0));
  REFUSED(qvAPITransactionalSetInt(conn, NULL, 1));
  REFUSED(qvAPITransactionalSetComplex(conn, NULL, 1.0, 2.0));
  REFUSED(qvAPITransactionalSetBytes(conn, RATE, NULL, 1));
  REFUSED(qvAPITransactionalSetVector(conn, RATE, NULL, 1, 1));
  REFUSED(qvAPISubscribe(conn, NULL));
  REFUSED(qvAPIUnSubscribe(conn, NULL));
  REFUSED(qvAPIAsyncSubscribe(conn, NULL, 1));
  REFUSED(qvAPIAsyncUnSubscribe(conn, NULL, 1));
  REFUSED(qvAPIGetValueAsPollData(conn, NULL));
  REFUSED(qvAPIAsyncGetValueAsPollData(conn, NULL, 1));
  REFUSED(qvAPIPollDataEx(conn, NULL, 10));
  REFUSED(qvAPIListNodes(conn, NULL, text, sizeof text, 0));
  REFUSED(qvAPIListNodes(conn, RATE, NULL, sizeof text, 0));
  REFUSED(qvAPIListNodesJSON(conn, NULL, text, sizeof text, 0));
  REFUSED(qvAPIListNodesJSON(conn, RATE, NULL, sizeof text, 0));
  REFUSED(qvAPIGetLastError(conn, NULL, 8));
#undef REFUSED
  /* These calls are given no existing handle, so there is no last error to compare and the code
     alone is checked. */
  CHECK_CODE(qvAPIInit(NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIListImplementations(NULL, 64), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetRevision(NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetVersion(NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIGetCommitHash(NULL), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(ReadMEMFile("x.mem", NULL, 16, NULL), QV_ERROR_INVALID_ARGUMENT);
}

/* Every family with a handle refuses a null, destroyed or foreign one. */
static void invalidHandlesAreRefused(void) {
  /* The second invalid handle was once valid and connected: it is destroyed here and its old value
     is kept for the loop. */
  QVConnection destroyed = NULL;
  CHECK_CODE(qvAPIInit(&destroyed), QV_SUCCESS);
  CHECK_CODE(qvAPIConnect(destroyed, "127.0.0.1", serverPort), QV_SUCCESS);
  CHECK_CODE(qvAPIDestroy(destroyed), QV_SUCCESS);
  /* A 64-byte object of the test plays the foreign handle. Its first word is a known pattern,
     checked after the loop to show that no call wrote over it. */
  struct {
    uint32_t word[16];
  } foreignObject = {{0x12345678u}};
  const QVConnection invalid[3] = {NULL, destroyed, (QVConnection)(void*)&foreignObject};
  double d = 0;
  char text[64];
  /* A real event, so that qvAPIPollDataEx cannot be refused for a null event and the code tells
     about the handle. */
  QVEvent* event = qvAPIAllocateEventEx();
  QVAPIVersion_enum level;
  for (int k = 0; k < 3; ++k) {
    const QVConnection h = invalid[k];
    CHECK_CODE(qvAPIConnect(h, "127.0.0.1", serverPort), QV_ERROR_CONNECTION);
    CHECK_CODE(qvAPIConnectEx(h, "127.0.0.1", serverPort, QV_API_VERSION_6, NULL), QV_ERROR_CONNECTION);
    CHECK_CODE(qvAPIDisconnect(h), QV_ERROR_CONNECTION);
    CHECK_CODE(qvAPIGetConnectionAPILevel(h, &level), QV_ERROR_CONNECTION);
    CHECK_CODE(qvAPIUpdateDevices(h), QV_ERROR_CONNECTION);
    CHECK_CODE(qvAPIGetValueD(h, RATE, &d), QV_ERROR_CONNECTION);
    CHECK_CODE(qvAPISetValueD(h, RATE, 1.0), QV_ERROR_CONNECTION);
    CHECK_CODE(qvAPISyncSetValueD(h, RATE, &d), QV_ERROR_CONNECTION);
    CHECK_CODE(qvAPIBeginTransaction(h), QV_ERROR_CONNECTION);
    CHECK_CODE(qvAPISubscribe(h, RATE), QV_ERROR_CONNECTION);
    CHECK_CODE(qvAPIPollDataEx(h, event, 1), QV_ERROR_CONNECTION);
    CHECK_CODE(qvAPIListNodes(h, RATE, text, sizeof text, 0), QV_ERROR_CONNECTION);
    CHECK_CODE(qvAPISync(h), QV_ERROR_CONNECTION);
    /* The functions that check the handle themselves answer with "Invalid argument received". */
    CHECK_CODE(qvAPIGetLastError(h, text, sizeof text), QV_ERROR_INVALID_ARGUMENT);
    /* For the destroyed handle this is a second destroy, which must come back as a code and not
       free anything twice. */
    CHECK_CODE(qvAPIDestroy(h), QV_ERROR_INVALID_ARGUMENT);
  }
  CHECK(foreignObject.word[0] == 0x12345678u);
  qvAPIDeallocateEventEx(event);
}

/* Library failures reach the caller as their codes, with their messages as the last error; a
 * following success empties the last error. */
static void failuresBecomeCodesAndLastErrors(void) {
  double d = 0;
  char text[256];
  /* The trailing $ spoils the path's format, so the read fails; the valid read after it must then
     empty the text. */
  CHECK_CODE(qvAPIGetValueD(conn, "/dev1234/demods/0/rate$", &d), QV_ERROR_GENERAL);
  CHECK(strcmp(lastError(conn), "Path format invalid: $") == 0);
  CHECK_CODE(qvAPIGetValueD(conn, RATE, &d), QV_SUCCESS);
  CHECK(strcmp(lastError(conn), "") == 0);

  CHECK_CODE(qvAPISetValueI(conn, "/dev1234/system/fwrevision", 1), QV_ERROR_READONLY);
  CHECK(contains(lastError(conn), "Attempt to set a read-only node"));
  CHECK_CODE(qvAPISetComplexData(conn, "/dev1234/demods/0/order", 1.0, 1.0), QV_ERROR_GENERAL);
  CHECK(contains(lastError(conn), "Writing to the complex node '/dev1234/demods/0/order'"));
  CHECK_CODE(qvAPISetValueString(conn, "/dev1234/demods/0/adcselect", "nonsense"), QV_WARNING_INVALID_KEYWORD);
  CHECK(contains(lastError(conn), "Keyword 'nonsense'."));
  CHECK_CODE(qvAPISetValueString(conn, "/dev1234/demods/0/adcselect", "sigin1"), QV_SUCCESS);
  CHECK_CODE(qvAPIListNodes(conn, "/dev1234/oscs,/dev1234/sigouts", text, sizeof text, 0), QV_ERROR_NOT_SUPPORTED);
  CHECK(strcmp(lastError(conn), "Multiple path expressions are not allowed in listNodes().") == 0);

  /* Arms an error for a get (type 4) of harmonic with status 36864. The first read below meets it
     and the second succeeds with 1, so the rule is spent after one request. */
  control("{\"cmd\": \"fault\", \"on\": \"request\", \"type\": 4, \"path\": \"/dev1234/demods/0/harmonic\", "
          "\"action\": \"error\", \"status\": 36864, \"text\": \"Injected failure\"}");
  int64_t harmonic = 0;
  CHECK_CODE(qvAPIGetValueI(conn, "/dev1234/demods/0/harmonic", &harmonic), QV_ERROR_TRANSFER_NO_NACK);
  CHECK(contains(lastError(conn), "Injected failure"));
  CHECK_CODE(qvAPIGetValueI(conn, "/dev1234/demods/0/harmonic", &harmonic), QV_SUCCESS);
  CHECK(harmonic == 1);

  /* A code from a buffer rule comes after the call succeeded: the last error stays empty. */
  uint32_t length = 0;
  /* A capacity of 2 is too small for the text, but length is still filled in, here with 8. */
  CHECK_CODE(qvAPIGetValueString(conn, "/dev1234/features/devtype", text, &length, 2), QV_ERROR_LENGTH);
  CHECK(length == 8 && strcmp(lastError(conn), "") == 0);
}

/* Uses a handle of its own, since the first check needs one that has not been connected yet; the
   later steps build on the last error or state that the previous ones left. */
static void connectFailuresAndImplementationNames(void) {
  QVConnection h = NULL;
  CHECK_CODE(qvAPIInit(&h), QV_SUCCESS);
  double d = 0;
  /* A session that never connected refuses node operations. */
  CHECK_CODE(qvAPIGetValueD(h, RATE, &d), QV_ERROR_CONNECTION);
  /* An unknown implementation is refused before any work; the last error stays. */
  const char* marker = "QVAPIConnectionException";
  CHECK(contains(lastError(h), marker));
  /* One name is a character shorter than qvAPI_Core, the other a character longer, so a match on a
     mere prefix would let one of them through. */
  CHECK_CODE(qvAPIConnectEx(h, "127.0.0.1", serverPort, QV_API_VERSION_6, "qvAPI_Cor"), QV_ERROR_CONNECTION);
  CHECK_CODE(qvAPIConnectEx(h, "127.0.0.1", serverPort, QV_API_VERSION_6, "qvAPI_Core_"), QV_ERROR_CONNECTION);
  CHECK(contains(lastError(h), marker));
  /* A refused connection: its message is the last error, and the handle connects afterwards. */
  CHECK_CODE(qvAPIConnect(h, "127.0.0.1", 1), QV_ERROR_GENERAL);
  CHECK(contains(lastError(h), "Could not connect to a Tessaline data server on host '127.0.0.1' and port 1."));
  CHECK_CODE(qvAPIConnectEx(h, "127.0.0.1", serverPort, QV_API_VERSION_6, NULL), QV_SUCCESS);
  CHECK_CODE(qvAPIGetValueD(h, RATE, &d), QV_SUCCESS);
  CHECK_CODE(qvAPIDestroy(h), QV_SUCCESS);
}

/* Tests both sides of the limit on the same handle: revision 15728 is refused as below 0.0.15729,
   and 15729 itself is accepted. */
static void oldDataServerIsRefused(void) {
  QVConnection h = NULL;
  CHECK_CODE(qvAPIInit(&h), QV_SUCCESS);
  control("{\"cmd\": \"set\", \"path\": \"/qv/about/revision\", \"value\": 15728}");
  CHECK_CODE(qvAPIConnect(h, "127.0.0.1", serverPort), QV_ERROR_GENERAL);
  CHECK(strcmp(lastError(h), "The Data Server version is below 0.0.15729. Please update the Tessaline Data Server.") ==
        0);
  control("{\"cmd\": \"set\", \"path\": \"/qv/about/revision\", \"value\": 15729}");
  CHECK_CODE(qvAPIConnect(h, "127.0.0.1", serverPort), QV_SUCCESS);
  /* Puts back the higher revision so that later cases do not run against the lowered one. */
  control("{\"cmd\": \"set\", \"path\": \"/qv/about/revision\", \"value\": 220226577}");
  CHECK_CODE(qvAPIDestroy(h), QV_SUCCESS);
}

/* These wrappers give calls with different parameters one signature, so that writeRefusals can
   hold them as function pointers. */
static QVResult_enum setReadOnlyDouble(void) { return qvAPISetValueD(conn, "/qv/clockbase", 1.0); }
static QVResult_enum setReadOnlyInteger(void) { return qvAPISetValueI(conn, "/dev1234/system/fwrevision", 1); }
static QVResult_enum setReadOnlyComplex(void) {
  return qvAPISetComplexData(conn, "/dev1234/system/fwrevision", 1.0, 1.0);
}
static QVResult_enum syncSetReadOnlyDouble(void) {
  double value = 1.0;
  return qvAPISyncSetValueD(conn, "/qv/clockbase", &value);
}
static QVResult_enum setDoubleOfText(void) { return qvAPISetValueD(conn, "/dev1234/system/name", 1.0); }
static QVResult_enum setDoubleOfComplex(void) { return qvAPISetValueD(conn, "/dev1234/sigouts/0/gain", 1.0); }
/* Payload shared by both vector writes; its three elements match the count of 3 they pass. */
static const double ones[3] = {1.0, 1.0, 1.0};
static QVResult_enum setVectorOfMissingPath(void) {
  return qvAPISetVector(conn, "/dev1234/awgs/0/waveform/waves/7", ones, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 3);
}
static QVResult_enum setVectorOfReadOnly(void) {
  return qvAPISetVector(conn, "/dev1234/awgs/0/waveform/waves/0", ones, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 3);
}

/* Short form of a refusal: status, full stop, fixed text. The uploads' expected texts use a dash
   instead and then "Extended information:" with the server's own words. */
#define READ_ONLY_TEXT "QVAPIServerException with status code: 32787. Attempt to set a read-only node."
#define NOT_SUPPORTED_TEXT                                                                                             \
  "QVAPIServerException with status code: 32796. Command or provided arguments combination is not supported "          \
  "within this context."

/* A refused write: its code and the status's own text as the last error, never the words the server adds
 * (the simulated server adds its own to each of these); a refused upload keeps them, as they say which chunk
 * the server refused and why. */
typedef struct WriteRefusal {
  /* Printed when the row fails, as all rows share the same checks. */
  const char* name;
  QVResult_enum (*call)(void);
  const char* fault; /* control command that makes the server refuse, or NULL */
  QVResult_enum code;
  /* Compared whole with strcmp, so additional words from the server make the row fail. */
  const char* text;
} WriteRefusal;

/* Rows without a fault are refused as they stand; the two rows with one make the server answer a
   request of type 8 or 31 with status 32796 or 32787. */
static const WriteRefusal writeRefusals[] = {
    {"double to a read-only node", setReadOnlyDouble, NULL, QV_ERROR_READONLY, READ_ONLY_TEXT},
    {"integer to a read-only node", setReadOnlyInteger, NULL, QV_ERROR_READONLY, READ_ONLY_TEXT},
    {"complex to a read-only node", setReadOnlyComplex, NULL, QV_ERROR_READONLY, READ_ONLY_TEXT},
    {"synchronous double to a read-only node", syncSetReadOnlyDouble, NULL, QV_ERROR_READONLY, READ_ONLY_TEXT},
    {"double to a text node", setDoubleOfText, NULL, QV_ERROR_NOT_SUPPORTED, NOT_SUPPORTED_TEXT},
    {"double to a complex node", setDoubleOfComplex,
     "{\"cmd\": \"fault\", \"on\": \"request\", \"type\": 8, \"action\": \"error\", \"status\": 32796, "
     "\"text\": \"Node /dev1234/sigouts/0/gain takes complex values only.\"}",
     QV_ERROR_NOT_SUPPORTED, NOT_SUPPORTED_TEXT},
    {"vector to a missing path", setVectorOfMissingPath, NULL, QV_WARNING_NOTFOUND,
     "QVAPIServerException with status code: 16387 - Value or node not found. Extended information: Path not "
     "found: /dev1234/awgs/0/waveform/waves/7"},
    {"vector to a read-only node", setVectorOfReadOnly,
     "{\"cmd\": \"fault\", \"on\": \"request\", \"type\": 31, \"action\": \"error\", \"status\": 32787, "
     "\"text\": \"Attempt to set a read-only node: /dev1234/awgs/0/waveform/waves/0\"}",
     QV_ERROR_READONLY,
     "QVAPIServerException with status code: 32787 - Attempt to set a read-only node. Extended information: "
     "Attempt to set a read-only node: /dev1234/awgs/0/waveform/waves/0"},
};

static void refusedWritesNameTheirStatusAndUploadsTheServersWords(void) {
  /* Creates the text node that setDoubleOfText writes to; it has to exist before the loop reaches
     that row. */
  control("{\"cmd\": \"add\", \"path\": \"/dev1234/system/name\", \"kind\": \"string\", \"value\": \"\"}");
  for (size_t i = 0; i < sizeof writeRefusals / sizeof writeRefusals[0]; ++i) {
    const WriteRefusal* refusal = &writeRefusals[i];
    /* Armed directly before the call, so that this write and not an earlier request meets the
       rule. */
    if (refusal->fault != NULL) control(refusal->fault);
    const QVResult_enum code = refusal->call();
    if (code != refusal->code || strcmp(lastError(conn), refusal->text) != 0)
      fprintf(stderr, "%s: code 0x%X, last error \"%s\"\n", refusal->name, (unsigned)code, lastError(conn));
    CHECK(code == refusal->code);
    CHECK(strcmp(lastError(conn), refusal->text) == 0);
    /* The session goes on. */
    double value = 0;
    CHECK_CODE(qvAPIGetValueD(conn, RATE, &value), QV_SUCCESS);
  }
}

/* Breaks the connection of conn, makes its reconnect fail on the revision, and expects reads and
   writes to report an invalid connection until a later connect succeeds. */
static void aReconnectRefusedByTheRevisionCheckLeavesNoConnection(void) {
  /* 1000.0 is the mark for later: the write of 1234.0 refused after the failed reconnect must
     leave this value on the server. */
  CHECK_CODE(qvAPISetValueD(conn, RATE, 1000.0), QV_SUCCESS);
  control("{\"cmd\": \"set\", \"path\": \"/qv/about/revision\", \"value\": 15728}");
  /* The reset has reached the client once the server has closed its side. */
  char answer[256];
  int session = -1;
  CHECK(simCommand("{\"cmd\": \"inject\", \"action\": \"reset\"}", answer, sizeof answer));
  const char* sessions = strstr(answer, "\"sessions\": [");
  /* Takes the first session id from the answer, for example 3 from "sessions": [3], and fails when
     the list is empty. The id ties the awaited disconnect event to this session. */
  CHECK(sessions != NULL && sscanf(sessions, "\"sessions\": [%d]", &session) == 1);
  char filter[64];
  snprintf(filter, sizeof filter, "\"kind\": \"disconnect\", \"session\": %d", session);
  CHECK(serverSaw(1, filter));
  CHECK_CODE(qvAPIConnectEx(conn, "127.0.0.1", serverPort, QV_API_VERSION_6, NULL), QV_ERROR_GENERAL);
  CHECK(strcmp(lastError(conn),
               "The Data Server version is below 0.0.15729. Please update the Tessaline Data Server.") == 0);
  const char* notConnected = "QVAPIConnectionException with status code: 32780. Connection invalid.";
  /* -1.0 cannot be mistaken for the rate, 1000.0, so it shows that the failed read left the output
     alone. */
  double value = -1.0;
  CHECK_CODE(qvAPIGetValueD(conn, RATE, &value), QV_ERROR_CONNECTION);
  CHECK(value == -1.0);
  CHECK(strcmp(lastError(conn), notConnected) == 0);
  CHECK_CODE(qvAPISetValueD(conn, RATE, 1234.0), QV_ERROR_CONNECTION);
  CHECK(strcmp(lastError(conn), notConnected) == 0);
  CHECK(strcmp(serverValue(RATE), "1000.0") == 0);
  /* The revision has to be raised first, or the connect below would be refused again. */
  control("{\"cmd\": \"set\", \"path\": \"/qv/about/revision\", \"value\": 220226577}");
  CHECK_CODE(qvAPIConnectEx(conn, "127.0.0.1", serverPort, QV_API_VERSION_6, NULL), QV_SUCCESS);
  CHECK_CODE(qvAPISetValueD(conn, RATE, 1234.0), QV_SUCCESS);
  CHECK(getD(RATE) == 1234.0);
}

/* Each getter with its output, which a failed get must leave as the caller set it. */
static double gotDouble;
static int64_t gotInteger;
static double gotImaginary;
static char gotText[32];
static uint8_t gotBytes[32];
static QVDemodSample gotSample;

static QVResult_enum getDouble(void) { return qvAPIGetValueD(conn, RATE, &gotDouble); }
static QVResult_enum getInteger(void) { return qvAPIGetValueI(conn, "/dev1234/demods/0/order", &gotInteger); }
static QVResult_enum getComplex(void) {
  return qvAPIGetComplexData(conn, "/dev1234/sigouts/0/gain", &gotDouble, &gotImaginary);
}
static QVResult_enum getText(void) {
  uint32_t length = 0;
  return qvAPIGetValueString(conn, "/dev1234/features/devtype", gotText, &length, sizeof gotText);
}
static QVResult_enum getBytes(void) {
  uint32_t length = 0;
  return qvAPIGetValueB(conn, "/dev1234/features/devtype", gotBytes, &length, sizeof gotBytes);
}
static QVResult_enum getSample(void) { return qvAPIGetDemodSample(conn, "/dev1234/demods/0/sample", &gotSample); }

typedef struct Getter {
  const char* name;
  QVResult_enum (*call)(void);
  /* Has to be the path that call reads, since the expected message is built from it. */
  const char* path;
} Getter;

static const Getter getters[] = {
    {"qvAPIGetValueD", getDouble, RATE},
    {"qvAPIGetValueI", getInteger, "/dev1234/demods/0/order"},
    {"qvAPIGetComplexData", getComplex, "/dev1234/sigouts/0/gain"},
    {"qvAPIGetValueString", getText, "/dev1234/features/devtype"},
    {"qvAPIGetValueB", getBytes, "/dev1234/features/devtype"},
    {"qvAPIGetDemodSample", getSample, "/dev1234/demods/0/sample"},
};

/* One index runs over both arrays, so gotText and gotBytes must keep the same size, 32. Of the
   sample only timeStamp and x are compared. */
static int untouched(void) {
  for (size_t i = 0; i < sizeof gotText; ++i)
    if (gotText[i] != 'x' || gotBytes[i] != 0xAB) return 0;
  return gotDouble == -1.0 && gotInteger == -1 && gotImaginary == -1.0 && gotSample.timeStamp == 7u &&
         gotSample.x == -1.0;
}

/* Each getter meets a get answered by an error message whose status is 0. Code 0 must not pass for
   success: the call fails with QV_ERROR_COMMAND, names the path and writes no output. */
static void aGetAnsweredByAStatusOfSuccessFails(void) {
  for (size_t i = 0; i < sizeof getters / sizeof getters[0]; ++i) {
    const Getter* getter = &getters[i];
    /* The marks are set anew for each getter: -1 for numbers, x and 0xAB for the arrays, 7 and
       -1.0 in the sample. untouched looks for exactly these. */
    gotDouble = gotImaginary = -1.0;
    gotInteger = -1;
    memset(gotText, 'x', sizeof gotText);
    memset(gotBytes, 0xAB, sizeof gotBytes);
    memset(&gotSample, 0, sizeof gotSample);
    gotSample.timeStamp = 7;
    gotSample.x = -1.0;
    /* Without a path the rule applies to whichever get comes next, so no other read may stand
       between here and the getter's call. */
    control("{\"cmd\": \"fault\", \"on\": \"request\", \"type\": 4, \"action\": \"error\", \"status\": 0}");
    char expected[512];
    snprintf(expected, sizeof expected,
             "QVAPICommandException with status code: 32782 - Command failed internally. Extended information: The "
             "data server answered the get of '%s' with a status (code 0, no error) instead of a value.",
             getter->path);
    const QVResult_enum code = getter->call();
    if (code != QV_ERROR_COMMAND || strcmp(lastError(conn), expected) != 0)
      fprintf(stderr, "%s: code 0x%X, last error \"%s\"\n", getter->name, (unsigned)code, lastError(conn));
    CHECK(code == QV_ERROR_COMMAND);
    CHECK(strcmp(lastError(conn), expected) == 0);
    CHECK(untouched());
    double value = 0;
    /* A normal read succeeds again, which shows that the rule is spent and the session still
       usable. */
    CHECK_CODE(qvAPIGetValueD(conn, RATE, &value), QV_SUCCESS);
  }
  /* A connect whose revision read gets such an answer fails too. */
  QVConnection h = NULL;
  CHECK_CODE(qvAPIInit(&h), QV_SUCCESS);
  /* Limited to the revision's path, so the rule hits the get that the connect itself makes. */
  control("{\"cmd\": \"fault\", \"on\": \"request\", \"type\": 4, \"path\": \"/qv/about/revision\", "
          "\"action\": \"error\", \"status\": 0}");
  CHECK_CODE(qvAPIConnectEx(h, "127.0.0.1", serverPort, QV_API_VERSION_6, NULL), QV_ERROR_COMMAND);
  CHECK(contains(lastError(h), "answered the get of '/qv/about/revision' with a status (code 0, no error)"));
  CHECK_CODE(qvAPIConnectEx(h, "127.0.0.1", serverPort, QV_API_VERSION_6, NULL), QV_SUCCESS);
  CHECK_CODE(qvAPIDestroy(h), QV_SUCCESS);
}

static const CTestCase cases[] = {
    {"nullArgumentsAreRefusedBeforeAnyWork", nullArgumentsAreRefusedBeforeAnyWork},
    {"invalidHandlesAreRefused", invalidHandlesAreRefused},
    {"failuresBecomeCodesAndLastErrors", failuresBecomeCodesAndLastErrors},
    {"connectFailuresAndImplementationNames", connectFailuresAndImplementationNames},
    {"oldDataServerIsRefused", oldDataServerIsRefused},
    {"refusedWritesNameTheirStatusAndUploadsTheServersWords", refusedWritesNameTheirStatusAndUploadsTheServersWords},
    {"aReconnectRefusedByTheRevisionCheckLeavesNoConnection", aReconnectRefusedByTheRevisionCheckLeavesNoConnection},
    {"aGetAnsweredByAStatusOfSuccessFails", aGetAnsweredByAStatusOfSuccessFails},
};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
