/* The discovery functions from C, as shipped: run by run_in_netns.py in a network namespace that has
 * only its loopback adapter and the discovery responder on ports 8019, 8017 and 8018 (answering
 * with discovery_scenario.json). Not a *_ctest program: outside that namespace it would search the
 * real networks. */
#include <stdio.h>
#include <string.h>

#include "CCheck.h"
#include "qvAPI.h"

/* Runs discovery calls on one shared handle and compares their results with two fixed devices,
   DEV3002 and dev3001. main hands four cases to runCases together with makeHandle and
   destroyHandle, which set and clear conn; lastError and the cases that need a handle use the one
   conn then holds. The cases cover the list of ids, one device's JSON and typed properties, texts
   of two devices held side by side, and the refusal of a null handle. Another scenario of the
   responder needs new expected texts here. */
static QVConnection conn;

/* Returns a static buffer that the next call overwrites, so a caller compares the text at once. */
static const char* lastError(void) {
  static char text[4096];
  if (qvAPIGetLastError(conn, text, sizeof text) != QV_SUCCESS) text[0] = '\0';
  return text;
}

static void makeHandle(void) {
  conn = NULL;
  CHECK_CODE(qvAPIInit(&conn), QV_SUCCESS);
}

static void destroyHandle(void) {
  CHECK_CODE(qvAPIDestroy(conn), QV_SUCCESS);
  conn = NULL;
}

static void findAll(void) {
  const char* expected = "DEV3002\ndev3001";
  char ids[64];
  memset(ids, 'x', sizeof ids);
  /* The expected list is 7 + 1 + 7 = 15 characters. A length of 15 leaves no room for the
     terminator and must fail without touching the first byte; 16 is just enough. */
  CHECK_CODE(qvAPIDiscoveryFindAll(conn, ids, (uint32_t)strlen(expected)), QV_ERROR_LENGTH);
  CHECK(ids[0] == 'x');
  CHECK_CODE(qvAPIDiscoveryFindAll(conn, ids, (uint32_t)strlen(expected) + 1), QV_SUCCESS);
  CHECK(strcmp(ids, expected) == 0);
  CHECK(strcmp(lastError(), "") == 0);
}

/* Compared whole by strcmp, so the order of the members, the indentation and the final newline
   count as well. */
static const char* const kDevice3001 = "{\n"
                                       "    \"timestamp\": \"0\",\n"
                                       "    \"deviceid\": \"DEV3001\",\n"
                                       "    \"devicetype\": \"CIMRA4\",\n"
                                       "    \"serveraddress\": \"127.0.0.1\",\n"
                                       "    \"serverport\": \"8004\",\n"
                                       "    \"apilevel\": \"6\",\n"
                                       "    \"serverversion\": \"22.02.1\",\n"
                                       "    \"minclientrev\": \"220100000\",\n"
                                       "    \"discoverable\": \"true\",\n"
                                       "    \"interfaces\": [\n"
                                       "        \"PCIe\"\n"
                                       "    ],\n"
                                       "    \"connected\": \"PCIe\",\n"
                                       "    \"available\": \"true\",\n"
                                       "    \"owner\": \"\",\n"
                                       "    \"status\": \"Available\",\n"
                                       "    \"statusflags\": \"0\",\n"
                                       "    \"options\": [\n"
                                       "        \"MD\",\n"
                                       "        \"PID\"\n"
                                       "    ],\n"
                                       "    \"firmwarerev\": \"0\",\n"
                                       "    \"minserverrev\": \"4294967295\"\n"
                                       "}\n";

static void findAndGet(void) {
  const char* id = NULL;
  CHECK_CODE(qvAPIDiscoveryFind(conn, "dev3001", &id), QV_SUCCESS);
  CHECK(id != NULL && strcmp(id, "DEV3001") == 0);
  const char* json = NULL;
  CHECK_CODE(qvAPIDiscoveryGet(conn, "dev3001", &json), QV_SUCCESS);
  CHECK(json != NULL && strcmp(json, kDevice3001) == 0);
  if (json != NULL && strcmp(json, kDevice3001) != 0) fprintf(stderr, "got:\n%s", json);

  int64_t number = 0;
  /* id still points to the text returned by qvAPIDiscoveryFind, so that text has to stay readable
     across the later discovery calls. */
  CHECK_CODE(qvAPIDiscoveryGetValueI(conn, id, "serverport", &number), QV_SUCCESS);
  CHECK(number == 8004);
  CHECK_CODE(qvAPIDiscoveryGetValueI(conn, id, "minserverrev", &number), QV_SUCCESS);
  /* 4294967295 is 2^32 - 1, which does not fit a signed 32-bit integer, so the value has to come
     through in 64 bits. */
  CHECK(number == 4294967295LL);
  /* The text "true" reads as the integer 1; further down, the two entries of options come joined
     by a newline. */
  CHECK_CODE(qvAPIDiscoveryGetValueI(conn, id, "available", &number), QV_SUCCESS);
  CHECK(number == 1);
  const char* text = NULL;
  CHECK_CODE(qvAPIDiscoveryGetValueS(conn, id, "options", &text), QV_SUCCESS);
  CHECK(text != NULL && strcmp(text, "MD\nPID") == 0);

  CHECK_CODE(qvAPIDiscoveryGetValueI(conn, id, "DeviceId", &number), QV_ERROR_COMMAND);
  CHECK(strcmp(lastError(), "Property 'DeviceId' of type Integer not found.") == 0);
  CHECK_CODE(qvAPIDiscoveryGet(conn, "dev9", &text), QV_ERROR_DEVICE_NOT_FOUND);
  CHECK(strcmp(lastError(), "Device not found.") == 0);
}

static void textsPerDevice(void) {
  char ids[64];
  CHECK_CODE(qvAPIDiscoveryFindAll(conn, ids, sizeof ids), QV_SUCCESS);
  const char* first = NULL;
  const char* second = NULL;
  CHECK_CODE(qvAPIDiscoveryGetValueS(conn, "dev3001", "devicetype", &first), QV_SUCCESS);
  CHECK_CODE(qvAPIDiscoveryGetValueS(conn, "dev3002", "devicetype", &second), QV_SUCCESS);
  /* Both texts are compared only after the second call, so a buffer shared between devices would
     make the first one read BRALO4. */
  CHECK(first != NULL && strcmp(first, "CIMRA4") == 0);
  CHECK(second != NULL && strcmp(second, "BRALO4") == 0);
  /* The lower-case id as discovery reported it is found. */
  const char* json = NULL;
  CHECK_CODE(qvAPIDiscoveryGet(conn, "dev3001", &json), QV_SUCCESS);
  CHECK(json != NULL && strstr(json, "\"deviceid\": \"dev3001\"") != NULL);
  CHECK_CODE(qvAPIDiscoveryGetValueS(conn, "DEV3002", "interfaces", &first), QV_SUCCESS);
  CHECK(first != NULL && strcmp(first, "USB\n1GbE") == 0);
}

/* ids has 8 bytes, too few for the 15-character list, yet the expected code is the one for the
   null handle. */
static void handleChecks(void) {
  const char* text = NULL;
  char ids[8];
  CHECK_CODE(qvAPIDiscoveryFind(NULL, "dev3001", &text), QV_ERROR_INVALID_ARGUMENT);
  CHECK_CODE(qvAPIDiscoveryFindAll(NULL, ids, sizeof ids), QV_ERROR_INVALID_ARGUMENT);
}

int main(int argc, char** argv) {
  static const CTestCase cases[] = {
      {"find_all", findAll},
      {"find_and_get", findAndGet},
      {"texts_per_device", textsPerDevice},
      {"handle_checks", handleChecks},
  };
  return runCases(argc, argv, cases, sizeof cases / sizeof cases[0], makeHandle, destroyHandle);
}
