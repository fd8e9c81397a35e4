/* Every get and set form of the C interface against the simulated data server. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "Fixture.h"

/* Writes node values through the C calls on the shared `conn` and checks what arrives. The set
   cases go through the plain, synchronous, asynchronous and transactional forms, then read the
   value back with a get call or ask the server for it through serverValue. Where the value alone
   cannot tell which form was used, serverSaw and serverRequests look at the requests the server
   recorded. The string and byte array cases first add their own node through control. Samples are
   only read, and main hands the table of cases to runWithServer. */
#define RATE "/dev1234/demods/0/rate"
#define ORDER "/dev1234/demods/0/order"
#define GAIN "/dev1234/sigouts/0/gain"
#define TEXT "/dev1234/test/text"
#define BLOB "/dev1234/test/blob"
#define WAVE "/dev1234/awgs/0/waveform/waves/0"

/* The expected values 2000, 1e6, 3000 and 4000 differ from step to step, so a set without effect
   fails the check that follows it. */
static void doubles(void) {
  CHECK_CODE(qvAPISetValueD(conn, RATE, 2000.0), QV_SUCCESS);
  CHECK(getD(RATE) == 2000.0);
  /* The synchronous form returns what the device applied: the rate is clamped to 1e6. */
  double value = 5e6;
  CHECK_CODE(qvAPISyncSetValueD(conn, RATE, &value), QV_SUCCESS);
  CHECK(value == 1e6);
  CHECK(serverSaw(1, "\"name\": \"syncSetDouble\""));
  /* No call waits for the asynchronous set; a get on the same connection right after it must
     already see 3000. */
  CHECK_CODE(qvAPIAsyncSetDoubleData(conn, RATE, 3000.0), QV_SUCCESS);
  CHECK(getD(RATE) == 3000.0);
  CHECK_CODE(qvAPIBeginTransaction(conn), QV_SUCCESS);
  CHECK_CODE(qvAPITransactionalSetDouble(conn, RATE, 4000.0), QV_SUCCESS);
  CHECK_CODE(qvAPIEndTransaction(conn), QV_SUCCESS);
  CHECK(getD(RATE) == 4000.0);
  /* A plain set would leave the same 4000 on the node, so the recorded request must carry the
     transaction flag as well. */
  CHECK(strstr(serverRequests("\"name\": \"setDouble\""), "\"transaction\": true") != NULL);
}

/* Takes the same four forms as doubles() through 5, 8, 2 and 6, again with no value repeated from
   one step to the next. */
static void integers(void) {
  CHECK_CODE(qvAPISetValueI(conn, ORDER, 5), QV_SUCCESS);
  CHECK(getI(ORDER) == 5);
  int64_t value = 20; /* the order is clamped to 8 */
  CHECK_CODE(qvAPISyncSetValueI(conn, ORDER, &value), QV_SUCCESS);
  CHECK(value == 8);
  CHECK_CODE(qvAPIAsyncSetIntegerData(conn, ORDER, 2), QV_SUCCESS);
  CHECK(getI(ORDER) == 2);
  CHECK_CODE(qvAPIBeginTransaction(conn), QV_SUCCESS);
  CHECK_CODE(qvAPITransactionalSetInt(conn, ORDER, 6), QV_SUCCESS);
  CHECK_CODE(qvAPIEndTransaction(conn), QV_SUCCESS);
  CHECK(getI(ORDER) == 6);
  CHECK(strstr(serverRequests("\"name\": \"setInt\""), "\"transaction\": true") != NULL);
}

static void complexValues(void) {
  double re = 0, im = 0;
  CHECK_CODE(qvAPISetComplexData(conn, GAIN, 2.0, -1.5), QV_SUCCESS);
  CHECK_CODE(qvAPIGetComplexData(conn, GAIN, &re, &im), QV_SUCCESS);
  CHECK(re == 2.0 && im == -1.5);
  CHECK_CODE(qvAPIBeginTransaction(conn), QV_SUCCESS);
  /* Both parts differ from the first pair, so outputs left over from the earlier get cannot pass
     the last check. */
  CHECK_CODE(qvAPITransactionalSetComplex(conn, GAIN, 3.0, 4.0), QV_SUCCESS);
  CHECK_CODE(qvAPIEndTransaction(conn), QV_SUCCESS);
  CHECK_CODE(qvAPIGetComplexData(conn, GAIN, &re, &im), QV_SUCCESS);
  CHECK(re == 3.0 && im == 4.0);
}

static void byteArrays(void) {
  control("{\"cmd\": \"add\", \"path\": \"" BLOB "\", \"kind\": \"bytes\", \"value\": {\"hex\": \"\"}}");
  /* Zero bytes in the middle show that the count decides the length; code that stopped at a zero
     would store one byte. */
  const uint8_t five[5] = {1, 0, 2, 0, 0xFF};
  CHECK_CODE(qvAPISetValueB(conn, BLOB, five, 5), QV_SUCCESS);
  CHECK(strcmp(serverValue(BLOB), "{\"hex\": \"010002"
                                  "00ff\"}") == 0);
  /* 0xAA does not occur in `five`, so any byte a call writes into the buffer can be seen. */
  uint8_t buffer[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  uint32_t length = 0;
  /* Four bytes of room for five: the call fails, stores nothing in the buffer and reports the
     needed 5 in length, so a caller can retry with enough room. */
  CHECK_CODE(qvAPIGetValueB(conn, BLOB, buffer, &length, 4), QV_ERROR_LENGTH);
  CHECK(length == 5 && buffer[0] == 0xAA);
  CHECK_CODE(qvAPIGetValueB(conn, BLOB, buffer, &length, 5), QV_SUCCESS);
  CHECK(length == 5 && memcmp(buffer, five, 5) == 0 && buffer[5] == 0xAA); /* no NUL added */

  /* The synchronous form writes the first *length bytes and hands back what was applied. */
  uint8_t sync[6] = {0xF9, 0xF8, 0xF7, 6, 5, 4};
  length = 3;
  /* Only the answer does not fit: three bytes go out, two may come back. The error does not mean
     that nothing was written, as the server holds f9f8f7 afterwards. */
  CHECK_CODE(qvAPISyncSetValueB(conn, BLOB, sync, &length, 2), QV_ERROR_LENGTH);
  CHECK(length == 3);
  CHECK(strcmp(serverValue(BLOB), "{\"hex\": \"f9f8f7\"}") == 0);
  length = 3;
  /* The same write with room for the answer. Length goes in as the 3 bytes to write and comes back
     as the 3 bytes applied; 6, 5 and 4 are not part of the value. */
  CHECK_CODE(qvAPISyncSetValueB(conn, BLOB, sync, &length, sizeof sync), QV_SUCCESS);
  CHECK(length == 3 && sync[0] == 0xF9 && sync[2] == 0xF7);

  /* Sends the bytes 0 and 2 from the middle of `five`, so the value starts with a zero byte. */
  CHECK_CODE(qvAPIAsyncSetByteArray(conn, BLOB, five + 1, 2), QV_SUCCESS);
  CHECK_CODE(qvAPIGetValueB(conn, BLOB, buffer, &length, sizeof buffer), QV_SUCCESS);
  CHECK(length == 2 && buffer[0] == 0 && buffer[1] == 2);
  CHECK_CODE(qvAPIBeginTransaction(conn), QV_SUCCESS);
  CHECK_CODE(qvAPITransactionalSetBytes(conn, BLOB, five + 4, 1), QV_SUCCESS);
  CHECK_CODE(qvAPIEndTransaction(conn), QV_SUCCESS);
  CHECK(strcmp(serverValue(BLOB), "{\"hex\": \"ff\"}") == 0);
}

static void narrowStrings(void) {
  control("{\"cmd\": \"add\", \"path\": \"" TEXT "\", \"kind\": \"string\", \"value\": \"abc\"}");
  char buffer[16];
  /* The fill makes a missing terminator visible: without one, an x would follow abc in the
     comparison below. */
  memset(buffer, 'x', sizeof buffer);
  uint32_t length = 0;
  /* For strings, length and capacity include the closing NUL, unlike for byte arrays: abc needs 4,
     so 3 is refused and the buffer stays as it was. */
  CHECK_CODE(qvAPIGetValueString(conn, TEXT, buffer, &length, 3), QV_ERROR_LENGTH);
  CHECK(length == 4 && buffer[0] == 'x');
  CHECK_CODE(qvAPIGetValueString(conn, TEXT, buffer, &length, 4), QV_SUCCESS);
  CHECK(length == 4 && strcmp(buffer, "abc") == 0);

  CHECK_CODE(qvAPISetValueString(conn, TEXT, "hello"), QV_SUCCESS);
  CHECK(strcmp(serverValue(TEXT), "\"hello\"") == 0);
  CHECK_CODE(qvAPISyncSetValueString(conn, TEXT, "sync"), QV_SUCCESS);
  CHECK(strcmp(serverValue(TEXT), "\"sync\"") == 0);
  /* The synchronous string set travels as a byte request, so that is the name to look for. */
  CHECK(serverSaw(1, "\"name\": \"syncSetBytes\""));
  CHECK_CODE(qvAPIAsyncSetString(conn, TEXT, "later"), QV_SUCCESS);
  CHECK_CODE(qvAPIGetValueString(conn, TEXT, buffer, &length, sizeof buffer), QV_SUCCESS);
  CHECK(strcmp(buffer, "later") == 0);

  /* A text passed in is cut at 65,536 bytes. */
  char* longText = malloc(70001);
  memset(longText, 'q', 70000);
  longText[70000] = '\0';
  CHECK_CODE(qvAPISetValueString(conn, TEXT, longText), QV_SUCCESS);
  CHECK_CODE(qvAPIGetValueString(conn, TEXT, longText, &length, 70001), QV_SUCCESS);
  /* 65,536 bytes are kept and the NUL makes 65,537. The other 4,464 of the 70,000 are dropped,
     although the set reported success. */
  CHECK(length == 65537 && strlen(longText) == 65536);
  free(longText);
}

static void wideStrings(void) {
  /* Added here as well, so that this case does not lean on narrowStrings having run before. */
  control("{\"cmd\": \"add\", \"path\": \"" TEXT "\", \"kind\": \"string\", \"value\": \"\"}");
  const wchar_t greeting[] = L"gr\u00FC\u00DFe \u20AC";
  CHECK_CODE(qvAPISetValueStringUnicode(conn, TEXT, greeting), QV_SUCCESS);
  char narrow[32];
  uint32_t length = 0;
  CHECK_CODE(qvAPIGetValueString(conn, TEXT, narrow, &length, sizeof narrow), QV_SUCCESS);
  /* The literal is broken after \x9F because a hex escape takes in every hex digit that follows,
     and the letter e is one. */
  CHECK(strcmp(narrow, "gr\xC3\xBC\xC3\x9F"
                       "e \xE2\x82\xAC") == 0);
  wchar_t wide[16];
  /* Wide lengths count characters, not bytes: seven characters and the terminator make 8, while
     the same text takes 11 bytes in UTF-8. */
  CHECK_CODE(qvAPIGetValueStringUnicode(conn, TEXT, wide, &length, 7), QV_ERROR_LENGTH);
  CHECK(length == 8);
  CHECK_CODE(qvAPIGetValueStringUnicode(conn, TEXT, wide, &length, 8), QV_SUCCESS);
  CHECK(length == 8 && wcscmp(wide, greeting) == 0);
  CHECK_CODE(qvAPISyncSetValueStringUnicode(conn, TEXT, L"\u00E9t\u00E9"), QV_SUCCESS);
  /* serverValue gives JSON text with é written as an escape, so the escape itself is compared. */
  CHECK(strcmp(serverValue(TEXT), "\"\\u00e9t\\u00e9\"") == 0);
  CHECK_CODE(qvAPIAsyncSetStringUnicode(conn, TEXT, L"x\u00E9"), QV_SUCCESS);
  CHECK_CODE(qvAPIGetValueStringUnicode(conn, TEXT, wide, &length, 16), QV_SUCCESS);
  CHECK(wcscmp(wide, L"x\u00E9") == 0);

  /* 21,846 three-byte characters: cut to 21,845 whole ones (65,535 bytes). */
  wchar_t* euros = malloc(sizeof(wchar_t) * 21847);
  for (int i = 0; i < 21846; ++i) euros[i] = L'\u20AC';
  euros[21846] = 0;
  CHECK_CODE(qvAPISetValueStringUnicode(conn, TEXT, euros), QV_SUCCESS);
  CHECK_CODE(qvAPIGetValueStringUnicode(conn, TEXT, euros, &length, 21847), QV_SUCCESS);
  /* One more character would end at byte 65,538, past the limit of 65,536, so it is dropped whole
     and no partial UTF-8 sequence is left. The length of 21,846 includes the terminator. */
  CHECK(length == 21846 && wcslen(euros) == 21845);
  free(euros);
}

static void vectors(void) {
  /* 65535 is the largest 16-bit value; read as signed it would come back as -1. */
  const uint16_t data[3] = {1, 2, 65535};
  CHECK_CODE(qvAPISetVector(conn, WAVE, data, QV_VECTOR_ELEMENT_TYPE_UINT16, 3), QV_SUCCESS);
  /* serverValue looks at the server and not through conn, so the sync comes first. */
  CHECK_CODE(qvAPISync(conn), QV_SUCCESS);
  CHECK(strcmp(serverValue(WAVE), "{\"elementType\": 1, \"vector\": [1, 2, 65535]}") == 0);
  const double doubles[2] = {0.5, -2.0};
  CHECK_CODE(qvAPIBeginTransaction(conn), QV_SUCCESS);
  CHECK_CODE(qvAPITransactionalSetVector(conn, WAVE, doubles, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2), QV_SUCCESS);
  CHECK_CODE(qvAPIEndTransaction(conn), QV_SUCCESS);
  /* Three 16-bit integers became two doubles: a set replaces the element type and the length along
     with the contents. */
  CHECK(strcmp(serverValue(WAVE), "{\"elementType\": 5, \"vector\": [0.5, -2.0]}") == 0);
  /* Outside a transaction a vector may not go to a wildcard path. */
  CHECK_CODE(qvAPISetVector(conn, "/dev1234/awgs/*/waveform/waves/0", data, QV_VECTOR_ELEMENT_TYPE_UINT16, 3),
             QV_ERROR_SERVER_INTERNAL);
  /* The code stands for server errors in general; only the text shows that the wildcard was the
     reason. */
  CHECK(strcmp(lastError(conn), "Setting vector to wildcard paths is not supported.") == 0);
}

static void samples(void) {
  QVDemodSample demod;
  memset(&demod, 0, sizeof demod);
  CHECK_CODE(qvAPIGetDemodSample(conn, "/dev1234/demods/0/sample", &demod), QV_SUCCESS);
  CHECK(demod.timeStamp > 0 && !isnan(demod.x) && !isnan(demod.frequency));
  QVDIOSample dio;
  /* Filled with ones so that `reserved == 0` proves the call wrote the field; after a zero fill
     the check would prove nothing. */
  memset(&dio, 0xFF, sizeof dio);
  CHECK_CODE(qvAPIGetDIOSample(conn, "/dev1234/dios/0/input", &dio), QV_SUCCESS);
  CHECK(dio.timeStamp > 0 && dio.reserved == 0);
  QVAuxInSample aux;
  memset(&aux, 0, sizeof aux);
  CHECK_CODE(qvAPIGetAuxInSample(conn, "/dev1234/auxins/0/sample", &aux), QV_SUCCESS);
  CHECK(aux.timeStamp > 0 && !isnan(aux.ch0) && !isnan(aux.ch1));
  /* A failed read leaves the caller's sample untouched. */
  QVDemodSample untouched;
  memset(&untouched, 0x5A, sizeof untouched);
  QVDemodSample copy = untouched;
  /* A missing node gives a warning code, not an error code, and the sample must still not be
     filled. */
  CHECK_CODE(qvAPIGetDemodSample(conn, "/dev1234/demods/9/sample", &untouched), QV_WARNING_NOTFOUND);
  CHECK(memcmp(&untouched, &copy, sizeof copy) == 0);
}

/* A new case runs only once it is listed here; main takes the count from the size of the table. */
static const CTestCase cases[] = {
    {"doubles", doubles},
    {"integers", integers},
    {"complexValues", complexValues},
    {"byteArrays", byteArrays},
    {"narrowStrings", narrowStrings},
    {"wideStrings", wideStrings},
    {"vectors", vectors},
    {"samples", samples},
};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
