/* Subscriptions, polling into a caller's event, listing, synchronisation and device commands of
 * the C interface against the simulated data server. */
#define _POSIX_C_SOURCE 200809L /* getrusage */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include "Fixture.h"

#define DEMOD "/dev1234/demods/0/sample"
#define RATE "/dev1234/demods/0/rate"

/* Polls until an event of the path arrives (at most 200 polls of 100 ms); 1 when one did. */
static int pollFor(QVEvent* event, const char* path) {
  for (int i = 0; i < 200; ++i) {
    CHECK_CODE(qvAPIPollDataEx(conn, event, 100), QV_SUCCESS);
    if (event->count > 0 && strcmp(event->path, path) == 0) return 1;
  }
  return 0;
}

static void subscribeAndPoll(void) {
  QVEvent* event = qvAPIAllocateEventEx();
  CHECK(event != NULL);
  CHECK_CODE(qvAPISubscribe(conn, DEMOD), QV_SUCCESS);
  CHECK(pollFor(event, DEMOD));
  CHECK(event->valueType == QV_VALUE_TYPE_DEMOD_SAMPLE);
  CHECK(event->value == (void*)event->data);
  const QVDemodSample* samples = (const QVDemodSample*)event->value;
  uint64_t last = samples[event->count - 1].timeStamp;
  for (uint32_t i = 1; i < event->count; ++i) CHECK(samples[i].timeStamp > samples[i - 1].timeStamp);
  /* The next event of the stream continues after the last time stamp. */
  CHECK(pollFor(event, DEMOD));
  CHECK(((const QVDemodSample*)event->value)[0].timeStamp > last);
  CHECK_CODE(qvAPIUnSubscribe(conn, DEMOD), QV_SUCCESS);
  CHECK(serverSaw(1, "\"name\": \"unsubscribe\""));
  qvAPIDeallocateEventEx(event);
}

static void asyncSubscriptions(void) {
  QVEvent* event = qvAPIAllocateEventEx();
  CHECK_CODE(qvAPIAsyncSubscribe(conn, "/dev1234/auxins/0/sample", 7), QV_SUCCESS);
  /* The server answers the tagged request first, with the tag, then the data follow. */
  CHECK(pollFor(event, "/dev1234/auxins/0/sample"));
  CHECK(event->valueType == QV_VALUE_TYPE_ASYNC_REPLY && event->count == 1);
  CHECK(((const QVAsyncReply*)event->value)->tag == 7);
  CHECK(((const QVAsyncReply*)event->value)->resultCode == 0);
  CHECK(pollFor(event, "/dev1234/auxins/0/sample"));
  CHECK(event->valueType == QV_VALUE_TYPE_AUXIN_SAMPLE);
  CHECK_CODE(qvAPIAsyncUnSubscribe(conn, "/dev1234/auxins/0/sample", 8), QV_SUCCESS);
  CHECK(strstr(serverRequests("\"name\": \"asyncSubscribe\""), "\"tag\": 7") != NULL);
  CHECK(serverSaw(1, "\"name\": \"asyncUnsubscribe\""));
  qvAPIDeallocateEventEx(event);
}

static void idlePollGivesAnEmptyEvent(void) {
  QVEvent* event = qvAPIAllocateEventEx();
  event->valueType = 99;
  event->count = 99;
  CHECK_CODE(qvAPIPollDataEx(conn, event, 10), QV_SUCCESS);
  CHECK(event->valueType == 0 && event->count == 0);
  qvAPIDeallocateEventEx(event);
  qvAPIDeallocateEventEx(NULL);
}

static void valuesAsPollData(void) {
  QVEvent* event = qvAPIAllocateEventEx();
  CHECK_CODE(qvAPISetValueD(conn, RATE, 1234.0), QV_SUCCESS);
  CHECK_CODE(qvAPIGetValueAsPollData(conn, RATE), QV_SUCCESS);
  CHECK(pollFor(event, RATE));
  CHECK(event->valueType == QV_VALUE_TYPE_DOUBLE_DATA_TS && event->count == 1);
  CHECK(((const QVDoubleDataTS*)event->value)->value == 1234.0);
  CHECK_CODE(qvAPIAsyncGetValueAsPollData(conn, "/dev1234/demods/0/order", 42), QV_SUCCESS);
  CHECK(pollFor(event, "/dev1234/demods/0/order"));
  CHECK(event->valueType == QV_VALUE_TYPE_INTEGER_DATA_TS);
  CHECK(strstr(serverRequests("\"name\": \"asyncGetAsPollData\""), "\"tag\": 42") != NULL);
  qvAPIDeallocateEventEx(event);
}

static void listingAsText(void) {
  char text[4096];
  const uint32_t flags = QV_LIST_NODES_RECURSIVE | QV_LIST_NODES_ABSOLUTE | QV_LIST_NODES_LEAVESONLY;
  CHECK_CODE(qvAPIListNodes(conn, "dev1234/sigouts/0/", text, sizeof text, flags), QV_SUCCESS);
  CHECK(strcmp(text, "/dev1234/sigouts/0/gain\n/dev1234/sigouts/0/offset\n/dev1234/sigouts/0/on\n"
                     "/dev1234/sigouts/0/range") == 0);
  CHECK(strstr(serverRequests("\"name\": \"listNodes\""), "\"flags\": 7") != NULL);
  /* The text and its NUL fit exactly; one byte less writes nothing. */
  const uint32_t size = (uint32_t)strlen(text) + 1;
  memset(text, 'x', sizeof text);
  CHECK_CODE(qvAPIListNodes(conn, "/dev1234/sigouts/0", text, size - 1, flags), QV_ERROR_LENGTH);
  CHECK(text[0] == 'x');
  CHECK_CODE(qvAPIListNodes(conn, "/dev1234/sigouts/0", text, size, flags), QV_SUCCESS);
  CHECK(strlen(text) == size - 1);
}

/* A listing tells no size when it does not fit: a caller grows its buffer until it does. */
static void listingGrowsUntilItFits(void) {
  char expected[4096];
  const uint32_t flags = QV_LIST_NODES_RECURSIVE | QV_LIST_NODES_ABSOLUTE;
  CHECK_CODE(qvAPIListNodes(conn, "/dev1234/demods", expected, sizeof expected, flags), QV_SUCCESS);
  uint32_t size = 8;
  char* text = malloc(size);
  QVResult_enum code;
  while ((code = qvAPIListNodes(conn, "/dev1234/demods", text, size, flags)) == QV_ERROR_LENGTH) {
    size *= 2;
    text = realloc(text, size);
    CHECK(text != NULL);
  }
  CHECK_CODE(code, QV_SUCCESS);
  CHECK(strcmp(text, expected) == 0);
  CHECK(size > 8);
  free(text);
}

/* Node data larger than an event fail that one poll; the message is dropped and polling goes on. */
static void oversizeNodeDataFailOnePoll(void) {
  QVEvent* event = qvAPIAllocateEventEx();
  /* The oversize node data is of the subscribed demodulator's path: data of any other is dropped unread. */
  CHECK_CODE(qvAPISubscribe(conn, DEMOD), QV_SUCCESS);
  control("{\"cmd\": \"inject\", \"action\": \"malformed\", \"kind\": \"oversize\"}");
  QVResult_enum code = QV_SUCCESS;
  for (int i = 0; i < 500 && code == QV_SUCCESS; ++i) code = qvAPIPollDataEx(conn, event, 100);
  CHECK_CODE(code, QV_ERROR_LENGTH);
  CHECK_CODE(qvAPIUnSubscribe(conn, DEMOD), QV_SUCCESS);
  CHECK_CODE(qvAPIGetValueAsPollData(conn, RATE), QV_SUCCESS);
  CHECK(pollFor(event, RATE));
  qvAPIDeallocateEventEx(event);
}

/* Node data of a path the handle never subscribed, 256 MB of the second demodulator's samples ahead of a
 * read's reply, is dropped as it arrives: the read succeeds, the process's peak memory grows by a small part
 * of it, and no poll hands any of it out. */
static void unsubscribedFloodIsDropped(void) {
  QVEvent* event = qvAPIAllocateEventEx();
  struct rusage before;
  struct rusage after;
  double rate = 0;
  control("{\"cmd\": \"fault\", \"on\": \"request\", \"type\": 4, \"action\": \"flood\", "
          "\"flood_path\": \"/dev1234/demods/1/sample\", \"bytes\": 268435456}");
  CHECK(getrusage(RUSAGE_SELF, &before) == 0);
  CHECK_CODE(qvAPIGetValueD(conn, RATE, &rate), QV_SUCCESS);
  CHECK(getrusage(RUSAGE_SELF, &after) == 0);
  /* Kilobytes: the receive pool and an event's worth, not the flood. */
  CHECK(after.ru_maxrss - before.ru_maxrss < 64 * 1024);
  for (int i = 0; i < 20; ++i) {
    CHECK_CODE(qvAPIPollDataEx(conn, event, 10), QV_SUCCESS);
    CHECK(event->count == 0 || strcmp(event->path, "/dev1234/demods/1/sample") != 0);
  }
  qvAPIDeallocateEventEx(event);
}

/* A message of the stream that never came leaves one gap in the time stamps of the events; every poll
 * succeeds, before the gap and after it (the C poll hands events over as they come and raises no loss). */
static void lostStreamMessageLeavesOneGap(void) {
  QVEvent* event = qvAPIAllocateEventEx();
  CHECK_CODE(qvAPISetValueD(conn, RATE, 1000.0), QV_SUCCESS);
  CHECK_CODE(qvAPISubscribe(conn, DEMOD), QV_SUCCESS);
  control("{\"cmd\": \"fault\", \"on\": \"stream\", \"after\": 2, \"action\": \"drop\"}");
  uint64_t last = 0;
  int gaps = 0;
  for (int events = 0; events < 8; ++events) {
    CHECK(pollFor(event, DEMOD));
    const QVDemodSample* samples = (const QVDemodSample*)event->value;
    for (uint32_t i = 0; i < event->count; ++i) {
      /* 1 kSa/s at the server's 60 MHz clock. */
      if (last != 0 && samples[i].timeStamp - last != 60000) ++gaps;
      last = samples[i].timeStamp;
    }
  }
  CHECK(gaps == 1);
  CHECK_CODE(qvAPIUnSubscribe(conn, DEMOD), QV_SUCCESS);
  qvAPIDeallocateEventEx(event);
}

/* A well-framed block of a message type that no data server sends (type 99, 12 bytes) fails no call: the
 * polls, reads and synchronisations after it go on, and so does the stream. */
#define UNKNOWN_TYPE_BLOCK "{\"cmd\": \"inject\", \"action\": \"raw\", \"hex\": \"630000000c00000000000000\"}"
static void blockOfAnUnknownMessageTypeFailsNoCall(void) {
  QVEvent* event = qvAPIAllocateEventEx();
  double rate = 0;
  CHECK_CODE(qvAPISetValueD(conn, RATE, 1000.0), QV_SUCCESS);
  CHECK_CODE(qvAPISubscribe(conn, DEMOD), QV_SUCCESS);
  control(UNKNOWN_TYPE_BLOCK);
  for (int i = 0; i < 2; ++i) {
    CHECK_CODE(qvAPIPollDataEx(conn, event, 10), QV_SUCCESS);
    CHECK_CODE(qvAPIGetValueD(conn, RATE, &rate), QV_SUCCESS);
    CHECK_CODE(qvAPISync(conn), QV_SUCCESS);
  }
  control(UNKNOWN_TYPE_BLOCK);
  CHECK(pollFor(event, DEMOD));
  CHECK(pollFor(event, DEMOD));
  CHECK_CODE(qvAPIUnSubscribe(conn, DEMOD), QV_SUCCESS);
  CHECK(rate == 1000.0);
  qvAPIDeallocateEventEx(event);
}

/* Bytes that cannot be told apart into messages (256 random ones) close the connection; the error says
 * so and that connecting again goes on, and it does. */
static void lostFramingSaysToConnectAgain(void) {
  const char* text =
      "Corrupted data detected in the communication between an API session and the data server. Its messages "
      "could no longer be told apart, so the connection was closed: connect again to go on.";
  double rate = 0;
  control("{\"cmd\": \"inject\", \"action\": \"random\", \"bytes\": 256, \"seed\": 0}");
  CHECK_CODE(qvAPIGetValueD(conn, RATE, &rate), QV_ERROR_GENERAL);
  CHECK(strcmp(lastError(conn), text) == 0);
  CHECK_CODE(qvAPISync(conn), QV_ERROR_GENERAL);
  CHECK(strcmp(lastError(conn), text) == 0);
  CHECK_CODE(qvAPIConnectEx(conn, "127.0.0.1", serverPort, QV_API_VERSION_6, "qvAPI_Core"), QV_SUCCESS);
  CHECK_CODE(qvAPIGetValueD(conn, RATE, &rate), QV_SUCCESS);
  CHECK_CODE(qvAPISync(conn), QV_SUCCESS);
}

/* qvAPISecondsTimeStamp divides by 210 MHz; the server's devices count at 60 MHz, which their time
 * base node tells. */
static void timeStampsInSeconds(void) {
  CHECK(qvAPISecondsTimeStamp(210000000) == 1.0);
  double secondsPerTick = 0;
  CHECK_CODE(qvAPIGetValueD(conn, "/dev1234/system/properties/timebase", &secondsPerTick), QV_SUCCESS);
  CHECK(secondsPerTick == 1.0 / 60e6);
}

static void listingAsJson(void) {
  char json[8192];
  CHECK_CODE(qvAPIListNodesJSON(conn, RATE, json, sizeof json, 0), QV_SUCCESS);
  CHECK(json[0] == '{');
  CHECK(strstr(json, "\"Unit\": \"1/s\"") != NULL || strstr(json, "\"Unit\":\"1/s\"") != NULL);
  CHECK(strstr(json, "/dev1234/demods/0/rate") != NULL || strstr(json, "/DEV1234/DEMODS/0/RATE") != NULL);
  CHECK_CODE(qvAPIListNodesJSON(conn, RATE, json, 2, 0), QV_ERROR_LENGTH);
}

static void syncAndDevices(void) {
  CHECK_CODE(qvAPISync(conn), QV_SUCCESS);
  CHECK(serverSaw(1, "\"name\": \"sync\""));
  CHECK_CODE(qvAPIConnectDevice(conn, "dev5678", "1GbE", NULL), QV_SUCCESS);
  CHECK(strstr(serverRequests("\"name\": \"connectDevice\""), "\"device\": \"dev5678\"") != NULL);
  double rate = 0;
  CHECK_CODE(qvAPIGetValueD(conn, "/dev5678/demods/0/rate", &rate), QV_SUCCESS);
  CHECK_CODE(qvAPIDisconnectDevice(conn, "dev5678"), QV_SUCCESS);
  CHECK(serverSaw(1, "\"name\": \"disconnectDevice\""));
  CHECK_CODE(qvAPIUpdateDevices(conn), QV_SUCCESS);
  CHECK(serverSaw(1, "\"name\": \"updateDevices\""));
  CHECK_CODE(qvAPIEchoDevice(conn, "dev1234"), QV_SUCCESS);
}

static void disconnectAndReconnect(void) {
  QVAPIVersion_enum level = QV_API_VERSION_0;
  CHECK_CODE(qvAPIGetConnectionAPILevel(conn, &level), QV_SUCCESS);
  CHECK(level == QV_API_VERSION_6);
  CHECK_CODE(qvAPIDisconnect(conn), QV_SUCCESS);
  double rate = 0;
  CHECK(qvAPIGetValueD(conn, RATE, &rate) != QV_SUCCESS);
  CHECK(strlen(lastError(conn)) > 0);
  /* The session object stays and connects again, at API level 1 for qvAPIConnect. */
  CHECK_CODE(qvAPIConnect(conn, "127.0.0.1", serverPort), QV_SUCCESS);
  CHECK_CODE(qvAPIGetConnectionAPILevel(conn, &level), QV_SUCCESS);
  CHECK(level == QV_API_VERSION_1);
  CHECK_CODE(qvAPIGetValueD(conn, RATE, &rate), QV_SUCCESS);
}

static const CTestCase cases[] = {
    {"subscribeAndPoll", subscribeAndPoll},
    {"asyncSubscriptions", asyncSubscriptions},
    {"idlePollGivesAnEmptyEvent", idlePollGivesAnEmptyEvent},
    {"valuesAsPollData", valuesAsPollData},
    {"listingAsText", listingAsText},
    {"listingAsJson", listingAsJson},
    {"listingGrowsUntilItFits", listingGrowsUntilItFits},
    {"oversizeNodeDataFailOnePoll", oversizeNodeDataFailOnePoll},
    {"unsubscribedFloodIsDropped", unsubscribedFloodIsDropped},
    {"lostStreamMessageLeavesOneGap", lostStreamMessageLeavesOneGap},
    {"blockOfAnUnknownMessageTypeFailsNoCall", blockOfAnUnknownMessageTypeFailsNoCall},
    {"lostFramingSaysToConnectAgain", lostFramingSaysToConnectAgain},
    {"timeStampsInSeconds", timeStampsInSeconds},
    {"syncAndDevices", syncAndDevices},
    {"disconnectAndReconnect", disconnectAndReconnect},
};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
