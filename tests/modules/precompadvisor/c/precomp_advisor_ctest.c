/* The precompensation advisor created by name through the C interface: its initial wave read as an
 * advisor wave, the latency of an enabled stage and the device's sample clock followed. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <string.h>
#include <time.h>

#include "Fixture.h"

/* An interrupted sleep is not resumed; the callers poll or repeat it, so a shorter pause does no
   harm. */
static void pause20ms(void) {
  const struct timespec delay = {0, 20000000};
  nanosleep(&delay, NULL);
}

/* Waits until the double parameter holds the value; 1 when it did. */
static int awaitDouble(uint64_t module, const char* name, double expected) {
  /* Starts off the expected value so that the parameter is read at least once. This needs
     magnitudes at which adding 1 still changes a double. The loop gives up after 1500 pauses,
     about 30 s. */
  double value = expected + 1;
  for (int i = 0; i < 1500 && value != expected; ++i) {
    pause20ms();
    CHECK_CODE(qvAPIModGetDouble(conn, module, name, &value), QV_SUCCESS);
  }
  return value == expected;
}

static void wavesLatencyAndClock(void) {
  uint64_t module = 0;
  CHECK_CODE(qvAPIModCreate(conn, &module, "precompensationAdvisor"), QV_SUCCESS);

  CHECK_CODE(qvAPIModRead(conn, module, ""), QV_SUCCESS);
  char path[256];
  QVValueType_enum type = QV_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  int found = 0;
  /* Stops on the matching node, so type and chunks describe it and the chunk fetched below belongs
     to it. */
  while (!found && qvAPIModNextNode(conn, module, path, sizeof path, &type, &chunks) == QV_SUCCESS) {
    const size_t length = strlen(path);
    /* The suffix has 12 characters; the length check keeps the pointer from going before the start
       of a shorter path. */
    found = length >= 12 && strcmp(path + length - 12, "/initialwave") == 0;
  }
  CHECK(found && type == QV_VALUE_TYPE_ADVISOR_WAVE && chunks == 1);
  QVModuleEvent* event = NULL;
  CHECK_CODE(qvAPIModGetChunk(conn, module, 0, &event), QV_SUCCESS);
  if (event != NULL) {
    /* The cast relies on the value type checked above. Here a sample is one struct with its grid
       and x together. */
    const QVAdvisorWave* wave = (const QVAdvisorWave*)event->value;
    CHECK(wave->sampleCount == 1500 && wave->sampleFormat == 1);
    CHECK(wave->data[0].grid == -96.0 / 2.4e9 && wave->data[96].x == 0.0 && wave->data[97].x == 1.0);
    /* The event is the caller's to give back once its wave has been read. */
    CHECK_CODE(qvAPIModEventDeallocate(conn, module, event), QV_SUCCESS);
  }

  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "exponentials/2/enable", 1), QV_SUCCESS);
  CHECK(awaitDouble(module, "latency/value", (88 + 72) / 2.4e9));

  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
  control("{\"cmd\": \"set\", \"path\": \"/dev1234/system/clocks/sampleclock/freq\", \"value\": 2e9}");
  CHECK(awaitDouble(module, "samplingfreq", 2e9));
  /* The latency stays 160 samples, so the slower clock stretches it from about 66.7 ns to 80 ns. */
  CHECK(awaitDouble(module, "latency/value", (88 + 72) / 2e9));
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

static const CTestCase cases[] = {{"wavesLatencyAndClock", wavesLatencyAndClock}};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
